/*
 * Runs posted jobs on a fixed set of threads that take them from one shared queue, oldest first.
 */
#include "host/VerifyPool.h"

#include <algorithm>

CVerifyPool::CVerifyPool(unsigned threads, std::size_t queueLimit) : queueLimit_(std::max<std::size_t>(1, queueLimit)) {
  threads = std::max(1u, threads);
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

CVerifyPool::~CVerifyPool() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Set under the lock, so that no thread can miss it between testing the condition and going to
    // sleep.
    ending_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

bool CVerifyPool::TryPost(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (queue_.size() >= queueLimit_) return false;
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void CVerifyPool::Work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> guard(lock_);
      wake_.wait(guard, [this] { return ending_ || !queue_.empty(); });
      if (queue_.empty()) return;  // ending, and nothing left to run
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // Run without the lock, so posting and the other threads go on; an exception from a job would
    // end the process.
    job();
  }
}
