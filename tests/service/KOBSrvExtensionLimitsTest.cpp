// Who may use a transceiver, how many each opener may hold and for how long,
// and what a client that guesses handles meets: the extension in this
// process, with the scripted plug-ins and a clock the test moves.
#include "service/KOBSrvExtension.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Server/ItemPlugin.h"
#include "platform/Library.h"
#include "tests/fixtures/TestHost.h"
#include "tests/fixtures/scripted/ScriptedPlugin.h"
#include "tests/service/ExchangeFixture.h"

namespace {

// The time the extension sees, global so that FakeNow can read it. Tests share it and only add to
// it, so just the differences count.
CTransceiverTable::Clock::time_point fakeNow;
CTransceiverTable::Clock::time_point FakeNow() { return fakeNow; }

// Small enough to reach in a few calls: two transceivers per user, one per address, 1000 held
// bytes per opener. The overall limits lie far above what a test opens, so a refusal comes from
// the opener's own share.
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

// Misses 1 and 2 cost nothing, 3, 4 and 5 are delayed by 100, 200 and 400 ms, the fifth on one
// connection also closes it, and ten get the address refused for 30 seconds. Misses are forgotten
// as time passes, so none are while the test clock stands still.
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

// Both share one address and have user names, so the quota that applies to them is the one per
// user.
const Client kAlice{"127.0.0.1", "40001", "alice"};
const Client kBob{"127.0.0.1", "40002", "bob"};

// Sends each request through the extension on a fresh host and keeps the handles it was given, so
// that TearDown can close them as the client that opened them.
class ExtensionLimitsTest : public ::testing::Test {
 protected:
  ExtensionLimitsTest() : extension(TestLimits(), TestPolicy(), &FakeNow) {}

  std::unique_ptr<CTestHost> Send(const Client& client, const std::string& body, bool refuseSupport = false) {
    auto host = std::make_unique<CTestHost>(CTestHost::Request("POST", "ReceiveData", body));
    host->serverVariables["REMOTE_ADDR"] = client.address;
    host->serverVariables["REMOTE_PORT"] = client.port;
    // Left unset for an anonymous client, which then counts by its address.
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
  // Loads the plug-in library on first use and keeps it for the rest of the test, so the returned
  // pointer stays usable between calls.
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
  // Flipping bits gives a number that is sure to differ from the one open handle; its answer is
  // the yardstick for the calls below.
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
  // The owner's close is answered with the same bytes too, so the release count is what tells a
  // real close from a refused one.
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
  // 600 + 600 = 1200 passes the 1000 allowed. The transceiver is made first and released when it
  // does not fit.
  const ReplyHeader refused = Open(kAlice, "held-600");
  EXPECT_EQ(refused.result, SRV_E_CLIENT_QUOTA);
  EXPECT_EQ(Stats()->transceiversReleased, released + 1) << "the transceiver that did not fit is released";
  EXPECT_NE(Open(kBob, "held-600").handle, 0u);
  // 600 + 400 = 1000 exactly meets the limit, and the refused open does not count toward Alice's
  // two.
  EXPECT_NE(Open(kAlice, "held-400").handle, 0u) << "what still fits the share";
}

TEST_F(ExtensionLimitsTest, IdleTransceiversAreReleasedAndAnswerAsNotOpen) {
  const ReplyHeader used = Open(kAlice, "ok-used");
  const ReplyHeader idle = Open(kAlice, "ok-idle");
  const int released = Stats()->transceiversReleased;
  // At 30 s one is used. At 70 s the other has been idle for 70 s, over the limit of 60, while the
  // used one has rested just 40 s.
  fakeNow += std::chrono::seconds(30);
  Echo(kAlice, used.handle);
  fakeNow += std::chrono::seconds(40);
  EXPECT_EQ(Echo(kAlice, idle.handle), "200 OK|(null)|");
  EXPECT_EQ(Stats()->transceiversReleased, released + 1);
  EXPECT_NE(Echo(kAlice, used.handle), "200 OK|(null)|");
  EXPECT_NE(Open(kAlice, "ok-again").handle, 0u) << "the released one made room";

  // Without requests for them, expired transceivers go a few per exchange.
  const Client other{"127.0.0.9", "1", "carol"};
  // The two that remain, the used one and the one opened again, were last touched 61 s ago. With
  // the idle one before, that makes three releases.
  fakeNow += std::chrono::seconds(61);
  for (unsigned i = 0; i < CTransceiverTable::kSweepEvery; ++i) Echo(other, 1);
  EXPECT_EQ(extension.openTransceivers(), 0u);
  EXPECT_EQ(Stats()->transceiversReleased, released + 3);
}

TEST_F(ExtensionLimitsTest, AGuesserIsSlowedThenCutOffWhileOthersAreServed) {
  const ReplyHeader mine = Open(kAlice, "ok");
  const Client guesser{"127.0.0.7", "50000", ""};
  // Opened before the guessing, to show later that even a valid handle is refused and that it
  // works again afterwards.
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
  // Enough to end the refusal, yet under the 60 s idle limit, so the guesser's transceiver is
  // still there.
  fakeNow += std::chrono::seconds(30);
  EXPECT_NE(Echo(Client{guesser.address, "50012", ""}, guessersOwn.handle), "200 OK|(null)|")
      << "served again after the refusal";
}

TEST_F(ExtensionLimitsTest, AHostThatRefusesTheRequestsChangesNoAnswer) {
  const ReplyHeader mine = Open(kAlice, "ok");
  // Eight misses are enough for the delays and the close but stay below the 10 that bring a
  // refusal; the host turns those requests down and the answer stays the same.
  for (TransceiverHandle guess = 1; guess <= 8; ++guess) {
    auto host = Send(kBob, ExchangeBody(kEcho, guess), true);
    EXPECT_EQ(host->Wire(), "200 OK|(null)|");
  }
  EXPECT_NE(Echo(kAlice, mine.handle), "200 OK|(null)|");
}

}  // namespace
