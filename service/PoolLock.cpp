#include "service/PoolLock.h"

namespace {

// About a microsecond of polling: longer than any pool critical section.
constexpr int kSpinRounds = 128;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

void CPoolLock::EnterContended() {
  for (int round = 0; round < kSpinRounds; ++round) {
    if (state_.load(std::memory_order_relaxed) == kFree) {
      int expected = kFree;
      if (state_.compare_exchange_weak(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed)) {
        return;
      }
    }
    CpuRelax();
  }
  // Sleep: mark the lock as having sleepers so that the holder's Leave wakes one.
  // A thread that gets in this way keeps the mark, since others may still sleep.
  while (state_.exchange(kHeldWithSleepers, std::memory_order_acquire) != kFree) {
    state_.wait(kHeldWithSleepers, std::memory_order_relaxed);
  }
}

void CPoolLock::Wake() { state_.notify_one(); }
