#include "platform/SystemMemory.h"

#include <gtest/gtest.h>

namespace {

TEST(SystemMemoryTest, LocalAllocZeroesOnAskAndTakesZeroBytes) {
  auto* block = static_cast<unsigned char*>(LocalAlloc(LPTR, 64));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], 0) << i;
  EXPECT_EQ(LocalFree(block), nullptr);
  HLOCAL empty = LocalAlloc(LMEM_FIXED, 0);
  EXPECT_NE(empty, nullptr);
  LocalFree(empty);
}

TEST(SystemMemoryTest, MappedPagesAreZeroedAndCountAsResident) {
  const long before = ResidentBytes("self");
  ASSERT_GT(before, 0);
  constexpr std::size_t kBytes = 16 << 20;
  auto* pages = static_cast<unsigned char*>(MapPages(kBytes));
  ASSERT_NE(pages, nullptr);
  EXPECT_EQ(pages[0], 0);
  EXPECT_EQ(pages[kBytes - 1], 0);
  // Populated at once: most of the mapping shows before anything is written.
  EXPECT_GE(ResidentBytes("self"), before + static_cast<long>(kBytes / 2));
  UnmapPages(pages, kBytes);
}

TEST(SystemMemoryTest, ResidentBytesOfNoProcessIsMinusOne) {
  EXPECT_EQ(ResidentBytes("no-such-process"), -1);
  EXPECT_EQ(ResidentBytes("0"), -1);
}

}  // namespace
