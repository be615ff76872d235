// The threads that check passwords, apart from the lanes, so that the slow
// hash never holds a thread that serves connections. Jobs wait in a queue of
// bounded length; one that finds it full is refused at once, and its caller
// answers "try later" rather than letting the wait grow without end.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class CVerifyPool {
 public:
  // `threads` and `queueLimit` at least one each.
  CVerifyPool(unsigned threads, std::size_t queueLimit);
  // Runs the jobs still queued, then ends the threads.
  ~CVerifyPool();
  CVerifyPool(const CVerifyPool&) = delete;
  CVerifyPool& operator=(const CVerifyPool&) = delete;

  // From any thread: queues `job` to run on one of the pool's threads. False
  // when `queueLimit` jobs wait already (those running not counted); `job`
  // is then dropped. A job hands its result back itself (by posting it to
  // the executor it came from).
  bool TryPost(std::function<void()> job);

  unsigned Threads() const { return static_cast<unsigned>(threads_.size()); }

 private:
  void Work();

  const std::size_t queueLimit_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;  // under lock_
  bool ending_ = false;                      // under lock_
  std::vector<std::thread> threads_;
};
