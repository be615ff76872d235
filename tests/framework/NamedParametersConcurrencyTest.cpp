/*
 * Sends the first requests for a command with named parameters from eight threads at once. The
 * handler records the values it gets under a mutex, along with the address of its text argument.
 * After the threads have ended, equal addresses show that the requests shared a single parsed copy
 * of the names text.
 */
#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/CommandRows.h"
#include "framework/RequestContext.h"
#include "tests/framework/RecordingServer.h"

namespace {

class CSharedServer : public CCommandServer {
 public:
  CSharedServer() : CCommandServer('&') {}
  KOB_DECLARE_COMMAND_MAP(CSharedServer);
  void Abc(CRequestContext*, LONG a, LONG b, const char* c) {
    // Handlers run on several threads together, and push_back may move the whole vector.
    std::lock_guard<std::mutex> guard(mutex);
    seen.push_back({a, b, c});
  }
  struct Seen {
    LONG a, b;
    // The pointer is kept, not the characters, because the address is what the test compares. It
    // stays valid after the request only because defaults live in the shared copy.
    const char* c;
  };
  std::mutex mutex;
  std::vector<Seen> seen;
};

}  // namespace

KOB_BEGIN_COMMAND_MAP(CSharedServer)
  KOB_COMMAND("Abc", Abc, ARG_INT32, ARG_INT32, ARG_TEXT)
  KOB_PARAMETER_NAMES("a b=5 c='x y'")
KOB_END_COMMAND_MAP(CSharedServer, CCommandServer)

namespace {

TEST(NamedParametersConcurrencyTest, FirstRequestsOnManyThreadsBuildTheRecordOnce) {
  constexpr int kThreads = 8;
  CSharedServer server;
  // Each thread prepares its host and then waits for the others, which makes the first requests
  // overlap as closely as possible.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value, since the loop goes on changing its own.
    threads.emplace_back([&server, &start, t] {
      auto host = CTestHost::Get("Abc&a=" + std::to_string(t));
      start.arrive_and_wait();
      server.HttpExtensionProc(host.ecb());
    });
  }
  // After the joins, seen can be read without the mutex.
  for (std::thread& thread : threads) thread.join();

  ASSERT_EQ(server.seen.size(), static_cast<std::size_t>(kThreads));
  // Row 0 is the command and row 1 its parameter names.
  const CommandMapEntry& names = CSharedServer::commandRows[1];
  ASSERT_NE(names.paramCopy, nullptr);
  // One build: every request got its default from the one shared copy.
  for (const CSharedServer::Seen& seen : server.seen) {
    EXPECT_EQ(seen.b, 5);
    EXPECT_STREQ(seen.c, "x y");
    EXPECT_EQ(seen.c, server.seen[0].c);
    EXPECT_GE(seen.c, names.paramCopy);
    EXPECT_LT(seen.c, names.paramCopy + std::strlen(names.paramNames()));
  }
}

}  // namespace
