#include "host/HttpSyntax.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HttpSyntaxTest, EmptyLinesAndRequestLines) {
  struct Case {
    std::string text;
    // Counted in bytes, not lines: \r\n\n\r\n gives 5. A bare \n is skipped here, although it
    // makes a request line malformed.
    std::size_t emptyLines;
    RequestLine line;  // of the text after the empty lines
    // Offset of the minor version digit when it is neither 0 nor 1, as 13 in GET / HTTP/1.2, else
    // npos.
    std::size_t minorDigit;
  } cases[] = {
      {"GET / HTTP/1.1\r\n", 0, RequestLine::kValid, std::string_view::npos},
      {"\r\n\n\r\nGET / HTTP/1.0\r\nHost", 5, RequestLine::kValid, std::string_view::npos},
      {"\r", 0, RequestLine::kIncomplete, 0},
      {"GET / HTTP/1.1\r", 0, RequestLine::kIncomplete, 0},
      {"GET / HTTP/1.2\r\n", 0, RequestLine::kValid, 13},
      {"GET / HTTP/1.1\n", 0, RequestLine::kMalformed, 0},
      {"GET /a b HTTP/1.1\r\n", 0, RequestLine::kMalformed, 0},
      {"GET  / HTTP/1.1\r\n", 0, RequestLine::kMalformed, 0},
      {" GET / HTTP/1.1\r\n", 0, RequestLine::kMalformed, 0},
      {"GET /\r\n", 0, RequestLine::kMalformed, 0},
      {"GET / HTTP/11\r\n", 0, RequestLine::kMalformed, 0},
      {"GET / HTTP/1.1 \r\n", 0, RequestLine::kMalformed, 0},
      {"GET / HTTP/1.1\r\r\n", 0, RequestLine::kMalformed, 0},
      {"GET / HTTP/3.0\r\n", 0, RequestLine::kUnsupported, 0},
      {"GET /" + std::string(100, 'x'), 0, RequestLine::kTooLong, 0},
      {"GET /" + std::string(95, 'x') + " HTTP/1.1\r\n", 0, RequestLine::kTooLong, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    std::size_t empty = LeadingEmptyLines(c.text);
    EXPECT_EQ(empty, c.emptyLines);
    std::size_t minor = 0;
    // With the limit of 100, a text of 105 bytes is too long even before its line end arrives.
    EXPECT_EQ(CheckRequestLine(std::string_view(c.text).substr(empty), 100, minor), c.line);
    if (c.line == RequestLine::kValid) {
      EXPECT_EQ(minor, c.minorDigit);
    }
  }
}

TEST(HttpSyntaxTest, HostValues) {
  for (const char* valid :
       {"", "h", "h:80", "h:", "127.0.0.1:8080", "[::1]", "[::1]:443", "[v1.x:y]", "a%41-b.c_~", "x!$&'()*+,;=y"}) {
    EXPECT_TRUE(ValidHostValue(valid)) << valid;
  }
  for (const char* invalid :
       {"a b", "a/b", "a:b", "a:1:2", "[::1", "[]", "[::1]x", "[::g]", "a%4", "a%zz", "a@b", "h:80 "}) {
    EXPECT_FALSE(ValidHostValue(invalid)) << invalid;
  }
}

}  // namespace
