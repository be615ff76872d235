/*
 * Turns one GUID into text and back, then gives the parser near misses that must be refused
 * without touching the output.
 */
#include "platform/GuidText.h"

#include <gtest/gtest.h>

namespace {

constexpr GUID kGuid = {0x0123ABCD, 0x4567, 0x89EF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

TEST(GuidTextTest, TextFormBothWays) {
  char text[kGuidTextLength + 1];
  GuidToText(kGuid, text);
  EXPECT_STREQ(text, "{0123ABCD-4567-89EF-0123-456789ABCDEF}");
  GUID parsed{};
  // Lower-case digits parse as well, although GuidToText writes upper case.
  ASSERT_TRUE(GuidFromText("{0123abcd-4567-89ef-0123-456789abcdef}", &parsed));
  EXPECT_TRUE(IsEqualGUID(parsed, kGuid));

  // The near misses lack the braces, a hyphen or a digit, or carry a trailing space or a 'G'.
  for (const char* bad : {"0123ABCD-4567-89EF-0123-456789ABCDEF", "{0123ABCD-4567-89EF-0123-456789ABCDEF} ",
                          "{0123ABCD-4567-89EF-0123456789ABCDEF}", "{0123ABCD-4567-89EF-0123-456789ABCDEG}",
                          "{0123ABCD-4567-89EF-0123-456789ABCDE}", ""}) {
    SCOPED_TRACE(bad);
    GUID untouched = kGuid;
    EXPECT_FALSE(GuidFromText(bad, &untouched));
    EXPECT_TRUE(IsEqualGUID(untouched, kGuid));
  }
}

}  // namespace
