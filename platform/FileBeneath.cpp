#include "platform/FileBeneath.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace {

std::string DescriptorLink(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  return link;
}

// The path the kernel gives an open descriptor; empty when it cannot say.
std::string PathOf(int fd) {
  char path[PATH_MAX];
  const ssize_t length = readlink(DescriptorLink(fd).c_str(), path, sizeof path);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return {};
  return std::string(path, static_cast<std::size_t>(length));
}

// Whether `path` is `root` or lies below it. Unknown paths are outside.
bool IsBeneath(const std::string& path, const std::string& root) {
  if (path.empty() || root.empty()) return false;
  if (path == root) return true;
  if (root == "/") return path.front() == '/';
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

// Cleared for good by the first openat2 that the kernel does not know.
std::atomic<bool> kernelResolves{true};

// Names the object by a walk that links may take anywhere, then asks where it
// landed: what counts is where the opened object lies now.
int NameByReadBack(int rootFd, const std::string& relativePath, CFileDescriptor* named) {
  named->Reset(openat(rootFd, relativePath.c_str(), O_PATH | O_CLOEXEC));
  if (!named->IsOpen()) return errno;
  if (!IsBeneath(PathOf(named->Get()), PathOf(rootFd))) {
    named->Reset();
    return kOutsideRoot;
  }
  return 0;
}

// Names the object by a walk the kernel keeps below the root. It refuses
// absolute links and walks that pass above the root even when they come back
// inside, links of /proc (ELOOP, as a loop is), and may refuse a ".." while
// something is renamed: those names go to the read-back, so that both checks
// answer every name alike.
int NameByKernel(int rootFd, const std::string& relativePath, CFileDescriptor* named) {
  if (kernelResolves.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, rootFd, relativePath.c_str(), &how, sizeof how);
    if (fd >= 0) {
      named->Reset(static_cast<int>(fd));
      return 0;
    }
    const int error = errno;
    if (error == ENOSYS) {
      kernelResolves.store(false, std::memory_order_relaxed);
    } else if (error != EXDEV && error != ELOOP && error != EAGAIN) {
      return error;
    }
  }
  return NameByReadBack(rootFd, relativePath, named);
}

FileStatus StatusOf(const struct stat& info) {
  FileStatus status;
  if (S_ISREG(info.st_mode)) status.type = FileType::kRegular;
  else if (S_ISDIR(info.st_mode)) status.type = FileType::kFolder;
  else if (S_ISLNK(info.st_mode)) status.type = FileType::kLink;
  status.size = static_cast<std::uint64_t>(info.st_size);
  status.mtimeSeconds = info.st_mtim.tv_sec;
  status.mtimeNanos = static_cast<std::uint32_t>(info.st_mtim.tv_nsec);
  return status;
}

// Closes the folder stream, and with it the descriptor it was opened on.
class CFolderStream {
 public:
  explicit CFolderStream(DIR* stream) : stream_(stream) {}
  ~CFolderStream() { closedir(stream_); }
  CFolderStream(const CFolderStream&) = delete;
  CFolderStream& operator=(const CFolderStream&) = delete;
  DIR* Get() const { return stream_; }

 private:
  DIR* stream_;
};

}  // namespace

CFileDescriptor& CFileDescriptor::operator=(CFileDescriptor&& other) noexcept {
  if (this != &other) Reset(other.Release());
  return *this;
}

int CFileDescriptor::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void CFileDescriptor::Reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

bool KernelResolvesBeneath() { return kernelResolves.load(std::memory_order_relaxed); }

int OpenRootFolder(const char* path, CFileDescriptor* root) {
  const int fd = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  root->Reset(fd);
  return 0;
}

int NameBeneath(int rootFd, const std::string& relativePath, CFileDescriptor* named, ContainmentCheck check) {
  return check == ContainmentCheck::kKernel ? NameByKernel(rootFd, relativePath, named)
                                            : NameByReadBack(rootFd, relativePath, named);
}

int OpenNamedForReading(int namedFd, bool folder, CFileDescriptor* file) {
  // Reopening through the descriptor's own link reaches the same object.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (folder ? O_DIRECTORY : 0);
  const int fd = open(DescriptorLink(namedFd).c_str(), flags);
  if (fd < 0) return errno;
  file->Reset(fd);
  return 0;
}

int StatFile(int fd, FileStatus* status) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return errno;
  *status = StatusOf(info);
  return 0;
}

int ReadFileAt(int fd, std::uint64_t offset, std::uint32_t length, unsigned char* out, std::uint32_t* got) {
  *got = 0;
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return 0;  // beyond any file's end
  while (*got < length) {
    const ssize_t n = pread(fd, out + *got, length - *got, static_cast<off_t>(offset + *got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    *got += static_cast<std::uint32_t>(n);
  }
  return 0;
}

int ReadFolder(int folderFd, std::vector<FolderEntry>* entries) {
  const int own = fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return errno;
  DIR* stream = fdopendir(own);
  if (stream == nullptr) {
    const int error = errno;
    close(own);
    return error;
  }
  CFolderStream folder(stream);
  // A duplicate shares the read position with the original: start over.
  rewinddir(folder.Get());
  entries->clear();
  for (errno = 0; dirent* entry = readdir(folder.Get()); errno = 0) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (fstatat(dirfd(folder.Get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    entries->push_back(FolderEntry{std::string(name), StatusOf(info)});
  }
  return errno;
}
