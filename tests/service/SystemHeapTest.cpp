#include "service/SystemHeap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// Resident size of this process in bytes, from /proc; -1 when unreadable.
long ResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10) * 1024;
  }
  return -1;
}

// Blocks of every size come aligned for any type and hold what is written.
TEST(SystemHeapTest, BlocksOfEverySizeAreAlignedAndWritable) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{32776}, std::size_t{256 * 1024 - 17},
                           std::size_t{256 * 1024}, std::size_t{1081360}}) {
    SCOPED_TRACE(size);
    auto* block = static_cast<unsigned char*>(ProcessHeap().Allocate(size));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t), 0u);
    if (size > 0) {
      std::memset(block, 0xAB, size);
      EXPECT_EQ(block[size - 1], 0xAB);
    }
    ProcessHeap().Release(block);
  }
  ProcessHeap().Release(nullptr);
}

// A large block leaves the process when it is given back, whichever thread
// asks next: the C heap would keep it.
TEST(SystemHeapTest, LargeBlocksLeaveTheProcessWhenGivenBack) {
  constexpr std::size_t kLarge = 16 * 1024 * 1024;
  constexpr long kSlack = 2 * 1024 * 1024;
  const long before = ResidentBytes();
  ASSERT_GT(before, 0);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    auto* block = static_cast<unsigned char*>(ProcessHeap().Allocate(kLarge));
    ASSERT_NE(block, nullptr);
    std::memset(block, round, kLarge);
    EXPECT_GE(ResidentBytes(), before + static_cast<long>(kLarge) - kSlack);
    ProcessHeap().Release(block);
    EXPECT_LE(ResidentBytes(), before + kSlack);
  }
}

}  // namespace
