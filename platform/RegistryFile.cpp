/*
 * Locates, loads and replaces the text file that holds the registry. Loading reads the file whole
 * and lets the store parse it; saving writes the store's text to a temporary file and renames it
 * over the old one, so a reader sees either the old contents or the new. Neither takes the lock,
 * so code that loads, changes and saves must hold a CRegistryFileLock throughout, or another
 * writer's changes can be lost.
 */
#include "platform/RegistryFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Environment.h"
#include "platform/TempFile.h"

namespace {

constexpr mode_t kDirectoryMode = 0700;
constexpr char kLockSuffix[] = ".lock";

std::string ErrnoText(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + std::strerror(error);
}

std::string DirectoryOf(const std::string& path) {
  // "r.reg" gives ".", "/r.reg" gives "/" and "/a/r.reg" gives "/a".
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// mkdir -p for the directories above a file.
bool MakeParents(const std::string& path, std::string* error) {
  const std::string directory = DirectoryOf(path);
  // Each pass makes one longer prefix: for "/a/b/r.reg" first "/a", then "/a/b". Starting at 1
  // skips a leading slash, which would give an empty name.
  for (std::size_t next = 1; next != std::string::npos && next <= directory.size();) {
    next = directory.find('/', next);
    const std::string part = directory.substr(0, next);
    if (next != std::string::npos) ++next;
    // An existing directory is the normal case. A plain file of that name passes here too, and
    // shows up when something is opened below it.
    if (mkdir(part.c_str(), kDirectoryMode) != 0 && errno != EEXIST) {
      *error = ErrnoText("cannot create directory", part, errno);
      return false;
    }
  }
  return true;
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;  // Retry
    // Zero counts as failure, since retrying without progress could loop forever.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string GetRegistryFilePath() {
  std::string value;
  // The first variable that is set and not empty wins; without one the path is empty, and opening
  // a key then fails as not found.
  if (GetEnvironmentString("KOBSRV_REGISTRY", &value) && !value.empty()) return value;
  if (GetEnvironmentString("XDG_CONFIG_HOME", &value) && !value.empty()) return value + "/kobsrv/registry.reg";
  if (GetEnvironmentString("HOME", &value) && !value.empty()) return value + "/.config/kobsrv/registry.reg";
  return {};
}

bool LoadRegistryFile(const std::string& path, CRegistryStore* store, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A registry not yet written is no error: the store is left as the caller passed it.
    if (errno == ENOENT) return true;
    *error = ErrnoText("cannot open", path, errno);
    return false;
  }
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;  // Retry
    if (n < 0) {
      *error = ErrnoText("cannot read", path, errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  close(fd);
  return store->Apply(text, path, error);
}

bool SaveRegistryFile(const std::string& path, const CRegistryStore& store, std::string* error) {
  if (!MakeParents(path, error)) return false;
  const std::string directory = DirectoryOf(path);
  CTempFile file;
  const std::size_t slash = path.rfind('/');
  // For "/a/registry.reg" the prefix is ".registry.reg.", a hidden name beside the target. The
  // same directory matters because rename cannot cross file systems.
  const std::string prefix = "." + (slash == std::string::npos ? path : path.substr(slash + 1)) + ".";
  if (!file.Create(directory, prefix.c_str())) {
    *error = ErrnoText("cannot create a file in", directory, errno);
    return false;
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on an incomplete file. Close is checked because it can report a late write error.
  if (!WriteAll(file.Descriptor(), store.Format()) || fsync(file.Descriptor()) != 0 || !file.Close()) {
    *error = ErrnoText("cannot write", file.Path(), errno);
    return false;
  }
  if (rename(file.Path().c_str(), path.c_str()) != 0) {
    *error = ErrnoText("cannot replace", path, errno);
    return false;
  }
  file.Keep();
  // The rename itself reaches the disk with the directory.
  const int dirFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    // The result is not checked: the new file is already in place by now.
    fsync(dirFd);
    close(dirFd);
  }
  return true;
}

CRegistryFileLock::~CRegistryFileLock() {
  if (fd_ >= 0) close(fd_);  // closing releases the flock
}

bool CRegistryFileLock::Acquire(const std::string& path, std::string* error) {
  if (!MakeParents(path, error)) return false;
  // The lock sits on a separate file because each save replaces the registry file, and a lock on
  // the old one would not exclude whoever opens the new one.
  const std::string lockPath = path + kLockSuffix;
  const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = ErrnoText("cannot open lock file", lockPath, errno);
    return false;
  }
  // Waits as long as another holder keeps the lock.
  while (flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;  // Retry
    *error = ErrnoText("cannot lock", lockPath, errno);
    close(fd);
    return false;
  }
  // Stored only once the lock is held, so the destructor closes just a descriptor that owns it.
  fd_ = fd;
  return true;
}
