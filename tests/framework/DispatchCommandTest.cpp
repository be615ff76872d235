#include <gtest/gtest.h>

#include <string>

#include "framework/CommandRows.h"
#include "framework/RequestContext.h"
#include "platform/CodePage.h"
#include "tests/fixtures/ScopedCodePage.h"
#include "tests/framework/RecordingServer.h"

namespace {

// Two probes over the same names. The raw probe's commands take the raw
// request data, so they show the parameter text and its byte count but refuse
// to run without a text; the plain probe's take none, so they run only
// without one. Together they show the command reached and what it received.
class CFormProbe : public CRecordingServer {
 public:
  void RawCmd(CRequestContext*, void* data, DWORD count) { Note("Cmd", data, count); }
  void RawDefault(CRequestContext*, void* data, DWORD count) { Note("Default", data, count); }
  void RawWide(CRequestContext*, void* data, DWORD count) { Note("Wide", data, count); }
  void PlainCmd(CRequestContext*) { reached = "Cmd"; }
  void PlainDefault(CRequestContext*) { reached = "Default"; }

 private:
  void Note(const char* command, void* data, DWORD count) {
    reached = std::string(command) + "|" + static_cast<const char*>(data) + "|" + std::to_string(count);
  }
};

class CRawProbe : public CFormProbe {
 public:
  KOB_DECLARE_COMMAND_MAP(CRawProbe);
};

class CPlainProbe : public CFormProbe {
 public:
  KOB_DECLARE_COMMAND_MAP(CPlainProbe);
};

}  // namespace

KOB_BEGIN_COMMAND_MAP(CRawProbe)
  KOB_COMMAND("Cmd", RawCmd, ARG_RAW)
  KOB_COMMAND(
      "\x82\x61"
      "Cmd",
      RawWide, ARG_RAW)
  KOB_COMMAND("Default", RawDefault, ARG_RAW)
  KOB_DEFAULT_COMMAND("Default", RawDefault)
KOB_END_COMMAND_MAP(CRawProbe, CCommandServer)

KOB_BEGIN_COMMAND_MAP(CPlainProbe)
  KOB_COMMAND("Cmd", PlainCmd, ARG_NONE)
  KOB_COMMAND("Default", PlainDefault, ARG_NONE)
  KOB_DEFAULT_COMMAND("Default", PlainDefault)
KOB_END_COMMAND_MAP(CPlainProbe, CCommandServer)

namespace {

constexpr const char* kNone = nullptr;

TEST(DispatchCommandTest, RequestFormsReachTheirCommandWithTheirParameterText) {
  using namespace std::string_literals;
  struct Case {
    const char* method;
    std::string query;
    std::string body;
    const char* command;  // null: no command row found
    const char* text;     // kNone: no parameter text
    DWORD rawCount;       // byte count a raw-data handler gets
  } cases[] = {
      {"GET", "Cmd", "", "Cmd", kNone, 0},
      {"GET", "Cmd&a=1&b=2", "", "Cmd", "a=1&b=2", 7},
      {"GET", "Cmd?a=1&b=2", "", "Cmd", "a=1&b=2", 7},
      {"GET", "Cmd?", "", "Cmd", kNone, 0},
      {"GET", "Cmd&", "", "Cmd", "", 0},
      {"GET", "a=1&b=2", "", "Default", "a=1&b=2", 7},
      {"GET", "MfcISAPICommand=Cmd&a=1", "", "Cmd", "a=1", 3},
      {"GET", "MfcISAPICommand=Cmd", "", "Cmd", kNone, 0},
      {"GET", "", "", "Default", kNone, 0},
      {"GET", "Other&a=1", "", "Default", "Other&a=1", 9},
      {"POST", "Cmd", "any body", "Cmd", "any body", 8},
      {"POST", "Cmd", "\0abc"s, "Cmd", kNone, 0},
      {"POST", "", "body", "Default", "body", 4},
      {"POST", "", "\0x"s, "Default", kNone, 0},
      {"POST", "x", "MfcISAPICommand=Cmd&a=1", "Cmd", "a=1", 3},
      // Key and command names match without regard to case.
      {"GET", "mfcisapicommand=cMD&a=1", "", "Cmd", "a=1", 3},
      {"GET", "cmd&a=1", "", "Cmd", "a=1", 3},
      // A failed key form leaves its separator cut; the plain form then fails too.
      {"GET", "MfcISAPICommand=Other&a=1", "", "Default", "MfcISAPICommand=Other", 25},
      {"GET", "MfcISAPICommand=Cmd&", "", "Cmd", "", 0},
      {"GET", "MfcISAPICommand=", "", "Default", "MfcISAPICommand=", 16},
      // The key must stand before the first '='.
      {"GET", "x=1&MfcISAPICommand=Cmd", "", "Default", "x=1&MfcISAPICommand=Cmd", 23},
      {"GET", "Cmd?a=1?b", "", "Cmd", "a=1?b", 5},
      {"GET", "Cmd&a?b", "", "Cmd", "a?b", 3},
      // A final '?' stays cut off after a failed look-up; any other is put back.
      {"GET", "Other?", "", "Default", "Other", 6},
      {"GET", "Other?x=1", "", "Default", "Other?x=1", 9},
      {"GET", "Cmd=1", "", "Default", "Cmd=1", 5},
      // Trailing white space is cut by the driver but still counted.
      {"GET", "Cmd&a=1  ", "", "Cmd", "a=1", 5},
      {"POST", "", "MfcISAPICommand=Cmd&a=1\r\n", "Cmd", "a=1", 5},
      // In the POST form the whole query string is the name.
      {"POST", "Cmd&x=1", "b", nullptr, kNone, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " query=" + c.query + " body=" + c.body);
    auto run = [&](CRecordingServer& server) {
      CTestHost::Request request;
      request.method = c.method;
      request.query = c.query;
      request.body = c.body;
      CTestHost host(request);
      return Drive(server, host);
    };
    CRawProbe raw;
    CPlainProbe plain;
    const Outcome rawOutcome = run(raw);
    const Outcome plainOutcome = run(plain);
    if (c.command == nullptr) {
      EXPECT_EQ(rawOutcome.result, CMD_NOT_FOUND);
      EXPECT_EQ(plainOutcome.result, CMD_NOT_FOUND);
      EXPECT_EQ(rawOutcome.status, 501u);
    } else if (c.text == kNone) {
      EXPECT_EQ(plainOutcome.reached, c.command);
      EXPECT_EQ(plainOutcome.status, 200u);
      EXPECT_EQ(rawOutcome.reached, "");
      EXPECT_EQ(rawOutcome.result, CMD_BAD_PARAM_COUNT);
    } else {
      EXPECT_EQ(rawOutcome.reached, std::string(c.command) + "|" + c.text + "|" + std::to_string(c.rawCount));
      EXPECT_EQ(plainOutcome.reached, "");
      EXPECT_EQ(plainOutcome.result, CMD_BAD_PARAM_COUNT);
      EXPECT_EQ(plainOutcome.status, 400u);
    }
  }
}

TEST(DispatchCommandTest, NamesCompareByCharacterInTheAnsiCodePage) {
  // In 932, 0x82 leads a double-byte character: its trail byte 0x61 is no
  // letter 'a' and must not match 'A' (0x41), though the single bytes around it fold.
  struct Case {
    UINT codePage;
    const char* query;
    const char* reached;
  } cases[] = {
      {CP_WINDOWS_1252,
       "\x82\x41"
       "cmd&x",
       "Wide|x|1"},
      {CP_SHIFT_JIS,
       "\x82\x61"
       "CMD&x",
       "Wide|x|1"},
      {CP_SHIFT_JIS,
       "\x82\x41"
       "cmd&x",
       "Default|\x82\x41"
       "cmd&x|7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    CScopedCodePage codePage(c.codePage);
    CRawProbe server;
    EXPECT_EQ(DriveGet(server, c.query).reached, c.reached);
  }
}

// Table chains: derived rows first, then the base's.
class CBaseServer : public CRecordingServer {
 public:
  KOB_DECLARE_COMMAND_MAP(CBaseServer);
  void Shared(CRequestContext*) { reached = "base Shared"; }
  void BaseOnly(CRequestContext*) { reached = "BaseOnly"; }
  void Fallback(CRequestContext*) { reached = "Fallback"; }
};

class CDerivedServer : public CBaseServer {
 public:
  KOB_DECLARE_COMMAND_MAP(CDerivedServer);
  void Shared(CRequestContext*) { reached = "derived Shared"; }
};

// A default-command row whose handler serves no command row.
class COrphanDefaultServer : public CRecordingServer {
 public:
  KOB_DECLARE_COMMAND_MAP(COrphanDefaultServer);
  void Cmd(CRequestContext*) { reached = "Cmd"; }
  void Unlisted(CRequestContext*) { reached = "Unlisted"; }
};

class CNoStreamServer : public CPlainProbe {
 public:
  CResponseStream* CreateResponseStream() override { return nullptr; }
};

}  // namespace

KOB_BEGIN_COMMAND_MAP(CBaseServer)
  KOB_COMMAND("Shared", Shared, ARG_NONE)
  KOB_COMMAND("BaseOnly", BaseOnly, ARG_NONE)
  KOB_COMMAND("Fallback", Fallback, ARG_NONE)
  KOB_DEFAULT_COMMAND("Fallback", Fallback)
KOB_END_COMMAND_MAP(CBaseServer, CCommandServer)

KOB_BEGIN_COMMAND_MAP(CDerivedServer)
  KOB_COMMAND("shared", Shared, ARG_NONE)
KOB_END_COMMAND_MAP(CDerivedServer, CBaseServer)

KOB_BEGIN_COMMAND_MAP(COrphanDefaultServer)
  KOB_COMMAND("Cmd", Cmd, ARG_NONE)
  KOB_DEFAULT_COMMAND("Unlisted", Unlisted)
KOB_END_COMMAND_MAP(COrphanDefaultServer, CCommandServer)

namespace {

TEST(DispatchCommandTest, TablesChainToTheirBase) {
  CDerivedServer server;
  struct Case {
    const char* query;
    const char* reached;
  } cases[] = {
      {"Shared", "derived Shared"},
      {"BaseOnly", "BaseOnly"},
      {"", "Fallback"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(DriveGet(server, c.query).reached, c.reached);
  }
}

TEST(DispatchCommandTest, MissingCommandsAndStreams) {
  struct Case {
    const char* what;
    CRecordingServer* server;
    const char* query;
    int result;
    DWORD status;
  };
  CRecordingServer noTable;
  COrphanDefaultServer orphan;
  CNoStreamServer noStream;
  const Case cases[] = {
      {"no table, named", &noTable, "Cmd", CMD_NOT_FOUND, 501},
      {"no table, default", &noTable, "", CMD_NOT_FOUND, 501},
      {"default row without command row", &orphan, "", CMD_NOT_FOUND, 501},
      {"unknown name, no default", &orphan, "Other&x", CMD_NOT_FOUND, 501},
      {"no stream", &noStream, "Cmd", CMD_NO_STREAM, 204},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome outcome = DriveGet(*c.server, c.query);
    EXPECT_EQ(outcome.reached, "");
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.status, c.status);
  }
  EXPECT_EQ(DriveGet(orphan, "Cmd").reached, "Cmd");
}

TEST(DispatchCommandTest, DefaultCommandIsFoundByItsHandler) {
  CommandMapEntry* namesRow = nullptr;
  CDerivedServer server;
  const CommandMapEntry* row = server.FindCommand(nullptr, &namesRow);
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row->name, "Fallback");
  EXPECT_EQ(row, &CBaseServer::commandRows[2]);
  EXPECT_EQ(namesRow, nullptr);
}

}  // namespace
