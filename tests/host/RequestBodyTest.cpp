/*
 * Feeds request bodies in pieces and reads them back as the module would: first the part that
 * PrepareForModule makes available, then the rest through Read. The order is Begin, Append until
 * the body is complete, PrepareForModule, then reading. Bodies of known length run against several
 * memory and file limits; one of unknown length is read through Read alone.
 */
#include "host/RequestBody.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "host/ByteBudget.h"
#include "host/HostOptions.h"
#include "platform/isapi.h"
#include "tests/fixtures/ScopedTempDir.h"

namespace {

std::string RandomBytes(std::size_t size) {
  std::mt19937 random(3);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

TEST(RequestBodyTest, BeyondItsMemoryABodyGoesToAFileNoOneCanOpen) {
  constexpr std::size_t kSize = 50'000;
  struct Case {
    const char* name;
    std::uint64_t memory;       // one body's
    std::uint64_t memoryTotal;  // the host's
    std::uint64_t tempSpace;
    std::size_t readAhead;
    // In the last case 10,000 bytes of memory and 20,000 of file hold at most 30,000 of the
    // 50,000, so an append has to fail.
    bool fits;
  } cases[] = {
      {"all in memory", 1 << 20, 1 << 20, 0, 1000, true},
      {"past its own memory", 10'000, 1 << 20, 1 << 20, 30'000, true},
      {"the host's memory spent", 1 << 20, 0, 1 << 20, 30'000, true},
      {"read-ahead all in memory, the rest in the file", 40'000, 1 << 20, 1 << 20, 1000, true},
      {"no room in the file", 10'000, 1 << 20, 20'000, 0, false},
  };
  const std::string body = RandomBytes(kSize);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CScopedTempDir dir;
    CHostOptions options;
    options.bodyMemory = c.memory;
    options.bodyMemoryTotal = c.memoryTotal;
    options.tempSpace = c.tempSpace;
    options.tempDir = dir.Path();
    CHostBudgets budgets(options);
    {
      CRequestBody request(options, budgets);
      request.Begin(kSize);
      bool fitted = true;
      // Steps of 7,001 make seven full pieces and one of 993; the loop ends at the first refusal.
      for (std::size_t at = 0; at < kSize && fitted; at += 7001)
        fitted = request.Append(body.data() + at, std::min<std::size_t>(7001, kSize - at));
      EXPECT_EQ(fitted, c.fits);
      EXPECT_TRUE(dir.Entries().empty()) << "a body file keeps no name";
      // With a host total of 0 the bound is the read-ahead, so up to 30,000 bytes may still be in
      // memory.
      EXPECT_LE(budgets.bodyMemory.Used(), std::max(c.memoryTotal, std::uint64_t{c.readAhead}));
      if (!c.fits) continue;
      ASSERT_TRUE(request.PrepareForModule(c.readAhead));
      ASSERT_EQ(request.TotalBytes(), kSize);
      ASSERT_EQ(request.AvailableCount(), c.readAhead);
      std::string seen(reinterpret_cast<const char*>(request.Available()), request.AvailableCount());
      char piece[4096];
      for (;;) {
        // Read takes the room in size and returns the count there, so size is set anew each time;
        // success with 0 marks the end.
        DWORD size = sizeof piece;
        ASSERT_TRUE(request.Read(piece, size));
        if (size == 0) break;
        seen.append(piece, size);
      }
      EXPECT_TRUE(seen == body) << "the body came back changed";
    }
    EXPECT_EQ(budgets.bodyMemory.Used(), 0u);
    EXPECT_EQ(budgets.tempSpace.Used(), 0u);
  }
}

TEST(RequestBodyTest, ChunkedBodiesGoThroughReadClientAlone) {
  CScopedTempDir dir;
  CHostOptions options;
  options.bodyMemory = 100;
  options.tempDir = dir.Path();
  CHostBudgets budgets(options);
  CRequestBody request(options, budgets);
  request.Begin(std::nullopt);
  ASSERT_TRUE(request.Append("hello, ", 7));
  ASSERT_TRUE(request.Append(std::string(200, 'w').data(), 200));
  ASSERT_TRUE(request.PrepareForModule(49152));
  EXPECT_EQ(request.TotalBytes(), HSE_UNKNOWN_LENGTH);
  // Nothing is offered up front, although the 207 bytes are far fewer than the 49,152 asked for.
  EXPECT_EQ(request.AvailableCount(), 0u);
  std::string seen;
  char piece[64];
  for (DWORD size = sizeof piece; request.Read(piece, size) && size > 0; size = sizeof piece) seen.append(piece, size);
  EXPECT_EQ(seen, "hello, " + std::string(200, 'w'));
  // A refused request's body is dropped, whatever comes.
  request.Begin(std::nullopt);
  // After Discard an append succeeds but counts nothing, even 5,000 bytes against a memory limit
  // of 100.
  request.Discard();
  EXPECT_TRUE(request.Append(std::string(5000, 'x').data(), 5000));
  EXPECT_EQ(request.Received(), 0u);
}

}  // namespace
