// Any bytes as an HTTP connection's input to the host: the real listener and
// connection code on a loopback port, with the host probe module behind it
// (tests/fixtures/host_probe), which reads bodies and frames its answers in
// the many ways a module may. The client sends the input, closes its sending
// side and reads to the end: the host must close the connection in bounded
// time, and whatever it sends must be HTTP responses. Every 64 inputs a plain
// request must still get its 200.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "host/ByteBudget.h"
#include "host/Connection.h"
#include "host/ExtensionModule.h"
#include "host/HostOptions.h"
#include "host/Listener.h"
#include "platform/Library.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "HostRequestFuzzer: %s\n", what);
  std::abort();
}

constexpr int kIoThreads = 2;
// How long the host may take to answer and close; far above any real need.
constexpr int kCloseWithinMs = 20'000;
// Probe words that make the module wait, stream without end or grow without bound.
constexpr std::string_view kUnbounded[] = {"sleep", "gate", "stream", "big", "delay"};

struct Host {
  Host() {
    std::signal(SIGPIPE, SIG_IGN);
    options.address = "127.0.0.1";
    options.port = 0;
    options.maxBody = 1 << 20;
    options.readAhead = 4096;
    options.headerTimeout = std::chrono::milliseconds(2000);
    options.idleTimeout = std::chrono::milliseconds(2000);
    options.bodyTimeout = std::chrono::milliseconds(2000);
    char self[4096];
    if (GetModuleFileNameA(nullptr, self, sizeof self) == 0) Fail("no program path");
    std::string path(self);
    path = path.substr(0, path.rfind('/') + 1) + "HostProbe.dll";
    std::string error;
    if (!module.Load(path, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      Fail("probe module not loaded");
    }
    listener = new CListener(io, context);
    if (!listener->Open(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0), error)) {
      Fail("cannot listen");
    }
    port = listener->LocalEndpoint().port();
    listener->Start();
    for (int i = 0; i < kIoThreads; ++i) threads.emplace_back([this] { io.run(); });
  }

  CHostOptions options;
  CExtensionModule module;
  std::atomic<bool> stopping{false};
  CHostBudgets budgets{options};
  ConnectionContext context{options, module, nullptr, stopping, budgets};
  boost::asio::io_context io{kIoThreads};
  CListener* listener = nullptr;  // serves until the process ends
  unsigned short port = 0;
  std::vector<std::thread> threads;
};

Host& TheHost() {
  static Host* host = new Host();
  return *host;
}

// libFuzzer's timer interrupts this thread's waits now and then (SIGALRM):
// such a wait is taken up again, never counted as the host's doing.
template <typename Call>
auto Retried(Call call) {
  for (;;) {
    auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

// Sends `request`, half-closes, and returns everything the host sent until it closed.
std::string Exchange(std::string_view request) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) Fail("no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(TheHost().port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // An interrupted connect goes on by itself; its outcome is told once the socket is writable.
    pollfd writable{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    if (errno != EINTR || Retried([&] { return poll(&writable, 1, kCloseWithinMs); }) <= 0 ||
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
      Fail("cannot connect");
  }
  // The host may answer and close before it has read everything: a failed send is fine.
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = Retried([&] { return send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL); });
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCloseWithinMs);
  char buffer[16384];
  while (true) {
    pollfd waiting{fd, POLLIN, 0};
    const int ready = Retried([&] {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      return left.count() > 0 ? poll(&waiting, 1, static_cast<int>(left.count())) : 0;
    });
    if (ready <= 0) Fail("host kept the connection open");
    const ssize_t n = Retried([&] { return recv(fd, buffer, sizeof buffer, 0); });
    if (n <= 0) break;  // closed (or reset after an early answer)
    received.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return received;
}

bool IsStatusLine(std::string_view text) {
  if (text.size() < 12) return false;
  if (text.substr(0, 7) != "HTTP/1." || (text[7] != '0' && text[7] != '1') || text[8] != ' ') return false;
  for (int i = 9; i < 12; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view request(reinterpret_cast<const char*>(data), size);
  for (std::string_view word : kUnbounded) {
    if (request.find(word) != std::string_view::npos) return 0;
  }
  static unsigned inputs = 0;
  const std::string response = Exchange(request);
  if (!response.empty() && !IsStatusLine(response)) Fail("the host sent something that is no HTTP response");
  if (++inputs % 64 == 0) {
    const std::string plain =
        Exchange("GET /KOBSrv.dll?status=200 HTTP/1.1\r\nHost: fuzz\r\nConnection: close\r\n\r\n");
    if (plain.compare(0, 12, "HTTP/1.1 200") != 0) Fail("the host no longer answers a plain request");
  }
  return 0;
}
