/*
 * Converts GUIDs to and from braced text: writing is one fixed format, while reading moves a
 * single cursor through the text, which Expect and ReadHex advance only on success, so the first
 * mismatch ends the parse.
 */
#include "platform/GuidText.h"

#include <cstdio>

#include "platform/AsciiText.h"

namespace {

// Reads `digits` hexadecimal digits at `*text` and moves past them.
bool ReadHex(const char** text, int digits, std::uint32_t* value) {
  std::uint32_t result = 0;
  for (int i = 0; i < digits; ++i) {
    const int digit = HexDigit((*text)[i]);
    if (digit < 0) return false;
    // Earlier digits move up four bits, so "1F" gives 1 and then 0x1F; eight digits, the most
    // asked for here, exactly fill the 32 bits.
    result = (result << 4) | static_cast<std::uint32_t>(digit);
  }
  *text += digits;
  *value = result;
  return true;
}

bool Expect(const char** text, char c) {
  if (**text != c) return false;
  ++*text;
  return true;
}

}  // namespace

void GuidToText(const GUID& guid, char* out) {
  std::snprintf(out, kGuidTextLength + 1, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
                guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
}

bool GuidFromText(const char* text, GUID* guid) {
  if (text == nullptr || guid == nullptr) return false;
  GUID parsed{};
  std::uint32_t v = 0;
  const char* p = text;
  if (!Expect(&p, '{') || !ReadHex(&p, 8, &v)) return false;
  parsed.Data1 = v;
  if (!Expect(&p, '-') || !ReadHex(&p, 4, &v)) return false;
  parsed.Data2 = static_cast<std::uint16_t>(v);
  if (!Expect(&p, '-') || !ReadHex(&p, 4, &v)) return false;
  parsed.Data3 = static_cast<std::uint16_t>(v);
  if (!Expect(&p, '-')) return false;
  for (int i = 0; i < 8; ++i) {
    // The text splits Data4 unevenly: bytes 0 and 1 form the four-digit group, and the last dash
    // stands before byte 2.
    if (i == 2 && !Expect(&p, '-')) return false;
    if (!ReadHex(&p, 2, &v)) return false;
    parsed.Data4[i] = static_cast<std::uint8_t>(v);
  }
  if (!Expect(&p, '}') || *p != '\0') return false;
  *guid = parsed;
  return true;
}
