// Two kobsrv-host processes behind nginx on loopback, with client affinity by
// address: each client's open, reads and close reach the host that holds its
// handle, and when one host dies its clients move to the other while the
// other's clients keep their items. Skipped where nginx is not installed.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "client/ExchangeClient.h"
#include "host/Base64.h"
#include "host/PasswordHash.h"
#include "protocol/ReplyMessage.h"
#include "tests/host/support/HostProcess.h"
#include "tests/host/support/HttpClient.h"

extern char** environ;

namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr int kClients = 24;  // on two hosts, all on one has odds of 1 in 2^23
constexpr const char* kContent = "served behind nginx\n";

// A port that was free a moment ago.
unsigned short FreePort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

class LoadBalancerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kNginx)) GTEST_SKIP() << "nginx is not installed";
    folder_ = CHostProcess::TempPath("lb");
    std::filesystem::create_directories(folder_ + "/items");
    std::filesystem::permissions(folder_, std::filesystem::perms::all & ~std::filesystem::perms::others_write &
                                              ~std::filesystem::perms::group_write);
    std::ofstream(folder_ + "/items/hello.txt") << kContent;
    PasswordHash hash;
    ASSERT_TRUE(HashPassword("lb-secret", kMinIterations, hash));
    std::ofstream(folder_ + "/users") << "alice:" << FormatPasswordHash(hash) << "\n";
    for (auto& host : hosts_) {
      host = std::make_unique<CHostProcess>();
      CHostProcess::Launch launch{{"--module", CHostProcess::BinDir() + "/KOBSrv.dll", "--users", folder_ + "/users"},
                                  {{"KOBSRV_ITEM_ROOT", folder_ + "/items"}}};
      launch.probeModule = false;
      std::string error;
      ASSERT_TRUE(host->Start(launch, error)) << error;
    }
    // The port is picked before nginx binds it: another process may take it first.
    for (int attempt = 0; attempt < 3 && nginx_ <= 0; ++attempt) StartNginx(FreePort());
    ASSERT_GT(nginx_, 0) << "nginx did not start; see " << folder_ << "/error.log";
  }
  void TearDown() override {
    if (nginx_ > 0) {
      kill(nginx_, SIGQUIT);
      int status = 0;
      for (int waited = 0; waited < 20'000 && waitpid(nginx_, &status, WNOHANG) == 0; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      kill(nginx_, SIGKILL);
      waitpid(nginx_, nullptr, 0);
    }
    for (auto& host : hosts_) {
      if (host) {
        EXPECT_EQ(host->Stop(), 0) << host->ErrorOutput();
      }
    }
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }

  void StartNginx(unsigned short port) {
    std::ofstream(folder_ + "/nginx.conf")
        << "worker_processes 1;\ndaemon off;\npid " << folder_ << "/nginx.pid;\nerror_log " << folder_
        << "/error.log warn;\nevents { worker_connections 256; }\nhttp {\n  access_log off;\n"
        << "  client_body_temp_path " << folder_ << "/body;\n  proxy_temp_path " << folder_ << "/proxy;\n"
        << "  upstream kobsrv {\n    hash $remote_addr consistent;\n"
        << "    server 127.0.0.1:" << hosts_[0]->Port() << " max_fails=1 fail_timeout=30s;\n"
        << "    server 127.0.0.1:" << hosts_[1]->Port() << " max_fails=1 fail_timeout=30s;\n"
        << "    keepalive 16;\n  }\n  server {\n    listen 127.0.0.1:" << port << ";\n"
        << "    location /KOBSrv.dll {\n      proxy_pass http://kobsrv;\n      proxy_http_version 1.1;\n"
        << "      proxy_set_header Connection \"\";\n      proxy_set_header Host $host;\n"
        << "      proxy_next_upstream error timeout non_idempotent;\n    }\n  }\n}\n";
    std::vector<std::string> args{kNginx, "-e", folder_ + "/error.log", "-p", folder_, "-c", folder_ + "/nginx.conf"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, kNginx, nullptr, nullptr, argv.data(), environ) != 0) return;
    for (int waited = 0; waited < 20'000; waited += 20) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) return;  // it exited: the port was taken
      CHttpClient probe;
      if (probe.Connect(port)) {
        nginx_ = pid;
        port_ = port;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }

  // One exchange through nginx on a new connection from `source`; the reply
  // when the answer is 200 with a whole reply of result S_OK, else empty.
  std::string Exchange(const std::string& source, const std::string& body) {
    CHttpClient client;
    std::string fields = "Authorization: Basic " + EncodeBase64("alice:lb-secret") + "\r\n";
    HttpResponse response;
    std::string error;
    if (!client.Connect(port_, source) ||
        !client.Exchange(CHttpClient::Request("POST", "/KOBSrv.dll?ReceiveData", body, fields), response, error) ||
        response.status() != 200)
      return {};
    return response.body().empty() ? std::string("(empty)") : response.body();
  }
  TransceiverHandle Open(const std::string& source) {
    std::string reply = Exchange(source, BuildOpenRequest("hello.txt"));
    ParsedReply parsed;
    if (reply.empty() || Failed(ParseReply(reply, &parsed)) || Failed(parsed.result)) return 0;
    return parsed.handle;
  }
  bool Reads(const std::string& source, TransceiverHandle handle) {
    std::string reply = Exchange(source, BuildReadRequest(handle, 0, 100));
    ParsedReply parsed;
    return !reply.empty() && Succeeded(ParseReply(reply, &parsed)) && Succeeded(parsed.result) &&
           parsed.payload == kContent;
  }
  bool Closes(const std::string& source, TransceiverHandle handle) {
    return !Exchange(source, BuildCloseRequest(handle)).empty();
  }

  std::string folder_;
  std::unique_ptr<CHostProcess> hosts_[2];
  pid_t nginx_ = -1;
  unsigned short port_ = 0;
};

std::string Source(int client) { return "127.0.0." + std::to_string(10 + client); }

TEST_F(LoadBalancerTest, ClientsStayWithTheirHostAndSurviveTheLossOfTheOther) {
  std::vector<TransceiverHandle> handles(kClients);
  for (int c = 0; c < kClients; ++c) {
    SCOPED_TRACE(Source(c));
    handles[c] = Open(Source(c));
    ASSERT_NE(handles[c], 0u);
    // Each exchange on a connection of its own: only the address keeps the client with its host.
    for (int read = 0; read < 3; ++read) EXPECT_TRUE(Reads(Source(c), handles[c]));
  }
  // The host is lost as a crash loses it, with its kept connections to nginx.
  hosts_[0]->Signal(SIGKILL);
  hosts_[0]->Wait();
  hosts_[0].reset();

  int kept = 0;
  int moved = 0;
  for (int c = 0; c < kClients; ++c) {
    SCOPED_TRACE(Source(c));
    if (Reads(Source(c), handles[c])) {
      // Its host is still there and still holds its item.
      ++kept;
      EXPECT_TRUE(Closes(Source(c), handles[c]));
      continue;
    }
    // Its host went with its handles; the client opens again on the other.
    ++moved;
    TransceiverHandle again = Open(Source(c));
    ASSERT_NE(again, 0u);
    EXPECT_TRUE(Reads(Source(c), again));
    EXPECT_TRUE(Closes(Source(c), again));
  }
  EXPECT_GT(kept, 0);
  EXPECT_GT(moved, 0);
  RecordProperty("kept", kept);
  RecordProperty("moved", moved);
}

}  // namespace
