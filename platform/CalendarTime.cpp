/*
 * Wraps the reentrant C library conversions, turning their null result into false, and formats UTC
 * times from them.
 */
#include "platform/CalendarTime.h"

bool UtcCalendarTime(std::time_t seconds, std::tm& parts) { return gmtime_r(&seconds, &parts) != nullptr; }

bool LocalCalendarTime(std::time_t seconds, std::tm& parts) { return localtime_r(&seconds, &parts) != nullptr; }

std::string UtcTimeText(std::int64_t seconds) {
  std::tm parts{};
  char text[64];
  // 0 gives 1970-01-01T00:00:00Z; a failed conversion skips strftime, so `parts` is not read then.
  if (!UtcCalendarTime(static_cast<std::time_t>(seconds), parts) ||
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) {
    return "-";
  }
  return text;
}
