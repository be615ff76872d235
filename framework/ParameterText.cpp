#include "framework/ParameterText.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>

#include "framework/CommandResult.h"
#include "platform/CodePage.h"

namespace {

// Exponents are only compared against the range of double, so they saturate here.
constexpr long kExponentLimit = 100000;

bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Skips white space and a sign; returns true for '-'.
bool SkipToDigits(const char*& p) {
  while (IsCSpace(*p)) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  return negative;
}

}  // namespace

char* NextParameterToken(char** cursor, char separator) {
  char* token = *cursor;
  // At a character boundary a separator byte is never a trail byte.
  while (*token == separator && *token != '\0') ++token;
  if (*token == '\0') return nullptr;
  char* end = MbsChr(token, separator);
  if (end == nullptr) {
    *cursor = token + std::strlen(token);
  } else {
    *end = '\0';
    *cursor = end + 1;
  }
  return token;
}

int CountParameters(const char* text, char separator, int* count) {
  bool atEntryStart = true;
  bool inQuotes = false;
  int entries = 0;
  int result = CMD_OK;
  for (const char* p = text; *p != '\0'; p = CharNextA(p)) {
    if (atEntryStart) {
      if (*p == '\'') {
        result = CMD_BAD_QUOTES;
        break;
      }
      if (IsMbSpace(p)) continue;
      ++entries;
      atEntryStart = false;
    } else if (*p == '\'') {
      inQuotes = !inQuotes;
    } else if (!inQuotes && (IsMbSpace(p) || *p == separator)) {
      atEntryStart = true;
    }
  }
  *count = entries;
  if (entries == 0) return CMD_NO_PARAM_NAMES;
  if (inQuotes) return CMD_BAD_QUOTES;
  return result;
}

LONG DecimalToLong(const char* text) {
  const char* p = text;
  const bool negative = SkipToDigits(p);
  DWORD value = 0;  // unsigned: wraps modulo 2^32 by definition
  for (; IsDigit(*p); ++p) value = value * 10u + static_cast<DWORD>(*p - '0');
  if (negative) value = 0u - value;
  return static_cast<LONG>(value);
}

double DecimalToDouble(const char* text) {
  const char* p = text;
  const bool negative = SkipToDigits(p);
  const char* start = p;

  // Decimal exponent of the leading digit (the value lies in [10^(m-1), 10^m)),
  // to tell an overflow from an underflow when the value is out of range.
  long magnitude = 0;
  bool sawDigit = false;
  bool sawNonZero = false;
  for (; IsDigit(*p); ++p) {
    sawDigit = true;
    if (*p != '0') sawNonZero = true;
    if (sawNonZero && magnitude < kExponentLimit) ++magnitude;
  }
  if (*p == '.') {
    for (++p; IsDigit(*p); ++p) {
      sawDigit = true;
      if (*p != '0') sawNonZero = true;
      if (!sawNonZero && magnitude > -kExponentLimit) --magnitude;
    }
  }
  if (!sawDigit) return 0.0;
  const char* end = p;
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    const bool negativeExponent = *q == '-';
    if (*q == '-' || *q == '+') ++q;
    if (IsDigit(*q)) {
      long exponent = 0;
      for (; IsDigit(*q); ++q) {
        if (exponent < kExponentLimit) exponent = exponent * 10 + (*q - '0');
      }
      magnitude += negativeExponent ? -exponent : exponent;
      end = q;
    }
  }

  double value = 0.0;
  const std::from_chars_result parsed = std::from_chars(start, end, value, std::chars_format::general);
  if (parsed.ec == std::errc::result_out_of_range) value = magnitude > 0 ? HUGE_VAL : 0.0;
  return negative ? -value : value;
}

float DecimalToFloat(const char* text) {
  const double value = DecimalToDouble(text);
  // Halfway between FLT_MAX and 2^128: below it a value rounds to FLT_MAX (as
  // the usual text "3.4028235e38" does), from it on to infinity.
  constexpr double kFloatOverflow = 0x1.ffffffp127;
  if (value >= kFloatOverflow) return HUGE_VALF;
  if (value <= -kFloatOverflow) return -HUGE_VALF;
  if (value > FLT_MAX) return FLT_MAX;
  if (value < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(value);
}
