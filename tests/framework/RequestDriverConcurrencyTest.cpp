/*
 * Eight threads post to one shared server object at the same time, and each response must equal
 * the body its own request sent. The handler copies the request text into its response stream, so
 * a mix-up between requests shows as a mismatch in the written bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "framework/CommandResult.h"
#include "framework/CommandServer.h"
#include "framework/RequestContext.h"
#include "framework/ResponseStream.h"
#include "tests/fixtures/TestHost.h"

namespace {

// Echoes the request text back as the body.
class EchoServer : public CCommandServer {
 public:
  EchoServer() : CCommandServer('&') {}
  int DispatchCommand(CRequestContext* ctx, char* commandText, char*) override {
    ctx->stream = CreateResponseStream();
    ctx->stream->WriteText(commandText);
    return CMD_OK;
  }
};

TEST(RequestDriverConcurrencyTest, RequestsOnManyThreadsKeepTheirOwnOutput) {
  EchoServer server;
  constexpr int kThreads = 8;
  constexpr int kRequests = 200;
  // One slot per thread, so the counters need no lock; they are read after the joins.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRequests; ++i) {
        // The filler grows by 37 bytes a round, up to 199 * 37 = 7363, so both short and long
        // bodies overlap.
        const std::string body = "thread" + std::to_string(t) + "-" + std::to_string(i) + std::string(i * 37, 'x');
        auto host = CTestHost::Post("Echo", body);
        if (server.HttpExtensionProc(host.ecb()) != HSE_STATUS_SUCCESS || host.Written() != "\r\n" + body) {
          ++failures[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
