// Tells systemd how the host stands, for a Type=notify unit: READY=1 once it
// listens with its module loaded, STATUS= when the status line changes,
// WATCHDOG=1 every half watchdog interval while every lane turns (a lane
// whose threads are all held stops the feeding, so that systemd restarts a
// host that no longer serves), and STOPPING=1 when it stops. Nothing is
// sent, and no thread runs, without $NOTIFY_SOCKET.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/NotifySocket.h"

class CWorkerPool;

class CServiceNotifier {
 public:
  // How often the status line is looked at without a watchdog.
  static constexpr std::chrono::seconds kStatusInterval{5};

  // The status line ("3 connections, 12 open transceivers"), from the notifier's thread.
  using Status = std::function<std::string()>;

  // `pool` outlives the notifier.
  CServiceNotifier(CWorkerPool& pool, Status status);
  ~CServiceNotifier();
  CServiceNotifier(const CServiceNotifier&) = delete;
  CServiceNotifier& operator=(const CServiceNotifier&) = delete;

  // Takes the socket from the environment (and removes it there); false when there is none.
  bool Open() { return socket_.OpenFromEnvironment(); }
  // READY=1 with the status line, and from now on the status and the watchdog.
  void Ready();
  // STOPPING=1; the status and the watchdog end.
  void Stopping();

 private:
  void Run();
  // The thread's end; no more messages after it.
  void End();

  CWorkerPool& pool_;
  Status status_;
  CNotifySocket socket_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::string lastStatus_;  // the notifier's thread only, after Ready
  std::thread thread_;
};
