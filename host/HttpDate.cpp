/*
 * Writes a time as an HTTP date in GMT and keeps the current second's text in a per-thread cache,
 * so no lock is needed and repeated calls within a second cost only a clock read.
 */
#include "host/HttpDate.h"

#include <cstdio>

#include "platform/CalendarTime.h"

std::string_view FormatHttpDate(std::time_t when, char (&out)[32]) {
  // Names spelled out here: the text must not follow the process's locale.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm parts{};
  // UTC, as the literal "GMT" in the format requires.
  UtcCalendarTime(when, parts);
  int n = std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[parts.tm_wday], parts.tm_mday,
                        kMonths[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
  if (n < 0) n = 0;
  if (n >= static_cast<int>(sizeof out)) n = sizeof out - 1;  // cut, never past the buffer
  return std::string_view(out, static_cast<std::size_t>(n));
}

std::string_view CurrentHttpDate() {
  thread_local std::time_t cachedSecond = -1;
  // The returned view points into this buffer: it is overwritten when the same thread asks in a
  // later second, and it ends with the thread.
  thread_local char cached[32];
  thread_local std::string_view text;
  std::time_t now = std::time(nullptr);
  if (now != cachedSecond) {
    cachedSecond = now;
    text = FormatHttpDate(now, cached);
  }
  return text;
}
