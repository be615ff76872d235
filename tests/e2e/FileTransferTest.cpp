// Items read whole through the host, by the client library and by
// kobsrv-client, compared by hash with the files they came from.
#include <gtest/gtest.h>

#include <filesystem>

#include "client/ClientResult.h"
#include "plugins/KobSrvItem/KobSrvItem.h"
#include "protocol/ReplyMessage.h"
#include "tests/e2e/support/ClientProcess.h"
#include "tests/e2e/support/ItemHostTest.h"
#include "tests/e2e/support/Sha256.h"
#include "tests/host/support/HttpClient.h"

namespace {

using FileTransferTest = ItemHostTest;

// Sizes on both sides of the read cap: nothing, one byte, exactly one full read, one byte more so
// that a second read is needed, and a last size of several MiB.
constexpr std::size_t kSizes[] = {0, 1, kMaxReadLength, kMaxReadLength + 1, 5 * 1024 * 1024 + 7};

TEST_F(FileTransferTest, ItemsArriveWholeThroughTheLibraryOverOneConnection) {
  CExchangeClient client(host_.ParsedUrl());
  for (std::size_t size : kSizes) {
    SCOPED_TRACE(testing::Message() << size << " bytes");
    const std::string name = "data/item-" + std::to_string(size) + ".bin";
    // The second argument follows the size, so the items do not share one pattern.
    const std::string content = PatternBytes(size, static_cast<unsigned>(size));
    WriteItem(name, content);

    OpenedItem item;
    // This open and close check only what an open reports. ReadWholeItem takes the name and opens
    // the item again for itself.
    ASSERT_EQ(client.Open(name, &item), S_OK) << client.LastError();
    EXPECT_EQ(item.stat.size, size);
    EXPECT_EQ(item.stat.type, ITEM_TYPE_FILE);
    EXPECT_EQ(item.version, kKobSrvItemVersion);
    ASSERT_EQ(client.Close(item.handle), S_OK) << client.LastError();

    std::string data;
    ASSERT_EQ(ReadWholeItem(client, name, &data), S_OK) << client.LastError();
    // Compared ahead of the hash, so that a short or overlong read shows as a length and not just
    // as two different digests.
    EXPECT_EQ(data.size(), size);
    EXPECT_EQ(Sha256Hex(data), Sha256Hex(content));
  }
  // All five sizes, with their separate opens and closes, went over the connection that the first
  // open made.
  EXPECT_EQ(client.ConnectionCount(), 1u);
}

TEST_F(FileTransferTest, ItemsArriveWholeThroughKobsrvClient) {
  CScopedTempDir downloads;
  for (std::size_t size : kSizes) {
    SCOPED_TRACE(testing::Message() << size << " bytes");
    const std::string name = "item-" + std::to_string(size) + ".bin";
    const std::string content = PatternBytes(size, static_cast<unsigned>(size) + 1);
    WriteItem(name, content);
    const std::string target = downloads.File(name);

    const ClientRun get = RunClient(host_.Url(), {"get", name, "-o", target});
    EXPECT_EQ(get.exitCode, 0) << get.err;
    EXPECT_EQ(get.err, "");  // no terminal: no progress bar
    EXPECT_EQ(Sha256Hex(ReadWholeFile(target)), Sha256Hex(content));
    // A finished get must leave the target alone, with no partial file beside it.
    EXPECT_FALSE(std::filesystem::exists(target + ".part"));

    const ClientRun stat = RunClient(host_.Url(), {"stat", name});
    EXPECT_EQ(stat.exitCode, 0) << stat.err;
    EXPECT_NE(stat.out.find("size: " + std::to_string(size) + " bytes\n"), std::string::npos) << stat.out;
  }
  // Standard output carries the bytes as they are.
  const ClientRun toStdout = RunClient(host_.Url(), {"get", "item-" + std::to_string(kMaxReadLength + 1) + ".bin"});
  EXPECT_EQ(toStdout.exitCode, 0) << toStdout.err;
  // The expected bytes are built again the way the loop wrote them: that item has size
  // kMaxReadLength + 1 and a second argument one above its size, hence kMaxReadLength + 2.
  EXPECT_EQ(Sha256Hex(toStdout.out), Sha256Hex(PatternBytes(kMaxReadLength + 1, kMaxReadLength + 2)));
}

// The get reads over several connections; a host that takes fewer (it
// refuses the rest with 503, or closes its idle ones to make room) still
// serves the item whole.
TEST_F(FileTransferTest, AGetIsWholeWhenTheHostTakesFewerConnections) {
  // No read returns more than kMaxReadLength bytes, so this item takes at least 41 reads, the last
  // needed for 11 bytes. That leaves work to share between connections.
  const std::string content = PatternBytes(40 * std::size_t{kMaxReadLength} + 11, 7);
  WriteItem("big.bin", content);
  CScopedTempDir downloads;
  for (const char* limit : {"1", "2"}) {
    SCOPED_TRACE(testing::Message() << "--max-connections " << limit);
    // A host is already running at this point, in the first round without the limit and in the
    // second with a limit of 1. It has to end cleanly before another starts with new arguments.
    ASSERT_EQ(host_.Stop(), 0) << host_.ErrorOutput();
    std::string error;
    CHostProcess::Launch launch;
    launch.args = {"--max-connections", limit};
    ASSERT_TRUE(host_.Start(root_.Path(), launch, "", error)) << error;
    // Each limit gets its own target, so the second round cannot pass on the file that the first
    // one left.
    const std::string target = downloads.File(std::string("big-") + limit + ".bin");
    const ClientRun get = RunClient(host_.Url(), {"get", "big.bin", "-o", target});
    EXPECT_EQ(get.exitCode, 0) << get.err;
    EXPECT_EQ(Sha256Hex(ReadWholeFile(target)), Sha256Hex(content));
  }
}

// Reads of every size up to the cap, and past it, over one connection: each
// reply comes as one body of the length the response names (never chunked),
// holding exactly the item's bytes.
TEST_F(FileTransferTest, ReadsUpToTheCapArriveAsOneBodyOfTheNamedLength) {
  // The 100000 bytes beyond the cap leave room for a full read from offsets 1, 2 and 3, so those
  // replies are cut by the cap and not by the end of the item.
  constexpr std::size_t kSize = kMaxReadLength + 100000;
  constexpr std::uint32_t kEarlierLargestRead = 61440;  // what clients of before asked
  const std::string content = PatternBytes(kSize, 19);
  WriteItem("big.bin", content);
  CHttpClient http;
  ASSERT_TRUE(http.Connect(host_.Port()));
  // A failed ASSERT here leaves the lambda and not the test, so the callers check the reply's
  // result themselves. The response is handed out as well because the rows look at its headers.
  auto exchange = [&](const std::string& body, ParsedReply* reply, HttpResponse* response) {
    std::string error;
    ASSERT_TRUE(http.Exchange(CHttpClient::Request("POST", "/KOBSrv.dll?ReceiveData", body), *response, error))
        << error;
    ASSERT_EQ(response->status(), 200u);
    ASSERT_EQ(ParseReply(response->body(), reply), S_OK);
  };
  ParsedReply open;
  HttpResponse opened;
  exchange(BuildOpenRequest("big.bin"), &open, &opened);
  ASSERT_EQ(open.result, S_OK);

  // A reply holds the least of the length asked, the cap and what is left of the item. Asking for
  // kMaxReadLength + 1 at offset 2 gives kMaxReadLength, asking for the cap at kSize - 5 gives 5
  // bytes, and reading at kSize succeeds with none.
  struct Row {
    std::uint64_t offset;
    std::uint32_t length;
    std::size_t expected;
  } rows[] = {
      {0, kEarlierLargestRead, kEarlierLargestRead},
      {kEarlierLargestRead, kEarlierLargestRead + 1, kEarlierLargestRead + 1},
      {1, kMaxReadLength, kMaxReadLength},
      {2, kMaxReadLength + 1, kMaxReadLength},
      {3, 0xFFFFFFFFu, kMaxReadLength},
      {kSize - 5, kMaxReadLength, 5},
      {kSize, kMaxReadLength, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.length << " bytes at " << row.offset);
    ParsedReply read;
    HttpResponse response;
    exchange(BuildReadRequest(open.handle, row.offset, row.length), &read, &response);
    EXPECT_EQ(read.result, S_OK);
    EXPECT_FALSE(response.chunked);
    // The body is the reply header followed by the data, so the read at the very end still names
    // kReplyHeaderSize.
    EXPECT_EQ(response.header("Content-Length"), std::to_string(kReplyHeaderSize + row.expected));
    ASSERT_EQ(read.payload.size(), row.expected);
    // EXPECT_TRUE keeps a mismatch from printing both payloads, as EXPECT_EQ would.
    EXPECT_TRUE(read.payload == std::string_view(content).substr(row.offset, row.expected));
  }
  HttpResponse closed;
  std::string error;
  // A close is answered with an empty body. It cannot go through the lambda above, which insists
  // on a reply that parses.
  ASSERT_TRUE(http.Exchange(CHttpClient::Request("POST", "/KOBSrv.dll?ReceiveData", BuildCloseRequest(open.handle)),
                            closed, error))
      << error;
  EXPECT_EQ(closed.body(), "");
}

}  // namespace
