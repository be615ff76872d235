/*
 * Checks that queued output comes back unchanged and in order, whether it waits in memory or has
 * overflowed to a temporary file, and that the budgets get back what the queue took. The queue is
 * built on options and budgets, filled with Append and emptied through Front and Consume. A second
 * test fills the file up to its cap.
 */
#include "host/OutputQueue.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "host/ByteBudget.h"
#include "host/HostOptions.h"
#include "tests/fixtures/ScopedTempDir.h"

namespace {

std::string RandomBytes(std::size_t size, unsigned seed) {
  // The fixed seed repeats the same bytes on each run; a different seed per round makes swapped
  // pieces visible.
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

// Takes up to `most` bytes off the front, as a socket that takes a few would.
std::string Drain(COutputQueue& queue, std::size_t most) {
  std::string out;
  while (out.size() < most && !queue.Empty()) {
    bool failed = false;
    auto front = queue.Front(failed);
    EXPECT_FALSE(failed);
    if (failed || front.empty()) break;
    std::size_t n = std::min(front[0].size(), most - out.size());
    // At most 5,000 bytes go per step, so Consume can stop inside a front buffer and the next
    // Front has to resume there.
    n = std::min<std::size_t>(n, 5000);
    out.append(static_cast<const char*>(front[0].data()), n);
    queue.Consume(n);
  }
  return out;
}

TEST(OutputQueueTest, BytesLeaveInOrderThroughMemoryAndFile) {
  struct Case {
    const char* name;
    std::uint64_t memory;       // one connection's
    std::uint64_t memoryTotal;  // the host's
  } cases[] = {
      {"in memory", 1 << 20, 1 << 20},
      {"past the connection's memory", 2 * COutputQueue::kBlock, 1 << 20},
      {"the host's memory spent", 1 << 20, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CScopedTempDir dir;
    CHostOptions options;
    options.responseMemory = c.memory;
    options.responseMemoryTotal = c.memoryTotal;
    options.tempDir = dir.Path();
    CHostBudgets budgets(options);
    std::string sent;
    std::string received;
    {
      COutputQueue queue(options, budgets);
      // Appends and partial sends take turns, so that bytes join the file
      // while memory before them is still on its way.
      for (unsigned round = 0; round < 6; ++round) {
        // The six pieces of 30,000 to 34,985 bytes make 194,955; draining 20,000 each round leaves
        // 74,955 for the last Drain.
        std::string piece = RandomBytes(30'000 + round * 997, round);
        ASSERT_TRUE(queue.Append(piece.data(), piece.size()));
        sent += piece;
        EXPECT_TRUE(dir.Entries().empty()) << "a response file keeps no name";
        received += Drain(queue, 20'000);
      }
      EXPECT_LE(budgets.responseMemory.Used(), std::min(c.memory, c.memoryTotal));
      received += Drain(queue, SIZE_MAX);
      EXPECT_TRUE(queue.Empty());
      // Read while the queue still exists, so the space must come back on draining, not first in
      // the destructor.
      EXPECT_EQ(budgets.tempSpace.Used(), 0u) << "a drained file is given back";
    }
    EXPECT_TRUE(received == sent) << "the bytes came out changed or out of order";
    EXPECT_EQ(budgets.responseMemory.Used(), 0u);
  }
}

TEST(OutputQueueTest, PastItsCapAnAppendFails) {
  CScopedTempDir dir;
  CHostOptions options;
  options.responseMemory = COutputQueue::kBlock;
  options.responseSpool = 10'000;
  options.tempDir = dir.Path();
  CHostBudgets budgets(options);
  COutputQueue queue(options, budgets);
  std::string piece(COutputQueue::kBlock + 9'000, 'p');
  EXPECT_TRUE(queue.Append(piece.data(), piece.size()));
  EXPECT_TRUE(queue.Spilled());
  // The first append left 9,000 bytes in the file, so 2,000 more would make 11,000.
  EXPECT_FALSE(queue.Append(piece.data(), 2'000)) << "the file holds 10,000 bytes at most";
  queue.Clear();
  EXPECT_TRUE(queue.Empty());
  EXPECT_EQ(budgets.responseMemory.Used(), 0u);
  EXPECT_EQ(budgets.tempSpace.Used(), 0u);
}

}  // namespace
