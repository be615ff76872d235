// kob-bench-lockhold: how long one client's small exchanges wait while other
// clients' exchanges do file-system work on the server (bench/run runs it).
// Figures only; nothing is asserted.
//
//   kob-bench-lockhold URL ECHO_ITEM FOLDER LOADERS SECONDS
//     one client echoes 64 bytes on an open handle of ECHO_ITEM for SECONDS
//     alone, then again while LOADERS clients open and close FOLDER (a
//     folder listing, ending in '/') in a loop; prints the echo's p50 and
//     p99 both times and the opens done.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "client/ClientResult.h"
#include "client/ExchangeClient.h"
#include "client/ServerUrl.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr double kTargetP50Millis = 5.0;

struct Latencies {
  std::vector<double> millis;
  unsigned failures = 0;

  double Percentile(double p) {
    if (millis.empty()) return 0;
    std::sort(millis.begin(), millis.end());
    const auto index = static_cast<std::size_t>(p / 100 * static_cast<double>(millis.size() - 1));
    return millis[index];
  }
};

Latencies Echoes(CExchangeClient& client, TransceiverHandle handle, std::chrono::seconds length) {
  const std::string payload(64, 'e');
  Latencies latencies;
  std::string echoed;
  for (const Clock::time_point end = Clock::now() + length; Clock::now() < end;) {
    const Clock::time_point start = Clock::now();
    const HRESULT result = client.Echo(handle, payload, &echoed);
    if (Failed(result) || echoed != payload) {
      ++latencies.failures;
      continue;
    }
    latencies.millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return latencies;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: kob-bench-lockhold URL ECHO_ITEM FOLDER LOADERS SECONDS\n");
    return 2;
  }
  ServerUrl url;
  std::string error;
  if (!ParseServerUrl(argv[1], &url, &error)) {
    std::fprintf(stderr, "kob-bench-lockhold: %s\n", error.c_str());
    return 2;
  }
  const std::string folder = argv[3];
  const int loaders = std::atoi(argv[4]);
  const std::chrono::seconds length(std::atoi(argv[5]));
  if (loaders < 1 || length.count() < 1) {
    std::fprintf(stderr, "kob-bench-lockhold: LOADERS and SECONDS must be at least 1\n");
    return 2;
  }

  CExchangeClient client(url);
  OpenedItem item;
  if (HRESULT r = client.Open(argv[2], &item); Failed(r)) {
    std::fprintf(stderr, "kob-bench-lockhold: cannot open %s: %s %s\n", argv[2], DescribeResultCode(r).c_str(),
                 client.LastError().c_str());
    return 1;
  }
  OpenedItem listing;
  if (HRESULT r = client.Open(folder, &listing); Failed(r)) {
    std::fprintf(stderr, "kob-bench-lockhold: cannot open %s: %s %s\n", folder.c_str(), DescribeResultCode(r).c_str(),
                 client.LastError().c_str());
    return 1;
  }
  client.Close(listing.handle);

  Latencies alone = Echoes(client, item.handle, length);

  std::atomic<bool> stop{false};
  std::atomic<unsigned long> opens{0};
  std::atomic<unsigned long> openFailures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < loaders; ++i) {
    threads.emplace_back([&] {
      CExchangeClient loader(url);
      while (!stop) {
        OpenedItem opened;
        if (Failed(loader.Open(folder, &opened))) {
          ++openFailures;
          continue;
        }
        loader.Close(opened.handle);
        ++opens;
      }
    });
  }
  // The loaders are under way before the echoes are timed.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Latencies loaded = Echoes(client, item.handle, length);
  stop = true;
  for (std::thread& thread : threads) thread.join();
  client.Close(item.handle);

  std::printf("echo alone: %zu echoes in %llds, p50 %.3f ms, p99 %.3f ms, %u failed\n", alone.millis.size(),
              static_cast<long long>(length.count()), alone.Percentile(50), alone.Percentile(99), alone.failures);
  const double p50 = loaded.Percentile(50);
  std::printf(
      "echo while %d clients open %s in a loop: %zu echoes, p50 %.3f ms, p99 %.3f ms, %u failed; "
      "%lu opens (%lu failed)\n",
      loaders, folder.c_str(), loaded.millis.size(), p50, loaded.Percentile(99), loaded.failures, opens.load(),
      openFailures.load());
  std::printf("target: echo p50 under %.0f ms while the folder opens run: %s\n", kTargetP50Millis,
              p50 < kTargetP50Millis ? "met" : "NOT met");
  return 0;
}
