// Asks the module for its figures on a thread of its own, so that a module
// that cannot answer (its exchanges stuck) holds up neither a lane nor the
// asker for longer than the asker's deadline. One call at most is in flight:
// while it has not come back within a deadline, every ask with that deadline
// is answered "no answer" at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/ModuleFigures.h"

class CModuleProbe {
 public:
  using Clock = std::chrono::steady_clock;
  // The module's statistics call; false when it failed.
  using Call = std::function<bool(ServerStatistics*)>;

  explicit CModuleProbe(Call call);
  // Stops the thread, waiting for a call in flight (call Stop first to bound that).
  ~CModuleProbe();
  CModuleProbe(const CModuleProbe&) = delete;
  CModuleProbe& operator=(const CModuleProbe&) = delete;

  // The module's figures, asked now, into `out`; false when the call failed
  // or did not come back within `deadline`. Thread-safe.
  bool Ask(std::chrono::milliseconds deadline, ServerStatistics* out);
  // Ends the thread. False when its call has not come back within
  // `deadline`: the thread is then still inside the module.
  bool Stop(std::chrono::milliseconds deadline);

 private:
  void Run();

  Call call_;
  std::mutex lock_;
  std::condition_variable wake_;  // the thread: a call is wanted, or stop
  std::condition_variable done_;  // the askers: a call came back
  std::uint64_t wanted_ = 0;      // calls asked for
  std::uint64_t answered_ = 0;    // calls come back
  bool busy_ = false;             // a call is in flight, since callStart_
  bool overdue_ = false;          // and an asker gave up waiting for it
  Clock::time_point callStart_;
  bool ok_ = false;  // the last call's result
  ServerStatistics last_{};
  bool stop_ = false;
  std::thread thread_;
};
