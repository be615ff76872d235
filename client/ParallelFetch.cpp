#include "client/ParallelFetch.h"

#include <algorithm>

#include "client/ClientResult.h"
#include "platform/InterruptSignals.h"

HRESULT CParallelFetch::Run(TransceiverHandle handle, std::uint64_t size, const Sink& sink, const Progress& progress) {
  Stop();
  lanes_.clear();
  handle_ = handle;
  size_ = size;
  nextOffset_ = 0;
  delivered_ = 0;
  readLength_ = kMaxReadLength;
  retries_.clear();
  pieces_.clear();
  inFlight_ = 0;
  stopping_ = false;
  failed_ = false;
  failure_ = S_OK;
  failureText_.clear();
  if (size == 0) return S_OK;

  const std::uint64_t reads = (size + kMaxReadLength - 1) / kMaxReadLength;
  const auto laneCount = static_cast<unsigned>(std::min<std::uint64_t>(client_.TransferConnections(), reads));
  window_ = std::uint64_t{laneCount} * kWindowPerLane * kMaxReadLength;
  // Every lane is in place before any thread starts: the threads keep pointers to them.
  lanes_.resize(laneCount);
  lanes_[0].client = &client_;
  for (unsigned i = 1; i < laneCount; ++i) {
    lanes_[i].forked = client_.Fork();
    lanes_[i].client = lanes_[i].forked.get();
  }
  alive_ = laneCount;
  for (Lane& lane : lanes_) {
    lane.thread = std::thread([this, &lane] {
      // The signals a user sends land on the caller's thread, as they did
      // before there were lanes, so that they break its blocking writes to
      // the output; the lanes see an interrupt through their clients.
      BlockUserSignalsOnThisThread();
      Serve(&lane);
      // A lane that ends gives its connection back at once: the server may count it.
      lane.forked.reset();
    });
  }

  std::unique_lock<std::mutex> lock(mutex_);
  while (delivered_ < size_ && !failed_) {
    changed_.wait(lock, [this] { return failed_ || pieces_.count(delivered_) != 0; });
    if (failed_) break;
    auto next = pieces_.find(delivered_);
    std::string piece = std::move(next->second);
    pieces_.erase(next);
    lock.unlock();
    const bool taken = sink(piece);
    if (taken && progress) progress(delivered_ + piece.size());
    lock.lock();
    if (!taken) {
      FailLocked(CLIENT_E_OUTPUT, std::string());
      break;
    }
    delivered_ += piece.size();
    // The window moved: lanes waiting for room may ask again.
    changed_.notify_all();
  }
  lock.unlock();
  Stop();
  if (!failed_) return S_OK;
  client_.TakeError(failureText_);
  return failure_;
}

void CParallelFetch::Serve(Lane* lane) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Range range{};
    for (;;) {
      if (stopping_) return;
      if (TakeRange(&range)) break;
      if (nextOffset_ >= size_ && retries_.empty() && inFlight_ == 0) return;
      changed_.wait(lock);
    }
    lock.unlock();
    std::string data;
    const HRESULT read = lane->client->Read(handle_, range.offset, range.length, &data);
    lock.lock();
    --inFlight_;
    if (Failed(read)) {
      // A connection the server will not take or keep (refused, or answered
      // 503 at its connection limit, where it may also close idle ones to
      // make room) leaves its work to the other lanes; the last one left
      // reports the failure.
      const bool refused =
          read == CLIENT_E_TRANSPORT || (read == CLIENT_E_HTTP_STATUS && lane->client->LastStatus() == 503);
      if (refused && alive_ > 1) {
        --alive_;
        retries_.push_front(range);
        changed_.notify_all();
        return;
      }
      FailLocked(read, lane->client->LastError());
      return;
    }
    Store(range, std::move(data));
  }
}

bool CParallelFetch::TakeRange(Range* range) {
  if (!retries_.empty()) {
    *range = retries_.front();
    retries_.pop_front();
  } else if (nextOffset_ < size_ && nextOffset_ < delivered_ + window_) {
    const std::uint64_t left = size_ - nextOffset_;
    *range = {nextOffset_, static_cast<std::uint32_t>(std::min<std::uint64_t>(left, readLength_))};
    nextOffset_ += range->length;
  } else {
    return false;
  }
  ++inFlight_;
  return true;
}

void CParallelFetch::Store(const Range& range, std::string data) {
  if (data.empty()) {
    FailLocked(CLIENT_E_ITEM_CHANGED, "the item ends at byte " + std::to_string(range.offset) +
                                          ", before the size of " + std::to_string(size_) +
                                          " bytes it had when it was opened");
    return;
  }
  const auto got = static_cast<std::uint32_t>(data.size());
  if (got < range.length) {
    // A server with a smaller cap: ask for the rest, and no more than it gives from now on.
    retries_.push_back({range.offset + got, range.length - got});
    readLength_ = std::min(readLength_, got);
  }
  pieces_.emplace(range.offset, std::move(data));
  changed_.notify_all();
}

void CParallelFetch::FailLocked(HRESULT result, std::string what) {
  if (!failed_) {
    failed_ = true;
    failure_ = result;
    failureText_ = std::move(what);
  }
  stopping_ = true;
  changed_.notify_all();
}

void CParallelFetch::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (Lane& lane : lanes_) {
    if (lane.thread.joinable()) lane.thread.join();
  }
}
