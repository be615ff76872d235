/*
 * Decides which code page, 1252 or 932, applies, and walks, searches and compares NUL-terminated
 * strings by it. The process-wide page sits in one atomic: GetACP fills it from KOBSRV_CODEPAGE at
 * first need, and SetACP replaces it at any time. Calls given CP_ACP reach that page through
 * Resolve, while other values are taken as they are. Stepping, searching and comparing all rest on
 * the lead-byte test, so that the two bytes of a double-byte character are handled together.
 */
#include "platform/CodePage.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/Environment.h"
#include "platform/NumberSetting.h"

namespace {

constexpr UINT kUnset = 0;
std::atomic<UINT> activeCodePage{kUnset};

bool IsSupported(UINT codePage) { return codePage == CP_WINDOWS_1252 || codePage == CP_SHIFT_JIS; }

UINT Resolve(UINT codePage) { return codePage == CP_ACP ? GetACP() : codePage; }

// Lower-case form of a single-byte character.
BYTE FoldByte(UINT codePage, BYTE b) {
  if (b >= 'A' && b <= 'Z') return static_cast<BYTE>(b + ('a' - 'A'));
  // Only ASCII letters fold in page 932. In 1252, 0xC9 becomes 0xE9; 0xDF stays outside the range
  // below, since adding 0x20 would turn it into 0xFF, a different letter.
  if (codePage != CP_WINDOWS_1252) return b;
  // Latin-1 capitals (except the multiplication sign) and the 1252 extras.
  if (b >= 0xC0 && b <= 0xDE && b != 0xD7) return static_cast<BYTE>(b + 0x20);
  switch (b) {
    case 0x8A:
      return 0x9A;  // S caron
    case 0x8C:
      return 0x9C;  // OE
    case 0x8E:
      return 0x9E;  // Z caron
    case 0x9F:
      return 0xFF;  // Y diaeresis
    default:
      return b;
  }
}

// The page KOBSRV_CODEPAGE names when it names a supported one, else kUnset.
UINT ConfiguredCodePage() {
  char text[16];
  const DWORD length = GetEnvironmentVariableA(kCodePageSetting, text, sizeof text);
  std::uint64_t wanted = 0;
  // For a value too long for the buffer the call returns the size it needs, not a length copied,
  // so `length` is checked before it bounds the view.
  if (length == 0 || length >= sizeof text || !ParseWholeNumber(std::string_view(text, length), 1, UINT32_MAX, &wanted))
    return kUnset;
  return IsSupported(static_cast<UINT>(wanted)) ? static_cast<UINT>(wanted) : kUnset;
}

// KOBSRV_CODEPAGE, read once for the process (under the environment's lock,
// since another thread may be setting a variable meanwhile), else 1252.
UINT SettingCodePage() {
  static const UINT setting = [] {
    const UINT wanted = ConfiguredCodePage();
    return wanted != kUnset ? wanted : CP_WINDOWS_1252;
  }();
  return setting;
}

}  // namespace

bool CheckCodePageSetting(std::string* error) {
  std::string value;
  if (!GetEnvironmentString(kCodePageSetting, &value) || value.empty() || ConfiguredCodePage() != kUnset) return true;
  *error = std::string(kCodePageSetting) + "='" + value + "' is refused: 1252 or 932 is wanted";
  return false;
}

UINT GetACP() {
  const UINT codePage = activeCodePage.load(std::memory_order_acquire);
  if (codePage != kUnset) return codePage;
  UINT expected = kUnset;
  // Stores the setting only while the page is still unset, so a SetACP from another thread in
  // between is kept; the reload returns whichever value won.
  activeCodePage.compare_exchange_strong(expected, SettingCodePage(), std::memory_order_acq_rel);
  return activeCodePage.load(std::memory_order_acquire);
}

void SetACP(UINT codePage) {
  activeCodePage.store(IsSupported(codePage) ? codePage : CP_WINDOWS_1252, std::memory_order_release);
}

bool IsDBCSLeadByteEx(UINT codePage, BYTE byte) {
  if (Resolve(codePage) != CP_SHIFT_JIS) return false;
  // The gap between the ranges holds 932's single-byte katakana, 0xA1 to 0xDF.
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

bool IsDBCSLeadByte(BYTE byte) { return IsDBCSLeadByteEx(CP_ACP, byte); }

const char* CharNextExA(UINT codePage, const char* text) {
  if (*text == '\0') return text;
  // A lead byte right before the NUL counts as one character, so the walk cannot step over the
  // terminator.
  if (IsDBCSLeadByteEx(codePage, static_cast<BYTE>(*text)) && text[1] != '\0') return text + 2;
  return text + 1;
}

char* CharNextA(char* text) { return const_cast<char*>(CharNextExA(CP_ACP, text)); }

const char* CharNextA(const char* text) { return CharNextExA(CP_ACP, text); }

const char* MbsChrEx(UINT codePage, const char* text, char c) {
  // Resolved once, so that a SetACP meanwhile cannot change the page mid-string.
  codePage = Resolve(codePage);
  // Stepping by characters skips trail bytes: in 932 the pair 0x83 0x5C does not match a
  // backslash, though its second byte equals one.
  for (const char* p = text; *p != '\0'; p = CharNextExA(codePage, p)) {
    if (*p == c && !IsDBCSLeadByteEx(codePage, static_cast<BYTE>(*p))) return p;
  }
  return nullptr;
}

char* MbsChr(char* text, char c) { return const_cast<char*>(MbsChrEx(CP_ACP, text, c)); }

const char* MbsChr(const char* text, char c) { return MbsChrEx(CP_ACP, text, c); }

bool IsMbSpaceEx(UINT codePage, const char* text) {
  const BYTE b = static_cast<BYTE>(*text);
  if (IsDBCSLeadByteEx(codePage, b)) return false;
  return b == ' ' || (b >= '\t' && b <= '\r');
}

bool IsMbSpace(const char* text) { return IsMbSpaceEx(CP_ACP, text); }

int CompareNoCaseEx(UINT codePage, const char* left, const char* right) {
  codePage = Resolve(codePage);
  const auto* l = reinterpret_cast<const BYTE*>(left);
  const auto* r = reinterpret_cast<const BYTE*>(right);
  for (;;) {
    const bool leadL = IsDBCSLeadByteEx(codePage, *l) && l[1] != 0;
    const bool leadR = IsDBCSLeadByteEx(codePage, *r) && r[1] != 0;
    if (leadL || leadR) {
      // A double-byte character equals only the same two bytes.
      if (*l != *r) return *l < *r ? -1 : 1;
      // When the first bytes match but only one side is a full pair, the other side ends here and
      // its NUL differs, so the step by two never passes an end.
      if (l[1] != r[1]) return l[1] < r[1] ? -1 : 1;
      l += 2;
      r += 2;
      continue;
    }
    const BYTE fl = FoldByte(codePage, *l);
    const BYTE fr = FoldByte(codePage, *r);
    if (fl != fr) return fl < fr ? -1 : 1;
    if (fl == 0) return 0;
    ++l;
    ++r;
  }
}

int lstrcmpiA(const char* left, const char* right) { return CompareNoCaseEx(CP_ACP, left, right); }

int lstrlenA(const char* text) { return text == nullptr ? 0 : static_cast<int>(std::strlen(text)); }
