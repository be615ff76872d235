/*
 * One thread makes the module calls, and numbers tie the askers to them: Ask draws a number from
 * wanted_ and waits until answered_ reaches it, while Run serves all the numbers drawn so far with
 * one call. lock_ guards the shared state but is released during the call, so askers can still
 * time out.
 */
#include "host/ModuleProbe.h"

#include <utility>

CModuleProbe::CModuleProbe(Call call) : call_(std::move(call)), thread_([this] { Run(); }) {}

CModuleProbe::~CModuleProbe() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void CModuleProbe::Run() {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    wake_.wait(guard, [this] { return stop_ || wanted_ > answered_; });
    if (stop_) return;
    // Read before the call: an ask that comes in during it gets a higher number and waits for the
    // next call, so no asker gets figures older than its question.
    std::uint64_t serving = wanted_;
    busy_ = true;
    callStart_ = Clock::now();
    guard.unlock();
    ServerStatistics figures{};
    bool ok = call_(&figures);
    guard.lock();
    busy_ = false;
    overdue_ = false;
    ok_ = ok;
    last_ = figures;
    answered_ = serving;
    done_.notify_all();
  }
}

bool CModuleProbe::Ask(std::chrono::milliseconds deadline, ServerStatistics* out) {
  std::unique_lock<std::mutex> guard(lock_);
  auto now = Clock::now();
  // A call that has outlasted an asker's deadline is not joined by more askers.
  if (busy_ && (overdue_ || now - callStart_ >= deadline)) return false;
  std::uint64_t mine = ++wanted_;
  wake_.notify_one();
  if (!done_.wait_until(guard, now + deadline, [&] { return answered_ >= mine || stop_; })) {
    if (busy_) overdue_ = true;
    return false;
  }
  // Stop also wakes askers whose call was not made; they fail here.
  if (answered_ < mine || !ok_) return false;
  *out = last_;
  return true;
}

bool CModuleProbe::Stop(std::chrono::milliseconds deadline) {
  std::unique_lock<std::mutex> guard(lock_);
  stop_ = true;
  wake_.notify_one();
  done_.notify_all();
  if (!done_.wait_for(guard, deadline, [this] { return !busy_; })) return false;
  guard.unlock();
  if (thread_.joinable()) thread_.join();
  return true;
}
