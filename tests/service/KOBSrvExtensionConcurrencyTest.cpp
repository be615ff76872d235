/*
 * Sends exchanges to an extension from many threads and checks, through counters the scripted
 * plug-in keeps, that two threads were not inside it together. Clients open a transceiver, use the
 * handle from the reply header for their relays and then close it. The plug-in library is opened
 * by name after the threads have joined, to read those counters. The last test leaves the plug-in
 * aside and lets concurrent requests find no shared pool.
 */
#include "service/KOBSrvExtension.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "Server/KOBSrv/ItemServer.h"
#include "platform/Library.h"
#include "service/BlockPoolMalloc.h"
#include "tests/fixtures/FailingAllocation.h"
#include "tests/fixtures/TestHost.h"
#include "tests/fixtures/scripted/ScriptedPlugin.h"
#include "tests/service/ExchangeFixture.h"

namespace {

TEST(ExtensionConcurrencyTest, ExchangesAreServedOneAtATime) {
  CKOBSrvExtension extension;
  auto open = CTestHost::Post("ReceiveData", ExchangeBody(EXCHANGE_OPEN, 0, "ok"));
  extension.HttpExtensionProc(open.ecb());
  // The handle comes out of the reply's header; a reply too short for one reads as all zeros, so a
  // failed open stops at the assert.
  const TransceiverHandle handle = HeaderOf(ReplyOf(open.Written())).handle;
  ASSERT_NE(handle, 0u);

  constexpr int kCalls = 4;
  std::vector<std::thread> threads;
  // One slot per thread, sized before the threads start, so they write without a lock.
  std::vector<std::string> replies(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    threads.emplace_back([&, i] {
      auto host = CTestHost::Post("ReceiveData", ExchangeBody(kSlow, handle, "slow" + std::to_string(i)));
      extension.HttpExtensionProc(host.ecb());
      replies[i] = ReplyOf(host.Written());
    });
  }
  for (std::thread& thread : threads) thread.join();

  CLibrary plugin("KobSrvItem.dll");
  const ScriptedStats* stats = ProcAs<PFN_SCRIPTED_STATS>(plugin.Proc("ScriptedStatsOf"))();
  // Must hold before the loops below, which read one start and one end per call.
  ASSERT_EQ(stats->slowCalls, kCalls);
  // No two transceiver calls overlap in time.
  for (int a = 0; a < kCalls; ++a) {
    for (int b = 0; b < kCalls; ++b) {
      if (a == b) continue;
      // Whichever ran first must have ended before the other began; equal times count as no
      // overlap.
      EXPECT_TRUE(stats->slowEnd[a] <= stats->slowStart[b] || stats->slowEnd[b] <= stats->slowStart[a])
          << a << " " << b;
    }
  }
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(replies[i].substr(kReplyHeaderSize), "slow" + std::to_string(i));
  auto close = CTestHost::Post("ReceiveData", ExchangeBody(EXCHANGE_CLOSE, handle));
  extension.HttpExtensionProc(close.ecb());
}

// A plug-in that declares nothing is called as it always was: many clients
// at once, each with transceivers of its own, and the host's figures asked
// meanwhile, and still no two threads are ever inside it together.
TEST(ExtensionConcurrencyTest, AnOldStylePluginIsNeverEnteredByTwoThreads) {
  CKOBSrvExtension extension;
  CItemServer* server = nullptr;
  GetServer(&server);
  constexpr int kClients = 12;
  constexpr int kRelays = 15;
  std::atomic<bool> done{false};
  // Asks for statistics until every client has finished, so these calls compete with the opens,
  // relays and closes throughout.
  std::thread figures([&] {
    while (!done.load()) {
      ServerStatistics statistics{};
      extension.CollectStatistics(&statistics, *server);
    }
  });
  std::vector<std::thread> clients;
  std::atomic<int> echoed{0};
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      auto open = CTestHost::Post("ReceiveData", ExchangeBody(EXCHANGE_OPEN, 0, "ok"));
      extension.HttpExtensionProc(open.ecb());
      const TransceiverHandle handle = HeaderOf(ReplyOf(open.Written())).handle;
      // A failed open skips the relays; the shortfall shows below, where 12 * 15 = 180 echoes are
      // expected.
      for (int r = 0; r < kRelays && handle != 0; ++r) {
        const std::string text = "c" + std::to_string(c) + "r" + std::to_string(r);
        auto relay = CTestHost::Post("ReceiveData", ExchangeBody(kBusy, handle, text));
        extension.HttpExtensionProc(relay.ecb());
        if (ReplyOf(relay.Written()).substr(kReplyHeaderSize) == text) ++echoed;
      }
      auto close = CTestHost::Post("ReceiveData", ExchangeBody(EXCHANGE_CLOSE, handle));
      extension.HttpExtensionProc(close.ecb());
    });
  }
  for (std::thread& client : clients) client.join();
  done = true;
  figures.join();

  CLibrary plugin("KobSrvItem.dll");
  const ScriptedStats* stats = ProcAs<PFN_SCRIPTED_STATS>(plugin.Proc("ScriptedStatsOf"))();
  EXPECT_EQ(echoed.load(), kClients * kRelays);
  EXPECT_EQ(stats->transceiversMade, kClients);
  EXPECT_EQ(stats->transceiversReleased, kClients);
  EXPECT_EQ(ProcAs<PFN_SCRIPTED_MOST_INSIDE>(plugin.Proc("ScriptedMostInside"))(), 1);
  EXPECT_EQ(extension.openTransceivers(), 0u);
}

// The pool that could not be made at start is made once, by whichever of many
// requests at once comes first, and all of them are served from it.
TEST(ExtensionConcurrencyTest, AMissingPoolIsMadeOnceUnderManyRequests) {
  ASSERT_EQ(sharedPool, nullptr);
  // Optional, so that construction falls inside the scope where allocations fail, while the object
  // lives on beyond it for the requests.
  std::optional<CKOBSrvExtension> extension;
  {
    CFailingAllocations failing(1);
    extension.emplace();
  }
  ASSERT_EQ(sharedPool, nullptr);
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::vector<std::string> statusLines(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      auto host = CTestHost::Get("");
      extension->HttpExtensionProc(host.ecb());
      statusLines[i] = host.calls.empty() ? "" : host.calls[0].statusLine;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(statusLines[i], "200 OK") << i;
  // Ends the extension here, so the check below sees whether its reference was the last one on the
  // pool.
  extension.reset();
  EXPECT_EQ(sharedPool, nullptr) << "every reference was given back";
}

}  // namespace
