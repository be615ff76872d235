#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "framework/Arguments.h"
#include "framework/CommandRows.h"
#include "framework/RequestContext.h"
#include "platform/SystemMemory.h"
#include "tests/framework/RecordingServer.h"

namespace {

std::string Format(const char* format, auto... values) {
  char text[256];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// One command per handler shape; each notes the values it received.
class CValueServer : public CRecordingServer {
 public:
  KOB_DECLARE_COMMAND_MAP(CValueServer);
  void Pair(CRequestContext*, LONG a, LONG b) { reached = Format("%d,%d", a, b); }
  void Short(CRequestContext*, short s) { reached = Format("%d", s); }
  void Mixed(CRequestContext* ctx, short s, LONG l, float f, double d, const char* t) {
    // The suffix appears only if the handler's context differs from the one AcceptRequest saw, so
    // a wrong context spoils the expected text.
    reached = Format("%d,%d,%g,%g,%s", s, l, f, d, t) + (ctx == lastContext ? "" : " (context?)");
  }
  void Text(CRequestContext*, const char* t) { reached = t; }
  void None(CRequestContext*) { reached = "None"; }
  void Throws(CRequestContext*) {
    reached = "Throws";
    throw std::runtime_error("handler failure");
  }
  BOOL AcceptRequest(CRequestContext* ctx) override {
    // Runs before the handler, which is why Mixed can compare its context with this one.
    lastContext = ctx;
    return TRUE;
  }
  CRequestContext* lastContext = nullptr;
};

}  // namespace

// Each row ties a name to a handler and to the type codes for its parameters after the context;
// codes and signature have to agree in order and kind.
KOB_BEGIN_COMMAND_MAP(CValueServer)
  KOB_COMMAND("Pair", Pair, ARG_INT32, ARG_INT32)
  KOB_COMMAND("Short", Short, ARG_INT16)
  KOB_COMMAND("Mixed", Mixed, ARG_INT16, ARG_INT32, ARG_FLOAT32, ARG_FLOAT64, ARG_TEXT)
  KOB_COMMAND("Text", Text, ARG_TEXT)
  KOB_COMMAND("None", None, ARG_NONE)
  KOB_COMMAND("Throws", Throws, ARG_NONE)
KOB_END_COMMAND_MAP(CValueServer, CCommandServer)

namespace {

TEST(InvokeCommandTest, PositionalValuesReachTheHandlerConverted) {
  const QueryCase cases[] = {
      {"Pair&1&2", "1,2", CMD_OK},
      {"Pair&&&1&2&", "1,2", CMD_OK},
      {"Pair&1&2&&", "", CMD_BAD_PARAM_COUNT},
      {"Pair&1&2&3", "", CMD_BAD_PARAM_COUNT},
      {"Pair&1", "", CMD_BAD_PARAM_COUNT},
      {"Pair&1&&", "", CMD_BAD_PARAM_COUNT},
      {"Pair", "", CMD_BAD_PARAM_COUNT},
      {"Pair& 7&-8", "7,-8", CMD_OK},
      {"Pair&0x10&9z", "0,9", CMD_OK},
      {"Pair&%31&2", "0,2", CMD_OK},  // numbers are not decoded
      {"Pair&4294967297&2147483648", "1,-2147483648", CMD_OK},
      {"Pair&99999999999999999999&-4294967297", "1661992959,-1", CMD_OK},
      {"Short&65537", "1", CMD_OK},
      {"Short&-1", "-1", CMD_OK},
      {"Short&32768", "-32768", CMD_OK},
      {"Mixed&-2&70000&2.5x&0.125&a%2Bb", "-2,70000,2.5,0.125,a+b", CMD_OK},
      {"Text&a+b%zz", "a b?z", CMD_OK},
      {"None", "None", CMD_OK},
      {"None&", "", CMD_BAD_PARAM_COUNT},
      {"None&x", "", CMD_BAD_PARAM_COUNT},
  };
  CValueServer server;
  ExpectOutcomes(server, cases);
}

TEST(InvokeCommandTest, PostBodyIsTheParameterText) {
  CValueServer server;
  EXPECT_EQ(DrivePost(server, "Pair", "3&4\r\n").reached, "3,4");
  // The command named in the body wins over the one in the query: Mixed runs, not Pair.
  EXPECT_EQ(DrivePost(server, "Pair", "MfcISAPICommand=Mixed&1&2&3&4&x%20y").reached, "1,2,3,4,x y");
}

TEST(InvokeCommandTest, HandlerExceptionBecomesInternalError) {
  CValueServer server;
  // The exception must end inside the command call; the request then finishes with an ordinary
  // result and status.
  const Outcome outcome = DriveGet(server, "Throws");
  EXPECT_EQ(outcome.reached, "Throws");
  EXPECT_EQ(outcome.result, CMD_INTERNAL);
  EXPECT_EQ(outcome.status, 500u);
}

// A table made by hand, past the compile-time check of the declaration macros.
class CHandMadeServer : public CValueServer {
 public:
  // Requests are looked up in this table instead of the one the macros built for the base class.
  const CommandMap* GetCommandMap() override { return &table; }
  static CommandMapEntry rows[];
  static CommandMap table;
};

// One 32-bit number per code, with enough codes to exceed the largest argument block allowed.
constexpr char kManyCodes[] =
    "\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2"
    "\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2"
    "\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2"
    "\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2"
    "\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2\2"
    "\2\2\2\2\2\2\2\2\2\2";
// The subtraction drops the terminator. If the limit is ever raised past this string, the build
// stops here; otherwise the "Many" row would quietly cease to test it.
static_assert(sizeof(kManyCodes) - 1 > kMaxArgumentBlockSize / kArgumentSlotSize);

constinit CommandMapEntry CHandMadeServer::rows[] = {
    // The handler takes two numbers; the row promises one.
    MakeCommandRow("Short", &kCommandHandler<&CValueServer::Pair>, "\2"),
    MakeCommandRow("Many", &kCommandHandler<&CValueServer::Pair>, kManyCodes),
};
// The null pointer means there is no base map, so a lookup ends with these two rows.
constinit CommandMap CHandMadeServer::table{CHandMadeServer::rows, nullptr};

TEST(InvokeCommandTest, RowsThatCannotBeCalledSafelyAreRefused) {
  CHandMadeServer server;
  // "Short&1" has just the one value its row promises, so a parameter count cannot be what refuses
  // it. "Many&1" has far too few values, yet the result is CMD_INTERNAL and not
  // CMD_BAD_PARAM_COUNT: the block size is checked before the parameters are counted.
  for (const char* query : {"Short&1", "Many&1"}) {
    SCOPED_TRACE(query);
    const Outcome outcome = DriveGet(server, query);
    EXPECT_EQ(outcome.reached, "");
    EXPECT_EQ(outcome.result, CMD_INTERNAL);
  }
}

TEST(InvokeCommandTest, ArgumentBlockSizeFollowsTheTypeString) {
  constexpr std::size_t slot = kArgumentSlotSize;
  const std::size_t float64 = SlotsForType(ARG_FLOAT64) * slot;
  struct Case {
    const char* types;
    std::size_t bytes;
  } cases[] = {
      {"", slot},           {"\6", slot}, {"\7", 3 * slot}, {"\1\2\3\5", 5 * slot}, {"\4", slot + float64},
      {"\2\6\2", 2 * slot},  // up to the first ARG_NONE
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.types)));
    EXPECT_EQ(ArgumentBlockSize(c.types), c.bytes);
  }
  EXPECT_EQ(float64, 8u);
}

}  // namespace
