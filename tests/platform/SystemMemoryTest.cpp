/*
 * Checks the allocation calls and the reading of resident size and, in builds with
 * AddressSanitizer, that the leak checker looks inside mapped pages.
 */
#include "platform/SystemMemory.h"

#include <gtest/gtest.h>

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer by this macro, Clang through __has_feature, hence the two
// branches.
#define KOB_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOB_LEAK_CHECKED 1
#endif
#endif
#if defined(KOB_LEAK_CHECKED)
#include <sanitizer/lsan_interface.h>
#endif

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
  // The mapping is 16 MiB and the check below asks for a rise of half that, 8 MiB, which leaves
  // room for other changes in the process.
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

#if defined(KOB_LEAK_CHECKED)
// Leaves the only pointer to a heap block inside `pages`, as a pool's free
// list does when a mapped block leads it.
[[gnu::noinline]] void KeepOnlyInPages(void** pages) { pages[7] = std::malloc(64 << 10); }

TEST(SystemMemoryTest, APointerKeptInMappedPagesIsNoLeak) {
  constexpr std::size_t kBytes = 1 << 20;
  auto** pages = static_cast<void**>(MapPages(kBytes));
  ASSERT_NE(pages, nullptr);
  // Writing the pointer in a function that is not inlined helps keep copies out of this frame,
  // where the leak checker could find one and pass the check for the wrong reason.
  KeepOnlyInPages(pages);
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the leak checker did not look inside the mapped pages";
  // The address of the block is kept in the pages, so it is freed before they are unmapped.
  std::free(pages[7]);
  UnmapPages(pages, kBytes);
}
#endif

}  // namespace
