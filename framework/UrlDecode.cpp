/*
 * Decodes in a single pass; out never overtakes in, because each escape shrinks or keeps its
 * length.
 */
#include "framework/UrlDecode.h"

#include "platform/AsciiText.h"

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
      const int high = HexDigit(in[1]);
      // in[2] is read only after in[1] proved to be a digit, so the scan cannot pass the NUL.
      const int low = high < 0 ? -1 : HexDigit(in[2]);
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
