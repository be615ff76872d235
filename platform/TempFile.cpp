/*
 * Creates temporary files and ties their removal to the owning object. Create sets the descriptor
 * and path, WriteAt and ReadAt work at explicit offsets, and the destructor closes the file and
 * removes its name unless it was kept or already unlinked. ReleaseAsStream ends the object's hold
 * on both descriptor and file.
 */
#include "platform/TempFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Environment.h"

namespace {

bool IsDirectory(const std::string& path) {
  struct stat info;
  return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::string GetTempDirectory() {
  for (const char* name : {"TMP", "TMPDIR"}) {
    std::string value;
    if (GetEnvironmentString(name, &value) && IsDirectory(value)) return value;
  }
  return "/tmp";
}

CTempFile::~CTempFile() {
  Close();
  if (!keep_ && !path_.empty()) unlink(path_.c_str());
}

bool CTempFile::Create(const std::string& directory, const char* prefix) {
  Close();
  std::string name = directory;
  if (name.empty() || name.back() != '/') name += '/';
  name += prefix ? prefix : "";
  name += "XXXXXX";
  // mkostemp makes the name and creates the file with O_CREAT | O_EXCL and mode 0600.
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return false;
  fd_ = fd;
  path_ = name;
  keep_ = false;
  return true;
}

bool CTempFile::Unlink() {
  if (path_.empty()) return true;
  if (unlink(path_.c_str()) != 0) return false;
  // With the path cleared, the destructor won't try to remove the name again.
  path_.clear();
  return true;
}

// pwrite may write less than asked, so the loop advances by what was written until nothing is
// left.
bool CTempFile::WriteAt(std::uint64_t offset, const void* data, std::size_t size) {
  auto bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = pwrite(fd_, bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, so one is supplied for the caller.
      if (n == 0) errno = ENOSPC;
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

long CTempFile::ReadAt(std::uint64_t offset, void* out, std::size_t size) {
  for (;;) {
    const ssize_t n = pread(fd_, out, size, static_cast<off_t>(offset));
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

std::FILE* CTempFile::ReleaseAsStream() {
  if (fd_ < 0) return nullptr;
  std::FILE* stream = fdopen(fd_, "w");
  if (stream == nullptr) return nullptr;
  // Given up only once the stream exists; after a failed fdopen the object still owns descriptor
  // and file.
  fd_ = -1;
  keep_ = true;
  return stream;
}

bool CTempFile::Close() {
  if (fd_ < 0) return true;
  const int rc = close(fd_);
  // Cleared even when close fails: a second close could hit a descriptor number that has since
  // been reused.
  fd_ = -1;
  return rc == 0;
}
