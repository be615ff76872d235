#include "framework/DecimalConversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(DecimalConversionTest, IntegersKeepTheLow32Bits) {
  struct Case {
    const char* text;
    LONG value;
  } cases[] = {
      {"", 0},           {"abc", 0},          {"42", 42},
      {" \t\n-17x", -17}, {"+8", 8},           {"- 8", 0},
      {"2147483647", 2147483647},             {"2147483648", -2147483647 - 1},
      {"-2147483648", -2147483647 - 1},       {"4294967296", 0},
      {"4294967297", 1},                      {"-4294967297", -1},
      {"99999999999999999999", 1661992959},   {"0000000000000000000000000012", 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DecimalToLong(c.text), c.value);
  }
}

TEST(DecimalConversionTest, RealsReadDecimalSyntaxOnly) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"", 0.0},        {"x", 0.0},          {"2.5x", 2.5},      {" -0.125", -0.125},
      {"+1e3", 1000.0}, {"1e", 1.0},         {"1e+", 1.0},       {".5", 0.5},
      {"5.", 5.0},      {".", 0.0},          {"0x10", 0.0},      {"inf", 0.0},
      {"nan", 0.0},     {"1e400", inf},      {"-1e400", -inf},   {"1e-400", 0.0},
      {"0.000000001e-400", 0.0},             {"123456789e99999999999", inf},
      {"1e308", 1e308}, {"2.2250738585072014e-308", 2.2250738585072014e-308},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DecimalToDouble(c.text), c.value);
  }
}

TEST(DecimalConversionTest, SinglePrecisionSaturatesToInfinity) {
  EXPECT_EQ(DecimalToFloat("2.5"), 2.5f);
  EXPECT_EQ(DecimalToFloat("1e39"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(DecimalToFloat("-1e39"), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(DecimalToFloat("1e-50"), 0.0f);
}

}  // namespace
