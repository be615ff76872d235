// CPoolLock: the mutual exclusion of one block pool. Its critical sections are a
// few pointer moves, so nobody sleeps on it and Leave is a single store with no
// one to wake. A waiter looks a few times, then yields its processor (which lets
// the holder run on with the pool's lines in its cache), and after many yields
// naps briefly, so a holder that was preempted or copies a large block can
// finish. Not re-entrant.
#pragma once

#include <atomic>

class CPoolLock {
 public:
  CPoolLock() = default;
  CPoolLock(const CPoolLock&) = delete;
  CPoolLock& operator=(const CPoolLock&) = delete;

  void Enter() {
    if (held_.exchange(true, std::memory_order_acquire)) EnterContended();
  }
  void Leave() { held_.store(false, std::memory_order_release); }

 private:
  void EnterContended();

  std::atomic<bool> held_{false};
};

// Holds a pool lock for the guard's lifetime.
class CPoolLockGuard {
 public:
  explicit CPoolLockGuard(CPoolLock& lock) : lock_(lock) { lock_.Enter(); }
  ~CPoolLockGuard() { lock_.Leave(); }
  CPoolLockGuard(const CPoolLockGuard&) = delete;
  CPoolLockGuard& operator=(const CPoolLockGuard&) = delete;

 private:
  CPoolLock& lock_;
};
