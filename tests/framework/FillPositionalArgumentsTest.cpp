/*
 * Checks how parameter text and a type string become a block of argument slots. The object and the
 * context come first, then the converted values in the order of their type codes. Text is cut in
 * place, so each run needs a writable buffer.
 */
#include "framework/Arguments.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/CommandResult.h"
#include "framework/CommandServer.h"
#include "framework/RequestContext.h"

namespace {

// A fresh block, server and context for each run, so no slot keeps a value from an earlier case.
// The context has no control block behind it.
struct Fill {
  CCommandServer server{'&'};
  CRequestContext ctx{nullptr};
  ArgumentSlot block[16] = {};

  int Run(const char* types, char* text, const char* requestText = nullptr) {
    return FillPositionalArguments(block, &server, &ctx, types, text, requestText);
  }
};

TEST(FillPositionalArgumentsTest, TypeStringFaults) {
  // Null text means no parameters, whereas empty text counts as one: "\6", which takes none,
  // accepts the first and refuses the second.
  struct Case {
    const char* types;
    const char* text;  // null: no parameter text
    int result;
  } cases[] = {
      {"\6", nullptr, CMD_OK},
      {"\6", "", CMD_BAD_PARAM_COUNT},
      {"\2", nullptr, CMD_BAD_PARAM_COUNT},
      {"\2\6", "1&2", CMD_BAD_PARAM},
      {"\2\7", "1&2", CMD_BAD_PARAM},
      {"\7\2", "1&2", CMD_OK},  // raw data takes the whole text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.types)) + " " + (c.text ? c.text : "(none)"));
    Fill fill;
    // The fill writes into the text, so it gets a copy and not the literal.
    std::string text = c.text ? c.text : "";
    EXPECT_EQ(fill.Run(c.types, c.text ? text.data() : nullptr), c.result);
  }
}

TEST(FillPositionalArgumentsTest, SlotsHoldObjectContextAndValues) {
  Fill fill;
  char text[] = "-1&7";
  ASSERT_EQ(fill.Run("\1\2", text), CMD_OK);
  EXPECT_EQ(ReadSlots<CCommandServer*>(fill.block), &fill.server);
  EXPECT_EQ(ReadSlots<CRequestContext*>(fill.block + 1), &fill.ctx);
  // The 16-bit value takes a whole slot, so the next one starts at index 3.
  EXPECT_EQ(fill.block[2], 65535u);  // a 16-bit -1, zero-extended
  EXPECT_EQ(ReadSlots<LONG>(fill.block + 3), 7);
  EXPECT_STREQ(text, "-1");  // cut in place
}

TEST(FillPositionalArgumentsTest, RawCountRunsToTheEndOfTheRequestData) {
  char request[] = "Cmd\0rest\0\0";  // as dispatch leaves it: name cut, two trailing bytes trimmed
  // When the text lies within the request data, the count is the data length less the text's
  // offset: 10 - 4 = 6, which takes in the two trailing zero bytes. Otherwise only the string
  // length is known, 4 for "rest".
  struct Case {
    const char* what;
    char* text;
    const char* requestText;
    DWORD count;
  } cases[] = {
      {"inside the data", request + 4, request, 6},
      {"at its start", request, request, 10},
      {"data unknown", request + 4, nullptr, 4},
      {"outside the data", request + 4, request + 5, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fill fill;
    fill.ctx.dataLength = 10;
    ASSERT_EQ(fill.Run("\7", c.text, c.requestText), CMD_OK);
    EXPECT_EQ(ReadSlots<char*>(fill.block + 2), c.text);
    // Raw data fills two slots, the pointer and then the count.
    EXPECT_EQ(fill.block[3], c.count);
  }
}

}  // namespace
