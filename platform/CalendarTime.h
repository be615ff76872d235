// A time in seconds since the epoch as a calendar date and time of day, in
// UTC or in the local zone, safely from any thread (the C library's own
// gmtime and localtime share one result among all threads).
#pragma once

#include <ctime>

// False (parts unspecified) when the year does not fit a std::tm.
bool UtcCalendarTime(std::time_t seconds, std::tm& parts);
bool LocalCalendarTime(std::time_t seconds, std::tm& parts);
