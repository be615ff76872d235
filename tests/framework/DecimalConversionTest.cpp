#include "framework/ParameterText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(DecimalConversionTest, IntegersKeepTheLow32Bits) {
  struct Case {
    const char* text;
    LONG value;
  } cases[] = {
      {"", 0},
      {"abc", 0},
      {"42", 42},
      {" \t\n-17x", -17},
      {"+8", 8},
      {"- 8", 0},
      {"2147483647", 2147483647},
      {"2147483648", -2147483647 - 1},
      {"-2147483648", -2147483647 - 1},
      {"4294967296", 0},
      {"4294967297", 1},
      {"-4294967297", -1},
      {"99999999999999999999", 1661992959},
      {"0000000000000000000000000012", 12},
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
      {"", 0.0},
      {"x", 0.0},
      {"2.5x", 2.5},
      {" -0.125", -0.125},
      {"+1e3", 1000.0},
      {"1e", 1.0},
      {"1e+", 1.0},
      {".5", 0.5},
      {"5.", 5.0},
      {".", 0.0},
      {"0x10", 0.0},
      {"inf", 0.0},
      {"nan", 0.0},
      {"1e400", inf},
      {"-1e400", -inf},
      {"1e-400", 0.0},
      {"0.000000001e-400", 0.0},
      {"123456789e99999999999", inf},
      {"1e308", 1e308},
      {"2.2250738585072014e-308", 2.2250738585072014e-308},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DecimalToDouble(c.text), c.value);
  }
}

TEST(DecimalConversionTest, SinglePrecisionRoundsToTheNearestFloat) {
  const float inf = std::numeric_limits<float>::infinity();
  const float max = std::numeric_limits<float>::max();
  struct Case {
    const char* text;
    float value;
  } cases[] = {
      {"2.5", 2.5f},
      {"1e-50", 0.0f},
      {"3.4028234663852886e38", max},  // the largest float exactly
      {"3.4028235e38", max},           // its usual text, a little above it
      {"-3.4028235e38", -max},
      {"3.40282356779733e38", max},                      // just below halfway to 2^128
      {"340282356779733661637539395458142568448", inf},  // halfway exactly: rounds to even
      {"-340282356779733661637539395458142568448", -inf},
      {"3.4028236e38", inf},
      {"1e39", inf},
      {"-1e39", -inf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DecimalToFloat(c.text), c.value);
  }
}

}  // namespace
