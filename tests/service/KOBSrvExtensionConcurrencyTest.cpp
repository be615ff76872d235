#include "service/KOBSrvExtension.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "platform/Library.h"
#include "service/SharedPool.h"
#include "tests/fixtures/FailingAllocation.h"
#include "tests/fixtures/TestHost.h"
#include "tests/fixtures/scripted/ScriptedPlugin.h"
#include "tests/service/ExchangeFixture.h"

namespace {

TEST(ExtensionConcurrencyTest, ExchangesAreServedOneAtATime) {
  CKOBSrvExtension extension;
  auto open = CTestHost::Post("ReceiveData", ExchangeBody(EXCHANGE_OPEN, 0, "ok"));
  extension.HttpExtensionProc(open.ecb());
  const TransceiverHandle handle = HeaderOf(ReplyOf(open.Written())).handle;
  ASSERT_NE(handle, 0u);

  constexpr int kCalls = 4;
  std::vector<std::thread> threads;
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
  ASSERT_EQ(stats->slowCalls, kCalls);
  // No two transceiver calls overlap in time.
  for (int a = 0; a < kCalls; ++a) {
    for (int b = 0; b < kCalls; ++b) {
      if (a == b) continue;
      EXPECT_TRUE(stats->slowEnd[a] <= stats->slowStart[b] || stats->slowEnd[b] <= stats->slowStart[a]) << a << " " << b;
    }
  }
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(replies[i].substr(kReplyHeaderSize), "slow" + std::to_string(i));
  auto close = CTestHost::Post("ReceiveData", ExchangeBody(EXCHANGE_CLOSE, handle));
  extension.HttpExtensionProc(close.ecb());
}

// The pool that could not be made at start is made once, by whichever of many
// requests at once comes first, and all of them are served from it.
TEST(ExtensionConcurrencyTest, AMissingPoolIsMadeOnceUnderManyRequests) {
  ASSERT_EQ(sharedPool, nullptr);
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
  extension.reset();
  EXPECT_EQ(sharedPool, nullptr) << "every reference was given back";
}

}  // namespace
