// Base64 as Basic authentication carries credentials: padded, strict.
#include "host/Base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Base64Test, RoundTripsAndRefusesMalformedText) {
  // The last row states its length, because a C string would end at the leading NUL.
  struct Row {
    std::string bytes;
    const char* text;
  } rows[] = {{"", ""},
              {"f", "Zg=="},
              {"fo", "Zm8="},
              {"foo", "Zm9v"},
              {"alice:pa:ss", "YWxpY2U6cGE6c3M="},
              {std::string("\0\xff\x10", 3), "AP8Q"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(EncodeBase64(row.bytes), row.text);
    std::string decoded;
    ASSERT_TRUE(DecodeBase64(row.text, decoded));
    EXPECT_EQ(decoded, row.bytes);
  }
  // In order: incomplete padding, none, too much, a character outside the alphabet, data after the
  // padding, and a space inside the text.
  for (const char* bad : {"Zg=", "Zg", "Z===", "Zm9v!A==", "Zg==Zg==", "Zm 9v"}) {
    std::string decoded;
    EXPECT_FALSE(DecodeBase64(bad, decoded)) << bad;
  }
}

}  // namespace
