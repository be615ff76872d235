#include "platform/CodePage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Environment.h"
#include "platform/ModuleState.h"

namespace {

TEST(CodePageTest, CaseInsensitiveCompare) {
  struct Case {
    UINT codePage;
    const char* left;
    const char* right;
    bool equal;
  } cases[] = {
      {CP_WINDOWS_1252, "ReceiveData", "receivedata", true},
      {CP_WINDOWS_1252, "MfcISAPICommand", "MFCISAPICOMMAND", true},
      {CP_WINDOWS_1252, "\xC9t\xE9", "\xE9T\xC9", true},  // accented letters fold in 1252
      {CP_WINDOWS_1252, "abc", "abd", false},
      {CP_WINDOWS_1252, "abc", "ab", false},
      {CP_WINDOWS_1252, "", "", true},
      {CP_SHIFT_JIS, "Get", "GET", true},
      // 0x82 0x41 and 0x82 0x61 are two different double-byte characters: the
      // trail byte looks like 'A'/'a' but is never folded.
      {CP_SHIFT_JIS, "\x82\x41", "\x82\x61", false},
      {CP_SHIFT_JIS, "x\x82\x41", "X\x82\x41", true},
      {CP_SHIFT_JIS, "\xC9", "\xE9", false},  // single-byte katakana do not fold
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.left) + " vs " + c.right);
    EXPECT_EQ(CompareNoCaseEx(c.codePage, c.left, c.right) == 0, c.equal);
  }
  EXPECT_LT(CompareNoCaseEx(CP_WINDOWS_1252, "abc", "ABD"), 0);
  EXPECT_GT(CompareNoCaseEx(CP_WINDOWS_1252, "b", "A"), 0);
}

TEST(CodePageTest, SearchSkipsTrailBytes) {
  // 0x81 0x3D is a double-byte character whose trail byte is '='.
  const char text[] = "a\x81=b=c";
  EXPECT_EQ(MbsChrEx(CP_SHIFT_JIS, text, '='), text + 4);
  EXPECT_EQ(MbsChrEx(CP_WINDOWS_1252, text, '='), text + 2);
  EXPECT_EQ(MbsChrEx(CP_SHIFT_JIS, "abc", '='), nullptr);
  // A lead byte at the very end does not swallow the terminator.
  const char dangling[] = "ab\x81";
  EXPECT_EQ(CharNextExA(CP_SHIFT_JIS, dangling + 2), dangling + 3);
}

TEST(CodePageTest, LeadBytesAndSpaces) {
  EXPECT_TRUE(IsDBCSLeadByteEx(CP_SHIFT_JIS, 0x81));
  EXPECT_TRUE(IsDBCSLeadByteEx(CP_SHIFT_JIS, 0xFC));
  EXPECT_FALSE(IsDBCSLeadByteEx(CP_SHIFT_JIS, 0xA1));
  EXPECT_FALSE(IsDBCSLeadByteEx(CP_WINDOWS_1252, 0x81));
  for (const char* space : {" ", "\t", "\n", "\v", "\f", "\r"}) EXPECT_TRUE(IsMbSpaceEx(CP_WINDOWS_1252, space));
  EXPECT_FALSE(IsMbSpaceEx(CP_WINDOWS_1252, "x"));
  EXPECT_FALSE(IsMbSpaceEx(CP_SHIFT_JIS, "\x81 "));
}

TEST(CodePageTest, SettingSelectsThePage) {
  // The setting is read once, at the first use: in a fresh process of its own
  // (re-executed, not forked), which leaves this one as it was.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetEnvironmentVariableA("KOBSRV_CODEPAGE", "932");
        const UINT first = GetACP();
        SetEnvironmentVariableA("KOBSRV_CODEPAGE", "1252");
        const UINT later = GetACP();
        const bool trailBytesKept = lstrcmpiA("\x82\x41", "\x82\x61") != 0;
        SetACP(4711);  // unsupported pages fall back to the default
        std::fprintf(stderr, "%u %u %d %u", first, later, trailBytesKept, GetACP());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^932 932 1 1252$");
  GTEST_FLAG_SET(death_test_style, style);
}

TEST(ModuleStateTest, StringsAreCutToTheBuffer) {
  const StringResource strings[] = {{102, "KOBSrv Extension"}, {7, ""}};
  const ModuleState module{"M.dll", strings, 2};
  char buffer[8];
  EXPECT_EQ(LoadStringA(&module, 102, buffer, sizeof buffer), 7);
  EXPECT_STREQ(buffer, "KOBSrv ");
  EXPECT_EQ(LoadStringA(&module, 7, buffer, sizeof buffer), 0);
  EXPECT_EQ(LoadStringA(&module, 99, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(LoadStringA(nullptr, 102, buffer, sizeof buffer), 0);
}

}  // namespace
