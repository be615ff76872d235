// The module probe from many threads, and with a call that does not come
// back: askers wait at most their deadline, later askers not at all, and the
// probe answers again once the call returns. The per-lane counters summed
// while lanes count.
#include "host/ModuleProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>

#include "host/HostMetrics.h"
#include "host/WorkerPool.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A statistics call that waits while the test holds it closed.
class CGatedCall {
 public:
  bool Call(ServerStatistics* out) {
    std::unique_lock<std::mutex> guard(lock_);
    ++calls_;
    open_.wait(guard, [this] { return !closed_; });
    out->openTransceivers = calls_;
    return true;
  }
  void Close() {
    std::lock_guard<std::mutex> guard(lock_);
    closed_ = true;
  }
  void Open() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      closed_ = false;
    }
    open_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable open_;
  bool closed_ = false;
  std::uint64_t calls_ = 0;
};

TEST(ModuleProbeTest, AskersShareCallsAndGetFreshFigures) {
  std::atomic<int> calls{0};
  CModuleProbe probe([&](ServerStatistics* out) {
    out->openTransceivers = static_cast<std::uint64_t>(++calls);
    return true;
  });
  std::vector<std::thread> askers;
  std::atomic<int> answered{0};
  for (int i = 0; i < 8; ++i)
    askers.emplace_back([&] {
      for (int n = 0; n < 50; ++n) {
        ServerStatistics figures{};
        if (probe.Ask(5s, &figures) && figures.openTransceivers > 0) ++answered;
      }
    });
  for (auto& t : askers) t.join();
  EXPECT_EQ(answered, 8 * 50);
  EXPECT_LE(calls, 8 * 50);
  // An ask after the others sees a call made for it.
  ServerStatistics last{};
  int before = calls;
  ASSERT_TRUE(probe.Ask(5s, &last));
  EXPECT_GT(last.openTransceivers, static_cast<std::uint64_t>(before));
  EXPECT_TRUE(probe.Stop(5s));
}

TEST(ModuleProbeTest, AStuckCallCostsTheFirstAskerItsDeadlineAndTheRestNothing) {
  CGatedCall gate;
  CModuleProbe probe([&](ServerStatistics* out) { return gate.Call(out); });
  gate.Close();
  ServerStatistics figures{};
  auto start = Clock::now();
  EXPECT_FALSE(probe.Ask(200ms, &figures));
  EXPECT_GE(Clock::now() - start, 200ms);
  // The call is still out, past that deadline: the next asks are answered at once.
  start = Clock::now();
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(probe.Ask(200ms, &figures));
  EXPECT_LT(Clock::now() - start, 200ms);
  EXPECT_FALSE(probe.Stop(100ms));  // still inside the call
  gate.Open();
  EXPECT_TRUE(probe.Stop(5s));
}

TEST(ModuleProbeTest, AnswersAgainOnceTheCallComesBack) {
  CGatedCall gate;
  CModuleProbe probe([&](ServerStatistics* out) { return gate.Call(out); });
  gate.Close();
  ServerStatistics figures{};
  EXPECT_FALSE(probe.Ask(100ms, &figures));
  gate.Open();
  // Until the call is back, asks still find it overdue.
  bool answered = false;
  for (auto end = Clock::now() + 5s; !answered && Clock::now() < end;) {
    answered = probe.Ask(5s, &figures);
    if (!answered) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(answered);
  EXPECT_EQ(figures.openTransceivers, 2u);  // a call made after the stuck one
  EXPECT_TRUE(probe.Stop(5s));
}

TEST(HostMetricsTest, LanesCountSideBySideAndTheSumsAddUp) {
  constexpr unsigned kLanes = 4;
  constexpr int kPerLane = 20000;
  CWorkerPool pool(kLanes);
  CHostMetrics metrics(kLanes, CCommandLabels({"ReceiveData"}, ""));
  std::atomic<int> done{0};
  for (unsigned lane = 0; lane < kLanes; ++lane) {
    boost::asio::post(pool.Next(), [&] {
      for (int i = 0; i < kPerLane; ++i)
        metrics.Count({200 + static_cast<unsigned>(i % 2) * 300, static_cast<std::size_t>(i % 2),
                       std::chrono::microseconds(i % 3 == 0 ? 50 : 20'000'000), 3, 5});
      if (++done == static_cast<int>(kLanes)) pool.Release();
    });
  }
  std::thread scraper([&] {
    // Sums taken while the lanes count never exceed the end's.
    while (done < static_cast<int>(kLanes)) {
      auto totals = metrics.Sum();
      EXPECT_LE(totals.bytesIn, std::uint64_t{3} * kLanes * kPerLane);
    }
  });
  pool.Run();
  scraper.join();
  auto totals = metrics.Sum();
  const std::uint64_t all = std::uint64_t{kLanes} * kPerLane;
  EXPECT_EQ(totals.byStatus[1], all / 2);  // 2xx
  EXPECT_EQ(totals.byStatus[4], all / 2);  // 5xx
  EXPECT_EQ(totals.byCommand[0], all / 2);
  EXPECT_EQ(totals.byCommand[1], all / 2);  // "other"
  EXPECT_EQ(totals.buckets[0] + totals.buckets[CHostMetrics::kBuckets - 1], all);
  EXPECT_EQ(totals.bytesIn, 3 * all);
  EXPECT_EQ(totals.bytesOut, 5 * all);
}

}  // namespace
