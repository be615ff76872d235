/*
 * Runs the request driver, HttpExtensionProc, against a recording host and checks the bytes sent,
 * the result returned to the host and the status code left in its control block. ScriptedServer
 * replaces the command lookup: it notes the texts it was handed, creates the response stream and
 * runs the test's lambda. The driver then maps a failed result to a status, offers the error page,
 * and sends the status line with the header text, a blank line and the body. headerLength marks
 * where header text ends and body begins in the one stream. Wire() shows status line, header text
 * and written bytes parted by '|', with "(null)" where no header text was given.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "framework/CommandResult.h"
#include "framework/CommandServer.h"
#include "framework/RequestContext.h"
#include "framework/ResponseStream.h"
#include "platform/LastError.h"
#include "tests/fixtures/FailingAllocation.h"
#include "tests/fixtures/TestHost.h"

namespace {

using Call = CTestHost::Call;

// A server whose command is a test's lambda; records what the driver handed it.
class ScriptedServer : public CCommandServer {
 public:
  using Command = std::function<int(CRequestContext*)>;
  ScriptedServer() : CCommandServer('&') {}

  // The stream must exist before the lambda runs, since the lambdas write to it at once. Without a
  // lambda the command succeeds and writes nothing.
  int DispatchCommand(CRequestContext* ctx, char* commandText, char* queryText) override {
    ++dispatches;
    // Built from dataLength and not up to the first NUL, so that the NULs left by trimming stay
    // visible. "(null)" keeps a null pointer apart from an empty text.
    sawCommand = commandText ? std::string(commandText, ctx->dataLength) : "(null)";
    sawQuery = queryText ? queryText : "(null)";
    sawDataLength = ctx->dataLength;
    ctx->stream = CreateResponseStream();
    return command ? command(ctx) : CMD_OK;
  }
  // FALSE means that no page was made, and the driver then sends the bare status line. TRUE lets
  // what the page wrote go out as the response.
  BOOL WriteErrorPage(CRequestContext* ctx, int result) override {
    pageResult = result;
    if (errorPage) return errorPage(ctx);
    return FALSE;
  }
  BOOL AcceptRequest(CRequestContext*) override { return accept; }

  Command command;
  std::function<BOOL(CRequestContext*)> errorPage;
  BOOL accept = TRUE;
  int dispatches = 0;
  int pageResult = -1;
  std::string sawCommand, sawQuery;
  DWORD sawDataLength = 0;
};

int WritePage(CRequestContext* ctx) {
  ctx->stream->WriteText("Content-Type: text/html\r\n");
  // Has to be taken between the two writes: what is in the stream so far becomes header text, the
  // rest body. The blank line between them comes from the driver.
  ctx->headerLength = ctx->stream->length();
  ctx->stream->WriteText("<p>hi</p>");
  return CMD_OK;
}

TEST(RequestDriverTest, SuccessfulPageGoesOutAsStatusHeaderAndOneBodyWrite) {
  ScriptedServer server;
  server.command = WritePage;
  auto host = CTestHost::Get("Cmd");
  EXPECT_EQ(server.HttpExtensionProc(host.ecb()), HSE_STATUS_SUCCESS);
  EXPECT_EQ(host.Wire(), "200 OK|Content-Type: text/html\r\n|\r\n<p>hi</p>");
  // Status line with header text, then the blank line, then the body.
  ASSERT_EQ(host.calls.size(), 3u);
  EXPECT_EQ(host.calls[2].bytes, "<p>hi</p>");  // the body in one write
  EXPECT_EQ(host.ecb()->dwHttpStatusCode, 200u);
}

TEST(RequestDriverTest, OutputShapes) {
  // A stream never written to gives null header text and no write at all. One written to and then
  // emptied still counts as output, with empty header text and the blank line.
  struct Case {
    const char* name;
    ScriptedServer::Command command;
    const char* wire;
  } cases[] = {
      {"no buffer", [](CRequestContext*) { return CMD_OK; }, "200 OK|(null)|"},
      {"body without header",
       [](CRequestContext* ctx) {
         ctx->stream->WriteText("raw");
         return CMD_OK;
       },
       "200 OK||\r\nraw"},
      {"header only",
       [](CRequestContext* ctx) {
         ctx->stream->WriteText("X-A: 1\r\n");
         ctx->headerLength = ctx->stream->length();
         return CMD_OK;
       },
       "200 OK|X-A: 1\r\n|\r\n"},
      {"emptied by Reset",
       [](CRequestContext* ctx) {
         ctx->stream->WriteText("gone");
         ctx->stream->Reset();
         return CMD_OK;
       },
       "200 OK||\r\n"},
      {"header lines dropped by Reset",
       [](CRequestContext* ctx) {
         ctx->stream->WriteText("X-A: 1\r\nbody");
         // "X-A: 1\r\n" is 8 bytes. After the clearing only the 2 bytes "ab" are there, so the
         // length is cut to 2 and both go out as header text, with no body.
         ctx->headerLength = 8;
         ctx->ClearResponse();  // headerLength now points past the content
         ctx->stream->WriteText("ab");
         return CMD_OK;
       },
       "200 OK|ab|\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.command = c.command;
    auto host = CTestHost::Get("Cmd");
    EXPECT_EQ(server.HttpExtensionProc(host.ecb()), HSE_STATUS_SUCCESS);
    EXPECT_EQ(host.Wire(), c.wire);
  }
  // An empty body after header lines still makes one (empty) body write.
  ScriptedServer server;
  // Index 2 is the "header only" case; keep it there when adding cases.
  server.command = cases[2].command;
  auto host = CTestHost::Get("Cmd");
  server.HttpExtensionProc(host.ecb());
  // The blank line is one write and the body of 0 bytes the other.
  EXPECT_EQ(host.Count(Call::kWrite), 2);
  EXPECT_EQ(host.calls.back().requested, 0u);
}

TEST(RequestDriverTest, FailedCommandResultsMapToStatuses) {
  // Results the driver has no status for, such as 9 and -1, become 500.
  struct Case {
    int result;
    const char* statusLine;
  } cases[] = {
      {1, "400 Bad Request"},
      {CMD_BAD_PARAM_COUNT, "400 Bad Request"},
      {CMD_BAD_PARAM, "400 Bad Request"},
      {CMD_NOT_FOUND, "501 Not Implemented"},
      {CMD_NO_STREAM, "204 No Content"},
      {CMD_INTERNAL, "500 Internal Server Error"},
      {CMD_BAD_QUOTES, "500 Internal Server Error"},
      {CMD_NO_PARAM_NAMES, "500 Internal Server Error"},
      {9, "500 Internal Server Error"},
      {-1, "500 Internal Server Error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    ScriptedServer server;
    server.command = [&](CRequestContext* ctx) {
      ctx->stream->WriteText("dropped with the stream");
      return c.result;
    };
    auto host = CTestHost::Get("Cmd");
    // A failed command is an error to the host even when its status is 204.
    EXPECT_EQ(server.HttpExtensionProc(host.ecb()), HSE_STATUS_ERROR);
    EXPECT_EQ(host.Wire(), std::string(c.statusLine) + "|(null)|");
    EXPECT_EQ(server.pageResult, c.result);
    // atoi stops at the space, so the expected code is read from the status line itself.
    EXPECT_EQ(host.ecb()->dwHttpStatusCode, static_cast<DWORD>(std::atoi(c.statusLine)));
  }
}

TEST(RequestDriverTest, ErrorPageReplacesOutput) {
  ScriptedServer server;
  server.command = [](CRequestContext* ctx) {
    ctx->stream->WriteText("partial");
    throw std::runtime_error("handler failed");
    // Never reached, but it gives the lambda its int return type. Without it the type would be
    // void, which does not fit Command.
    return CMD_OK;
  };
  server.errorPage = [](CRequestContext* ctx) {
    // Drops "partial", which the handler wrote before it threw. Without this the page would follow
    // it in the same stream.
    ctx->ClearResponse();
    ctx->stream->WriteText("H: 1\r\n");
    ctx->headerLength = ctx->stream->length();
    ctx->stream->WriteText("page");
    return TRUE;
  };
  auto host = CTestHost::Get("Cmd");
  // A page that was sent does not turn the failure into a success for the host.
  EXPECT_EQ(server.HttpExtensionProc(host.ecb()), HSE_STATUS_ERROR);
  EXPECT_EQ(server.pageResult, CMD_INTERNAL);
  EXPECT_EQ(host.Wire(), "500 Internal Server Error|H: 1\r\n|\r\npage");
  EXPECT_EQ(host.ecb()->dwHttpStatusCode, 500u);
}

TEST(RequestDriverTest, OutOfMemoryInsideTheCommandIsInternal) {
  ScriptedServer server;
  server.command = [](CRequestContext* ctx) {
    ctx->stream->Close();
    ctx->stream->WriteText("x");  // a closed stream cannot grow
    // The lambda itself would report success, so CMD_INTERNAL can come only from the write before
    // it.
    return CMD_OK;
  };
  auto host = CTestHost::Get("Cmd");
  EXPECT_EQ(server.HttpExtensionProc(host.ecb()), HSE_STATUS_ERROR);
  EXPECT_EQ(server.pageResult, CMD_INTERNAL);
  EXPECT_EQ(host.Wire(), "500 Internal Server Error|(null)|");
}

TEST(RequestDriverTest, HandlerStatusSurvivesAFailure) {
  // A status other than 200 set by the handler is kept when the command then fails: 404 goes out
  // as "404 Not Found" and not as 500. 299 is not in the status table and falls back to "200 OK".
  struct Case {
    DWORD status;
    const char* statusLine;
  } cases[] = {{404, "404 Not Found"}, {302, "302 Moved Temporarily"}, {299, "200 OK"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    ScriptedServer server;
    server.command = [&](CRequestContext* ctx) {
      ctx->ecb->dwHttpStatusCode = c.status;
      // Not a std::exception, so the driver must catch other thrown types as well.
      throw 42;
      return CMD_OK;
    };
    auto host = CTestHost::Get("Cmd");
    // With a status chosen by the handler the host is told success, and the control block is set
    // back to 200 although the line sent said otherwise.
    EXPECT_EQ(server.HttpExtensionProc(host.ecb()), HSE_STATUS_SUCCESS);
    EXPECT_EQ(host.Wire(), std::string(c.statusLine) + "|(null)|");
    EXPECT_EQ(host.ecb()->dwHttpStatusCode, 200u);
  }
}

// Methods other than GET and POST get the empty 200 of old; a request that
// fails before its command runs says so with 500.
TEST(RequestDriverTest, RefusedRequestsNeverReachTheCommand) {
  struct Case {
    const char* name;
    // After the body come the announced length and the number of bytes that arrive with the
    // request. So "abcd" with 2 and 4 announces 2 bytes but brings 4.
    CTestHost::Request request;
    // Counts reads from 1; 0 lets them all succeed.
    int failReadAt;
    BOOL accept;
    bool noMemory;  // every allocation of the driver fails
    const char* wire;
    DWORD status;
  } cases[] = {
      {"HEAD", {"HEAD", "Cmd"}, 0, TRUE, false, "200 OK|(null)|", 0},
      {"chunked body",
       {"POST", "Cmd", "", 0xFFFFFFFFu},
       0,
       TRUE,
       false,
       "413 Request entity was too large|(null)|",
       413},
      {"more available than announced", {"POST", "Cmd", "abcd", 2, 4}, 0, TRUE, false, "400 Bad Request|(null)|", 400},
      {"read fails", {"POST", "Cmd", "abcdef", {}, 2}, 1, TRUE, false, "500 Internal Server Error|(null)|", 500},
      {"not accepted", {"GET", "Cmd"}, 0, FALSE, false, "500 Internal Server Error|(null)|", 500},
      {"no memory for the body", {"POST", "Cmd", "abcdef"}, 0, TRUE, true, "500 Internal Server Error|(null)|", 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.accept = c.accept;
    CTestHost host(c.request);
    host.failReadAt = c.failReadAt;
    // Keeps the failing allocations to the driver, so that the host can still record its calls.
    PauseFailuresInHostCalls(host.ecb());
    DWORD result = 0;
    {
      // The inner block ends the failures before the checks below, which need memory themselves.
      // The optional stays empty in cases that want normal allocation.
      std::optional<CFailingAllocations> failing;
      if (c.noMemory) failing.emplace(1);
      result = server.HttpExtensionProc(host.ecb());
    }
    // Holds for HEAD too, although its status line reads "200 OK" and its status code stays 0.
    EXPECT_EQ(result, HSE_STATUS_ERROR);
    EXPECT_EQ(server.dispatches, 0);
    EXPECT_EQ(host.Wire(), c.wire);
    EXPECT_EQ(host.ecb()->dwHttpStatusCode, c.status);
  }
}

TEST(RequestDriverTest, MethodsMatchWithoutCase) {
  for (const char* method : {"get", "Get", "post", "pOsT"}) {
    SCOPED_TRACE(method);
    ScriptedServer server;
    CTestHost host(CTestHost::Request(method, "Cmd"));
    EXPECT_EQ(server.HttpExtensionProc(host.ecb()), HSE_STATUS_SUCCESS);
    EXPECT_EQ(server.dispatches, 1);
  }
}

TEST(RequestDriverTest, TrimsTheCommandTextInPlace) {
  // Spaces, CR and LF at the end are overwritten with NULs, going backwards until another
  // character or the first byte is met. "Cmd  \r\n" stays 7 bytes long, the last four of them NUL.
  struct Case {
    std::string query;
    std::string seen;  // dataLength bytes as the command received them
  } cases[] = {
      {"Cmd  \r\n", std::string("Cmd\0\0\0\0", 7)},
      {"Cmd\t ", std::string("Cmd\t\0", 5)},  // a tab ends the trimming
      {"   ", std::string(" \0\0", 3)},       // the first byte stays
      {"", ""},
      {"a b", "a b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    ScriptedServer server;
    auto host = CTestHost::Get(c.query);
    server.HttpExtensionProc(host.ecb());
    EXPECT_EQ(server.sawCommand, c.seen);
    // Trimming does not shorten dataLength: it remains the size that was sent, so a command must
    // not take it for the length of the text.
    EXPECT_EQ(server.sawDataLength, c.query.size());
    // In a GET the query is itself the command text, so nothing is handed over as separate query
    // text.
    EXPECT_EQ(server.sawQuery, "(null)");
    EXPECT_EQ(std::string(host.queryString(), c.query.size()), c.seen);  // the host's own text
  }
}

TEST(RequestDriverTest, PostBodyIsReadWholeAndTrimmed) {
  // In a POST the body becomes the command text and the query is passed beside it.
  ScriptedServer server;
  auto host = CTestHost::Post("Cmd", "abc \r\n");
  server.HttpExtensionProc(host.ecb());
  EXPECT_EQ(server.sawCommand, std::string("abc\0\0\0", 6));
  EXPECT_EQ(server.sawDataLength, 6u);
  EXPECT_EQ(server.sawQuery, "Cmd");
  EXPECT_EQ(host.Count(Call::kRead), 0);  // the whole body came with the request

  ScriptedServer empty;
  auto emptyHost = CTestHost::Post("Q", "");
  empty.HttpExtensionProc(emptyHost.ecb());
  // An empty body arrives as an empty text and not as a null pointer, which would read "(null)"
  // here.
  EXPECT_EQ(empty.sawCommand, "");
  EXPECT_EQ(empty.sawQuery, "Q");
}

TEST(RequestDriverTest, BodyArrivesInPieces) {
  std::string body;
  // A running alphabet, so that a piece stored at a wrong offset would normally show in the
  // comparison.
  for (int i = 0; i < 1000; ++i) body += static_cast<char>('a' + i % 26);
  CTestHost::Request request("POST", "Cmd", body, {}, 10);
  CTestHost host(request);
  // 10 bytes come with the request and these reads add 308, so 682 are still missing and the
  // driver has to read on.
  host.readPieces = {7, 300, 1};
  ScriptedServer server;
  server.HttpExtensionProc(host.ecb());
  EXPECT_EQ(server.sawCommand, body);
  ASSERT_GE(host.Count(Call::kRead), 3);
  // 1000 less the 10 already there, and after a piece of 7 bytes 983.
  EXPECT_EQ(host.calls[0].requested, 990u);  // always everything still missing
  EXPECT_EQ(host.calls[1].requested, 983u);
}

TEST(RequestDriverTest, EarlyEndOfBodyLeavesZerosAndGoesOn) {
  CTestHost::Request request("POST", "Cmd", std::string(100, 'b'), {}, 10);
  CTestHost host(request);
  host.readPieces = {20};
  // The second read reports 0 bytes, which the driver takes as the end of the body and not as a
  // failure.
  host.zeroReadAt = 2;
  ScriptedServer server;
  EXPECT_EQ(server.HttpExtensionProc(host.ecb()), HSE_STATUS_SUCCESS);
  EXPECT_EQ(server.sawDataLength, 100u);
  // 10 bytes with the request and 20 from the first read make 30. The other 70 stay zero and
  // dataLength still says 100, so the buffer has to be zeroed before it is filled.
  EXPECT_EQ(server.sawCommand, std::string(30, 'b') + std::string(70, '\0'));
}

// A handler that holds its whole response asks the driver to name the body's
// length after its header text, so that a host can frame the body as one piece.
TEST(RequestDriverTest, BodyLengthIsNamedWhenTheHandlerAsks) {
  // 310 bytes with its line end, enough to force the longer way of building the header text.
  const std::string longLine = "X-Long: " + std::string(300, 'l') + "\r\n";
  struct Case {
    const char* name;
    std::string header;  // header text the handler writes first
    std::string body;
    DWORD chunkSize;
    std::string expected;  // the header text the host is given
  } cases[] = {
      {"body alone", "", "raw", 0, "Content-Length: 3\r\n"},
      {"after header lines", "X-A: 1\r\nX-B: 2\r\n", "body", 0, "X-A: 1\r\nX-B: 2\r\nContent-Length: 4\r\n"},
      {"header text longer than the room kept in place", longLine, "b", 0, longLine + "Content-Length: 1\r\n"},
      {"empty body", "X-A: 1\r\n", "", 0, "X-A: 1\r\nContent-Length: 0\r\n"},
      {"sent in pieces: the whole body counts", "", std::string(250, 'p'), 100, "Content-Length: 250\r\n"},
      // A last line left open would swallow the length line: none is added.
      {"open last line", "X-A: 1", "body", 0, "X-A: 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.command = [&](CRequestContext* ctx) {
      ctx->sendBodyLength = TRUE;
      ctx->chunkSize = c.chunkSize;
      ctx->stream->WriteText(c.header.c_str());
      ctx->headerLength = ctx->stream->length();
      // The size is passed along, so an empty body is written as 0 bytes and headerLength then
      // equals the whole content.
      ctx->stream->Write(c.body.data(), static_cast<DWORD>(c.body.size()));
      return CMD_OK;
    };
    auto host = CTestHost::Get("Cmd");
    EXPECT_EQ(server.HttpExtensionProc(host.ecb()), HSE_STATUS_SUCCESS);
    ASSERT_FALSE(host.calls.empty());
    // The first call is the header send. Its text is optional, and "(null)" stands for an absent
    // one as in Wire().
    EXPECT_EQ(host.calls[0].headerText.value_or("(null)"), c.expected);
    EXPECT_EQ(host.Written(), "\r\n" + c.body);
  }

  // Nothing written: no output, so no header text and no length either.
  ScriptedServer silent;
  silent.command = [](CRequestContext* ctx) {
    ctx->sendBodyLength = TRUE;
    return CMD_OK;
  };
  auto host = CTestHost::Get("Cmd");
  silent.HttpExtensionProc(host.ecb());
  EXPECT_EQ(host.Wire(), "200 OK|(null)|");
}

TEST(RequestDriverTest, ChunkedWrites) {
  // With chunkSize 0 the body goes out in one write. With 100 and a host that takes at most 60
  // bytes a time, 250 bytes leave 190, 130, 70 and 10, so the offers are 100, 100, 100, 70 and 10.
  struct Case {
    DWORD chunkSize;
    DWORD writeLimit;
    std::vector<DWORD> offered;
  } cases[] = {
      {0, 0, {250}}, {100, 0, {100, 100, 50}}, {100, 60, {100, 100, 100, 70, 10}},  // advances by what the host took
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunkSize);
    const std::string body(250, 'z');
    ScriptedServer server;
    server.command = [&](CRequestContext* ctx) {
      ctx->chunkSize = c.chunkSize;
      ctx->stream->Write(body.data(), 250);
      return CMD_OK;
    };
    auto host = CTestHost::Get("Cmd");
    host.writeLimit = c.writeLimit;
    EXPECT_EQ(server.HttpExtensionProc(host.ecb()), HSE_STATUS_SUCCESS);
    std::vector<DWORD> offered;
    for (const Call& call : host.calls) {
      // Leaves out the blank line, which is a write of its own ahead of the body.
      if (call.kind == Call::kWrite && call.bytes != "\r\n") offered.push_back(call.requested);
    }
    EXPECT_EQ(offered, c.offered);
    EXPECT_EQ(host.Written(), "\r\n" + body);
  }
}

TEST(RequestDriverTest, HostThatTakesNothingEndsTheChunkedSend) {
  ScriptedServer server;
  server.command = [](CRequestContext* ctx) {
    ctx->chunkSize = 10;
    ctx->stream->WriteText("0123456789abc");
    return CMD_OK;
  };
  auto host = CTestHost::Get("Cmd");
  // A host that reports 0 bytes taken must not keep the driver looping.
  struct ZeroTaking {
    // Returns TRUE with a count of 0, so the driver has to look at the count and not only at the
    // return value. It is a static function because WriteClient is a plain function pointer.
    static BOOL Write(HCONN, LPVOID, LPDWORD count, DWORD) {
      *count = 0;
      return TRUE;
    }
  };
  // Takes the place of the recording write, so these writes are not noted and only the result and
  // the status can be checked.
  host.ecb()->WriteClient = &ZeroTaking::Write;
  EXPECT_EQ(server.HttpExtensionProc(host.ecb()), HSE_STATUS_ERROR);
  EXPECT_EQ(host.ecb()->dwHttpStatusCode, 500u);
}

TEST(RequestDriverTest, SendFailures) {
  struct Case {
    const char* name;
    bool failHeader;
    DWORD lastError;
    // Counts writes from 1: the blank line is the first and the body the second; 0 lets them all
    // succeed. A failure at 2 therefore leaves "\r\n" as written.
    int failWriteAt;
    DWORD result;
    DWORD status;
    const char* written;
  } cases[] = {
      {"header send fails", true, 5, 0, HSE_STATUS_ERROR, 500, ""},
      {"peer reset during header send", true, WSAECONNRESET, 0, HSE_STATUS_SUCCESS, 200, "\r\nbody"},
      {"header end fails", false, 0, 1, HSE_STATUS_ERROR, 500, ""},
      {"body write fails", false, 0, 2, HSE_STATUS_ERROR, 500, "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.command = [](CRequestContext* ctx) {
      ctx->stream->WriteText("body");
      return CMD_OK;
    };
    auto host = CTestHost::Get("Cmd");
    host.failSendHeader = c.failHeader;
    // The driver reads this error to tell a reset connection from other failures. After
    // WSAECONNRESET it carries on, still writes the body and reports success.
    host.sendHeaderError = c.lastError;
    host.failWriteAt = c.failWriteAt;
    EXPECT_EQ(server.HttpExtensionProc(host.ecb()), c.result);
    EXPECT_EQ(host.ecb()->dwHttpStatusCode, c.status);
    EXPECT_EQ(host.Written(), c.written);
  }
}

// Turning the headers off holds back the body as well, so a handler that does this must have
// answered the host itself.
TEST(RequestDriverTest, SendHeadersFalseSendsNothing) {
  for (bool withOutput : {false, true}) {
    SCOPED_TRACE(withOutput);
    ScriptedServer server;
    server.command = [&](CRequestContext* ctx) {
      ctx->sendHeaders = FALSE;
      if (withOutput) ctx->stream->WriteText("kept to itself");
      return CMD_OK;
    };
    auto host = CTestHost::Get("Cmd");
    EXPECT_EQ(server.HttpExtensionProc(host.ecb()), HSE_STATUS_SUCCESS);
    EXPECT_TRUE(host.calls.empty());
  }
}

TEST(RequestDriverTest, ResultOverrideReplacesTheResult) {
  ScriptedServer server;
  server.command = [](CRequestContext* ctx) {
    // Goes back to the host as it is, in place of the result the driver would have chosen.
    ctx->resultOverride = 2;
    return CMD_OK;
  };
  auto host = CTestHost::Get("Cmd");
  EXPECT_EQ(server.HttpExtensionProc(host.ecb()), 2u);
  EXPECT_EQ(host.ecb()->dwHttpStatusCode, 200u);  // set before the command, not forced after

  ScriptedServer failing;
  failing.command = [](CRequestContext* ctx) {
    // The override changes what the host is told and not what is sent: the 501 line still goes
    // out. The control block keeps its 200, where the same failure without an override leaves 501.
    ctx->resultOverride = HSE_STATUS_SUCCESS;
    return CMD_NOT_FOUND;
  };
  auto failingHost = CTestHost::Get("Cmd");
  EXPECT_EQ(failing.HttpExtensionProc(failingHost.ecb()), HSE_STATUS_SUCCESS);
  EXPECT_EQ(failingHost.ecb()->dwHttpStatusCode, 200u);
  EXPECT_EQ(failingHost.Wire(), "501 Not Implemented|(null)|");
}

TEST(RequestDriverTest, ExceptionWhileProducingOutputEndsWith500) {
  // The first case would have been a 501 had its page not thrown. The second fails after the
  // command has succeeded, while the driver closes the text with a NUL.
  struct Case {
    const char* name;
    ScriptedServer::Command command;
    std::function<BOOL(CRequestContext*)> page;
  } cases[] = {
      {"error page throws", [](CRequestContext*) { return CMD_NOT_FOUND; },
       [](CRequestContext*) -> BOOL { throw std::runtime_error("page"); }},
      {"no room for the NUL",
       [](CRequestContext* ctx) {
         // Static, because the stream still uses the buffer after the lambda has returned.
         static char fixed[4];
         // The stream made in DispatchCommand is freed before its pointer is replaced, or it would
         // leak.
         delete ctx->stream;
         ctx->stream = new CResponseStream(fixed, sizeof fixed, 0);
         // Fills the 4 bytes to the last one, and a fixed buffer cannot grow to take the NUL.
         ctx->stream->Write("full", 4);
         return CMD_OK;
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.command = c.command;
    server.errorPage = c.page;
    auto host = CTestHost::Get("Cmd");
    EXPECT_EQ(server.HttpExtensionProc(host.ecb()), HSE_STATUS_ERROR);
    EXPECT_EQ(host.Wire(), "500 Internal Server Error|(null)|");
  }
}

TEST(RequestDriverTest, LentBufferIsSentAndLeftToItsLender) {
  // A writable array and not a literal, since the driver writes into the lent bytes. It is static
  // so that it outlives the request.
  static char message[] = "lent";
  ScriptedServer server;
  server.command = [](CRequestContext* ctx) {
    delete ctx->stream;
    ctx->stream = new CResponseStream(message, 4, 0);  // a fixed view: all content
    return CMD_OK;
  };
  auto host = CTestHost::Get("Cmd");
  EXPECT_EQ(server.HttpExtensionProc(host.ecb()), HSE_STATUS_SUCCESS);
  // Detach wrote its NUL over the first byte of the unwritten view; the driver
  // put the byte it used to split header and body back.
  EXPECT_EQ(host.Written(), std::string("\r\n") + std::string("\0ent", 4));
}

TEST(StatusLineTest, TableAndFallback) {
  // Codes outside the table, such as 0, 299 and the largest DWORD, fall back to "200 OK", so a
  // caller cannot tell from the line that its code was unknown.
  struct Case {
    DWORD code;
    const char* line;
  } cases[] = {
      {200, "200 OK"},
      {201, "201 Created"},
      {202, "202 Accepted"},
      {204, "204 No Content"},
      {301, "301 Moved Permanently"},
      {302, "302 Moved Temporarily"},
      {304, "304 Not Modified"},
      {400, "400 Bad Request"},
      {401, "401 Unauthorized"},
      {403, "403 Forbidden"},
      {404, "404 Not Found"},
      {413, "413 Request entity was too large"},
      {429, "429 Too Many Requests"},
      {500, "500 Internal Server Error"},
      {501, "501 Not Implemented"},
      {502, "502 Bad Gateway"},
      {503, "503 Service Unavailable"},
      {0, "200 OK"},
      {299, "200 OK"},
      {0xFFFFFFFFu, "200 OK"},
  };
  for (const Case& c : cases) {
    char line[CCommandServer::kStatusLineSize];
    CCommandServer::FormatStatusLine(line, c.code);
    EXPECT_STREQ(line, c.line) << c.code;
  }
  // The longest line of the table, 413's, fits with room to spare.
  char longest[CCommandServer::kStatusLineSize];
  CCommandServer::FormatStatusLine(longest, 413);
  EXPECT_EQ(std::strlen(longest), 32u);
  // Keeps 413's line the longest among the cases, so that its fit in the buffer speaks for the
  // others. A longer line added to the cases fails here.
  for (const Case& c : cases) EXPECT_LE(std::strlen(c.line), std::strlen(longest)) << c.line;
}

}  // namespace
