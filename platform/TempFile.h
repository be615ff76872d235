// Temporary files created the safe way: the name is made and the file created
// in one exclusive step (O_CREAT | O_EXCL, mode 0600), never a name chosen
// first and opened later, where another user could plant a file or link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// The temporary directory: the first of $TMP, $TMPDIR and /tmp that names an
// existing directory ("/tmp" when none does).
std::string GetTempDirectory();

// Owns one newly created file and its descriptor. Unless kept, the file is
// removed again when the object goes, so a failed write leaves nothing behind.
class CTempFile {
 public:
  CTempFile() = default;
  ~CTempFile();
  CTempFile(const CTempFile&) = delete;
  CTempFile& operator=(const CTempFile&) = delete;

  // Creates a new file `directory`/`prefix`XXXXXX for writing. False (errno
  // set) when no file can be created; nothing is left open then.
  bool Create(const std::string& directory, const char* prefix);

  int Descriptor() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }

  // Keeps the file and hands its descriptor to a stdio stream for writing,
  // which the caller then owns (fclose). Null on failure, the file removed.
  std::FILE* ReleaseAsStream();
  // Keeps the file under whatever name it now has (e.g. renamed into place).
  void Keep() { keep_ = true; }
  // Removes the name at once; the open file lives on until Close, and no
  // other process can reach it. False (errno set) when the name stays.
  bool Unlink();

  // All `size` bytes at `offset`; false (errno set) on failure, a full disk included.
  bool WriteAt(std::uint64_t offset, const void* data, std::size_t size);
  // Up to `size` bytes at `offset`; the count read, -1 (errno set) on failure.
  long ReadAt(std::uint64_t offset, void* out, std::size_t size);
  // Closes the descriptor; false when the close reports a write error.
  bool Close();

 private:
  int fd_ = -1;
  std::string path_;
  bool keep_ = false;
};
