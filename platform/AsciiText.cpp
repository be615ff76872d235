/*
 * Converts between hexadecimal text and values, and compares text with only A to Z folded. The
 * functions keep no state between calls; parsing rests on HexDigit and both comparisons on
 * FoldAscii.
 */
#include "platform/AsciiText.h"

namespace {

constexpr char kUpperDigits[] = "0123456789ABCDEF";
constexpr char kLowerDigits[] = "0123456789abcdef";
constexpr std::size_t kMaxHexDigits = 8;  // what a 32-bit value holds

}  // namespace

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseHex(std::string_view text, std::size_t maxDigits, std::uint32_t* value) {
  // The cap of eight holds even for a larger maxDigits, so the shifts below never push a set bit
  // out of the 32-bit result.
  if (text.empty() || text.size() > maxDigits || text.size() > kMaxHexDigits) return false;
  std::uint32_t result = 0;
  for (char c : text) {
    const int digit = HexDigit(c);
    if (digit < 0) return false;
    // Each digit adds four low bits: "1F" takes result from 0 to 1 to 31.
    result = (result << 4) | static_cast<std::uint32_t>(digit);
  }
  *value = result;
  return true;
}

void AppendHexByte(std::string& out, unsigned char byte, HexLetters letters) {
  const char* digits = letters == HexLetters::kUpper ? kUpperDigits : kLowerDigits;
  out += digits[byte >> 4];
  out += digits[byte & 15];
}

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  // Names mostly come in the letter case they are looked for in.
  return a.size() == b.size() && (a == b || StartsWithNoCase(a, b));
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  // Keeps text[i] in range below; an empty prefix matches any text.
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (FoldAscii(text[i]) != FoldAscii(prefix[i])) return false;
  }
  return true;
}
