// Transceivers over real HTTP: each belongs to the client that opened it, each
// client has its quota, an idle one is released, an interrupted kobsrv-client
// closes what it opened, and a refused setting keeps the host from starting.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Server/ItemPlugin.h"
#include "client/ClientResult.h"
#include "host/Base64.h"
#include "host/PasswordHash.h"
#include "platform/ExitCodes.h"
#include "protocol/ReplyMessage.h"
#include "tests/e2e/support/ClientProcess.h"
#include "tests/e2e/support/ItemHostTest.h"
#include "tests/host/support/HttpClient.h"

namespace {

constexpr char kAlicePassword[] = "alice-secret";
constexpr char kBobPassword[] = "bob-secret";

// One exchange from the loopback address `source`; the response, or status 0
// on failure (an untouched response would read as a 200 with no body).
HttpResponse ExchangeFrom(unsigned short port, const std::string& source, const std::string& body,
                          const std::string& credentials = "") {
  CHttpClient http;
  HttpResponse response;
  std::string error;
  const std::string fields = credentials.empty() ? "" : "Authorization: Basic " + EncodeBase64(credentials) + "\r\n";
  if (!http.Connect(port, source) ||
      !http.Exchange(CHttpClient::Request("POST", "/KOBSrv.dll?ReceiveData", body, fields), response, error))
    response.message.result(0);
  return response;
}

// The handle and result of an open reply in `body`; 0 and the parse failure
// for one that is no reply.
struct OpenAnswer {
  TransceiverHandle handle = 0;
  HRESULT result = E_FAIL;
  std::uint64_t size = 0;
};

OpenAnswer AnswerOf(const HttpResponse& response) {
  OpenAnswer answer;
  ParsedReply parsed;
  if (Failed(ParseReply(response.body(), &parsed))) return answer;
  answer.handle = parsed.handle;
  answer.result = parsed.result;
  if (parsed.payload.size() >= kStatRecordSize) {
    answer.size = ReadItemStat(reinterpret_cast<const unsigned char*>(parsed.payload.data())).size;
  }
  return answer;
}

// A host over a fresh item root with the settings and arguments a test gives.
// Whatever a test leaves open it closes at the end: a host whose module goes
// with transceivers open drops them, which the leak checker reports.
class OpenerTest : public testing::Test {
 protected:
  void TearDown() override {
    for (const auto& [source, handle] : rawOpened_) ExchangeFrom(host_.Port(), source, BuildCloseRequest(handle));
    if (started_) {
      EXPECT_EQ(host_.Stop(), 0) << host_.ErrorOutput();
    }
  }
  // An open of `name` from the loopback address `source`, closed at the end.
  OpenAnswer OpenFrom(const std::string& source, const std::string& name) {
    const OpenAnswer answer = AnswerOf(ExchangeFrom(host_.Port(), source, BuildOpenRequest(name)));
    if (answer.handle != 0) rawOpened_.emplace_back(source, answer.handle);
    return answer;
  }
  void Start(const std::vector<std::pair<std::string, std::string>>& settings, bool withUsers = false) {
    ASSERT_FALSE(root_.Path().empty());
    CHostProcess::Launch extra;
    extra.env = settings;
    if (withUsers) {
      std::ofstream users(root_.File("users"));
      for (auto [name, password] : {std::pair{"alice", kAlicePassword}, std::pair{"bob", kBobPassword}}) {
        PasswordHash hash;
        ASSERT_TRUE(HashPassword(password, kMinIterations, hash));
        users << name << ":" << FormatPasswordHash(hash) << "\n";
      }
      extra.args = {"--users", root_.File("users")};
    }
    std::filesystem::create_directories(root_.File("items"));
    std::string error;
    ASSERT_TRUE(host_.Start(root_.File("items"), extra, "", error)) << error;
    started_ = true;
  }
  void WriteItem(const std::string& name, const std::string& bytes) { root_.Write("items/" + name, bytes); }
  CExchangeClient Client(const char* user = nullptr, const char* password = nullptr) {
    ClientSecurity security;
    if (user != nullptr) security = ClientSecurity{"", user, password};
    return CExchangeClient(host_.ParsedUrl(), security);
  }

  CScopedTempDir root_;
  CModuleHost host_;
  bool started_ = false;
  std::vector<std::pair<std::string, TransceiverHandle>> rawOpened_;
};

TEST_F(OpenerTest, AnotherUserCannotUseAUsersHandle) {
  Start({}, true);
  WriteItem("a.txt", "alpha");
  CExchangeClient alice = Client("alice", kAlicePassword);
  CExchangeClient bob = Client("bob", kBobPassword);
  OpenedItem item;
  ASSERT_EQ(alice.Open("a.txt", &item), S_OK) << alice.LastError();

  std::string data;
  ItemStat stat;
  EXPECT_EQ(bob.Read(item.handle, 0, 100, &data), CLIENT_E_NO_REPLY);
  EXPECT_EQ(bob.Stat(item.handle, &stat), CLIENT_E_NO_REPLY);
  EXPECT_EQ(bob.Close(item.handle), S_OK);  // answered, and nothing is closed
  // On the wire: the very answer to a handle that is not open.
  const std::string bobs = std::string("bob:") + kBobPassword;
  const HttpResponse theirs = ExchangeFrom(host_.Port(), "127.0.0.1", BuildStatRequest(item.handle), bobs);
  const HttpResponse none = ExchangeFrom(host_.Port(), "127.0.0.1", BuildStatRequest(item.handle ^ 0x00FF00FF), bobs);
  EXPECT_EQ(theirs.status(), 200u);
  EXPECT_EQ(theirs.body(), none.body());
  EXPECT_EQ(theirs.header("Content-Length"), none.header("Content-Length"));

  ASSERT_EQ(alice.Read(item.handle, 0, 100, &data), S_OK) << alice.LastError();
  EXPECT_EQ(data, "alpha");
  EXPECT_EQ(alice.Close(item.handle), S_OK);
  EXPECT_EQ(alice.Read(item.handle, 0, 100, &data), CLIENT_E_NO_REPLY);
}

TEST_F(OpenerTest, OneClientAtItsQuotaDoesNotStopAnothersOpens) {
  Start({{"KOBSRV_USER_TRANSCEIVERS", "2"}}, true);
  WriteItem("a.txt", "alpha");
  CExchangeClient alice = Client("alice", kAlicePassword);
  CExchangeClient bob = Client("bob", kBobPassword);
  OpenedItem first, second, third;
  ASSERT_EQ(alice.Open("a.txt", &first), S_OK) << alice.LastError();
  ASSERT_EQ(alice.Open("/", &second), S_OK) << alice.LastError();
  EXPECT_EQ(alice.Open("a.txt", &third), SRV_E_CLIENT_QUOTA);
  setenv("KOBSRV_PASSWORD", kAlicePassword, 1);
  const ClientRun refused = RunClient(host_.Url(), {"--user", "alice", "stat", "a.txt"});
  unsetenv("KOBSRV_PASSWORD");
  EXPECT_EQ(refused.exitCode, kobsrv::kExitRefused);
  EXPECT_EQ(refused.err.rfind("kobsrv-client: cannot open 'a.txt': this client has as many items open", 0), 0u)
      << refused.err;

  OpenedItem bobs;
  EXPECT_EQ(bob.Open("a.txt", &bobs), S_OK) << bob.LastError();
  EXPECT_EQ(alice.Close(first.handle), S_OK);
  EXPECT_EQ(alice.Open("a.txt", &third), S_OK) << "room again after a close";
  for (TransceiverHandle handle : {second.handle, third.handle}) EXPECT_EQ(alice.Close(handle), S_OK);
  EXPECT_EQ(bob.Close(bobs.handle), S_OK);
}

TEST_F(OpenerTest, AnonymousClientsHaveAQuotaPerAddress) {
  Start({{"KOBSRV_ADDRESS_TRANSCEIVERS", "1"}});
  WriteItem("a.txt", "alpha");
  EXPECT_NE(OpenFrom("127.0.0.1", "a.txt").handle, 0u);
  EXPECT_EQ(OpenFrom("127.0.0.1", "a.txt").result, SRV_E_CLIENT_QUOTA);
  EXPECT_NE(OpenFrom("127.0.0.2", "a.txt").handle, 0u) << "another address opens";
}

TEST_F(OpenerTest, TheMemoryOfOpenListingsIsBoundedPerClient) {
  Start({{"KOBSRV_CLIENT_LISTING_MIB", "1"}});
  std::filesystem::create_directories(root_.File("items/many"));
  // About 600 KB of listing: one fits a client's mebibyte, two do not.
  for (int i = 0; i < 2000; ++i) WriteItem("many/" + std::to_string(i) + "-" + std::string(250, 'n'), "");
  const OpenAnswer first = OpenFrom("127.0.0.1", "many/");
  ASSERT_NE(first.handle, 0u);
  EXPECT_GT(first.size, 512u * 1024);
  EXPECT_EQ(OpenFrom("127.0.0.1", "many/").result, SRV_E_CLIENT_QUOTA);
  EXPECT_NE(OpenFrom("127.0.0.2", "many/").handle, 0u) << "another client's listing still fits";
}

// One connection that keeps naming handles it has not open: its answers are
// held back longer and longer, then the host closes it; a normal client on
// another connection is served without delay meanwhile.
TEST_F(OpenerTest, AGuessingConnectionIsSlowedThenCutOff) {
  // About 6 misses close the connection, the first 2 undelayed; counts leak
  // away a little while the answers wait, so the close may come a miss later.
  Start({{"KOBSRV_CONNECTION_MISSES", "6"}});
  WriteItem("a.txt", "alpha");
  CExchangeClient normal = Client();
  OpenedItem item;
  ASSERT_EQ(normal.Open("a.txt", &item), S_OK) << normal.LastError();

  CHttpClient http;
  ASSERT_TRUE(http.Connect(host_.Port(), "127.0.0.2"));
  std::vector<std::chrono::milliseconds> took;
  HttpResponse last;
  while (took.size() < 10 && last.header("Connection") != "close") {
    const auto started = std::chrono::steady_clock::now();
    std::string error;
    const auto guess = static_cast<TransceiverHandle>(took.size() + 1);
    ASSERT_TRUE(
        http.Exchange(CHttpClient::Request("POST", "/KOBSrv.dll?ReceiveData", BuildStatRequest(guess)), last, error))
        << error << " at guess " << guess;
    took.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started));
    EXPECT_EQ(last.status(), 200u);
    EXPECT_EQ(last.body(), "") << "answered as for any handle that is not open";
    // While this connection waits, the other client's exchanges go on.
    const auto served = std::chrono::steady_clock::now();
    std::string data;
    EXPECT_EQ(normal.Read(item.handle, 0, 5, &data), S_OK) << normal.LastError();
    EXPECT_LT(std::chrono::steady_clock::now() - served, std::chrono::milliseconds(500));
  }
  ASSERT_TRUE(took.size() >= 6 && took.size() <= 7) << took.size() << " guesses before the close";
  EXPECT_LT(took[0], std::chrono::milliseconds(90));
  EXPECT_LT(took[1], std::chrono::milliseconds(90));
  for (std::size_t i = 2; i < took.size(); ++i) {
    SCOPED_TRACE("guess " + std::to_string(i + 1));
    EXPECT_GE(took[i], std::chrono::milliseconds(90)) << "held back";
    if (i > 2) {
      EXPECT_GT(took[i], took[i - 1]) << "longer each time";
    }
  }
  std::string error;
  HttpResponse after;
  EXPECT_FALSE(
      http.Exchange(CHttpClient::Request("POST", "/KOBSrv.dll?ReceiveData", BuildStatRequest(99)), after, error))
      << "the connection was cut off";
  EXPECT_EQ(normal.Close(item.handle), S_OK);
}

// A guesser that opens a new connection for every few guesses escapes the
// delays of one connection, not the count of its address.
TEST_F(OpenerTest, AGuessingAddressIsRefusedWhileANormalClientIsServed) {
  Start({});
  WriteItem("a.txt", "alpha");
  CExchangeClient normal = Client();
  OpenedItem item;
  ASSERT_EQ(normal.Open("a.txt", &item), S_OK) << normal.LastError();
  int guesses = 0;
  HttpResponse last;
  for (int connection = 0; connection < 40 && last.status() != 429; ++connection) {
    CHttpClient http;
    ASSERT_TRUE(http.Connect(host_.Port(), "127.0.0.2"));
    for (int i = 0; i < 8 && last.status() != 429; ++i) {
      std::string error;
      ASSERT_TRUE(http.Exchange(CHttpClient::Request("POST", "/KOBSrv.dll?ReceiveData", BuildStatRequest(++guesses)),
                                last, error))
          << error << " at guess " << guesses;
      ASSERT_TRUE(last.status() == 200 || last.status() == 429) << last.status();
      // The miss that makes the address refused also ends its connection.
      if (last.header("Connection") == "close") break;
    }
  }
  EXPECT_EQ(last.status(), 429u);
  // Refused after 256 misses, less the few forgotten while they were sent.
  EXPECT_TRUE(guesses > 256 && guesses < 270) << guesses;
  EXPECT_EQ(last.body(), "");
  const int retryAfter = std::atoi(last.header("Retry-After").c_str());
  EXPECT_TRUE(retryAfter > 0 && retryAfter <= 60) << last.header("Retry-After");
  EXPECT_EQ(ExchangeFrom(host_.Port(), "127.0.0.2", BuildOpenRequest("a.txt")).status(), 429u) << "opens too";

  const auto started = std::chrono::steady_clock::now();
  std::string data;
  EXPECT_EQ(normal.Read(item.handle, 0, 10, &data), S_OK) << normal.LastError();
  EXPECT_EQ(data, "alpha");
  OpenedItem another;
  EXPECT_EQ(normal.Open("a.txt", &another), S_OK) << normal.LastError();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << "served without delay";
  for (TransceiverHandle handle : {item.handle, another.handle}) EXPECT_EQ(normal.Close(handle), S_OK);
}

TEST_F(OpenerTest, AnIdleHandleIsReleasedAfterTheLimit) {
  Start({{"KOBSRV_TRANSCEIVER_IDLE", "1"}, {"KOBSRV_MAX_TRANSCEIVERS", "1"}});
  WriteItem("a.txt", "alpha");
  CExchangeClient client = Client();
  OpenedItem idle, next;
  ASSERT_EQ(client.Open("a.txt", &idle), S_OK) << client.LastError();
  EXPECT_EQ(client.Open("a.txt", &next), E_OUTOFMEMORY) << "the one place is taken";
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(client.Open("a.txt", &next), S_OK) << "the idle one made room";
  std::string data;
  EXPECT_EQ(client.Read(idle.handle, 0, 10, &data), CLIENT_E_NO_REPLY);
  EXPECT_EQ(client.Read(next.handle, 0, 10, &data), S_OK) << client.LastError();
  EXPECT_EQ(client.Close(next.handle), S_OK);
}

// With one transceiver allowed in all, an open succeeds only when none is
// left open: the host's count after the client has gone.
TEST_F(OpenerTest, AnInterruptedGetLeavesNoOpenTransceiverAndNoPartFile) {
  Start({{"KOBSRV_MAX_TRANSCEIVERS", "1"}});
  WriteItem("big.bin", PatternBytes(64 << 20, 3));
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
    const std::string target = root_.File("out.bin");
    CClientProcess get(host_.Url(), {"get", "big.bin", "-o", target});
    ASSERT_TRUE(get.Started());
    // Signalled once the first bytes are in FILE.part: mid-transfer.
    auto started = [&] {
      std::error_code error;
      const std::uintmax_t size = std::filesystem::file_size(target + ".part", error);
      return !error && size > 0;
    };
    for (int waited = 0; waited < 30'000 && !started(); ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(started()) << "the get never started";
    get.Signal(signal);
    const ClientRun run = get.Wait();
    EXPECT_EQ(run.signal, signal) << "ends by the signal; " << run.err;
    EXPECT_EQ(run.err, "kobsrv-client: cannot read 'big.bin': interrupted; what was open on the server is closed\n");
    EXPECT_FALSE(std::filesystem::exists(target + ".part"));
    EXPECT_FALSE(std::filesystem::exists(target));
    CExchangeClient client = Client();
    OpenedItem item;
    ASSERT_EQ(client.Open("big.bin", &item), S_OK) << "a transceiver was left open";
    EXPECT_EQ(client.Close(item.handle), S_OK);
  }
}

TEST(OpenerStartTest, ARefusedSettingKeepsTheHostFromStarting) {
  CScopedTempDir root;
  CHostProcess::Launch launch{{"--module", CHostProcess::BinDir() + "/KOBSrv.dll"},
                              {{"KOBSRV_ITEM_ROOT", root.Path()}, {"KOBSRV_MAX_TRANSCEIVERS", "-1"}}};
  launch.probeModule = false;
  std::string errorOutput;
  EXPECT_NE(CHostProcess::RunToExit(launch, errorOutput), 0);
  EXPECT_NE(errorOutput.find("KOBSrv.dll: error: KOBSRV_MAX_TRANSCEIVERS='-1' is refused"), std::string::npos)
      << errorOutput;
}

}  // namespace
