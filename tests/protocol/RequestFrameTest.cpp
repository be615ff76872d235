// Reading framed requests never goes past the body, whatever the header says.
#include "protocol/RequestFrame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "tests/plugins/support/ItemPluginFixture.h"

namespace {

// The body cut to `length` bytes in a heap block of exactly length + 1 bytes,
// as the request driver leaves it, so a read past it is caught.
HRESULT ParseExact(std::string_view body, ParsedRequest* parsed) {
  const std::string buffer = DriverBuffer(body);
  auto exact = std::make_unique<char[]>(buffer.size());
  std::memcpy(exact.get(), buffer.data(), buffer.size());
  return ParseRequest(exact.get(), parsed);
}

TEST(RequestFrameTest, EveryCutBodyIsRefusedWithoutReadingPastIt) {
  const std::string full = BuildRequest(ITEM_KIND_ECHO, 5, std::string("a\0b\x10 c \r\n", 9));
  ParsedRequest parsed;
  ASSERT_EQ(ParseExact(full, &parsed), S_OK);
  EXPECT_EQ(parsed.payload, std::string("a\0b\x10 c \r\n", 9));
  for (std::size_t length = kRequestTailOffset; length < full.size(); ++length) {
    SCOPED_TRACE(length);
    EXPECT_EQ(ParseExact(full.substr(0, length), &parsed), ITEM_E_BAD_FRAME);
    EXPECT_TRUE(parsed.payload.empty());
  }
}

TEST(RequestFrameTest, AHeaderThatClaimsMoreThanWasSentReadsNoFurther) {
  for (std::uint32_t claimed : {13u, 100u, kMaxRequestPayload}) {
    SCOPED_TRACE(claimed);
    std::string body = BuildRequest(ITEM_KIND_ECHO, 5, "twelve bytes");
    WriteField32(body.data(), kRequestPayloadLengthOffset, claimed);
    ParsedRequest parsed;
    EXPECT_EQ(ParseExact(body, &parsed), ITEM_E_BAD_FRAME);
  }
}

TEST(RequestFrameTest, HandBuiltBodiesAreCheckedForWhatTheDriverWouldDo) {
  struct Row {
    std::string body;
    unsigned expected;
  } rows[] = {
      {BuildRequest(ITEM_KIND_STAT, 1, ""), REQUEST_BODY_OK},
      {std::string("\0abc", 4), REQUEST_BODY_FIRST_BYTE_ZERO},
      {"abc ", REQUEST_BODY_TRAILING_SPACE},
      {"abc\r\n", REQUEST_BODY_TRAILING_SPACE},
      {std::string("\0abc\n", 5), REQUEST_BODY_FIRST_BYTE_ZERO | REQUEST_BODY_TRAILING_SPACE},
      {" ", REQUEST_BODY_OK},  // the first byte is never trimmed
      {"", REQUEST_BODY_EMPTY},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    EXPECT_EQ(CheckRequestBody(row.body), row.expected);
  }
}

}  // namespace
