#include "plugins/common/ItemFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <vector>

namespace {

HRESULT ResultFromErrno(int error) {
  switch (error) {
    case ENOENT:
      return STG_E_FILENOTFOUND;
    case ENOTDIR:
      return STG_E_FILENOTFOUND;
    case EACCES:
    case EPERM:
    case ELOOP:
      return STG_E_ACCESSDENIED;
    case EMFILE:
    case ENFILE:
      return STG_E_TOOMANYOPENFILES;
    case ENAMETOOLONG:
      return STG_E_INVALIDNAME;
    case ENOMEM:
      return E_OUTOFMEMORY;
    default:
      return STG_E_READFAULT;
  }
}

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

HRESULT OpenFailure(int error, bool folder) {
  if (folder && error == ENOTDIR) return ITEM_E_NOT_FOLDER;
  return ResultFromErrno(error);
}

// Names the object by a walk that links may take anywhere, then asks where it
// landed: what counts is where the opened object lies now.
HRESULT NameByReadBack(int rootFd, const std::string& relativePath, bool folder, CFileDescriptor* named) {
  named->Reset(openat(rootFd, relativePath.c_str(), O_PATH | O_CLOEXEC));
  if (!named->IsOpen()) return OpenFailure(errno, folder);
  if (!IsBeneath(PathOf(named->Get()), PathOf(rootFd))) {
    named->Reset();
    return ITEM_E_OUTSIDE_ROOT;
  }
  return S_OK;
}

// Names the object by a walk the kernel keeps below the root. It refuses
// absolute links and walks that pass above the root even when they come back
// inside, links of /proc (ELOOP, as a loop is), and may refuse a ".." while
// something is renamed: those names go to the read-back, so that both checks
// answer every name alike.
HRESULT NameByKernel(int rootFd, const std::string& relativePath, bool folder, CFileDescriptor* named) {
  if (kernelResolves.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, rootFd, relativePath.c_str(), &how, sizeof how);
    if (fd >= 0) {
      named->Reset(static_cast<int>(fd));
      return S_OK;
    }
    const int error = errno;
    if (error == ENOSYS) {
      kernelResolves.store(false, std::memory_order_relaxed);
    } else if (error != EXDEV && error != ELOOP && error != EAGAIN) {
      return OpenFailure(error, folder);
    }
  }
  return NameByReadBack(rootFd, relativePath, folder, named);
}

void FormatTime(std::int64_t seconds, char* out, std::size_t size) {
  const auto value = static_cast<std::time_t>(seconds);
  std::tm parts{};
  if (gmtime_r(&value, &parts) == nullptr || std::strftime(out, size, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) {
    std::snprintf(out, size, "-");
  }
}

bool HasControlByte(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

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

HRESULT OpenItemRoot(const char* path, CFileDescriptor* root) {
  if (path == nullptr || root == nullptr) return E_POINTER;
  const int fd = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? STG_E_PATHNOTFOUND : ResultFromErrno(errno);
  root->Reset(fd);
  return S_OK;
}

bool KernelResolvesBeneath() { return kernelResolves.load(std::memory_order_relaxed); }

HRESULT OpenBeneath(int rootFd, const std::string& relativePath, bool folder, CFileDescriptor* item,
                    ContainmentCheck check) {
  if (item == nullptr) return E_POINTER;
  // A descriptor that only names the object: opening it reads nothing and
  // wakes no device, so the containment check can come before any real open.
  CFileDescriptor named;
  const HRESULT found = check == ContainmentCheck::kKernel ? NameByKernel(rootFd, relativePath, folder, &named)
                                                           : NameByReadBack(rootFd, relativePath, folder, &named);
  if (Failed(found)) return found;

  struct stat info {};
  if (fstat(named.Get(), &info) != 0) return ResultFromErrno(errno);
  if (folder && !S_ISDIR(info.st_mode)) return ITEM_E_NOT_FOLDER;
  if (!folder && S_ISDIR(info.st_mode)) return ITEM_E_IS_FOLDER;
  if (!folder && !S_ISREG(info.st_mode)) return ITEM_E_NOT_REGULAR;

  // Reopening through the descriptor's own link reaches the same object.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (folder ? O_DIRECTORY : 0);
  const int fd = open(DescriptorLink(named.Get()).c_str(), flags);
  if (fd < 0) return ResultFromErrno(errno);
  item->Reset(fd);
  return S_OK;
}

HRESULT StatItem(int fd, ItemStat* stat) {
  if (stat == nullptr) return E_POINTER;
  struct stat info {};
  if (fstat(fd, &info) != 0) return ResultFromErrno(errno);
  stat->size = S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
  stat->mtimeSeconds = info.st_mtim.tv_sec;
  stat->mtimeNanos = static_cast<std::uint32_t>(info.st_mtim.tv_nsec);
  return S_OK;
}

HRESULT ReadItemAt(int fd, std::uint64_t offset, std::uint32_t length, unsigned char* out, std::uint32_t* got) {
  if (got == nullptr || (out == nullptr && length > 0)) return E_POINTER;
  *got = 0;
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return S_OK;  // beyond any file's end
  while (*got < length) {
    const ssize_t n = pread(fd, out + *got, length - *got, static_cast<off_t>(offset + *got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return STG_E_READFAULT;
    }
    if (n == 0) break;
    *got += static_cast<std::uint32_t>(n);
  }
  return S_OK;
}

HRESULT ListFolder(int folderFd, std::string* listing) {
  if (listing == nullptr) return E_POINTER;
  const int own = fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return ResultFromErrno(errno);
  DIR* folder = fdopendir(own);
  if (folder == nullptr) {
    const int error = errno;
    close(own);
    return ResultFromErrno(error);
  }
  // A duplicate shares the read position with the original: start over.
  rewinddir(folder);
  std::vector<std::string> lines;
  for (errno = 0; dirent* entry = readdir(folder); errno = 0) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || HasControlByte(name)) continue;
    struct stat info {};
    if (fstatat(dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    char type = 'o';
    if (S_ISREG(info.st_mode)) type = 'f';
    else if (S_ISDIR(info.st_mode)) type = 'd';
    else if (S_ISLNK(info.st_mode)) type = 'l';
    char modified[32];
    FormatTime(info.st_mtim.tv_sec, modified, sizeof modified);
    char head[96];
    std::snprintf(head, sizeof head, "%c %llu %s ", type,
                  type == 'f' ? static_cast<unsigned long long>(info.st_size) : 0ull, modified);
    std::string line = head;
    line.append(name);
    if (type == 'd') line.push_back('/');
    line.push_back('\n');
    lines.push_back(std::move(line));
  }
  const int error = errno;
  closedir(folder);
  if (error != 0) return ResultFromErrno(error);
  // Sort by name: the name starts after the third space of each line.
  auto nameOf = [](const std::string& line) {
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) at = line.find(' ', at) + 1;
    return std::string_view(line).substr(at);
  };
  std::sort(lines.begin(), lines.end(), [&](const std::string& a, const std::string& b) { return nameOf(a) < nameOf(b); });
  // Exactly as long as it needs to be: open listings are held until closed.
  std::size_t total = 0;
  for (const std::string& line : lines) total += line.size();
  listing->clear();
  listing->reserve(total);
  for (const std::string& line : lines) listing->append(line);
  return S_OK;
}
