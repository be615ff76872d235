#include "platform/CriticalSection.h"

#include <cstring>
#include <new>

namespace {

std::recursive_mutex& MutexOf(CRITICAL_SECTION* section) {
  return *std::launder(reinterpret_cast<std::recursive_mutex*>(section->storage));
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

void EnterCriticalSection(CRITICAL_SECTION* section) { MutexOf(section).lock(); }

void LeaveCriticalSection(CRITICAL_SECTION* section) { MutexOf(section).unlock(); }

bool IsCriticalSectionZero(const CRITICAL_SECTION* section) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(section);
  for (std::size_t i = 0; i < sizeof(*section); ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}
