// Clients that break off, stall or send what the host refuses, against the
// real host, module and plug-ins: after each, another client is served in full
// and a client that kept its handle throughout still is.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/ClientResult.h"
#include "protocol/RequestFrame.h"
#include "tests/e2e/support/ItemHostTest.h"
#include "tests/e2e/support/ModuleHost.h"
#include "tests/host/support/HttpClient.h"

namespace {

constexpr std::size_t kBigSize = 1 << 20;
constexpr int kPipelinedReads = 64;  // 3.75 MiB of replies: more than loopback buffers hold
constexpr std::uint32_t kPipelinedReadLength = 61440;

std::string Exchange(std::string_view body, std::string_view extraHeaders = {}) {
  return CHttpClient::Request("POST", "/KOBSrv.dll?ReceiveData", body, extraHeaders);
}

class FaultTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.Path().empty());
    big_ = PatternBytes(kBigSize, 7);
    root_.Write("big.bin", big_);
    CHostProcess::Launch extra;
    extra.args = {"--header-timeout", "1", "--idle-timeout", "1", "--body-timeout", "1", "--max-body", "65536"};
    std::string error;
    ASSERT_TRUE(host_.Start(root_.Path(), extra, "", error)) << error;
    started_ = true;
  }
  void TearDown() override {
    if (started_) {
      EXPECT_EQ(host_.Stop(), 0) << host_.ErrorOutput();
    }
  }

  // A new client reads the big item whole and closes it.
  void ExpectServedInFull() {
    CExchangeClient client(host_.ParsedUrl());
    std::string data;
    ASSERT_EQ(ReadWholeItem(client, "big.bin", &data), S_OK) << client.LastError();
    EXPECT_TRUE(data == big_) << "the item came back changed";
  }

  CScopedTempDir root_;
  CModuleHost host_;
  std::string big_;
  bool started_ = false;
};

TEST_F(FaultTest, BrokenClientsLeaveTheOthersServed) {
  CExchangeClient keeper(host_.ParsedUrl());
  OpenedItem item;
  ASSERT_EQ(keeper.Open("big.bin", &item), S_OK) << keeper.LastError();
  const std::string open = Exchange(BuildOpenRequest("big.bin"));
  // The module takes no body of unknown length: 413 and the connection closes.
  std::string chunked = "POST /KOBSrv.dll?ReceiveData HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string echo = BuildEchoRequest(item.handle, "chunked");
  for (std::size_t at = 0; at < echo.size(); at += 7) {
    const std::string piece = echo.substr(at, 7);
    chunked += std::to_string(piece.size()) + "\r\n" + piece + "\r\n";
  }
  chunked += "0\r\n\r\n";
  std::string reads;
  for (int i = 0; i < kPipelinedReads; ++i) reads += Exchange(BuildReadRequest(item.handle, 0, kPipelinedReadLength));

  struct Row {
    const char* name;
    std::string sent;
    std::size_t readBytes;    // read this much of the answer before leaving
    bool waitForClose;        // the host is to close the connection (a timeout or a refusal)
    const char* answerStart;  // what the host says before it closes, when it does
  } rows[] = {
      {"leaves mid request line", "POST /KOBSrv.dll?Rece", 0, false, ""},
      {"leaves mid header", open.substr(0, open.find("\r\n\r\n") / 2), 0, false, ""},
      {"leaves mid body", open.substr(0, open.size() - 5), 0, false, ""},
      {"leaves mid response of large reads", reads, 1000, false, ""},
      {"stalls mid header", open.substr(0, open.find("\r\n\r\n") / 2), 0, true, ""},
      {"stalls mid body", open.substr(0, open.size() - 5), 0, true, ""},
      {"oversized body", Exchange(std::string(70000, 'x')), 0, true, "HTTP/1.1 413 "},
      {"oversized header", Exchange(BuildStatRequest(item.handle), "X-Big: " + std::string(70000, 'h') + "\r\n"), 0,
       true, "HTTP/1.1 431 "},
      {"pipelined garbage after a request",
       Exchange(BuildStatRequest(item.handle)) + "\x01\x02 GARBAGE\r\n\r\n" + std::string(300, '\xff'), 0, true,
       "HTTP/1.1 200 "},
      {"chunked body", chunked + Exchange(BuildStatRequest(item.handle)), 0, true, "HTTP/1.1 413 "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    {
      CHttpClient raw;
      ASSERT_TRUE(raw.Connect(host_.Port()));
      ASSERT_TRUE(raw.Send(row.sent));
      if (row.waitForClose) {
        const std::string answer = raw.ReadAll();
        EXPECT_EQ(answer.substr(0, std::string(row.answerStart).size()), row.answerStart) << answer.substr(0, 200);
      } else if (row.readBytes > 0) {
        std::string error;
        HttpResponse partial;
        // The first reply is whole; the rest stay unread when the client leaves.
        ASSERT_TRUE(raw.Read(partial, error)) << error;
        EXPECT_EQ(partial.status(), 200u);
      }
    }
    ExpectServedInFull();
    std::string echoed;
    EXPECT_EQ(keeper.Echo(item.handle, "still here", &echoed), S_OK) << keeper.LastError();
    EXPECT_EQ(echoed, "still here");
  }
  EXPECT_EQ(keeper.Close(item.handle), S_OK) << keeper.LastError();
}

}  // namespace
