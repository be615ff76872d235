// CPoolLock: the mutual exclusion of one block pool. Its critical sections are a
// few pointer moves, so a waiter spins briefly before it sleeps; Leave wakes a
// sleeper only when one has said it waits. Not re-entrant.
#pragma once

#include <atomic>

class CPoolLock {
 public:
  CPoolLock() = default;
  CPoolLock(const CPoolLock&) = delete;
  CPoolLock& operator=(const CPoolLock&) = delete;

  void Enter() {
    int expected = kFree;
    if (!state_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed)) {
      EnterContended();
    }
  }
  void Leave() {
    if (state_.exchange(kFree, std::memory_order_release) == kHeldWithSleepers) Wake();
  }

 private:
  static constexpr int kFree = 0;
  static constexpr int kHeld = 1;
  static constexpr int kHeldWithSleepers = 2;

  void EnterContended();
  void Wake();

  std::atomic<int> state_{kFree};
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
