// Clients that use up the host rather than break its rules, against the real
// host, module and plug-ins: bodies that trickle, pipelined reads whose
// replies are never read, partial headers, a flood of idle connections, and
// descriptors run out. A victim client exchanges on its own connection all
// the while, and each of its exchanges must finish within 2 s; then SIGTERM,
// the attackers still attached, must end the host within its 10 s.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "client/ClientResult.h"
#include "client/ExchangeClient.h"
#include "platform/ProcessLimits.h"
#include "tests/e2e/support/ItemHostTest.h"
#include "tests/e2e/support/ModuleHost.h"
#include "tests/fixtures/ScopedTempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kExchangeBound = std::chrono::seconds(2);
constexpr auto kStopBound = std::chrono::seconds(10);
constexpr std::size_t kBigSize = 1 << 20;

// Connections of an attacker, plain sockets that send and never read.
class CRawClients {
 public:
  ~CRawClients() { CloseAll(); }
  // Connects and sends `bytes`; false when nothing accepts at the port.
  bool Add(unsigned short port, const std::string& bytes) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      return false;
    }
    fds_.push_back(fd);
    Send(fd, bytes);
    return true;
  }
  // One more byte on every connection; a refused one just fails.
  void Trickle() {
    for (int fd : fds_) Send(fd, "b");
  }
  void CloseAll() {
    for (int fd : fds_) close(fd);
    fds_.clear();
  }

 private:
  static void Send(int fd, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
      ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }
  std::vector<int> fds_;
};

// Echoes on its own kept connection until stopped, timing each exchange.
class CVictim {
 public:
  explicit CVictim(const ServerUrl& url) : client_(url, {}, std::chrono::seconds(5)) {}
  ~CVictim() { Stop(); }
  HRESULT Open(const std::string& name) {
    OpenedItem item;
    HRESULT result = client_.Open(name, &item);
    handle_ = item.handle;
    return result;
  }
  void Start() {
    thread_ = std::thread([this] {
      while (!stop_) {
        auto start = Clock::now();
        std::string echoed;
        HRESULT result = client_.Echo(handle_, "victim", &echoed);
        longest_ = std::max(longest_, Clock::now() - start);
        if (Failed(result) || echoed != "victim") {
          ++failures_;
          lastError_ = client_.LastError();
        }
        ++exchanges_;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  HRESULT Close() { return client_.Close(handle_); }
  // Read after Stop.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  void Expect() const {
    EXPECT_GT(exchanges_, 10u);
    EXPECT_EQ(failures_, 0u) << lastError_;
    EXPECT_LT(longest_, kExchangeBound) << std::chrono::duration_cast<std::chrono::milliseconds>(longest_).count()
                                        << " ms";
  }

 private:
  CExchangeClient client_;
  TransceiverHandle handle_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  Clock::duration longest_{};
  unsigned failures_ = 0;
  unsigned exchanges_ = 0;
  std::string lastError_;
};

// Sockets the process at `pid` holds open.
std::size_t OpenSockets(pid_t pid) {
  std::size_t sockets = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code ignored;
    if (std::filesystem::read_symlink(entry.path(), ignored).string().rfind("socket:", 0) == 0) ++sockets;
  }
  return sockets;
}

std::string Exchange(std::string_view body) {
  return "POST /KOBSrv.dll?ReceiveData HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + std::string(body);
}

class HostileClientTest : public testing::Test {
 protected:
  void SetUp() override {
    // Hundreds of attacking connections take this process's descriptors too.
    RaiseDescriptorLimit();
    ASSERT_FALSE(root_.Path().empty());
    big_ = PatternBytes(kBigSize, 11);
    root_.Write("big.bin", big_);
    root_.Write("small.txt", "small");
  }
  void StartHost(CHostProcess::Launch extra) {
    std::string error;
    ASSERT_TRUE(host_.Start(root_.Path(), extra, "", error)) << error;
    started_ = true;
  }
  void TearDown() override {
    if (started_) host_.Stop();
  }
  // SIGTERM ends the host, cleanly, within its promised time.
  void ExpectPromptStop() {
    auto start = Clock::now();
    EXPECT_EQ(host_.Stop(), 0) << host_.ErrorOutput();
    EXPECT_LT(Clock::now() - start, kStopBound);
    started_ = false;
  }
  // A new client reads the big item whole, in time.
  void ExpectServedInFull() {
    auto start = Clock::now();
    CExchangeClient client(host_.ParsedUrl(), {}, std::chrono::seconds(5));
    std::string data;
    ASSERT_EQ(ReadWholeItem(client, "big.bin", &data), S_OK) << client.LastError();
    EXPECT_TRUE(data == big_) << "the item came back changed";
    EXPECT_LT(Clock::now() - start, kExchangeBound);
  }

  CScopedTempDir root_;
  CModuleHost host_;
  std::string big_;
  bool started_ = false;
};

TEST_F(HostileClientTest, AttackersLeaveTheVictimServedAndTheStopPrompt) {
  constexpr unsigned kMaxConnections = 400;
  constexpr int kSlowBodies = 48;
  constexpr int kPipeliners = 48;
  constexpr int kPartialHeaders = 200;
  constexpr int kIdleFlood = 600;
  CHostProcess::Launch extra;
  extra.args = {"--max-connections", std::to_string(kMaxConnections)};
  StartHost(extra);
  CVictim victim(host_.ParsedUrl());
  ASSERT_EQ(victim.Open("big.bin"), S_OK);
  CExchangeClient attacker(host_.ParsedUrl());
  OpenedItem item;
  ASSERT_EQ(attacker.Open("big.bin", &item), S_OK) << attacker.LastError();
  victim.Start();

  // Bodies announced at 1,000,000 bytes, 50 KB sent, then a byte now and then.
  CRawClients slow;
  const std::string slowHead = "POST /KOBSrv.dll?ReceiveData HTTP/1.1\r\nHost: h\r\nContent-Length: 1000000\r\n\r\n";
  for (int i = 0; i < kSlowBodies; ++i) ASSERT_TRUE(slow.Add(host_.Port(), slowHead + std::string(50'000, 'b')));
  std::atomic<bool> trickling{true};
  std::thread trickle([&] {
    while (trickling) {
      slow.Trickle();
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(1));

  // 64 pipelined reads of 60 KiB each, whose replies are never read.
  CRawClients pipeliners;
  std::string reads;
  for (int i = 0; i < 64; ++i) reads += Exchange(BuildReadRequest(item.handle, 0, 60 * 1024));
  for (int i = 0; i < kPipeliners; ++i) ASSERT_TRUE(pipeliners.Add(host_.Port(), reads));
  std::this_thread::sleep_for(std::chrono::seconds(1));

  CRawClients partial;
  for (int i = 0; i < kPartialHeaders; ++i)
    ASSERT_TRUE(partial.Add(host_.Port(), "POST /KOBSrv.dll?ReceiveData HTTP/1.1\r\nHost: h\r\nX-Partial: "));
  std::this_thread::sleep_for(std::chrono::seconds(1));

  // Past the limit, idle connections make room for new ones or are refused.
  CRawClients idle;
  for (int i = 0; i < kIdleFlood; ++i) idle.Add(host_.Port(), "");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // The listening socket and a few on their way out besides the limit.
  EXPECT_LE(OpenSockets(host_.Pid()), kMaxConnections + 8);
  ExpectServedInFull();

  victim.Stop();
  victim.Expect();
  victim.Close();
  EXPECT_EQ(attacker.Close(item.handle), S_OK) << attacker.LastError();
  ExpectPromptStop();
  trickling = false;
  trickle.join();
}

TEST_F(HostileClientTest, OutOfDescriptorsTheHostWaitsAndServesAgain) {
  CHostProcess::Launch extra;
  // A limit that lets connections run the descriptors out, and bodies that
  // go to files, so that each connection holds two.
  extra.descriptorLimit = 256;
  extra.args = {"--max-connections", "1000", "--body-memory", "1000"};
  // UndefinedBehaviorSanitizer proves a pointer readable through a pipe of
  // its own; without descriptors it calls every object's vptr invalid.
  CScopedTempDir sanitizer;
  sanitizer.Write("ubsan.supp", "vptr:*\nvptr_check:*\n");
  const char* ubsan = std::getenv("UBSAN_OPTIONS");
  extra.env = {{"UBSAN_OPTIONS", std::string(ubsan ? ubsan : "") + ":suppressions=" + sanitizer.File("ubsan.supp")},
               // The module's caps would stop the opens before the descriptors run out.
               {"KOBSRV_MAX_TRANSCEIVERS", "1000"},
               {"KOBSRV_ADDRESS_TRANSCEIVERS", "1000"}};
  StartHost(extra);
  CVictim victim(host_.ParsedUrl());
  ASSERT_EQ(victim.Open("big.bin"), S_OK);
  victim.Start();

  // Items held open until an open fails, then connections with bodies held in files.
  auto attacker = std::make_unique<CExchangeClient>(host_.ParsedUrl(), ClientSecurity{}, std::chrono::seconds(5));
  std::vector<TransceiverHandle> handles;
  for (int i = 0; i < 1000; ++i) {
    OpenedItem item;
    if (Failed(attacker->Open("small.txt", &item))) break;
    handles.push_back(item.handle);
  }
  EXPECT_GT(handles.size(), 100u);
  EXPECT_LT(handles.size(), 1000u) << "the descriptors never ran out";
  CRawClients bodies;
  const std::string head = "POST /KOBSrv.dll?ReceiveData HTTP/1.1\r\nHost: h\r\nContent-Length: 100000\r\n\r\n";
  for (int i = 0; i < 100; ++i) bodies.Add(host_.Port(), head + std::string(5000, 'b'));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(kill(host_.Pid(), 0), 0) << "the host is gone";

  // The attacker leaves; service comes back by itself.
  bodies.CloseAll();
  for (TransceiverHandle handle : handles) EXPECT_EQ(attacker->Close(handle), S_OK) << attacker->LastError();
  attacker.reset();
  ExpectServedInFull();
  victim.Stop();
  victim.Expect();
  EXPECT_EQ(victim.Close(), S_OK);

  // Told, but not once per failed accept.
  std::string errors = host_.ErrorOutput();
  std::size_t told = 0;
  for (auto at = errors.find("cannot accept connections"); at != std::string::npos;
       at = errors.find("cannot accept connections", at + 1))
    ++told;
  EXPECT_GE(told, 1u) << errors;
  EXPECT_LE(told, 2u) << errors;
  ExpectPromptStop();
}

}  // namespace
