#include "platform/CriticalSection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(CriticalSectionTest, ZeroRecordIsUninitialisedAndReentrant) {
  CRITICAL_SECTION section{};
  EXPECT_TRUE(IsCriticalSectionZero(&section));
  InitializeCriticalSection(&section);
  EXPECT_FALSE(IsCriticalSectionZero(&section));
  {
    CCriticalSectionGuard outer(&section);
    CCriticalSectionGuard inner(&section);  // re-entrant, as Win32's are
  }
  DeleteCriticalSection(&section);
  EXPECT_TRUE(IsCriticalSectionZero(&section));
}

// Another thread gets the section only once the guard has left it.
bool TakenByAnotherThread(CRITICAL_SECTION* section) {
  std::atomic<bool> taken{false};
  std::thread other([&] {
    EnterCriticalSection(section);
    taken = true;
    LeaveCriticalSection(section);
  });
  other.join();
  return taken;
}

TEST(CriticalSectionTest, GuardLeavesEarlyAndOnlyOnce) {
  CRITICAL_SECTION section{};
  InitializeCriticalSection(&section);
  {
    CCriticalSectionGuard guard(&section);
    guard.Leave();
    EXPECT_TRUE(TakenByAnotherThread(&section));
    guard.Leave();  // nothing more to leave
  }                 // nor at the end of the scope: a second unlock would be undefined
  EXPECT_TRUE(TakenByAnotherThread(&section));
  DeleteCriticalSection(&section);
}

}  // namespace
