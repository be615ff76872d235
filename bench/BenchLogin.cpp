// kob-bench-login: what wrong passwords cost a running kobsrv-host with users
// (bench/login starts it). Figures only; nothing is asserted.
//
//   kob-bench-login timing PORT USER PASSWORD COUNT
//     COUNT wrong passwords for USER and COUNT unknown names, interleaved,
//     each on a new connection from an address of its own (127.0.2.x), so
//     that no address runs into the throttle; prints the median and the
//     fastest answer of each kind.
//   kob-bench-login attack PORT USER PASSWORD ATTACKERS SECONDS FRESH
//     USER's requests from 127.0.0.2, on one kept connection and on a new
//     connection each, and the first logins of users fresh-1 ... fresh-FRESH
//     (password fresh-N-pw), half of them alone and half while ATTACKERS
//     connections from 127.0.0.1 loop on wrong passwords for SECONDS; prints
//     the victim's latencies (median, 99th percentile, largest) and the
//     attackers' answers.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "host/Base64.h"

namespace asio = boost::asio;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

namespace {

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A blocking HTTP/1.1 client on one connection from a chosen loopback address.
class CClient {
 public:
  CClient(unsigned short port, const std::string& source) : socket_(io_) {
    boost::system::error_code ec;
    socket_.open(asio::ip::tcp::v4(), ec);
    if (!ec) socket_.bind({asio::ip::make_address(source), 0}, ec);
    if (!ec) socket_.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    ok_ = !ec;
  }
  bool Ok() const { return ok_; }
  // The status of one GET with `authorization`; 0 when the connection failed.
  unsigned Get(const std::string& authorization) {
    if (!ok_) return 0;
    std::string request =
        "GET /KOBSrv.dll?Default HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + authorization + "\r\n\r\n";
    boost::system::error_code ec;
    asio::write(socket_, asio::buffer(request), ec);
    http::response<http::string_body> response;
    if (!ec) http::read(socket_, buffer_, response, ec);
    if (ec || !response.keep_alive()) ok_ = false;
    return ec ? 0 : response.result_int();
  }

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
  bool ok_ = false;
};

std::string Basic(const std::string& pair) { return "Basic " + EncodeBase64(pair); }

struct Figures {
  double median = 0, p99 = 0, largest = 0;
  int failures = 0;
};

Figures Summarize(std::vector<double> times, int failures) {
  Figures f;
  f.failures = failures;
  if (times.empty()) return f;
  std::sort(times.begin(), times.end());
  f.median = times[times.size() / 2];
  f.p99 = times[std::min(times.size() - 1, times.size() * 99 / 100)];
  f.largest = times.back();
  return f;
}

void Print(const char* what, const Figures& f) {
  std::printf("  %-34s median %8.1f ms  p99 %8.1f ms  max %8.1f ms  not 200: %d\n", what, f.median, f.p99, f.largest,
              f.failures);
}

int Timing(unsigned short port, const std::string& user, const std::string& password, int count) {
  std::vector<double> wrong, unknown;
  for (int i = 0; i < 2 * count; ++i) {
    bool known = i % 2 == 0;
    CClient client(port, "127.0.2." + std::to_string(1 + i % 250));
    std::string pair = known ? user + ":" + password + "-wrong" : "nobody-" + std::to_string(i) + ":" + password;
    auto began = Clock::now();
    unsigned status = client.Get(Basic(pair));
    double took = Millis(Clock::now() - began);
    if (status != 401) std::printf("  unexpected status %u\n", status);
    (known ? wrong : unknown).push_back(took);
  }
  auto line = [](const char* what, std::vector<double> times) {
    std::sort(times.begin(), times.end());
    std::printf("  %-16s median %7.1f ms  fastest %7.1f ms  (%zu answers)\n", what, times[times.size() / 2],
                times.front(), times.size());
  };
  line("wrong password", wrong);
  line("unknown name", unknown);
  return 0;
}

// The victim's requests for `span`: on one kept connection, then each on a
// new one; and the first logins of users `first` to `last`.
void Victim(unsigned short port, const std::string& authorization, Clock::duration span, int first, int last,
            const std::string& when) {
  std::vector<double> kept, fresh, logins;
  int keptFailures = 0, freshFailures = 0, loginFailures = 0;
  for (int n = first; n <= last; ++n) {
    std::string name = "fresh-" + std::to_string(n);
    auto began = Clock::now();
    CClient each(port, "127.0.0.2");
    if (each.Get(Basic(name + ":" + name + "-pw")) != 200) ++loginFailures;
    logins.push_back(Millis(Clock::now() - began));
  }
  auto half = Clock::now() + span / 2;
  auto client = std::make_unique<CClient>(port, "127.0.0.2");
  client->Get(authorization);  // the login, outside the figures
  while (Clock::now() < half) {
    if (!client->Ok()) client = std::make_unique<CClient>(port, "127.0.0.2");
    auto began = Clock::now();
    if (client->Get(authorization) != 200) ++keptFailures;
    kept.push_back(Millis(Clock::now() - began));
  }
  for (auto end = Clock::now() + span / 2; Clock::now() < end;) {
    auto began = Clock::now();
    CClient each(port, "127.0.0.2");
    if (each.Get(authorization) != 200) ++freshFailures;
    fresh.push_back(Millis(Clock::now() - began));
  }
  std::printf("%s:\n", when.c_str());
  Print("valid user, kept connection", Summarize(kept, keptFailures));
  Print("valid user, new connection each", Summarize(fresh, freshFailures));
  Print("first login of a user", Summarize(logins, loginFailures));
}

int Attack(unsigned short port, const std::string& user, const std::string& password, int attackers, int seconds,
           int freshUsers) {
  std::string authorization = Basic(user + ":" + password);
  Victim(port, authorization, std::chrono::seconds(2), 1, freshUsers / 2, "alone");

  std::atomic<bool> stop{false};
  std::map<unsigned, int> statuses[256];
  std::vector<std::thread> threads;
  for (int a = 0; a < attackers; ++a) {
    threads.emplace_back([&, a] {
      std::unique_ptr<CClient> client;
      for (int n = 0; !stop; ++n) {
        if (!client || !client->Ok()) client = std::make_unique<CClient>(port, "127.0.0.1");
        unsigned status = client->Get(Basic(user + ":guess-" + std::to_string(a) + "-" + std::to_string(n)));
        ++statuses[a % 256][status];
      }
    });
  }
  // The attack first runs into its throttle, if there is one; the victim comes after a second.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  Victim(port, authorization, std::chrono::seconds(std::max(2, seconds - 1)), freshUsers / 2 + 1, freshUsers,
         "while " + std::to_string(attackers) + " connections send wrong passwords");
  stop = true;
  for (auto& t : threads) t.join();
  std::map<unsigned, int> total;
  for (auto& s : statuses)
    for (auto [status, n] : s) total[status] += n;
  std::printf("  attackers' answers:");
  for (auto [status, n] : total) std::printf(" %u: %d", status, n);
  std::printf(" (0: connection failed)\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto number = [&](std::size_t i) { return std::atoi(args[i].c_str()); };
  if (args.size() == 5 && args[0] == "timing")
    return Timing(static_cast<unsigned short>(number(1)), args[2], args[3], number(4));
  if (args.size() == 7 && args[0] == "attack")
    return Attack(static_cast<unsigned short>(number(1)), args[2], args[3], number(4), number(5), number(6));
  std::fprintf(stderr,
               "usage: kob-bench-login timing PORT USER PASSWORD COUNT\n"
               "       kob-bench-login attack PORT USER PASSWORD ATTACKERS SECONDS FRESH\n");
  return 2;
}
