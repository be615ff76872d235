/*
 * Reports the host name and switches a root process to an ordinary user for good. The switch looks
 * the user up, changes groups, group id and user id in that order, tests that root is gone, and
 * only then sets HOME and USER. A failed step returns at once and does not undo the earlier ones.
 */
#include "platform/ProcessIdentity.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/Environment.h"
#include "platform/LastError.h"

namespace {

constexpr std::size_t kHostNameRoom = 256;

}  // namespace

BOOL GetComputerNameA(char* buffer, DWORD* size) {
  if (size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The extra zeroed byte ends the name even if gethostname cuts it without a NUL.
  char name[kHostNameRoom + 1] = {};
  if (gethostname(name, kHostNameRoom) != 0) return FALSE;
  const std::size_t length = std::strlen(name);
  // The name "alpha" needs 6 bytes: a smaller buffer sets *size to 6, a success sets it to 5.
  if (buffer == nullptr || length + 1 > *size) {
    *size = static_cast<DWORD>(length + 1);
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return FALSE;
  }
  std::memcpy(buffer, name, length + 1);
  *size = static_cast<DWORD>(length);
  return TRUE;
}

bool RunsAsRoot() { return getuid() == 0 || geteuid() == 0; }

DropResult DropToUser(const std::string& name, std::string& error) {
  // The strings in `entry` point into this buffer, so it must live until HOME and USER are set.
  std::vector<char> scratch(16384);
  passwd entry{};
  passwd* found = nullptr;
  int status = getpwnam_r(name.c_str(), &entry, scratch.data(), scratch.size(), &found);
  if (found == nullptr) {
    error = status == 0 ? "no such user" : std::strerror(status);
    return status == 0 ? DropResult::kNoSuchUser : DropResult::kFailed;
  }
  if (entry.pw_uid == 0) {
    error = "it is root itself";
    return DropResult::kFailed;
  }
  auto fail = [&](const char* what) {
    error = std::string(what) + ": " + std::strerror(errno);
    return DropResult::kFailed;
  };
  // The group set first: once the user id changes, it cannot be set any more.
  if (initgroups(entry.pw_name, entry.pw_gid) != 0) return fail("cannot set the user's groups");
  if (setresgid(entry.pw_gid, entry.pw_gid, entry.pw_gid) != 0) return fail("cannot set the group id");
  if (setresuid(entry.pw_uid, entry.pw_uid, entry.pw_uid) != 0) return fail("cannot set the user id");
  // Proof that the change holds: root's id must be out of reach now.
  if (setuid(0) == 0 || geteuid() != entry.pw_uid || getegid() != entry.pw_gid) {
    error = "root could be taken back after the switch";
    return DropResult::kFailed;
  }
  // Through the environment's lock, like every other writer and reader.
  SetEnvironmentVariableA("HOME", entry.pw_dir);
  SetEnvironmentVariableA("USER", entry.pw_name);
  return DropResult::kDone;
}
