// A system heap for pool tests: records every block it hands out and takes back,
// can be told to fail, and can run a hook inside Allocate (where the pool holds
// no lock) to interleave another pool call deterministically.
#pragma once

#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Win32Types.h"
#include "service/BlockPoolMalloc.h"

class CCountingHeap final : public ISystemHeap {
 public:
  CCountingHeap() = default;
  CCountingHeap(const CCountingHeap&) = delete;
  CCountingHeap& operator=(const CCountingHeap&) = delete;
  ~CCountingHeap() { EXPECT_TRUE(live_.empty()) << live_.size() << " blocks never given back"; }

  void* Allocate(std::size_t size) override {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> guard(lock_);
      requested_.push_back(size);
      hook = std::exchange(onAllocate_, nullptr);
    }
    if (hook) hook();
    std::lock_guard<std::mutex> guard(lock_);
    if (failing_) return nullptr;
    void* block = std::malloc(size);
    if (block != nullptr) live_[block] = size;
    return block;
  }

  void Release(void* block) override {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = live_.find(block);
    ASSERT_NE(found, live_.end()) << "released a block this heap did not hand out";
    live_.erase(found);
    released_.push_back(block);
    std::free(block);
  }

  void SetFailing(bool failing) {
    std::lock_guard<std::mutex> guard(lock_);
    failing_ = failing;
  }
  // Runs once, inside the next Allocate, before the memory is taken.
  void OnNextAllocate(std::function<void()> hook) {
    std::lock_guard<std::mutex> guard(lock_);
    onAllocate_ = std::move(hook);
  }

  // Sizes asked for, failed requests included, in order.
  std::vector<std::size_t> requested() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requested_;
  }
  // Rooms of the blocks given back, in order.
  std::vector<void*> releasedRooms() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<void*> rooms;
    for (void* block : released_) rooms.push_back(static_cast<BYTE*>(block) + CBlockPoolMalloc::kHeaderSize);
    return rooms;
  }
  std::size_t liveCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return live_.size();
  }
  // Whether the room belongs to a block still out of this heap.
  bool IsLive(const void* room) const {
    std::lock_guard<std::mutex> guard(lock_);
    return live_.count(static_cast<const BYTE*>(room) - CBlockPoolMalloc::kHeaderSize) != 0;
  }

 private:
  mutable std::mutex lock_;
  std::map<const void*, std::size_t> live_;
  std::vector<std::size_t> requested_;
  std::vector<void*> released_;
  std::function<void()> onAllocate_;
  bool failing_ = false;
};

// One reference on a pool for a scope; the pool goes when the last one does.
class CPoolReference {
 public:
  explicit CPoolReference(CBlockPoolMalloc* pool) : pool_(pool) { pool_->AddRef(); }
  ~CPoolReference() { pool_->Release(); }
  CPoolReference(const CPoolReference&) = delete;
  CPoolReference& operator=(const CPoolReference&) = delete;
  CBlockPoolMalloc* operator->() const { return pool_; }
  CBlockPoolMalloc* get() const { return pool_; }

 private:
  CBlockPoolMalloc* pool_;
};

// The rooms of a list snapshot, in order.
inline std::vector<void*> Rooms(const std::vector<CBlockPoolMalloc::BlockView>& list) {
  std::vector<void*> rooms;
  for (const auto& block : list) rooms.push_back(block.room);
  return rooms;
}
