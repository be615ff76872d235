/*
 * Sends datagrams to the socket named in the environment. OpenFromEnvironment must succeed first:
 * it consumes the variables, builds the address once and creates an unconnected socket. Send then
 * passes the stored address with each message, and fails while no socket is open.
 */
#include "platform/NotifySocket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/Environment.h"

namespace {

constexpr char kSocketVariable[] = "NOTIFY_SOCKET";
constexpr char kWatchdogVariable[] = "WATCHDOG_USEC";
constexpr char kWatchdogPidVariable[] = "WATCHDOG_PID";

// A whole decimal number, nothing else; 0 when the text is not one.
unsigned long long Decimal(const std::string& text) {
  // Nineteen digits are the most that always fit in 64 bits, so strtoull cannot overflow here.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 19) return 0;
  return std::strtoull(text.c_str(), nullptr, 10);
}

}  // namespace

CNotifySocket::~CNotifySocket() {
  if (fd_ >= 0) close(fd_);
}

bool CNotifySocket::OpenFromEnvironment() {
  std::string name;
  std::string watchdog;
  std::string watchdogPid;
  bool named = GetEnvironmentString(kSocketVariable, &name);
  GetEnvironmentString(kWatchdogVariable, &watchdog);
  bool forSomeone = GetEnvironmentString(kWatchdogPidVariable, &watchdogPid);
  // Removed after copying and before any return, so an unusable socket name does not leave them
  // behind. A second call therefore finds nothing.
  for (const char* variable : {kSocketVariable, kWatchdogVariable, kWatchdogPidVariable})
    SetEnvironmentVariableA(variable, nullptr);
  if (!named || name.empty()) return false;

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Abstract names start with a NUL byte where the documented form has '@'.
  bool abstract = name.front() == '@';
  if (name.front() != '/' && !abstract) return false;
  // A path must leave room for its NUL; an abstract name may fill sun_path whole.
  if (name.size() > sizeof address.sun_path - (abstract ? 0 : 1)) return false;
  std::memcpy(address.sun_path, name.data(), name.size());
  if (abstract) address.sun_path[0] = '\0';
  // An abstract name is delimited by the address length alone, so a trailing NUL would become part
  // of it. "/run/n" counts 6 + 1 bytes after the offset, "@ab" counts 3.
  std::size_t length = offsetof(sockaddr_un, sun_path) + name.size() + (abstract ? 0 : 1);
  address_.assign(reinterpret_cast<const char*>(&address), length);

  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) return false;
  unsigned long long micros = Decimal(watchdog);
  // A malformed process id reads as 0, which matches no process, so the watchdog stays off.
  bool ours = !forSomeone || Decimal(watchdogPid) == static_cast<unsigned long long>(getpid());
  if (micros > 0 && ours) watchdog_ = std::chrono::microseconds(micros);
  return true;
}

bool CNotifySocket::Send(std::string_view message) {
  if (fd_ < 0) return false;
  // The socket is non-blocking, so a full receive queue gives false instead of a wait.
  ssize_t sent = sendto(fd_, message.data(), message.size(), MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(address_.data()), static_cast<socklen_t>(address_.size()));
  return sent == static_cast<ssize_t>(message.size());
}
