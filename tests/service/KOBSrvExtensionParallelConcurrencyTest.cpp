// Exchanges with plug-ins that declare SRV_CAP_PARALLEL_TRANSCEIVERS: the
// extension in this process beside the parallel fixture pair, which records
// meetings and overlaps (tests/fixtures/parallel/ParallelPlugin.h).
#include "service/KOBSrvExtension.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "Server/KOBSrv/ItemServer.h"
#include "platform/Library.h"
#include "tests/fixtures/TestHost.h"
#include "tests/fixtures/parallel/ParallelPlugin.h"
#include "tests/service/ExchangeFixture.h"

namespace {

using namespace std::chrono_literals;

// A clock the test moves while exchanges run.
std::atomic<std::int64_t> fakeNanos{0};
CTransceiverTable::Clock::time_point FakeNow() {
  return CTransceiverTable::Clock::time_point(std::chrono::nanoseconds(fakeNanos.load()));
}

TransceiverLimits RoomyLimits(std::chrono::seconds idle) {
  TransceiverLimits limits;
  limits.total = 1000;
  limits.perUser = 1000;
  limits.perAddress = 1000;
  limits.heldBytes = 1 << 20;
  limits.heldBytesPerOpener = 1 << 20;
  limits.idle = idle;
  return limits;
}

// Misses that the races make are not guesses: nothing is slowed or cut off.
GuessPolicy LenientPolicy() {
  GuessPolicy policy;
  policy.freeMisses = 1e9;
  policy.closeAfter = 1e9;
  policy.refuseAfter = 1e9;
  return policy;
}

class ParallelExchangeTest : public ::testing::Test {
 protected:
  explicit ParallelExchangeTest(std::chrono::seconds idle = 0s)
      : extension(RoomyLimits(idle), LenientPolicy(), &FakeNow), plugin("KobSrvItem.dll") {
    stats = ProcAs<PFN_PARALLEL_STATS>(plugin.Proc("ParallelStatsOf"))();
    openGate = ProcAs<PFN_PARALLEL_OPEN_GATE>(plugin.Proc("ParallelOpenGate"));
  }

  TransceiverHandle Open() {
    auto host = CTestHost::Post("ReceiveData", ExchangeBody(EXCHANGE_OPEN, 0, "item"));
    extension.HttpExtensionProc(host.ecb());
    return HeaderOf(ReplyOf(host.Written())).handle;
  }
  // The reply's text, "" when only the status line came back.
  std::string Relay(std::uint32_t kind, TransceiverHandle handle, const std::string& text) {
    auto host = CTestHost::Post("ReceiveData", ExchangeBody(kind, handle, text));
    extension.HttpExtensionProc(host.ecb());
    const std::string reply = ReplyOf(host.Written());
    return reply.size() >= kReplyHeaderSize ? reply.substr(kReplyHeaderSize) : "";
  }
  // What the close wrote: "" always, by the protocol.
  std::string Close(TransceiverHandle handle) {
    auto host = CTestHost::Post("ReceiveData", ExchangeBody(EXCHANGE_CLOSE, handle));
    extension.HttpExtensionProc(host.ecb());
    return host.Written();
  }
  // Waits (bounded) until `calls` transceivers are inside a call.
  bool BusyBecomes(int calls) {
    for (int i = 0; i < 500 && stats->busy.load() != calls; ++i) std::this_thread::sleep_for(10ms);
    return stats->busy.load() == calls;
  }

  CKOBSrvExtension extension;
  CLibrary plugin;  // loaded first by the extension's item server; this holds one more reference
  ParallelStats* stats = nullptr;
  PFN_PARALLEL_OPEN_GATE openGate = nullptr;
};

// Each of two exchanges waits for the other: under one lock for all, the
// first would give up before the second could start.
TEST_F(ParallelExchangeTest, ExchangesOnDifferentHandlesRunAtTheSameTime) {
  ASSERT_NE(stats, nullptr);
  const TransceiverHandle first = Open();
  const TransceiverHandle second = Open();
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  auto a = std::async(std::launch::async, [&] { return Relay(kMeet, first, "2"); });
  auto b = std::async(std::launch::async, [&] { return Relay(kMeet, second, "2"); });
  EXPECT_EQ(a.get(), "met");
  EXPECT_EQ(b.get(), "met");
  EXPECT_EQ(Close(first), "");
  EXPECT_EQ(Close(second), "");
  EXPECT_EQ(stats->released.load(), 2);
}

TEST_F(ParallelExchangeTest, OneTransceiverIsNeverEnteredTwiceAtOnce) {
  constexpr int kShared = 8;
  constexpr int kOwn = 4;
  constexpr int kRelays = 20;
  const TransceiverHandle shared = Open();
  ASSERT_NE(shared, 0u);
  std::atomic<int> echoed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kShared + kOwn; ++t) {
    threads.emplace_back([&, t] {
      const TransceiverHandle handle = t < kShared ? shared : Open();
      for (int r = 0; r < kRelays; ++r) {
        const std::string text = std::to_string(t) + "." + std::to_string(r);
        if (Relay(kHold, handle, text) == text) ++echoed;
      }
      if (t >= kShared) Close(handle);
    });
  }
  for (std::thread& thread : threads) thread.join();
  Close(shared);
  EXPECT_EQ(echoed.load(), (kShared + kOwn) * kRelays);
  EXPECT_EQ(stats->overlaps.load(), 0);
  EXPECT_EQ(stats->made.load(), 1 + kOwn);
  EXPECT_EQ(stats->released.load(), 1 + kOwn);
  EXPECT_EQ(extension.openTransceivers(), 0u);
}

// A close that comes while relays are inside the transceiver answers at
// once; the transceiver is released once, after the last of them, and no
// relay reaches it after the close has been answered.
TEST_F(ParallelExchangeTest, ACloseRacingRelaysReleasesOnceAfterTheLastCall) {
  constexpr int kRounds = 30;
  constexpr int kRelayers = 4;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const TransceiverHandle handle = Open();
    ASSERT_NE(handle, 0u);
    std::atomic<bool> closed{false};
    std::atomic<int> lateAnswers{0};
    std::vector<std::thread> relayers;
    for (int t = 0; t < kRelayers; ++t) {
      relayers.emplace_back([&, t] {
        for (int r = 0; r < 10; ++r) {
          const bool afterClose = closed.load();
          const std::string text = std::to_string(t);
          const std::string answer = Relay(kHold, handle, text);
          EXPECT_TRUE(answer == text || answer.empty()) << answer;
          if (afterClose && !answer.empty()) ++lateAnswers;
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::microseconds(300 * (round % 5)));
    EXPECT_EQ(Close(handle), "");
    closed = true;
    for (std::thread& relayer : relayers) relayer.join();
    EXPECT_EQ(lateAnswers.load(), 0);
    EXPECT_EQ(Close(handle), "") << "a second close does nothing";
    EXPECT_EQ(stats->released.load(), round + 1);
  }
  EXPECT_EQ(stats->overlaps.load(), 0);
  EXPECT_EQ(stats->made.load(), kRounds);
}

class ParallelExpiryTest : public ParallelExchangeTest {
 protected:
  ParallelExpiryTest() : ParallelExchangeTest(1s) {}
};

// Idle expiry gives transceivers up while other exchanges are inside them:
// each is released once, after its last call.
TEST_F(ParallelExpiryTest, ExpiryRacingUseReleasesEachOnce) {
  constexpr int kClients = 6;
  std::atomic<bool> done{false};
  std::atomic<int> opened{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      while (!done.load()) {
        const TransceiverHandle handle = Open();
        if (handle == 0) continue;
        ++opened;
        // Some go idle and expire, some are used until they expire under a
        // relay, the rest are closed.
        for (int r = 0; r < 5 && Relay(kHold, handle, "x") == "x"; ++r) {
        }
        if (opened.load() % 3 == 0) Close(handle);
      }
    });
  }
  for (int step = 0; step < 200; ++step) {
    fakeNanos += std::chrono::nanoseconds(300ms).count();
    std::this_thread::sleep_for(1ms);
  }
  done = true;
  for (std::thread& client : clients) client.join();
  // What is left expires at the next exchanges that sweep.
  fakeNanos += std::chrono::nanoseconds(10s).count();
  for (unsigned i = 0; i < 2 * CTransceiverTable::kSweepEvery * 64 && extension.openTransceivers() > 0; ++i) {
    Relay(kHold, 0, "sweep");
  }
  EXPECT_EQ(extension.openTransceivers(), 0u);
  // An open the table had no room for is released at once, never counted.
  EXPECT_GE(stats->made.load(), opened.load());
  EXPECT_EQ(stats->released.load(), stats->made.load());
  EXPECT_EQ(stats->overlaps.load(), 0);
}

// An exchange held inside a parallel transceiver holds neither the figures
// nor other exchanges up.
TEST_F(ParallelExchangeTest, AHeldExchangeHoldsUpNeitherTheFiguresNorOthers) {
  const TransceiverHandle held = Open();
  const TransceiverHandle other = Open();
  ASSERT_NE(held, 0u);
  auto waiting = std::async(std::launch::async, [&] { return Relay(kParallelGate, held, "held"); });
  ASSERT_TRUE(BusyBecomes(1));
  CItemServer* server = nullptr;
  GetServer(&server);
  ServerStatistics figures{};
  auto asked = std::async(std::launch::async, [&] { extension.CollectStatistics(&figures, *server); });
  EXPECT_EQ(asked.wait_for(5s), std::future_status::ready) << "the figures waited for the held exchange";
  EXPECT_EQ(Relay(kHold, other, "free"), "free");
  EXPECT_EQ(Close(Open()), "") << "an open and a close pass it too";
  openGate();
  EXPECT_EQ(waiting.get(), "held");
  asked.wait();
  EXPECT_EQ(figures.openTransceivers, 2u);
  EXPECT_EQ(figures.pluginTransceivers[1], 2u);
  Close(held);
  Close(other);
}

// The host unloads the module after TerminateExtension: it waits for the
// exchange still inside a transceiver.
TEST_F(ParallelExchangeTest, TerminateExtensionWaitsForTheExchangesInFlight) {
  const TransceiverHandle handle = Open();
  ASSERT_NE(handle, 0u);
  auto waiting = std::async(std::launch::async, [&] { return Relay(kParallelGate, handle, "held"); });
  ASSERT_TRUE(BusyBecomes(1));
  auto terminated = std::async(std::launch::async, [&] { return extension.TerminateExtension(0); });
  EXPECT_EQ(terminated.wait_for(200ms), std::future_status::timeout);
  openGate();
  EXPECT_EQ(waiting.get(), "held");
  ASSERT_EQ(terminated.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(terminated.get());
  Close(handle);
}

}  // namespace
