// The host's threads: one io_context per thread (a lane), so that the
// handlers of a connection stay on the thread that reads its socket and no
// completion is handed between threads.
//
// A module call may block for as long as it likes. While every thread of a
// lane sits in such a call, the lane's other connections would wait, so a
// watch thread looks at the lanes every kCheck: a lane whose blocking call has
// run through a whole check gets a helper thread that runs the lane beside it.
// A helper leaves once another thread of its lane runs it freely again.
//
// Every lane's reactor (its epoll, timer and wake-up descriptors) is made
// when the pool is, so that a host short of descriptors later never fails to
// give a connection its lane. A handler that throws is reported and the lane
// runs on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

class CWorkerPool {
  struct Lane;

 public:
  // How often the watch looks at the lanes; a blocking call that has run
  // between one and two of these gets its lane a helper. Shorter, and calls
  // that only wait for the exchange lock or for the processor on a busy
  // machine would bring helpers in all the time.
  static constexpr std::chrono::milliseconds kCheck{10};
  // How long an idle helper waits for work before it looks whether it can leave.
  static constexpr std::chrono::milliseconds kHelperIdle{5};

  // Takes one line for the operator (the host's error output).
  using Report = std::function<void(const std::string&)>;

  // `threads` lanes (at least one); at most as many helpers at a time.
  // Throws boost::system::system_error when a lane's reactor cannot be made.
  explicit CWorkerPool(unsigned threads, Report report = {});
  ~CWorkerPool();
  CWorkerPool(const CWorkerPool&) = delete;
  CWorkerPool& operator=(const CWorkerPool&) = delete;

  // The first lane, for the acceptor and the host's own timers and signals.
  boost::asio::io_context& First();
  // The lane for the next connection, round-robin. Thread-safe.
  boost::asio::io_context& Next();

  unsigned Lanes() const { return static_cast<unsigned>(lanes_.size()); }
  // The index of the lane that the calling thread runs (a lane's own thread
  // or one of its helpers), -1 on any other thread.
  static int CurrentLane();

  // For the watchdog, from any thread but a lane's: whether every lane has
  // run the mark the last call posted to it (true at the first call), then
  // posts a new mark to each lane that has. A lane whose every thread is held
  // (in module calls, its helpers spent) runs no mark until one comes free.
  bool Heartbeat();

  // Runs every lane, the calling thread as the first one's, until Release was
  // called and every lane has run out of work.
  void Run();
  // From any thread, once: lanes may end when their work is done.
  void Release();

  // Marks a call that may block on the thread that makes it (a module call),
  // so that the watch can tell a stalled lane. Does nothing on a thread that
  // runs no lane.
  class CBlockingCall {
   public:
    CBlockingCall();
    ~CBlockingCall();
    CBlockingCall(const CBlockingCall&) = delete;
    CBlockingCall& operator=(const CBlockingCall&) = delete;

   private:
    Lane* lane_;
  };

 private:
  void RunLane(Lane& lane);
  // Runs `step` until it returns, reporting what a handler throws on the way.
  template <typename Step>
  void Guarded(Step step);
  void Help(Lane& lane, std::atomic<bool>& finished);
  void Watch();

  struct Helper {
    std::thread thread;
    std::atomic<bool> finished{false};
  };

  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

  const unsigned maxHelpers_;
  Report report_;
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::vector<WorkGuard> work_;  // keeps idle lanes running until Release
  std::atomic<bool> released_{false};
  std::atomic<unsigned> next_{0};
  std::mutex watchLock_;
  std::condition_variable watchWake_;
  bool done_ = false;                             // under watchLock_: the lanes have ended
  std::vector<std::unique_ptr<Helper>> helpers_;  // the watch's own

  static thread_local Lane* current_;  // the lane this thread runs
};
