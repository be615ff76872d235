// Host-wide allowances of bytes that connections take from and give back:
// memory for request bodies, memory for queued responses, and room in
// temporary files for both. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>

struct CHostOptions;

class CByteBudget {
 public:
  explicit CByteBudget(std::uint64_t limit) : limit_(limit) {}
  CByteBudget(const CByteBudget&) = delete;
  CByteBudget& operator=(const CByteBudget&) = delete;

  // Takes `bytes` when they fit under the limit; false, with nothing taken, when not.
  bool TryTake(std::uint64_t bytes);
  // Takes `bytes` whether they fit or not: what a module call must have.
  void Take(std::uint64_t bytes) { used_.fetch_add(bytes, std::memory_order_relaxed); }
  void Give(std::uint64_t bytes) { used_.fetch_sub(bytes, std::memory_order_relaxed); }
  std::uint64_t Used() const { return used_.load(std::memory_order_relaxed); }
  std::uint64_t Limit() const { return limit_; }

 private:
  const std::uint64_t limit_;
  std::atomic<std::uint64_t> used_{0};
};

// The budgets that every connection of one host shares.
struct CHostBudgets {
  explicit CHostBudgets(const CHostOptions& options);

  CByteBudget bodyMemory;
  CByteBudget responseMemory;
  CByteBudget tempSpace;
};
