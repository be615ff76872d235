// The HTTP date of the current second ("Sun, 06 Nov 1994 08:49:37 GMT").
#pragma once

#include <ctime>
#include <string_view>

// Formats `when` in the fixed-length IMF form; the text is 29 characters.
std::string_view FormatHttpDate(std::time_t when, char (&out)[32]);
// The date of the current second, formatted once per second per thread.
std::string_view CurrentHttpDate();
