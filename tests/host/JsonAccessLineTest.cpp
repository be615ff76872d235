#include "host/JsonAccessLine.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JsonAccessLineTest, StringsAreEscapedAndIllFormedUtf8Replaced) {
  struct Case {
    const char* name;
    std::string text;
    std::string json;
  } cases[] = {
      {"plain", "GET", R"("GET")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"controls and DEL", std::string("\n\r\t\x01\x1f\x7f", 6), R"("\n\r\t\u0001\u001f\u007f")"},
      {"NUL", std::string("a\0b", 3), R"("a\u0000b")"},
      {"valid UTF-8 kept", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"lone continuation", "\x80", R"("\ufffd")"},
      {"cut sequence, one replacement", "\xE2\x82x", R"("\ufffdx")"},
      {"cut at the end", "a\xF0\x9F\x98", R"("a\ufffd")"},
      {"overlong form", "\xC0\xAF", R"("\ufffd\ufffd")"},
      {"overlong three bytes", "\xE0\x80\xAF", R"("\ufffd\ufffd\ufffd")"},
      {"surrogate", "\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"never a byte of UTF-8", "\xFF\xFE", R"("\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendJsonString(out, c.text);
    EXPECT_EQ(out, c.json) << c.name;
  }
}

TEST(JsonAccessLineTest, LineHoldsEveryField) {
  AccessRecord record;
  record.connection = 7;
  record.request = 3;
  record.client = "::1";
  record.method = "POST";
  record.target = "/KOBSrv.dll?ReceiveData";
  record.status = 200;
  record.bytesIn = 44;
  record.bytesOut = 64;
  record.duration = std::chrono::microseconds(1234567);
  std::string line;
  AppendJsonAccessLine(line, record, std::chrono::system_clock::time_point(std::chrono::milliseconds(1714564800123)));
  EXPECT_EQ(line, R"({"id":"7-3","time":"2024-05-01T12:00:00.123Z","remote":"::1","user":null,"method":"POST",)"
                  R"("target":"/KOBSrv.dll?ReceiveData","protocol":"HTTP/1.1","status":200,"bytes_in":44,)"
                  R"("bytes_out":64,"duration_ms":1234.567})"
                  "\n");
  record.user = "alice";
  record.minorVersion = 0;
  line.clear();
  AppendJsonAccessLine(line, record, std::chrono::system_clock::time_point{});
  EXPECT_NE(line.find(R"("time":"1970-01-01T00:00:00.000Z")"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("user":"alice")"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("protocol":"HTTP/1.0")"), std::string::npos) << line;
}

}  // namespace
