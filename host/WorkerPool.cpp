#include "host/WorkerPool.h"

#include <algorithm>
#include <exception>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace asio = boost::asio;

struct CWorkerPool::Lane {
  explicit Lane(int i) : index(i) {}
  const int index;
  asio::io_context io;
  // Made now so that the lane's reactor and socket service exist from the
  // start: Asio makes them at first use, and fails then without descriptors.
  asio::steady_timer reactor{io};
  asio::ip::tcp::socket sockets{io};
  // Threads that run the lane and are not inside a blocking call; 0 while
  // every one of them is.
  std::atomic<int> free{0};
  // Blocking calls begun on the lane; a count that moves shows progress.
  std::atomic<unsigned> calls{0};
  unsigned seenCalls = 0;  // the watch's last look
  bool stalledBefore = false;
  // The heartbeat's marks: the last one posted and the last one run.
  std::atomic<std::uint64_t> marksPosted{0};
  std::atomic<std::uint64_t> marksRun{0};
};

thread_local CWorkerPool::Lane* CWorkerPool::current_ = nullptr;

CWorkerPool::CBlockingCall::CBlockingCall() : lane_(current_) {
  if (!lane_) return;
  lane_->calls.fetch_add(1, std::memory_order_relaxed);
  lane_->free.fetch_sub(1, std::memory_order_relaxed);
}

CWorkerPool::CBlockingCall::~CBlockingCall() {
  if (lane_) lane_->free.fetch_add(1, std::memory_order_relaxed);
}

CWorkerPool::CWorkerPool(unsigned threads, Report report)
    : maxHelpers_(std::max(1u, threads)), report_(std::move(report)) {
  for (unsigned i = 0; i < std::max(1u, threads); ++i) {
    lanes_.push_back(std::make_unique<Lane>(static_cast<int>(i)));
    work_.push_back(asio::make_work_guard(lanes_.back()->io));
  }
}

CWorkerPool::~CWorkerPool() = default;

asio::io_context& CWorkerPool::First() { return lanes_[0]->io; }

int CWorkerPool::CurrentLane() { return current_ ? current_->index : -1; }

asio::io_context& CWorkerPool::Next() {
  return lanes_[next_.fetch_add(1, std::memory_order_relaxed) % lanes_.size()]->io;
}

bool CWorkerPool::Heartbeat() {
  bool all = true;
  for (auto& lane : lanes_) {
    std::uint64_t posted = lane->marksPosted.load(std::memory_order_relaxed);
    if (lane->marksRun.load(std::memory_order_relaxed) != posted) {
      all = false;
      continue;
    }
    lane->marksPosted.store(posted + 1, std::memory_order_relaxed);
    Lane* target = lane.get();
    asio::post(target->io, [target, mark = posted + 1] { target->marksRun.store(mark, std::memory_order_relaxed); });
  }
  return all;
}

void CWorkerPool::Release() {
  if (released_.exchange(true)) return;
  for (auto& guard : work_) guard.reset();
}

template <typename Step>
void CWorkerPool::Guarded(Step step) {
  for (;;) {
    try {
      step();
      return;
    } catch (const std::exception& e) {
      // The handler's own work is lost; the lane's other connections go on.
      if (report_) report_(std::string("a worker's handler failed: ") + e.what());
    }
  }
}

void CWorkerPool::RunLane(Lane& lane) {
  current_ = &lane;
  lane.free.fetch_add(1, std::memory_order_relaxed);
  Guarded([&] { lane.io.run(); });
  lane.free.fetch_sub(1, std::memory_order_relaxed);
  current_ = nullptr;
}

void CWorkerPool::Help(Lane& lane, std::atomic<bool>& finished) {
  // The watch counted this thread in lane.free already.
  current_ = &lane;
  for (;;) {
    int free = lane.free.load(std::memory_order_relaxed);
    // Another thread runs the lane freely again: this one is not needed.
    if (free > 1 && lane.free.compare_exchange_strong(free, free - 1)) break;
    if (lane.io.stopped()) {
      lane.free.fetch_sub(1, std::memory_order_relaxed);
      break;
    }
    Guarded([&] { lane.io.run_one_for(kHelperIdle); });
  }
  current_ = nullptr;
  finished = true;
}

void CWorkerPool::Watch() {
  std::unique_lock<std::mutex> guard(watchLock_);
  while (!done_) {
    watchWake_.wait_for(guard, kCheck);
    if (done_) break;
    // Finished helpers are joined here, so that threads do not pile up.
    std::erase_if(helpers_, [](const std::unique_ptr<Helper>& helper) {
      if (!helper->finished) return false;
      helper->thread.join();
      return true;
    });
    for (auto& lane : lanes_) {
      unsigned calls = lane->calls.load(std::memory_order_relaxed);
      bool blocked = lane->free.load(std::memory_order_relaxed) <= 0;
      // Blocked now and no call begun since the last look: the call in flight
      // has run through a whole check.
      bool stalled = blocked && lane->stalledBefore && calls == lane->seenCalls;
      lane->seenCalls = calls;
      lane->stalledBefore = blocked;
      if (!stalled || helpers_.size() >= maxHelpers_ || lane->io.stopped()) continue;
      lane->free.fetch_add(1, std::memory_order_relaxed);
      try {
        auto helper = std::make_unique<Helper>();
        Lane& target = *lane;
        helper->thread = std::thread([this, &target, finished = &helper->finished] { Help(target, *finished); });
        helpers_.push_back(std::move(helper));
      } catch (const std::exception& e) {
        // No thread to be had now: the next look tries again.
        lane->free.fetch_sub(1, std::memory_order_relaxed);
        if (report_) report_(std::string("cannot start a helper thread: ") + e.what());
      }
      lane->stalledBefore = false;
    }
  }
  for (auto& helper : helpers_) helper->thread.join();
  helpers_.clear();
}

void CWorkerPool::Run() {
  std::thread watch([this] { Watch(); });
  std::vector<std::thread> threads;
  threads.reserve(lanes_.size() - 1);
  for (std::size_t i = 1; i < lanes_.size(); ++i) threads.emplace_back([this, i] { RunLane(*lanes_[i]); });
  RunLane(*lanes_[0]);
  for (auto& t : threads) t.join();
  {
    std::lock_guard<std::mutex> guard(watchLock_);
    done_ = true;
  }
  watchWake_.notify_one();
  watch.join();
}
