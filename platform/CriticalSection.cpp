#include "platform/CriticalSection.h"

#include <cstring>
#include <new>

namespace {

std::recursive_mutex& MutexOf(CRITICAL_SECTION* section) {
  return *std::launder(reinterpret_cast<std::recursive_mutex*>(section->storage));
}

// As a Win32 critical section with a spin count: a thread that finds the
// section held looks again a few times before it sleeps. Sections here are
// held for microseconds, and a sleeping waiter costs two context switches
// during which the section stands free.
constexpr int kSpinCount = 100;
constexpr int kPausesPerLook = 8;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

void InitializeCriticalSection(CRITICAL_SECTION* section) {
  new (section->storage) std::recursive_mutex();
  section->initialized = 1;
}

void DeleteCriticalSection(CRITICAL_SECTION* section) {
  if (!section->initialized) return;
  MutexOf(section).~recursive_mutex();
  std::memset(section, 0, sizeof(*section));
}

void EnterCriticalSection(CRITICAL_SECTION* section) {
  std::recursive_mutex& mutex = MutexOf(section);
  for (int look = 0; look < kSpinCount; ++look) {
    if (mutex.try_lock()) return;
    for (int i = 0; i < kPausesPerLook; ++i) CpuRelax();
  }
  mutex.lock();
}

void LeaveCriticalSection(CRITICAL_SECTION* section) { MutexOf(section).unlock(); }

bool IsCriticalSectionZero(const CRITICAL_SECTION* section) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(section);
  for (std::size_t i = 0; i < sizeof(*section); ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}
