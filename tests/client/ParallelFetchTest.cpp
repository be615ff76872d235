// The parallel fetch against a stand-in module that serves one item: pieces
// that overtake each other, servers with smaller replies, failures of the
// Nth read, an output that takes no more, and an interrupt.
#include "client/ParallelFetch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>

#include "client/ClientResult.h"
#include "protocol/RequestFrame.h"
#include "tests/client/FakeModule.h"
#include "tests/plugins/support/ItemPluginFixture.h"

namespace {

constexpr TransceiverHandle kHandle = 7;

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

std::string Reply(std::uint32_t kind, HRESULT result, std::string_view payload) {
  std::string reply(kReplyHeaderSize, '\0');
  WriteField32(reply.data(), kReplySizeOffset, static_cast<std::uint32_t>(kReplyHeaderSize + payload.size()));
  WriteField32(reply.data(), kReplyKindOffset, ReplyKindFor(kind));
  WriteField32(reply.data(), kReplyResultOffset, static_cast<std::uint32_t>(result));
  WriteField32(reply.data(), kReplyHandleOffset, kHandle);
  return reply.append(payload);
}

// Serves reads of `content` on kHandle. `shape` may change the reply to the
// Nth read (counted from 1) before it goes out; replies carry at most `cap`.
class CItemModule {
 public:
  using Shape = std::function<void(int n, std::uint64_t offset, FakeResponse* response)>;

  CItemModule(std::string content, std::uint32_t cap = kMaxReadLength, Shape shape = nullptr)
      : content_(std::move(content)), cap_(cap), shape_(std::move(shape)) {}

  CFakeModule::Handler Handler() {
    return [this](const std::string&, const std::string& body) { return Answer(body); };
  }
  int Reads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_;
  }
  std::uint64_t BytesServed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return served_;
  }

 private:
  FakeResponse Answer(const std::string& body) {
    ParsedRequest request;
    const std::string buffer = DriverBuffer(body);
    EXPECT_EQ(ParseRequest(buffer.data(), &request), S_OK);
    EXPECT_EQ(request.kind, ITEM_KIND_READ);
    EXPECT_EQ(request.handle, kHandle);
    const std::uint64_t offset = ReadField64(request.payload.data(), kReadOffsetOffset);
    const std::uint32_t asked = ReadField32(request.payload.data(), kReadLengthOffset);
    EXPECT_LE(asked, kMaxReadLength);
    std::lock_guard<std::mutex> lock(mutex_);
    const int n = ++reads_;
    const std::string data = offset < content_.size() ? content_.substr(offset, std::min(asked, cap_)) : "";
    served_ += data.size();
    FakeResponse response{200, Reply(ITEM_KIND_READ, S_OK, data)};
    if (shape_) shape_(n, offset, &response);
    return response;
  }

  std::mutex mutex_;
  const std::string content_;
  const std::uint32_t cap_;
  const Shape shape_;
  int reads_ = 0;
  std::uint64_t served_ = 0;
};

ServerUrl UrlOf(const CFakeModule& module) {
  ServerUrl url;
  std::string error;
  EXPECT_TRUE(ParseServerUrl(module.Url(), &url, &error)) << error;
  return url;
}

// What a fetch handed on: the bytes, and the last progress it told.
struct Received {
  std::string bytes;
  std::uint64_t progress = 0;
  HRESULT result = E_FAIL;
};

Received Fetch(std::uint64_t size, CParallelFetch* fetch,
               const std::function<bool(std::string_view)>& check = nullptr) {
  Received received;
  received.result = fetch->Run(
      kHandle, size,
      [&](std::string_view piece) {
        if (check && !check(piece)) return false;
        received.bytes.append(piece);
        return true;
      },
      [&](std::uint64_t done) { received.progress = done; });
  return received;
}

TEST(ParallelFetchTest, PiecesThatOvertakeReachTheSinkInOrder) {
  const std::string content = RandomBytes(9 * std::size_t{kMaxReadLength} + 123, 1);
  const unsigned reads = 10;
  for (unsigned connections : {1u, 2u, 4u, 16u}) {
    SCOPED_TRACE(testing::Message() << connections << " connections");
    // The first read's reply is held back: every other lane keeps reading meanwhile.
    CItemModule item(content, kMaxReadLength, [](int, std::uint64_t offset, FakeResponse* response) {
      if (offset == 0) response->delay = std::chrono::milliseconds(300);
    });
    CFakeModule module(item.Handler());
    CExchangeClient client(UrlOf(module));
    client.SetTransferConnections(connections);
    CParallelFetch fetch(client);
    int readsBeforeFirstPiece = -1;
    const Received received = Fetch(content.size(), &fetch, [&](std::string_view) {
      if (readsBeforeFirstPiece < 0) readsBeforeFirstPiece = item.Reads();
      return true;
    });
    EXPECT_EQ(received.result, S_OK) << client.LastError();
    EXPECT_TRUE(received.bytes == content);
    EXPECT_EQ(received.progress, content.size());
    const unsigned lanes = std::min(connections, reads);
    EXPECT_EQ(fetch.Lanes(), lanes);
    // A lane connects at its first read: one that found no read left never does.
    EXPECT_LE(module.Connections(), lanes);
    EXPECT_GE(module.Connections(), std::min(lanes, 2u));
    EXPECT_EQ(item.BytesServed(), content.size()) << "a byte was read twice";
    // The other lanes go on reading while the first reply waits, but never
    // past the window. How far they get in the wait depends on how fast the
    // lanes connect (slow under a sanitizer), so only the bounds are fixed.
    // One lane alone may have asked for its next read by then.
    const int window = static_cast<int>(std::min(lanes * CParallelFetch::kWindowPerLane, reads));
    if (lanes == 1) {
      EXPECT_TRUE(readsBeforeFirstPiece == 1 || readsBeforeFirstPiece == 2) << readsBeforeFirstPiece;
    } else {
      EXPECT_GE(readsBeforeFirstPiece, 2);
      EXPECT_LE(readsBeforeFirstPiece, window);
    }
  }
}

TEST(ParallelFetchTest, ServersWithSmallerRepliesStillGiveTheWholeItem) {
  const std::string content = RandomBytes(3 * std::size_t{kMaxReadLength} + 5, 2);
  struct Row {
    const char* what;
    std::uint32_t cap;
  } rows[] = {
      {"one byte short", kMaxReadLength - 1},
      {"half and one", kMaxReadLength / 2 + 1},
      {"a small cap", 4093},
  };
  for (const Row& row : rows) {
    for (unsigned connections : {1u, 4u}) {
      SCOPED_TRACE(testing::Message() << row.what << ", " << connections << " connections");
      CItemModule item(content, row.cap);
      CFakeModule module(item.Handler());
      CExchangeClient client(UrlOf(module));
      client.SetTransferConnections(connections);
      CParallelFetch fetch(client);
      const Received received = Fetch(content.size(), &fetch);
      EXPECT_EQ(received.result, S_OK) << client.LastError();
      EXPECT_TRUE(received.bytes == content);
      EXPECT_EQ(item.BytesServed(), content.size()) << "a byte was read twice";
      // Once a reply was short, reads ask for no more than it held.
      const int fewest = static_cast<int>((content.size() + row.cap - 1) / row.cap);
      EXPECT_LE(item.Reads(), fewest + static_cast<int>(2 * connections * CParallelFetch::kWindowPerLane));
    }
  }
}

// Fails the Nth read, N raised until the fetch gets through: each failure
// ends the fetch with its code, the sink holding an in-order prefix.
TEST(ParallelFetchTest, AFailedReadEndsTheFetchWithItsCode) {
  const std::string content = RandomBytes(5 * std::size_t{kMaxReadLength} + 7, 3);
  const int reads = 6;
  struct Row {
    const char* what;
    std::function<void(FakeResponse*)> fail;
    HRESULT expected;
  } rows[] = {
      {"status 500",
       [](FakeResponse* r) {
         *r = {500, "<html></html>"};
       },
       CLIENT_E_HTTP_STATUS},
      {"a failure result", [](FakeResponse* r) { r->body = Reply(ITEM_KIND_READ, STG_E_READFAULT, ""); },
       STG_E_READFAULT},
      {"the item shrank", [](FakeResponse* r) { r->body = Reply(ITEM_KIND_READ, S_OK, ""); }, CLIENT_E_ITEM_CHANGED},
      {"no reply", [](FakeResponse* r) { r->body.clear(); }, CLIENT_E_NO_REPLY},
      {"a reply cut short", [](FakeResponse* r) { r->body.resize(r->body.size() / 2); }, CLIENT_E_BAD_REPLY},
  };
  for (const Row& row : rows) {
    for (int failing = 1; failing <= reads + 1; ++failing) {
      SCOPED_TRACE(testing::Message() << row.what << " at read " << failing);
      CItemModule item(content, kMaxReadLength, [&](int n, std::uint64_t, FakeResponse* response) {
        if (n == failing) row.fail(response);
      });
      CFakeModule module(item.Handler());
      CExchangeClient client(UrlOf(module));
      client.SetTransferConnections(4);
      CParallelFetch fetch(client);
      const Received received = Fetch(content.size(), &fetch);
      if (failing > reads) {
        EXPECT_EQ(received.result, S_OK) << client.LastError();
        EXPECT_TRUE(received.bytes == content);
        continue;
      }
      EXPECT_EQ(received.result, row.expected) << DescribeResultCode(received.result);
      EXPECT_LT(received.bytes.size(), content.size());
      EXPECT_TRUE(received.bytes == content.substr(0, received.bytes.size())) << "not an in-order prefix";
      EXPECT_EQ(received.progress, received.bytes.size());
      if (row.expected != STG_E_READFAULT) {
        EXPECT_FALSE(client.LastError().empty());
      }
    }
  }
}

TEST(ParallelFetchTest, AnOutputThatTakesNoMoreEndsTheFetch) {
  const std::string content = RandomBytes(7 * std::size_t{kMaxReadLength}, 4);
  for (int refused = 1; refused <= 7; refused += 3) {
    SCOPED_TRACE(refused);
    CItemModule item(content);
    CFakeModule module(item.Handler());
    CExchangeClient client(UrlOf(module));
    client.SetTransferConnections(4);
    CParallelFetch fetch(client);
    int pieces = 0;
    const Received received = Fetch(content.size(), &fetch, [&](std::string_view) { return ++pieces < refused; });
    EXPECT_EQ(received.result, CLIENT_E_OUTPUT);
    EXPECT_EQ(received.bytes.size(), std::size_t{kMaxReadLength} * (refused - 1));
    // Reads stop at the window: the lanes do not read the item to its end.
    EXPECT_LE(item.Reads(), refused + static_cast<int>(4 * CParallelFetch::kWindowPerLane));
  }
}

// A server at its connection limit answers 503 and closes: that lane leaves
// its reads to the others, and only the last lane's refusal ends the fetch.
TEST(ParallelFetchTest, ALaneTheServerRefusesLeavesItsReadsToTheOthers) {
  const std::string content = RandomBytes(12 * std::size_t{kMaxReadLength} + 1, 6);
  struct Row {
    const char* what;
    int firstRefused;
    int lastRefused;
    HRESULT expected;
  } rows[] = {
      {"the first read", 1, 1, S_OK},
      {"three lanes' reads", 2, 4, S_OK},
      {"every read", 1, 1000, CLIENT_E_HTTP_STATUS},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CItemModule item(content, kMaxReadLength, [&](int n, std::uint64_t, FakeResponse* response) {
      if (n >= row.firstRefused && n <= row.lastRefused) *response = {503, "", true};
    });
    CFakeModule module(item.Handler());
    CExchangeClient client(UrlOf(module));
    client.SetTransferConnections(4);
    CParallelFetch fetch(client);
    const Received received = Fetch(content.size(), &fetch);
    EXPECT_EQ(received.result, row.expected) << client.LastError();
    if (Succeeded(row.expected)) {
      EXPECT_TRUE(received.bytes == content);
    } else {
      EXPECT_NE(client.LastError().find("503"), std::string::npos) << client.LastError();
    }
  }
}

std::atomic<int> interruptQuestions{0};
bool InterruptAfterAFewQuestions() { return ++interruptQuestions > 12; }

TEST(ParallelFetchTest, AnInterruptEndsEveryLane) {
  const std::string content = RandomBytes(64 * std::size_t{kMaxReadLength}, 5);
  CItemModule item(content, kMaxReadLength,
                   [](int, std::uint64_t, FakeResponse* response) { response->delay = std::chrono::milliseconds(20); });
  CFakeModule module(item.Handler());
  CExchangeClient client(UrlOf(module));
  client.SetTransferConnections(4);
  client.SetInterrupt(&InterruptAfterAFewQuestions);
  CParallelFetch fetch(client);
  const Received received = Fetch(content.size(), &fetch);
  EXPECT_EQ(received.result, CLIENT_E_INTERRUPTED);
  EXPECT_LT(received.bytes.size(), content.size());
  EXPECT_EQ(client.LastError(), "interrupted");
}

TEST(ParallelFetchTest, AnEmptyItemNeedsNoRead) {
  CItemModule item("");
  CFakeModule module(item.Handler());
  CExchangeClient client(UrlOf(module));
  client.SetTransferConnections(4);
  CParallelFetch fetch(client);
  const Received received = Fetch(0, &fetch);
  EXPECT_EQ(received.result, S_OK);
  EXPECT_EQ(item.Reads(), 0);
  EXPECT_EQ(module.Connections(), 0u);
}

}  // namespace
