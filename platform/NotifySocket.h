// The service manager's notification socket, as systemd documents it for
// Type=notify services: $NOTIFY_SOCKET names a datagram socket (a path, or
// with a leading '@' a name in the abstract namespace), and each message is
// one datagram of "NAME=value" lines (READY=1, STATUS=..., WATCHDOG=1,
// STOPPING=1). $WATCHDOG_USEC asks for WATCHDOG=1 at least that often, for
// the process $WATCHDOG_PID names (any process when unset).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

class CNotifySocket {
 public:
  CNotifySocket() = default;
  ~CNotifySocket();
  CNotifySocket(const CNotifySocket&) = delete;
  CNotifySocket& operator=(const CNotifySocket&) = delete;

  // Takes the socket and the watchdog's interval from the environment and
  // removes the three variables, so that nothing the process starts or loads
  // speaks for it. False, with nothing open, when there is no socket to use.
  bool OpenFromEnvironment();
  bool IsOpen() const { return fd_ >= 0; }
  // The watchdog's interval for this process; 0 when none is asked for.
  std::chrono::microseconds WatchdogInterval() const { return watchdog_; }
  // Sends `message` as one datagram without waiting; false when it did not go.
  bool Send(std::string_view message);

 private:
  int fd_ = -1;
  std::string address_;  // the sockaddr_un as sent, of `addressLength_` bytes
  std::chrono::microseconds watchdog_{0};
};
