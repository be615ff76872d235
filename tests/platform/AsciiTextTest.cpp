#include "platform/AsciiText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace {

TEST(AsciiTextTest, HexDigitOfEveryNeighbour) {
  // The characters on either side of each digit range, and bytes above 0x7F,
  // are no digits whatever the sign of char.
  const struct {
    char c;
    int value;
  } cases[] = {
      {'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},  {'/', -1},
      {':', -1}, {'`', -1}, {'g', -1}, {'@', -1}, {'G', -1}, {'\0', -1}, {'\xC1', -1},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(row.c)));
    EXPECT_EQ(HexDigit(row.c), row.value);
  }
}

TEST(AsciiTextTest, ParseHexTakesOneToMaxDigitsAndNothingElse) {
  const struct {
    std::string_view text;
    std::size_t maxDigits;
    bool ok;
    std::uint32_t value;
  } cases[] = {
      {"0", 8, true, 0},    {"fF", 2, true, 0xFF},      {"ffffffff", 8, true, 0xFFFFFFFF},
      {"100", 2, false, 0}, {"", 8, false, 0},          {"1g", 8, false, 0},
      {" 1", 8, false, 0},  {"123456789", 9, false, 0},  // more than a 32-bit value holds
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.text));
    std::uint32_t value = 7;
    EXPECT_EQ(ParseHex(row.text, row.maxDigits, &value), row.ok);
    EXPECT_EQ(value, row.ok ? row.value : 7u);
  }
}

TEST(AsciiTextTest, AppendHexByteInEitherCase) {
  std::string upper = "x";
  std::string lower;
  for (unsigned char b : {0x00, 0x0A, 0x7F, 0xAB, 0xFF}) {
    AppendHexByte(upper, b, HexLetters::kUpper);
    AppendHexByte(lower, b, HexLetters::kLower);
  }
  EXPECT_EQ(upper, "x000A7FABFF");
  EXPECT_EQ(lower, "000a7fabff");
}

TEST(AsciiTextTest, CaseBlindOnlyForAsciiLetters) {
  // '@' and '`', '[' and '{' differ by the case bit but are no letters; the
  // Latin-1 pair differs by it too but lies above ASCII.
  const struct {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"HKCU", "hkcu", true}, {"Velmora\\Key", "VELMORA\\key", true},
      {"", "", true},         {"@", "`", false},
      {"[", "{", false},      {"\xC4", "\xE4", false},
      {"ab", "abc", false},   {"abc", "ab", false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.a) + " / " + std::string(row.b));
    EXPECT_EQ(EqualNoCase(row.a, row.b), row.equal);
    EXPECT_EQ(EqualNoCase(row.b, row.a), row.equal);
  }
  EXPECT_TRUE(StartsWithNoCase("HEX(7):00", "hex"));
  EXPECT_TRUE(StartsWithNoCase("dword", ""));
  EXPECT_FALSE(StartsWithNoCase("he", "hex"));
  EXPECT_FALSE(StartsWithNoCase("@ex", "`ex"));
}

}  // namespace
