/*
 * Checks how whole numbers are taken from text and from environment variables. ParseWholeNumber is
 * tried directly on text and limits, ReadNumberSetting adds a default and an error text naming the
 * variable, and CheckCodePageSetting accepts just the supported pages. The last two tests change
 * the variables of the running process, so each case sets its own value before the call.
 */
#include "platform/NumberSetting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/CodePage.h"

namespace {

TEST(NumberSettingTest, OnlyPlainDecimalNumbersInRange) {
  struct Row {
    const char* text;
    bool taken;
    std::uint64_t value;
  } rows[] = {
      {"1", true, 1},
      {"007", true, 7},
      {"4294967295", true, 4294967295u},
      {"18446744073709551615", false, 0},  // above the range's 2^32 - 1
      {"18446744073709551616", false, 0},  // overflows 64 bits
      {"99999999999999999999999", false, 0},
      {"0", false, 0},
      {"-1", false, 0},
      {"+5", false, 0},
      {" 5", false, 0},
      {"5 ", false, 0},
      {"12abc", false, 0},
      {"1e3", false, 0},
      {"0x10", false, 0},
      {"", false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    std::uint64_t value = 42;
    // Leading zeros stay decimal, so "007" gives 7, but signs, spaces, exponents and hex prefixes
    // are refused even where the number itself would lie in range.
    EXPECT_EQ(ParseWholeNumber(row.text, 1, UINT32_MAX, &value), row.taken);
    EXPECT_EQ(value, row.taken ? row.value : 42u) << "nothing is written for a refused text";
  }
  std::uint64_t value = 0;
  EXPECT_TRUE(ParseWholeNumber("0", 0, 10, &value)) << "zero where the range has it";
  // The largest 64-bit value must pass when the range allows it, so overflow has to be told apart
  // from a value that merely equals the limit.
  EXPECT_TRUE(ParseWholeNumber("18446744073709551615", 0, UINT64_MAX, &value));
  EXPECT_EQ(value, UINT64_MAX);
}

TEST(NumberSettingTest, UnsetOrEmptyMeansTheDefaultAndARefusalNamesTheSetting) {
  std::uint64_t value = 0;
  std::string error;
  unsetenv("KOBSRV_TEST_NUMBER");
  EXPECT_TRUE(ReadNumberSetting("KOBSRV_TEST_NUMBER", 1, 100, 17, &value, &error));
  EXPECT_EQ(value, 17u);
  // The default moves from 17 to 18 here, so a value left over from the call before would show.
  setenv("KOBSRV_TEST_NUMBER", "", 1);
  EXPECT_TRUE(ReadNumberSetting("KOBSRV_TEST_NUMBER", 1, 100, 18, &value, &error));
  EXPECT_EQ(value, 18u);
  setenv("KOBSRV_TEST_NUMBER", "55", 1);
  EXPECT_TRUE(ReadNumberSetting("KOBSRV_TEST_NUMBER", 1, 100, 18, &value, &error));
  EXPECT_EQ(value, 55u);
  setenv("KOBSRV_TEST_NUMBER", "-1", 1);
  EXPECT_FALSE(ReadNumberSetting("KOBSRV_TEST_NUMBER", 1, 100, 18, &value, &error));
  EXPECT_EQ(error, "KOBSRV_TEST_NUMBER='-1' is refused: a whole number from 1 to 100 is wanted");
  // Forty nines overflow 64 bits, and the error replaces the text with a fixed phrase instead of
  // quoting it.
  setenv("KOBSRV_TEST_NUMBER", std::string(40, '9').c_str(), 1);
  EXPECT_FALSE(ReadNumberSetting("KOBSRV_TEST_NUMBER", 1, 100, 18, &value, &error));
  EXPECT_EQ(error, "KOBSRV_TEST_NUMBER=(a value too long) is refused: a whole number from 1 to 100 is wanted");
}

TEST(NumberSettingTest, CodePageSettingIsCheckedStrictly) {
  struct Row {
    const char* value;
    bool taken;
  } rows[] = {{"1252", true}, {"932", true}, {"", true}, {"932abc", false}, {"4711", false}, {"-932", false}};
  // An empty setting passes, while "932abc" fails although it begins with a supported page.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    setenv(kCodePageSetting, row.value, 1);
    std::string error;
    EXPECT_EQ(CheckCodePageSetting(&error), row.taken);
    if (!row.taken) {
      EXPECT_EQ(error, std::string("KOBSRV_CODEPAGE='") + row.value + "' is refused: 1252 or 932 is wanted");
    }
  }
}

}  // namespace
