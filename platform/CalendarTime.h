// A time in seconds since the epoch as a calendar date and time of day, in
// UTC or in the local zone, safely from any thread (the C library's own
// gmtime and localtime share one result among all threads); and the one text
// form of such a time that listings and the client show.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// False (parts unspecified) when the year does not fit a std::tm.
bool UtcCalendarTime(std::time_t seconds, std::tm& parts);
bool LocalCalendarTime(std::time_t seconds, std::tm& parts);

// `seconds` in UTC as "YYYY-MM-DDTHH:MM:SSZ"; "-" when the year does not fit.
std::string UtcTimeText(std::int64_t seconds);
