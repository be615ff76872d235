#include "platform/CalendarTime.h"

bool UtcCalendarTime(std::time_t seconds, std::tm& parts) { return gmtime_r(&seconds, &parts) != nullptr; }

bool LocalCalendarTime(std::time_t seconds, std::tm& parts) { return localtime_r(&seconds, &parts) != nullptr; }
