// Files beneath a root folder: the only place that calls the POSIX file
// functions for them. Objects are named relative to the root's descriptor,
// and every named object is checked to lie below the root before it is
// opened for reading. Failures are errno values; the callers map them to
// their own result codes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Owns one file descriptor.
class CFileDescriptor {
 public:
  CFileDescriptor() = default;
  explicit CFileDescriptor(int fd) : fd_(fd) {}
  ~CFileDescriptor() { Reset(); }
  CFileDescriptor(CFileDescriptor&& other) noexcept : fd_(other.Release()) {}
  CFileDescriptor& operator=(CFileDescriptor&& other) noexcept;
  CFileDescriptor(const CFileDescriptor&) = delete;
  CFileDescriptor& operator=(const CFileDescriptor&) = delete;

  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  int Release();
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// How a name is checked to reach something below the root. Both refuse and
// allow exactly the same names.
enum class ContainmentCheck {
  // The kernel resolves the name without leaving the root (openat2 with
  // RESOLVE_BENEATH), where it can; a walk it refuses, and every open on a
  // kernel without openat2, is decided as kReadBack decides it.
  kKernel,
  // Links are followed freely and the paths that /proc/self/fd gives for the
  // object and the root are compared.
  kReadBack,
};

// Whether the kernel resolves names beneath a folder itself: false once
// openat2 has been found missing.
bool KernelResolvesBeneath();

// Returned by NameBeneath when the name reaches something outside the root;
// never an errno value.
inline constexpr int kOutsideRoot = -1;

// Opens the folder `path` as a root: `root` gets a descriptor that only
// names it. Returns 0 or the errno value.
int OpenRootFolder(const char* path, CFileDescriptor* root);

// Names `relativePath` below `rootFd` with a descriptor that only names the
// object (opening it reads nothing and wakes no device). Returns 0, the
// errno value of the walk, or kOutsideRoot.
int NameBeneath(int rootFd, const std::string& relativePath, CFileDescriptor* named,
                ContainmentCheck check = ContainmentCheck::kKernel);

// Opens the object `namedFd` names for reading (as a folder when `folder`).
// Returns 0 or the errno value.
int OpenNamedForReading(int namedFd, bool folder, CFileDescriptor* file);

enum class FileType { kRegular, kFolder, kLink, kOther };

struct FileStatus {
  FileType type = FileType::kOther;
  std::uint64_t size = 0;  // as the file system gives it, for any type
  std::int64_t mtimeSeconds = 0;
  std::uint32_t mtimeNanos = 0;
};

// The status of an open object. Returns 0 or the errno value.
int StatFile(int fd, FileStatus* status);

// Up to `length` bytes at `offset`; fewer only at the end of the file.
// Returns 0 or the errno value of the failed read.
int ReadFileAt(int fd, std::uint64_t offset, std::uint32_t length, unsigned char* out, std::uint32_t* got);

struct FolderEntry {
  std::string name;
  FileStatus status;  // of the entry itself, links not followed
};

// The entries of an open folder in the order the file system gives them,
// without "." and "..", and without entries gone while being read.
// Returns 0 or the errno value.
int ReadFolder(int folderFd, std::vector<FolderEntry>* entries);
