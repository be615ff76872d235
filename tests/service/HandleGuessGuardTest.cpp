/*
 * Checks how misses are counted under two names at once, the connection and its opener, and what
 * each count leads to. Misses on one connection bring growing delays and then a request to close
 * it; misses of one opener across its connections bring a refusal for a fixed time. The tests read
 * the verdict of NoteMiss and the seconds left from RefusedFor, and move a fake clock by hand, so
 * nothing waits. The last test reads the thresholds from environment variables instead.
 */
#include "service/HandleGuessGuard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Shared by the tests and never set back; each test builds its own guard, so only the time that
// passes within a test matters.
CTransceiverTable::Clock::time_point fakeNow;
CTransceiverTable::Clock::time_point FakeNow() { return fakeNow; }

// A small policy whose numbers a test can follow.
GuessPolicy SmallPolicy() {
  // With these numbers misses 1 and 2 are free, misses 3 to 6 cost 100, 200, 400 and 800 ms, miss
  // 7 is cut from 1600 to 1000, and miss 8 asks to close the connection.
  GuessPolicy policy;
  policy.freeMisses = 2;
  policy.firstDelayMs = 100;
  policy.longestDelayMs = 1000;
  policy.closeAfter = 8;
  policy.refuseAfter = 12;
  policy.refusal = std::chrono::seconds(30);
  policy.forgetPerSecond = 1;
  policy.remembered = 8;
  return policy;
}

TEST(HandleGuessGuardTest, OneConnectionIsSlowedMoreAndMoreThenClosed) {
  CHandleGuessGuard guard(SmallPolicy(), &FakeNow);
  struct Step {
    DWORD delayMs;
    bool close;
  } steps[] = {{0, false},   {0, false},    {100, false}, {200, false}, {400, false},
               {800, false}, {1000, false}, {1000, true}, {1000, true}};
  int miss = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE("miss " + std::to_string(++miss));
    const CHandleGuessGuard::Verdict verdict = guard.NoteMiss("127.0.0.1:5000", "addr:127.0.0.1");
    EXPECT_EQ(verdict.delayMs, step.delayMs);
    EXPECT_EQ(verdict.closeConnection, step.close);
  }
  // Another connection of the same opener starts afresh; the opener does not.
  EXPECT_EQ(guard.NoteMiss("127.0.0.1:5001", "addr:127.0.0.1").delayMs, 0u);
  // The opener has ten misses by now, nine on the first connection and one on the second, still
  // under its limit of 12.
  EXPECT_EQ(guard.RefusedFor("addr:127.0.0.1"), 0u);
}

TEST(HandleGuessGuardTest, AnOpenerOverItsLimitIsRefusedForAWhile) {
  CHandleGuessGuard guard(SmallPolicy(), &FakeNow);
  // A fresh connection for every guess escapes the delays, not the count.
  for (int i = 0; i < 11; ++i) guard.NoteMiss("127.0.0.2:" + std::to_string(6000 + i), "addr:127.0.0.2");
  EXPECT_EQ(guard.RefusedFor("addr:127.0.0.2"), 0u);
  // The twelfth miss reaches the opener's limit, so even a connection with a single miss is to be
  // closed.
  EXPECT_TRUE(guard.NoteMiss("127.0.0.2:7000", "addr:127.0.0.2").closeConnection);
  EXPECT_EQ(guard.RefusedFor("addr:127.0.0.2"), 30u);
  EXPECT_EQ(guard.RefusedFor("addr:127.0.0.3"), 0u) << "another address is served";
  EXPECT_EQ(guard.RefusedFor("user:alice"), 0u);
  fakeNow += std::chrono::milliseconds(29500);
  // Half a second is left and is rounded up, so 0 is reported only once the refusal is over.
  EXPECT_EQ(guard.RefusedFor("addr:127.0.0.2"), 1u);
  fakeNow += std::chrono::milliseconds(500);
  EXPECT_EQ(guard.RefusedFor("addr:127.0.0.2"), 0u) << "the refusal ends";
}

TEST(HandleGuessGuardTest, MissesAreForgottenWithTime) {
  CHandleGuessGuard guard(SmallPolicy(), &FakeNow);
  for (int i = 0; i < 6; ++i) guard.NoteMiss("c:1", "addr:a");
  EXPECT_GT(guard.NoteMiss("c:1", "addr:a").delayMs, 0u);
  fakeNow += std::chrono::seconds(10);  // 1 a second: all forgotten
  EXPECT_EQ(guard.NoteMiss("c:1", "addr:a").delayMs, 0u);
  // A guesser at the rate the policy forgives is never refused.
  for (int i = 0; i < 100; ++i) {
    // One miss is added and one forgotten each second, so the count stays far below 12 although
    // 100 misses are made.
    fakeNow += std::chrono::seconds(1);
    guard.NoteMiss("c:2", "addr:slow");
  }
  EXPECT_EQ(guard.RefusedFor("addr:slow"), 0u);
}

TEST(HandleGuessGuardTest, MemoryIsBoundedAndTheRefusedAreKept) {
  CHandleGuessGuard guard(SmallPolicy(), &FakeNow);
  for (int i = 0; i < 12; ++i) guard.NoteMiss("", "addr:guesser");
  ASSERT_GT(guard.RefusedFor("addr:guesser"), 0u);
  // Many more openers and connections than remembered: the refused one stays.
  for (int i = 0; i < 100; ++i) {
    guard.NoteMiss("10.0.0." + std::to_string(i) + ":1", "addr:10.0.0." + std::to_string(i));
  }
  EXPECT_GT(guard.RefusedFor("addr:guesser"), 0u);
  // The bound is 16, against the 100 connections and 100 openers just fed in.
  EXPECT_LE(guard.Remembered(), 2 * SmallPolicy().remembered);
}

TEST(HandleGuessGuardTest, ThresholdsFromTheSettings) {
  struct Row {
    const char* connection;
    const char* client;
    bool taken;
    // The free misses are a third of the connection limit: 30 gives 10, and 4294967295 gives
    // 1431655765. A refused value leaves the defaults 8, 24 and 256 in place.
    double freeMisses, closeAfter, refuseAfter;
  } rows[] = {
      {nullptr, nullptr, true, 8, 24, 256},
      {"30", "1000", true, 10, 30, 1000},
      {"4294967295", "4294967295", true, 1431655765, 4294967295.0, 4294967295.0},
      {"0", nullptr, false, 8, 24, 256},
      {nullptr, "12x", false, 8, 24, 256},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.connection ? row.connection : "-") + " " + (row.client ? row.client : "-"));
    if (row.connection) setenv("KOBSRV_CONNECTION_MISSES", row.connection, 1);
    else unsetenv("KOBSRV_CONNECTION_MISSES");
    if (row.client) setenv("KOBSRV_CLIENT_MISSES", row.client, 1);
    else unsetenv("KOBSRV_CLIENT_MISSES");
    GuessPolicy policy;
    std::string error;
    EXPECT_EQ(LoadGuessPolicy(&policy, &error), row.taken) << error;
    EXPECT_EQ(policy.freeMisses, row.freeMisses);
    EXPECT_EQ(policy.closeAfter, row.closeAfter);
    EXPECT_EQ(policy.refuseAfter, row.refuseAfter);
    if (!row.taken) {
      EXPECT_NE(error.find("_MISSES='"), std::string::npos) << error;
    }
  }
  // The environment belongs to the whole process, so later tests would otherwise see the last
  // row's value.
  unsetenv("KOBSRV_CONNECTION_MISSES");
  unsetenv("KOBSRV_CLIENT_MISSES");
}

}  // namespace
