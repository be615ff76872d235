/*
 * Reserves bytes from a shared atomic count, refusing what would pass the limit.
 */
#include "host/ByteBudget.h"

#include "host/HostOptions.h"

bool CByteBudget::TryTake(std::uint64_t bytes) {
  std::uint64_t used = used_.load(std::memory_order_relaxed);
  do {
    // Testing bytes > limit_ first keeps limit_ - bytes from wrapping around.
    if (bytes > limit_ || used > limit_ - bytes) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
  return true;
}

CHostBudgets::CHostBudgets(const CHostOptions& options)
    : bodyMemory(options.bodyMemoryTotal), responseMemory(options.responseMemoryTotal), tempSpace(options.tempSpace) {}
