#include "host/ServiceNotifier.h"

#include "host/WorkerPool.h"

CServiceNotifier::CServiceNotifier(CWorkerPool& pool, Status status) : pool_(pool), status_(std::move(status)) {}

CServiceNotifier::~CServiceNotifier() { End(); }

void CServiceNotifier::Ready() {
  if (!socket_.IsOpen() || thread_.joinable()) return;
  lastStatus_ = status_();
  socket_.Send("READY=1\nSTATUS=" + lastStatus_);
  thread_ = std::thread([this] { Run(); });
}

void CServiceNotifier::Stopping() {
  if (!socket_.IsOpen()) return;
  // Without waiting for the thread (the caller may be a lane): once stop_ is
  // set under the lock, the thread sends nothing more.
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (stop_) return;
    stop_ = true;
    socket_.Send("STOPPING=1\nSTATUS=stopping");
  }
  wake_.notify_one();
}

void CServiceNotifier::End() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void CServiceNotifier::Run() {
  // Fed twice per interval, as systemd advises, so that one late round does not miss it.
  const auto watchdog = socket_.WatchdogInterval();
  const auto period = watchdog.count() > 0
                          ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(watchdog / 2)
                          : std::chrono::duration_cast<std::chrono::steady_clock::duration>(kStatusInterval);
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    if (wake_.wait_for(guard, period, [this] { return stop_; })) return;
    guard.unlock();
    std::string message;
    if (watchdog.count() > 0 && pool_.Heartbeat()) message = "WATCHDOG=1\n";
    std::string status = status_();
    if (status != lastStatus_) {
      message += "STATUS=" + status + "\n";
      lastStatus_ = std::move(status);
    }
    guard.lock();
    if (stop_) return;
    if (!message.empty()) {
      message.pop_back();
      socket_.Send(message);
    }
  }
}
