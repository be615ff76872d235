/*
 * Converts text between UTF-16 and the supported code pages and compares the bytes, lengths and
 * error codes. The table test converts each string twice, first for the length and then into a
 * buffer; the second test covers failures, explicit lengths and the way back.
 */
#include "platform/WideText.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/CodePage.h"
#include "platform/LastError.h"

namespace {

TEST(WideTextTest, WideToCodePage) {
  struct Row {
    UINT codePage;
    std::u16string wide;
    // A source length of -1 makes the NUL part of the result, so the expected strings are built
    // with explicit sizes: "Kob.App" counts 8, and a Shift-JIS character of two bytes plus "x"
    // counts 4.
    std::string narrow;  // with its NUL
    bool usedDefault;
  } rows[] = {
      {CP_WINDOWS_1252, u"Kob.App", std::string("Kob.App", 8), false},
      {CP_WINDOWS_1252, u"caf\u00e9 \u20ac", std::string("caf\xE9 \x80", 7), false},
      {CP_WINDOWS_1252, u"a\u65e5b", std::string("a?b", 4), true},
      {CP_WINDOWS_1252, u"a\U0001F600b", std::string("a?b", 4), true},  // a surrogate pair is one character
      {CP_WINDOWS_1252, std::u16string(1, u'\xD800') + u"b", std::string("?b", 3), true},
      {CP_SHIFT_JIS, u"\u65e5x", std::string("\x93\xFAx", 4), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.narrow);
    char out[32];
    BOOL usedDefault = FALSE;
    const int needed = WideCharToMultiByte(row.codePage, 0, row.wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    EXPECT_EQ(needed, static_cast<int>(row.narrow.size()));
    const int written =
        WideCharToMultiByte(row.codePage, 0, row.wide.c_str(), -1, out, sizeof out, nullptr, &usedDefault);
    // Stops before the string below is built from a length that may be wrong.
    ASSERT_EQ(written, static_cast<int>(row.narrow.size()));
    EXPECT_EQ(std::string(out, static_cast<std::size_t>(written)), row.narrow);
    EXPECT_EQ(usedDefault != FALSE, row.usedDefault);
  }
}

TEST(WideTextTest, FailuresAndTheReverse) {
  char out[4];
  // Four characters and the NUL need 5 bytes, one more than the buffer has.
  EXPECT_EQ(WideCharToMultiByte(CP_WINDOWS_1252, 0, u"abcd", -1, out, 4, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(WideCharToMultiByte(437, 0, u"a", -1, out, 4, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // With an explicit length of 2 just "ab" is converted, and no NUL is added or counted.
  EXPECT_EQ(WideCharToMultiByte(CP_WINDOWS_1252, 0, u"abcd", 2, out, 4, "#", nullptr), 2);

  OLECHAR wide[8];
  ASSERT_EQ(MultiByteToWideChar(CP_WINDOWS_1252, 0, "\xE9\x80", -1, wide, 8), 3);
  EXPECT_EQ(std::u16string(wide, 3), std::u16string(u"\u00e9\u20ac", 3));
  // The lead byte has only the NUL after it. It becomes U+FFFD and the NUL survives as the third
  // unit.
  ASSERT_EQ(MultiByteToWideChar(CP_SHIFT_JIS, 0, "\x93\xFA\x93", -1, wide, 8), 3);  // a lone lead byte
  EXPECT_EQ(std::u16string(wide, 3), std::u16string(u"\u65e5\ufffd", 3));
}

}  // namespace
