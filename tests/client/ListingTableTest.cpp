#include "client/ListingTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Values below ten units get one decimal, larger ones none, and both round up: 1025 bytes are just
// over 1.0K and show as 1.1K, while 10K less a byte shows as 10K.
TEST(ListingTableTest, HumanSizesRoundUpInPowersOf1024) {
  constexpr std::uint64_t kKiB = 1024;
  constexpr std::uint64_t kMiB = kKiB * 1024;
  constexpr std::uint64_t kGiB = kMiB * 1024;
  struct Row {
    std::uint64_t bytes;
    const char* shown;
  } rows[] = {
      {0, "0"},
      {1023, "1023"},
      {1024, "1.0K"},
      {1025, "1.1K"},  // up, never down
      {1536, "1.5K"},
      {10 * kKiB - 1, "10K"},
      {10 * kKiB, "10K"},
      {10 * kKiB + 1, "11K"},
      {kMiB - 1, "1.0M"},  // 1024K would be a wider way to say it
      {kMiB, "1.0M"},
      {5 * kMiB + kMiB / 2, "5.5M"},
      {1000 * kMiB, "1000M"},
      {kGiB, "1.0G"},
      {3 * kGiB * 1024 * 1024, "3.0P"},
      {UINT64_MAX, "16E"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(FormatHumanSize(row.bytes), row.shown) << row.bytes;
  }
}

// The widest size sets the column: 6 characters for 123456 in bytes, 4 for 121K in human form,
// where 123456 / 1024 is 120.6 and rounds up. Double spaces in a name are kept.
TEST(ListingTableTest, ColumnsAlignAndOddLinesStayAsTheyCame) {
  const std::string listing =
      "f 0 1970-01-01T00:00:00Z Zeta\n"
      "f 123456 2001-09-09T01:46:40Z b c.txt\n"
      "d 0 2009-02-13T23:31:30Z sub/\n"
      "a line the client does not know\n"
      "f 1536 2017-07-14T02:40:00Z two  spaces\n";
  struct Row {
    bool human;
    const char* table;
  } rows[] = {
      {false,
       "f      0 1970-01-01T00:00:00Z Zeta\n"
       "f 123456 2001-09-09T01:46:40Z b c.txt\n"
       "d      0 2009-02-13T23:31:30Z sub/\n"
       "a line the client does not know\n"
       "f   1536 2017-07-14T02:40:00Z two  spaces\n"},
      {true,
       "f    0 1970-01-01T00:00:00Z Zeta\n"
       "f 121K 2001-09-09T01:46:40Z b c.txt\n"
       "d    0 2009-02-13T23:31:30Z sub/\n"
       "a line the client does not know\n"
       "f 1.5K 2017-07-14T02:40:00Z two  spaces\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.human ? "human sizes" : "bytes");
    EXPECT_EQ(FormatListing(listing, row.human), row.table);
  }
}

TEST(ListingTableTest, ListingsThatAreNotInItsFormLoseNothing) {
  struct Row {
    const char* listing;
    const char* table;
  } rows[] = {
      {"", ""},
      {"f 7 2001-09-09T01:46:40Z a.txt", "f 7 2001-09-09T01:46:40Z a.txt\n"},  // the last line end is added
      {"f x7 2001-09-09T01:46:40Z a.txt\n", "f x7 2001-09-09T01:46:40Z a.txt\n"},
      {"f 99999999999999999999999 2001-09-09T01:46:40Z a.txt\n",
       "f 99999999999999999999999 2001-09-09T01:46:40Z a.txt\n"},
      {"ff 7 2001-09-09T01:46:40Z a.txt\n", "ff 7 2001-09-09T01:46:40Z a.txt\n"},
      {"f 7 2001-09-09T01:46:40Z\n", "f 7 2001-09-09T01:46:40Z\n"},
      {"f  7 2001-09-09T01:46:40Z a.txt\n", "f  7 2001-09-09T01:46:40Z a.txt\n"},
      {"\n\n", "\n\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.listing);
    EXPECT_EQ(FormatListing(row.listing, true), row.table);
  }
}

}  // namespace
