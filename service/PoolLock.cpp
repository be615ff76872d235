#include "service/PoolLock.h"

#include <chrono>
#include <thread>

namespace {

// Pauses between looks grow up to this many; beyond kSpinLooks looks the
// waiter yields, beyond kYieldLooks it naps.
constexpr int kMaxPauses = 4;
constexpr int kSpinLooks = 4;
constexpr int kYieldLooks = kSpinLooks + 64;
constexpr auto kNap = std::chrono::microseconds(50);

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

void CPoolLock::EnterContended() {
  int pauses = 1;
  int looks = 0;
  do {
    // Read until free, so waiters share the line instead of pulling it away
    // from the holder with every attempt.
    while (held_.load(std::memory_order_relaxed)) {
      if (++looks < kSpinLooks) {
        for (int i = 0; i < pauses; ++i) CpuRelax();
        if (pauses < kMaxPauses) pauses *= 2;
      } else if (looks < kYieldLooks) {
        std::this_thread::yield();
      } else {
        std::this_thread::sleep_for(kNap);
      }
    }
  } while (held_.exchange(true, std::memory_order_acquire));
}
