// The password threads: a bounded queue that refuses at once when full,
// jobs side by side on every thread, results handed back to the executor
// they came from, and queued jobs run before the pool goes.
#include "host/VerifyPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

namespace asio = boost::asio;

namespace {

// Bound on a wait that only a fault makes long.
constexpr std::chrono::seconds kHang{30};

TEST(VerifyPoolConcurrencyTest, AFullQueueRefusesAtOnce) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  std::atomic<int> ran{0};
  {
    CVerifyPool pool(1, 2);
    // The one thread is held; two jobs wait behind it, the third is refused.
    ASSERT_TRUE(pool.TryPost([&] {
      started.set_value();
      released.wait();
      ++ran;
    }));
    ASSERT_EQ(started.get_future().wait_for(kHang), std::future_status::ready);
    EXPECT_TRUE(pool.TryPost([&] { ++ran; }));
    EXPECT_TRUE(pool.TryPost([&] { ++ran; }));
    bool dropped = false;
    EXPECT_FALSE(pool.TryPost([&, guard = std::shared_ptr<bool>(&dropped, [](bool* d) { *d = true; })] { ++ran; }));
    EXPECT_TRUE(dropped);  // a refused job is let go, not kept
    release.set_value();
    // The pool's end runs what still waits.
  }
  EXPECT_EQ(ran, 3);
}

TEST(VerifyPoolConcurrencyTest, JobsRunSideBySideAndPostTheirResultsBack) {
  constexpr unsigned kThreads = 4;
  constexpr int kJobs = 200;
  auto owned = std::make_unique<CVerifyPool>(kThreads, kJobs + kThreads);
  CVerifyPool& pool = *owned;
  EXPECT_EQ(pool.Threads(), kThreads);
  // Each of these waits (bounded) until all of them run at once.
  std::atomic<unsigned> inside{0};
  std::atomic<unsigned> sawAll{0};
  for (unsigned i = 0; i < kThreads; ++i) {
    ASSERT_TRUE(pool.TryPost([&] {
      ++inside;
      auto until = std::chrono::steady_clock::now() + kHang;
      while (inside < kThreads && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (inside == kThreads) ++sawAll;
    }));
  }

  asio::io_context io;
  auto strand = asio::make_strand(io);
  auto work = asio::make_work_guard(io);
  std::vector<int> results;  // touched on the strand only
  std::atomic<bool> offStrand{false};
  std::thread::id ioThread;
  for (int i = 0; i < kJobs; ++i) {
    bool queued = pool.TryPost([&, i] {
      if (strand.running_in_this_thread()) offStrand = true;
      asio::post(strand, [&, square = i * i] {
        if (!strand.running_in_this_thread() || std::this_thread::get_id() != ioThread) offStrand = true;
        results.push_back(square);
        if (results.size() == kJobs) work.reset();
      });
    });
    ASSERT_TRUE(queued) << i;
  }
  std::thread runner([&] {
    ioThread = std::this_thread::get_id();
    io.run_for(kHang);
  });
  runner.join();
  owned.reset();  // the last of the side-by-side jobs may still be on its way out
  EXPECT_EQ(sawAll, kThreads);
  ASSERT_EQ(results.size(), static_cast<std::size_t>(kJobs));
  EXPECT_FALSE(offStrand);
  long long sum = 0;
  for (int r : results) sum += r;
  EXPECT_EQ(sum, static_cast<long long>(kJobs - 1) * kJobs * (2 * kJobs - 1) / 6);
}

}  // namespace
