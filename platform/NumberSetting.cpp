/*
 * Reads a decimal setting from the environment and checks it against a range. A missing or empty
 * value gives the fallback, which is not itself range-checked; a refused one leaves *value as it
 * was and words a message if the caller passed a string for it.
 */
#include "platform/NumberSetting.h"

#include <utility>

#include "platform/Environment.h"

namespace {

// Longer values are refused unread: no number in range needs so many digits.
constexpr DWORD kValueRoom = 32;

}  // namespace

bool ParseWholeNumber(std::string_view text, std::uint64_t min, std::uint64_t max, std::uint64_t* value) {
  if (text.empty()) return false;
  std::uint64_t number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, as unsigned arithmetic would wrap into a number that might pass
    // the range check. After 1844674407370955161 a digit 5 gives UINT64_MAX and passes; a 6 is
    // refused.
    if (number > (UINT64_MAX - digit) / 10) return false;
    number = number * 10 + digit;
  }
  if (number < min || number > max) return false;
  *value = number;
  return true;
}

bool ReadNumberSetting(const char* name, std::uint64_t min, std::uint64_t max, std::uint64_t fallback,
                       std::uint64_t* value, std::string* error) {
  char text[kValueRoom];
  const DWORD length = GetEnvironmentVariableA(name, text, sizeof text);
  if (length == 0) {
    *value = fallback;
    return true;
  }
  // A length of 32 or more means `text` does not hold the value.
  const bool fits = length < sizeof text;
  if (fits && ParseWholeNumber(std::string_view(text, length), min, max, value)) return true;
  if (error != nullptr) {
    // Appended piece by piece: g++ 12 misreads "literal" + std::string as an overlapping copy (-Wrestrict).
    std::string message(name);
    message += '=';
    if (fits) {
      message += '\'';
      message.append(text, length);
      message += '\'';
    } else {
      message += "(a value too long)";
    }
    message += " is refused: a whole number from " + std::to_string(min) + " to " + std::to_string(max) + " is wanted";
    *error = std::move(message);
  }
  return false;
}
