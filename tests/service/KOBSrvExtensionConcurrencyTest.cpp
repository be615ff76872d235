#include "service/KOBSrvExtension.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/Library.h"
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

}  // namespace
