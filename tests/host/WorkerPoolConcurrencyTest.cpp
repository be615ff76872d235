// The host's lanes: a blocking call leaves the other work of its lane served,
// connections spread over the lanes, and the pool ends once released.
#include "host/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/post.hpp>

namespace asio = boost::asio;

namespace {

// Bound on a wait that only a fault makes long.
constexpr std::chrono::seconds kHang{30};

TEST(WorkerPoolConcurrencyTest, BlockingCallLeavesItsLaneServed) {
  CWorkerPool pool(1);
  std::promise<void> quickRan;
  std::future<bool> blockedSawQuick;
  std::promise<bool> blockedResult;
  blockedSawQuick = blockedResult.get_future();
  asio::io_context& lane = pool.First();
  // The one thread of the one lane blocks until work queued behind it has run.
  asio::post(lane, [&] {
    CWorkerPool::CBlockingCall blocking;
    bool saw = quickRan.get_future().wait_for(kHang) == std::future_status::ready;
    blockedResult.set_value(saw);
    pool.Release();
  });
  asio::post(lane, [&] { quickRan.set_value(); });
  std::thread runner([&] { pool.Run(); });
  ASSERT_EQ(blockedSawQuick.wait_for(kHang * 2), std::future_status::ready);
  EXPECT_TRUE(blockedSawQuick.get());
  runner.join();
}

TEST(WorkerPoolConcurrencyTest, LanesTakeTurnsAndRunOnThreadsOfTheirOwn) {
  constexpr unsigned kLanes = 4;
  CWorkerPool pool(kLanes);
  std::set<asio::io_context*> lanes;
  for (unsigned i = 0; i < kLanes * 2; ++i) lanes.insert(&pool.Next());
  EXPECT_EQ(lanes.size(), kLanes);

  std::mutex lock;
  std::set<std::thread::id> threads;
  std::atomic<unsigned> left{kLanes};
  for (asio::io_context* lane : lanes) {
    asio::post(*lane, [&] {
      {
        std::lock_guard<std::mutex> guard(lock);
        threads.insert(std::this_thread::get_id());
      }
      if (--left == 0) pool.Release();
    });
  }
  pool.Run();  // returns only once released and every lane is out of work
  EXPECT_EQ(threads.size(), kLanes);
}

}  // namespace
