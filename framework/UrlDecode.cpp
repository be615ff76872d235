#include "framework/UrlDecode.h"

#include <cstring>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// The digit's value, or -1 for a character that is no hexadecimal digit.
int HexValue(char c) {
  if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  if (c == '\0') return -1;
  const char* found = std::strchr(kHexDigits, c);
  return found == nullptr ? -1 : static_cast<int>(found - kHexDigits);
}

}  // namespace

char* UrlDecode(char* text) {
  const char* in = text;
  char* out = text;
  while (*in != '\0') {
    if (*in == '+') {
      *out++ = ' ';
      ++in;
    } else if (*in != '%') {
      *out++ = *in++;
    } else {
      const int high = HexValue(in[1]);
      const int low = high < 0 ? -1 : HexValue(in[2]);
      if (low >= 0) {
        *out++ = static_cast<char>(high * 16 + low);
        in += 3;
        continue;
      }
      *out++ = '?';
      // The broken escape swallows the characters it read, never the final NUL.
      const int consumed = high < 0 ? 1 : 2;
      for (int i = 0; i < consumed && in[1] != '\0'; ++i) ++in;
      ++in;
    }
  }
  *out = '\0';
  return text;
}
