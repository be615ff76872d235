/*
 * Checks how seconds since 1970 become calendar parts and text, in UTC and in a zone the test
 * sets, and that times too far out are refused or shown as a dash.
 */
#include "platform/CalendarTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

namespace {

TEST(CalendarTimeTest, UtcDatesAndTimes) {
  // The rows sit on calendar edges: the epoch, the second before it, the leap day of 2000, and the
  // last second of 28 February 2100, a year without a leap day.
  struct Case {
    std::time_t seconds;
    int year, month, day, hour, minute, second, weekday;
  } cases[] = {
      {0, 1970, 1, 1, 0, 0, 0, 4},
      {-1, 1969, 12, 31, 23, 59, 59, 3},
      {951'782'400, 2000, 2, 29, 0, 0, 0, 2},
      {4'107'542'399, 2100, 2, 28, 23, 59, 59, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    std::tm parts{};
    ASSERT_TRUE(UtcCalendarTime(c.seconds, parts));
    EXPECT_EQ(parts.tm_year + 1900, c.year);
    EXPECT_EQ(parts.tm_mon + 1, c.month);
    EXPECT_EQ(parts.tm_mday, c.day);
    EXPECT_EQ(parts.tm_hour, c.hour);
    EXPECT_EQ(parts.tm_min, c.minute);
    EXPECT_EQ(parts.tm_sec, c.second);
    EXPECT_EQ(parts.tm_wday, c.weekday);
  }
}

TEST(CalendarTimeTest, AYearPastTheCalendarIsRefused) {
  std::tm parts{};
  EXPECT_FALSE(UtcCalendarTime(std::numeric_limits<std::time_t>::max(), parts));
  EXPECT_FALSE(LocalCalendarTime(std::numeric_limits<std::time_t>::max(), parts));
}

TEST(CalendarTimeTest, UtcTimeTextOrADashPastTheCalendar) {
  EXPECT_EQ(UtcTimeText(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(UtcTimeText(-1), "1969-12-31T23:59:59Z");
  EXPECT_EQ(UtcTimeText(951'782'400), "2000-02-29T00:00:00Z");
  EXPECT_EQ(UtcTimeText(std::numeric_limits<std::int64_t>::max()), "-");
  EXPECT_EQ(UtcTimeText(std::numeric_limits<std::int64_t>::min()), "-");
}

TEST(CalendarTimeTest, LocalTimeFollowsTheZone) {
  // Each test runs in a process of its own, so the zone set here stays here.
  ASSERT_EQ(setenv("TZ", "EST5", 1), 0);
  // Makes the C library take up the new TZ. EST5 lies five hours west of UTC with no summer time,
  // so second 0 reads 19:00 on the day before.
  tzset();
  std::tm parts{};
  ASSERT_TRUE(LocalCalendarTime(0, parts));
  EXPECT_EQ(parts.tm_year + 1900, 1969);
  EXPECT_EQ(parts.tm_mday, 31);
  EXPECT_EQ(parts.tm_hour, 19);
}

}  // namespace
