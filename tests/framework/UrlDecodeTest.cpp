/*
 * Feeds UrlDecode well-formed and malformed escapes and checks that it decodes in place, returning
 * the pointer it was given.
 */
#include "framework/UrlDecode.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(UrlDecodeTest, EscapesAndBrokenEscapes) {
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a+b", "a b"},
      {"a%2Bb", "a+b"},
      {"%41%62%7a%7A", "Abzz"},
      {"%e9t%C3%A9", "\xe9t\xc3\xa9"},
      {"%00x", std::string("\0x", 2)},
      {"%zz", "?z"},
      {"%4", "?"},
      {"%4z!", "?!"},
      {"50%", "50?"},
      {"%%41", "?41"},
      {"%g1", "?1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string text = std::string(c.in) + '\0' + "guard";
    char* decoded = UrlDecode(text.data());
    EXPECT_EQ(decoded, text.data());
    // The length is given because "%00x" decodes to a zero byte followed by x, which a comparison
    // of C strings would cut to nothing.
    EXPECT_EQ(std::string(decoded, c.out.size()), c.out);
    EXPECT_EQ(decoded[c.out.size()], '\0');
    EXPECT_EQ(text.substr(text.size() - 5), "guard");  // never reads or writes past the end
  }
}

}  // namespace
