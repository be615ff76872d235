// Win32 critical sections over a recursive mutex (critical sections are
// re-entrant). The record can live in zero-filled memory: all-zero storage
// means "not initialised yet", which callers may test for.
#pragma once

#include <mutex>
#include <utility>

struct CRITICAL_SECTION {
  alignas(std::recursive_mutex) unsigned char storage[sizeof(std::recursive_mutex)];
  int initialized;
};

void InitializeCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);
// True while the record is still all zero bytes.
bool IsCriticalSectionZero(const CRITICAL_SECTION* section);

// Holds a critical section for the guard's lifetime, or until Leave when the
// work that needs it ends before the scope does.
class CCriticalSectionGuard {
 public:
  explicit CCriticalSectionGuard(CRITICAL_SECTION* section) : section_(section) { EnterCriticalSection(section_); }
  ~CCriticalSectionGuard() { Leave(); }
  CCriticalSectionGuard(const CCriticalSectionGuard&) = delete;
  CCriticalSectionGuard& operator=(const CCriticalSectionGuard&) = delete;

  // Leaves now; the destructor then leaves nothing. A second call does nothing.
  void Leave() {
    if (section_ != nullptr) LeaveCriticalSection(std::exchange(section_, nullptr));
  }

 private:
  CRITICAL_SECTION* section_;
};
