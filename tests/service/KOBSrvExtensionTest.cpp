// The extension in this process, with the scripted plug-ins beside the test
// program (the item server's default plug-in directory). ExtensionLimitsTest
// adds a clock the test moves: who may use a transceiver, how many each
// opener may hold and for how long, and what a client that guesses handles meets.
#include "service/KOBSrvExtension.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Server/ItemPlugin.h"
#include "platform/Library.h"
#include "service/BlockPoolMalloc.h"
#include "tests/fixtures/FailingAllocation.h"
#include "tests/fixtures/TestHost.h"
#include "tests/fixtures/scripted/ScriptedPlugin.h"
#include "tests/service/ExchangeFixture.h"

namespace {

// Drives an extension through a test host and checks reply bytes, plug-in counters and the pool's
// block lists together, so that an exchange which answers well but leaks a transceiver or a block
// still fails. Post sends one body, expects 200 OK and returns the reply; Open builds on it and
// notes the handle. Tests that expect another status, or look at single host calls, use
// HttpExtensionProc directly. The pool is made and dropped with the extension, so a fixture test
// starts with a new one and can assert exact block counts.
class ExtensionTest : public ::testing::Test {
 protected:
  // What reached the client for one POST of `body` to "ReceiveData".
  std::string Post(const std::string& body, DWORD* result = nullptr) {
    // Kind and handle are read only from a body with a whole header; shorter ones, which some
    // tests send on purpose, go on unread. A handle the test closes itself leaves the list before
    // the request is sent.
    if (body.size() >= kRequestItemNameOffset && ReadField32(body.data(), kRequestKindOffset) == EXCHANGE_CLOSE) {
      std::erase(opened, ReadField32(body.data(), kRequestHandleOffset));
    }
    auto host = CTestHost::Post("ReceiveData", body);
    const DWORD status = extension.HttpExtensionProc(host.ecb());
    if (result) *result = status;
    EXPECT_EQ(StatusLineOf(host), "200 OK");
    return ReplyOf(host.Written());
  }
  ReplyHeader Open(const std::string& item) {
    const ReplyHeader reply = HeaderOf(Post(ExchangeBody(EXCHANGE_OPEN, 0, item)));
    if (reply.handle != 0) opened.push_back(reply.handle);
    return reply;
  }
  // The extension drops what is still open without a call, as at unload; a
  // test closes what it opened so that nothing is left behind.
  void TearDown() override {
    for (TransceiverHandle handle : opened) Post(ExchangeBody(EXCHANGE_CLOSE, handle));
  }
  ScriptedStats* Stats() {
    if (!plugin) plugin = std::make_unique<CLibrary>("KobSrvItem.dll");
    return ProcAs<PFN_SCRIPTED_STATS>(plugin->Proc("ScriptedStatsOf"))();
  }
  // Counts blocks handed out and not yet returned; the same count before and after a step shows
  // that it kept none. It needs a live pool, which the fixture's extension provides.
  std::size_t BlocksInUse() { return sharedPool->Snapshot().inUseList.size(); }

  CKOBSrvExtension extension;
  std::unique_ptr<CLibrary> plugin;
  std::vector<TransceiverHandle> opened;
};

TEST_F(ExtensionTest, OpenRelayClose) {
  const ReplyHeader open = Open("ok-item");
  EXPECT_EQ(open.size, kReplyHeaderSize);
  EXPECT_EQ(open.kind, EXCHANGE_OPEN_REPLY);
  EXPECT_EQ(open.result, S_OK);
  EXPECT_NE(open.handle, 0u);
  EXPECT_EQ(open.version, kScriptedVersion);
  EXPECT_EQ(extension.openTransceivers(), 1u);

  // Lengths 5, 1 and 5000 show that a reply is as long as its text, not as the block behind it.
  // Its kind is the request's kind with 0x80 set.
  for (const std::string& text : {std::string("hello"), std::string("x"), std::string(5000, 'q')}) {
    const std::string reply = Post(ExchangeBody(kEcho, open.handle, text));
    ASSERT_EQ(reply.size(), kReplyHeaderSize + text.size());  // exactly `size` bytes
    EXPECT_EQ(HeaderOf(reply).kind, kEcho | 0x80);
    EXPECT_EQ(reply.substr(kReplyHeaderSize), text);
  }

  EXPECT_EQ(Post(ExchangeBody(EXCHANGE_CLOSE, open.handle)), "");
  EXPECT_EQ(Stats()->transceiversReleased, 1);
  EXPECT_EQ(Post(ExchangeBody(EXCHANGE_CLOSE, open.handle)), "");  // a second close does nothing
  EXPECT_EQ(Stats()->transceiversReleased, 1);
  EXPECT_EQ(Post(ExchangeBody(kEcho, open.handle, "late")), "");  // the handle no longer works
  EXPECT_EQ(extension.openTransceivers(), 0u);
}

// Every reply goes out as the whole body with its length named to the host,
// in one write; a transceiver's reply block is that body itself, so a large
// reply never needs a second block of its size.
TEST_F(ExtensionTest, RepliesGoOutWholeWithTheirLengthAndWithoutACopy) {
  const ReplyHeader open = Open("ok");
  ASSERT_NE(open.handle, 0u);
  const std::size_t blocksBefore = BlocksInUse();
  struct Row {
    const char* what;
    std::string body;
    std::size_t replySize;
  } rows[] = {
      {"a large reply", ExchangeBody(kEcho, open.handle, std::string(1 << 20, 'r')), kReplyHeaderSize + (1 << 20)},
      {"a small reply", ExchangeBody(kEcho, open.handle, "small"), kReplyHeaderSize + 5},
      {"the module's own reply", ExchangeBody(EXCHANGE_OPEN, 0, "fail-noreply"), kReplyHeaderSize},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto host = CTestHost::Post("ReceiveData", row.body);
    extension.HttpExtensionProc(host.ecb());
    const std::string reply = ReplyOf(host.Written());
    ASSERT_EQ(reply.size(), row.replySize);
    EXPECT_EQ(HeaderOf(reply).size, row.replySize);
    if (HeaderOf(reply).kind == (kEcho | 0x80)) {
      // A mismatch here reports just false, where EXPECT_EQ would print both strings, a megabyte
      // each for the large row.
      EXPECT_TRUE(reply.substr(kReplyHeaderSize) == row.body.substr(kRequestItemNameOffset));
    }
    ASSERT_FALSE(host.calls.empty());
    EXPECT_EQ(host.calls[0].headerText.value_or("(null)"), "Content-Length: " + std::to_string(row.replySize) + "\r\n");
    EXPECT_EQ(host.Count(CTestHost::Call::kWrite), 2) << "the empty line, then the reply in one piece";
  }
  // The large echo's block holds a header and 1 MiB of text, so it alone exceeds 1 MiB. It may
  // already be back in the free list, so both lists are searched; a copy in a second pool block
  // would make the count 2.
  std::size_t largeBlocks = 0;
  const auto lists = sharedPool->Snapshot();
  for (const auto* list : {&lists.freeList, &lists.inUseList}) {
    for (const CBlockPoolMalloc::BlockView& block : *list) largeBlocks += block.blockSize > (1u << 20) ? 1 : 0;
  }
  EXPECT_EQ(largeBlocks, 1u) << "the large reply was copied into another block";
  EXPECT_EQ(BlocksInUse(), blocksBefore);
}

// In each case the plug-in has made its transceiver before the open fails. The client is told
// handle 0 and could never close it, so the extension must release it itself. A plug-in's own
// failure code is passed on, as with E_ACCESSDENIED, while success without a usable reply becomes
// E_UNEXPECTED.
TEST_F(ExtensionTest, FailedOpensAnswerTheFallbackReply) {
  struct Case {
    const char* item;
    HRESULT result;
  } cases[] = {
      {"wrong-version", SRV_E_VERSION_MISMATCH},
      {"fail-noreply", E_ACCESSDENIED},
      {"ok-noreply", E_UNEXPECTED},
      {"short-reply", E_UNEXPECTED},
      {"oversize-reply", E_UNEXPECTED},
      {"foreign-reply", E_UNEXPECTED},
  };
  const std::size_t blocksBefore = BlocksInUse();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    const int released = Stats()->transceiversReleased;
    const std::string reply = Post(ExchangeBody(EXCHANGE_OPEN, 0, c.item));
    ASSERT_EQ(reply.size(), kReplyHeaderSize);
    const ReplyHeader header = HeaderOf(reply);
    EXPECT_EQ(header.size, kReplyHeaderSize);
    EXPECT_EQ(header.kind, EXCHANGE_OPEN_REPLY);
    EXPECT_EQ(header.result, c.result);
    EXPECT_EQ(header.handle, 0u);
    EXPECT_EQ(header.version, 0u);
    EXPECT_EQ(Stats()->transceiversReleased, released + 1);  // released at once
  }
  EXPECT_EQ(extension.openTransceivers(), 0u);
  EXPECT_EQ(BlocksInUse(), blocksBefore);  // every reply block went back
}

// The counterpart of "fail-noreply" above: a good reply decides that the transceiver stays open,
// even when the call that produced it reported failure. The echo proves that the handle really
// works.
TEST_F(ExtensionTest, FailedTransceiveWithAGoodReplyStaysOpen) {
  const ReplyHeader open = Open("fail-withreply");
  EXPECT_NE(open.handle, 0u);
  EXPECT_EQ(open.version, kScriptedVersion);
  EXPECT_EQ(extension.openTransceivers(), 1u);
  const std::string reply = Post(ExchangeBody(kEcho, open.handle, "still open"));
  ASSERT_GE(reply.size(), kReplyHeaderSize);
  EXPECT_EQ(reply.substr(kReplyHeaderSize), "still open");
}

TEST_F(ExtensionTest, PluginEntryFailures) {
  struct Case {
    const char* mode;
    HRESULT result;
  } cases[] = {{"no-transceiver", SRV_E_NO_TRANSCEIVER}, {"refuse", E_ACCESSDENIED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // The plug-in sees the mode at the next open; the last argument lets the second mode replace
    // the first.
    setenv("KOBSRV_SCRIPTED_GET", c.mode, 1);
    const ReplyHeader open = Open("ok");
    EXPECT_EQ(open.result, c.result);
    EXPECT_EQ(open.handle, 0u);
  }
  // The environment belongs to the whole process, so a mode left set would reach later tests.
  unsetenv("KOBSRV_SCRIPTED_GET");
}

// The silent and the oversize relay do reach the open transceiver, so their reply blocks must go
// back although nothing is sent. The other rows name no open handle or lack a whole header.
TEST_F(ExtensionTest, RequestsThatWriteNothing) {
  const ReplyHeader open = Open("ok");
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"kind 0 on a handle not open", ExchangeBody(0, open.handle + 1, "x")},
      {"kind 2 with handle 0", ExchangeBody(EXCHANGE_OPEN_REPLY, 0, "x")},
      {"close of handle 0", ExchangeBody(EXCHANGE_CLOSE, 0)},
      {"no reply", ExchangeBody(kSilent, open.handle)},
      {"reply beyond its block", ExchangeBody(kOversize, open.handle)},
      {"too short for a kind", "ABCDE"},
      {"too short for a handle", ExchangeBody(kEcho, open.handle).substr(0, 14)},
      {"too short for a whole header", ExchangeBody(kEcho, open.handle).substr(0, 19)},
  };
  const std::size_t blocksBefore = BlocksInUse();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Post(c.body), "");
  }
  EXPECT_EQ(extension.openTransceivers(), 1u);  // the silent relay left it open
  EXPECT_EQ(BlocksInUse(), blocksBefore);
}

// A cut-off open still gets a reply, unlike the short relays above, because its kind can be read.
// The plug-in is not asked, so there is nothing to release.
TEST_F(ExtensionTest, ShortOpenIsAnInvalidArgument) {
  std::string body = ExchangeBody(EXCHANGE_OPEN, 0).substr(0, 16);
  EXPECT_EQ(HeaderOf(Post(body)).result, E_INVALIDARG);
  EXPECT_EQ(Stats()->transceiversMade, 0);
}

TEST_F(ExtensionTest, OpenTransceiversAreCapped) {
  setenv("KOBSRV_MAX_TRANSCEIVERS", "2", 1);
  // The cap must be in the environment before this constructor runs; the fixture's extension was
  // built without it. Post would go to that one, hence the separate lambda.
  CKOBSrvExtension capped;
  auto exchange = [&](const std::string& body) {
    auto host = CTestHost::Post("ReceiveData", body);
    capped.HttpExtensionProc(host.ecb());
    return HeaderOf(ReplyOf(host.Written()));
  };
  const TransceiverHandle first = exchange(ExchangeBody(EXCHANGE_OPEN, 0, "ok-1")).handle;
  const TransceiverHandle second = exchange(ExchangeBody(EXCHANGE_OPEN, 0, "ok-2")).handle;
  EXPECT_NE(first, 0u);
  EXPECT_NE(second, 0u);
  const ReplyHeader third = exchange(ExchangeBody(EXCHANGE_OPEN, 0, "ok-3"));
  // The cap on all transceivers answers E_OUTOFMEMORY, not the quota code that a single client
  // gets for its own share.
  EXPECT_EQ(third.result, E_OUTOFMEMORY);
  EXPECT_EQ(third.handle, 0u);
  exchange(ExchangeBody(EXCHANGE_CLOSE, first));
  const TransceiverHandle fourth = exchange(ExchangeBody(EXCHANGE_OPEN, 0, "ok-4")).handle;
  EXPECT_NE(fourth, 0u) << "room again after a close";
  exchange(ExchangeBody(EXCHANGE_CLOSE, second));
  exchange(ExchangeBody(EXCHANGE_CLOSE, fourth));
  unsetenv("KOBSRV_MAX_TRANSCEIVERS");
}

// Every allocation from the nth on fails during an open. Once the plug-in has
// made a transceiver, the open ends in a reply (E_OUTOFMEMORY at worst), and
// no transceiver is left behind that the client cannot name.
TEST_F(ExtensionTest, OpensThatRunOutOfMemoryReleaseWhatTheyMade) {
  // Raising nth by one each round moves the first failure through the allocations of an open, one
  // by one, until a round ends with none failing.
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE("allocations fail from the " + std::to_string(nth) + "th");
    const int madeBefore = Stats()->transceiversMade;
    auto host = CTestHost::Post("ReceiveData", ExchangeBody(EXCHANGE_OPEN, 0, "ok"));
    PauseFailuresInHostCalls(host.ecb());
    bool failed = false;
    {
      // The scope ends before the checks, whose own allocations would otherwise fail too. The flag
      // is copied out because the object goes with the scope.
      CFailingAllocations failing(nth);
      extension.HttpExtensionProc(host.ecb());
      failed = failing.Failed();
    }
    const ReplyHeader reply = HeaderOf(ReplyOf(host.Written()));
    if (reply.handle != 0) opened.push_back(reply.handle);
    // Made minus released is what still lives in the plug-in. It must equal the handles the client
    // was told over all rounds so far, since successful opens are kept, not closed between rounds.
    EXPECT_EQ(Stats()->transceiversMade - Stats()->transceiversReleased, static_cast<int>(opened.size()));
    // When no transceiver was made, none can be lost, so such a round demands nothing of the
    // answer.
    if (Stats()->transceiversMade > madeBefore) {
      EXPECT_EQ(StatusLineOf(host), "200 OK");
      EXPECT_TRUE(reply.handle != 0 || (reply.size == kReplyHeaderSize && reply.result == E_OUTOFMEMORY))
          << std::hex << reply.result;
    }
    if (!failed) break;
    // Ends the test if the failures never stop, where the loop itself has no bound.
    ASSERT_LT(nth, 10000);
  }
  EXPECT_EQ(extension.openTransceivers(), opened.size());
}

TEST_F(ExtensionTest, ManyExchangesLeaveNoBlockInUse) {
  const std::size_t blocksBefore = BlocksInUse();
  for (int i = 0; i < 200; ++i) {
    const ReplyHeader open = Open("ok");
    ASSERT_NE(open.handle, 0u);
    // The texts grow from 0 to 19900 bytes, so blocks freed early become too small for later
    // replies. The free list must stay at 8 or fewer all the same, instead of gathering one block
    // per size.
    Post(ExchangeBody(kEcho, open.handle, std::string(i * 100, 'e')));
    Post(ExchangeBody(EXCHANGE_CLOSE, open.handle));
  }
  EXPECT_EQ(BlocksInUse(), blocksBefore);
  EXPECT_LE(sharedPool->Snapshot().freeList.size(), 8u);
}

// A GET with parameter text, even an empty one, is answered 200 with no body and never reaches a
// transceiver. No parameter text at all is a 400, and so is a POST of nothing but NUL bytes.
TEST_F(ExtensionTest, OnlyPostReachesTheTransceivers) {
  auto host = CTestHost::Get("ReceiveData&x");
  EXPECT_EQ(extension.HttpExtensionProc(host.ecb()), HSE_STATUS_SUCCESS);
  EXPECT_EQ(host.Wire(), "200 OK|(null)|");
  EXPECT_EQ(Stats()->transceiveCalls, 0);

  auto empty = CTestHost::Get("ReceiveData&");  // a parameter text, empty
  EXPECT_EQ(extension.HttpExtensionProc(empty.ecb()), HSE_STATUS_SUCCESS);
  EXPECT_EQ(empty.Wire(), "200 OK|(null)|");
  EXPECT_EQ(Stats()->transceiveCalls, 0);

  auto bare = CTestHost::Get("ReceiveData");  // no parameter text at all
  EXPECT_EQ(extension.HttpExtensionProc(bare.ecb()), HSE_STATUS_ERROR);
  EXPECT_EQ(bare.calls.at(0).statusLine, "400 Bad Request");

  auto zero = CTestHost::Post("ReceiveData", std::string(256, '\0'));
  EXPECT_EQ(extension.HttpExtensionProc(zero.ecb()), HSE_STATUS_ERROR);
  EXPECT_EQ(zero.calls.at(0).statusLine, "400 Bad Request");
}

TEST_F(ExtensionTest, TrimmedBodyReachesTheTransceiver) {
  const ReplyHeader open = Open("ok");
  // Five characters go in and two come back: the space, the carriage return and the line feed are
  // trimmed from the end of the body before the transceiver sees it.
  const std::string reply = Post(ExchangeBody(kEcho, open.handle, "ab \r\n"));
  // The trailing bytes became NUL, so the echoed text ends at "ab".
  EXPECT_EQ(reply.substr(kReplyHeaderSize), "ab");
}

TEST_F(ExtensionTest, DefaultPage) {
  auto host = CTestHost::Get("");
  EXPECT_EQ(extension.HttpExtensionProc(host.ecb()), HSE_STATUS_SUCCESS);
  EXPECT_EQ(host.Wire(),
            "200 OK|Content-Type: text/html\r\n|\r\n"
            "<html><head><title>Default MFC Web Server Extension</title></head><body>"
            "This default message was produced by the Internet Server DLL Wizard. "
            "Edit your CKOBSrvExtension::Default() implementation to change it.\r\n"
            "</body></html>");
}

TEST_F(ExtensionTest, ResponseBuffersComeFromThePool) {
  auto host = CTestHost::Get("");
  extension.HttpExtensionProc(host.ecb());
  const auto lists = sharedPool->Snapshot();
  // Exactly one block can be asserted because the pool is new with this test. If the next page
  // takes that block and returns it, the first free block has the same room as before.
  ASSERT_EQ(lists.freeList.size(), 1u);  // the page's buffer went back
  auto next = CTestHost::Get("Default");
  extension.HttpExtensionProc(next.ecb());
  EXPECT_EQ(sharedPool->Snapshot().freeList.at(0).room, lists.freeList[0].room);
}

// A pool that cannot be made when the extension starts is made by a later
// request, and requests are served from then on.
TEST(ExtensionPoolTest, RequestsRecoverWhenThePoolCouldNotBeMadeAtStart) {
  // A plain TEST, because the fixture would make an extension, and with it a pool, before the body
  // runs. The test means nothing if a pool already exists, so it stops here in that case.
  ASSERT_EQ(sharedPool, nullptr);
  std::optional<CKOBSrvExtension> extension;
  {
    // Failing from the first allocation on, the constructor must still return without a pool. The
    // optional stores the extension inside itself, so emplace adds no allocation of its own.
    CFailingAllocations failing(1);
    extension.emplace();
  }
  ASSERT_EQ(sharedPool, nullptr);

  auto page = CTestHost::Get("");
  extension->HttpExtensionProc(page.ecb());
  EXPECT_EQ(page.calls.at(0).statusLine, "200 OK");
  auto open = CTestHost::Post("ReceiveData", ExchangeBody(EXCHANGE_OPEN, 0, "ok"));
  extension->HttpExtensionProc(open.ecb());
  const ReplyHeader reply = HeaderOf(ReplyOf(open.Written()));
  EXPECT_EQ(reply.result, S_OK);
  ASSERT_NE(reply.handle, 0u);
  auto close = CTestHost::Post("ReceiveData", ExchangeBody(EXCHANGE_CLOSE, reply.handle));
  extension->HttpExtensionProc(close.ecb());
  EXPECT_EQ(extension->openTransceivers(), 0u);
  extension.reset();
  EXPECT_EQ(sharedPool, nullptr) << "the pool goes with the extension";
}

CTransceiverTable::Clock::time_point fakeNow;
CTransceiverTable::Clock::time_point FakeNow() { return fakeNow; }

TransceiverLimits TestLimits() {
  TransceiverLimits limits;
  limits.total = 100;
  limits.perUser = 2;
  limits.perAddress = 1;
  limits.heldBytes = 1 << 20;
  limits.heldBytesPerOpener = 1000;
  limits.idle = std::chrono::seconds(60);
  return limits;
}

GuessPolicy TestPolicy() {
  GuessPolicy policy;
  policy.freeMisses = 2;
  policy.firstDelayMs = 100;
  policy.closeAfter = 5;
  policy.refuseAfter = 10;
  policy.refusal = std::chrono::seconds(30);
  policy.forgetPerSecond = 1;
  return policy;
}

// A client as the host tells it: an address, a port, a user or none.
struct Client {
  std::string address = "127.0.0.1";
  std::string port = "40001";
  std::string user;
};

const Client kAlice{"127.0.0.1", "40001", "alice"};
const Client kBob{"127.0.0.1", "40002", "bob"};

class ExtensionLimitsTest : public ::testing::Test {
 protected:
  ExtensionLimitsTest() : extension(TestLimits(), TestPolicy(), &FakeNow) {}

  std::unique_ptr<CTestHost> Send(const Client& client, const std::string& body, bool refuseSupport = false) {
    auto host = std::make_unique<CTestHost>(CTestHost::Request("POST", "ReceiveData", body));
    host->serverVariables["REMOTE_ADDR"] = client.address;
    host->serverVariables["REMOTE_PORT"] = client.port;
    if (!client.user.empty()) host->serverVariables["REMOTE_USER"] = client.user;
    host->refuseSupport = refuseSupport;
    extension.HttpExtensionProc(host->ecb());
    return host;
  }
  ReplyHeader Open(const Client& client, const std::string& item) {
    const ReplyHeader reply = HeaderOf(ReplyOf(Send(client, ExchangeBody(EXCHANGE_OPEN, 0, item))->Written()));
    if (reply.handle != 0) opened.emplace_back(client, reply.handle);
    return reply;
  }
  // The extension drops what is still open without a call, as at unload;
  // closing leaves nothing behind (expired ones go at the close too).
  void TearDown() override {
    for (const auto& [client, handle] : opened) Send(client, ExchangeBody(EXCHANGE_CLOSE, handle));
  }
  std::string Echo(const Client& client, TransceiverHandle handle, const std::string& text = "hi") {
    return Send(client, ExchangeBody(kEcho, handle, text))->Wire();
  }
  ScriptedStats* Stats() {
    if (!plugin) plugin = std::make_unique<CLibrary>("KobSrvItem.dll");
    return ProcAs<PFN_SCRIPTED_STATS>(plugin->Proc("ScriptedStatsOf"))();
  }

  CKOBSrvExtension extension;
  std::unique_ptr<CLibrary> plugin;
  std::vector<std::pair<Client, TransceiverHandle>> opened;
};

TEST_F(ExtensionLimitsTest, AnotherOpenerGetsTheNotOpenAnswerAndTheOwnerKeepsItsHandle) {
  const ReplyHeader open = Open(kAlice, "ok");
  ASSERT_NE(open.handle, 0u);
  const std::string notOpen = Echo(kAlice, open.handle ^ 0x5A5A5A5A);
  EXPECT_EQ(notOpen, "200 OK|(null)|");
  const Client anonymous{kAlice.address, kAlice.port, ""};
  for (const Client* other : {&kBob, &anonymous}) {
    SCOPED_TRACE(other->user.empty() ? "anonymous, same address" : other->user);
    EXPECT_EQ(Echo(*other, open.handle), notOpen) << "the same bytes as for a handle that is not open";
    EXPECT_EQ(Send(*other, ExchangeBody(EXCHANGE_CLOSE, open.handle))->Wire(), notOpen);
  }
  EXPECT_EQ(Stats()->transceiversReleased, 0);
  const std::string reply = ReplyOf(Send(kAlice, ExchangeBody(kEcho, open.handle, "still mine"))->Written());
  EXPECT_EQ(reply.substr(kReplyHeaderSize), "still mine");
  EXPECT_EQ(Send(kAlice, ExchangeBody(EXCHANGE_CLOSE, open.handle))->Wire(), notOpen);
  EXPECT_EQ(Stats()->transceiversReleased, 1);
  EXPECT_EQ(extension.openTransceivers(), 0u);
}

TEST_F(ExtensionLimitsTest, AnOpenerAtItsQuotaIsToldSoAndOthersStillOpen) {
  EXPECT_NE(Open(kAlice, "ok-1").handle, 0u);
  EXPECT_NE(Open(kAlice, "ok-2").handle, 0u);
  const int made = Stats()->transceiversMade;
  const ReplyHeader refused = Open(kAlice, "ok-3");
  EXPECT_EQ(refused.size, kReplyHeaderSize);
  EXPECT_EQ(refused.kind, EXCHANGE_OPEN_REPLY);
  EXPECT_EQ(refused.result, SRV_E_CLIENT_QUOTA);
  EXPECT_EQ(refused.handle, 0u);
  EXPECT_EQ(Stats()->transceiversMade, made) << "past the quota the plug-in is not asked";
  EXPECT_NE(Open(kBob, "ok").handle, 0u);

  const Client first{"127.0.0.5", "1", ""};
  const Client second{"127.0.0.6", "1", ""};
  EXPECT_NE(Open(first, "ok").handle, 0u);
  EXPECT_EQ(Open(first, "ok").result, SRV_E_CLIENT_QUOTA) << "anonymous use: a quota per address";
  EXPECT_NE(Open(second, "ok").handle, 0u);
}

TEST_F(ExtensionLimitsTest, HeldMemoryCountsAgainstItsOpener) {
  const int released = Stats()->transceiversReleased;
  EXPECT_NE(Open(kAlice, "held-600").handle, 0u);
  const ReplyHeader refused = Open(kAlice, "held-600");
  EXPECT_EQ(refused.result, SRV_E_CLIENT_QUOTA);
  EXPECT_EQ(Stats()->transceiversReleased, released + 1) << "the transceiver that did not fit is released";
  EXPECT_NE(Open(kBob, "held-600").handle, 0u);
  EXPECT_NE(Open(kAlice, "held-400").handle, 0u) << "what still fits the share";
}

TEST_F(ExtensionLimitsTest, IdleTransceiversAreReleasedAndAnswerAsNotOpen) {
  const ReplyHeader used = Open(kAlice, "ok-used");
  const ReplyHeader idle = Open(kAlice, "ok-idle");
  const int released = Stats()->transceiversReleased;
  fakeNow += std::chrono::seconds(30);
  Echo(kAlice, used.handle);
  fakeNow += std::chrono::seconds(40);
  EXPECT_EQ(Echo(kAlice, idle.handle), "200 OK|(null)|");
  EXPECT_EQ(Stats()->transceiversReleased, released + 1);
  EXPECT_NE(Echo(kAlice, used.handle), "200 OK|(null)|");
  EXPECT_NE(Open(kAlice, "ok-again").handle, 0u) << "the released one made room";

  // Without requests for them, expired transceivers go a few per exchange.
  const Client other{"127.0.0.9", "1", "carol"};
  fakeNow += std::chrono::seconds(61);
  for (unsigned i = 0; i < CTransceiverTable::kSweepEvery; ++i) Echo(other, 1);
  EXPECT_EQ(extension.openTransceivers(), 0u);
  EXPECT_EQ(Stats()->transceiversReleased, released + 3);
}

TEST_F(ExtensionLimitsTest, AGuesserIsSlowedThenCutOffWhileOthersAreServed) {
  const ReplyHeader mine = Open(kAlice, "ok");
  const Client guesser{"127.0.0.7", "50000", ""};
  const ReplyHeader guessersOwn = Open(guesser, "ok");
  std::vector<DWORD> delays;
  bool closed = false;
  for (TransceiverHandle guess = 1; guess <= 5; ++guess) {
    auto host = Send(guesser, ExchangeBody(kEcho, guess));
    EXPECT_EQ(host->Wire(), "200 OK|(null)|");
    for (const CTestHost::Call& call : host->Support(HSE_REQ_KOB_DELAY_RESPONSE)) delays.push_back(call.value);
    closed = !host->Support(HSE_REQ_CLOSE_CONNECTION).empty();
  }
  EXPECT_EQ(delays, (std::vector<DWORD>{100, 200, 400}));
  EXPECT_TRUE(closed) << "the fifth miss on one connection closes it";

  // New connections for the next guesses: the address is refused.
  for (int i = 0; i < 5; ++i) Send(Client{guesser.address, std::to_string(50001 + i), ""}, ExchangeBody(kEcho, 99));
  auto refused = Send(Client{guesser.address, "50010", ""}, ExchangeBody(kEcho, guessersOwn.handle));
  EXPECT_EQ(refused->Wire(), "429 Too Many Requests|Retry-After: 30\r\n|\r\n");
  EXPECT_EQ(refused->Support(HSE_REQ_CLOSE_CONNECTION).size(), 1u);
  EXPECT_EQ(
      HeaderOf(ReplyOf(Send(Client{guesser.address, "50011", ""}, ExchangeBody(EXCHANGE_OPEN, 0, "ok"))->Written()))
          .handle,
      0u);

  EXPECT_NE(Echo(kAlice, mine.handle), "200 OK|(null)|") << "another client is served";
  EXPECT_NE(Open(kBob, "ok").handle, 0u);
  fakeNow += std::chrono::seconds(30);
  EXPECT_NE(Echo(Client{guesser.address, "50012", ""}, guessersOwn.handle), "200 OK|(null)|")
      << "served again after the refusal";
}

TEST_F(ExtensionLimitsTest, AHostThatRefusesTheRequestsChangesNoAnswer) {
  const ReplyHeader mine = Open(kAlice, "ok");
  for (TransceiverHandle guess = 1; guess <= 8; ++guess) {
    auto host = Send(kBob, ExchangeBody(kEcho, guess), true);
    EXPECT_EQ(host->Wire(), "200 OK|(null)|");
  }
  EXPECT_NE(Echo(kAlice, mine.handle), "200 OK|(null)|");
}

}  // namespace
