/*
 * Sends whole requests to commands whose parameters have names and defaults, and compares the text
 * the reached handler recorded, the command result and the status. In the command map a names row
 * belongs to the command row just above it. The first request that needs such a row parses its
 * text and keeps the outcome in the row itself. The rows are static, so a parse made for one
 * server object, or by one test, is still there for the next until it is released. The last two
 * tests call BuildParameterInfo on rows of their own and must release those themselves.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "framework/CommandRows.h"
#include "framework/ParameterInfo.h"
#include "framework/RequestContext.h"
#include "platform/CodePage.h"
#include "platform/CriticalSection.h"
#include "platform/SystemMemory.h"
#include "tests/fixtures/ScopedCodePage.h"
#include "tests/framework/RecordingServer.h"

namespace {

class CNamedServer : public CRecordingServer {
 public:
  KOB_DECLARE_COMMAND_MAP(CNamedServer);
  // Keeps the raw pointer as well as the text, so that a test can compare addresses. Follow it
  // after the request only when the value was a default: that text lies in the row's copy, not in
  // the request.
  void Abc(CRequestContext*, LONG a, LONG b, const char* c) {
    reached = std::to_string(a) + "," + std::to_string(b) + "," + c;
    lastText = c;
  }
  // Takes one value of each argument kind in its row. The short and the float widen to int and
  // double in the variable argument list, which is why %d and %g fit them.
  void Kinds(CRequestContext*, short s, float f, double d, const char* t) {
    char text[128];
    std::snprintf(text, sizeof text, "%d,%g,%g,%s", s, f, d, t);
    reached = text;
  }
  void One(CRequestContext*, LONG n) { reached = std::to_string(n); }
  void Two(CRequestContext*, LONG a, LONG b) { reached = std::to_string(a) + "," + std::to_string(b); }
  // Mapped only to Miscounted, whose names text has two names for three types, so a call that gets
  // here is itself a failure.
  void Three(CRequestContext*, LONG a, LONG b, LONG c) { reached = std::to_string(a + b + c); }
  void Positional(CRequestContext*, LONG n) { reached = "positional " + std::to_string(n); }
  void Note(CRequestContext*, const char* t, LONG n) { reached = std::string(t) + "," + std::to_string(n); }

  const char* lastText = nullptr;
};

// A server whose lock could not be allocated.
class CLocklessServer : public CNamedServer {
 public:
  // The base constructor has already made the lock, so it is undone by hand: first the section,
  // then its memory, then the pointer, which would otherwise lead to the freed block.
  CLocklessServer() {
    DeleteCriticalSection(lock);
    LocalFree(lock);
    lock = nullptr;
  }
};

}  // namespace

// BadQuotes, NoNames, Miscounted and Misordered carry names texts that are wrong on purpose, one
// for each kind of refusal. Positional has no names row at all and shows the plain form beside the
// named one.
KOB_BEGIN_COMMAND_MAP(CNamedServer)
  KOB_COMMAND("Abc", Abc, ARG_INT32, ARG_INT32, ARG_TEXT)
  KOB_PARAMETER_NAMES("a b=5 c='x y'")
  KOB_COMMAND("Kinds", Kinds, ARG_INT16, ARG_FLOAT32, ARG_FLOAT64, ARG_TEXT)
  KOB_PARAMETER_NAMES(" s=-1\tf=2.5\n d=0.125  t=a%2Bb ")
  KOB_COMMAND("Wide", One, ARG_INT32)
  KOB_PARAMETER_NAMES(
      "\x82\x61"
      "n")
  KOB_COMMAND("BadQuotes", Two, ARG_INT32, ARG_INT32)
  KOB_PARAMETER_NAMES("a 'b")
  KOB_COMMAND("NoNames", One, ARG_INT32)
  KOB_PARAMETER_NAMES("")
  KOB_COMMAND("Miscounted", Three, ARG_INT32, ARG_INT32, ARG_INT32)
  KOB_PARAMETER_NAMES("a b")
  KOB_COMMAND("Misordered", Two, ARG_INT32, ARG_INT32)
  KOB_PARAMETER_NAMES("a=1 b")
  KOB_COMMAND("Positional", Positional, ARG_INT32)
  KOB_COMMAND("Pair", Two, ARG_INT32, ARG_INT32)
  KOB_PARAMETER_NAMES("a b")
  KOB_COMMAND("Note", Note, ARG_TEXT, ARG_INT32)
  KOB_PARAMETER_NAMES("t=x n=1")
KOB_END_COMMAND_MAP(CNamedServer, CCommandServer)

namespace {

// Abc's command row is row 0 and its names row follows it. A command put before Abc in the map
// would shift this index.
constexpr int kAbcNamesRow = 1;

TEST(NamedParametersTest, ValuesNamedPositionalAndDefault) {
  // With the names text "a b=5 c='x y'", "Abc&1" fills a by position and takes b and c from their
  // defaults. Empty pieces are passed over while a parameter is still open, but once three values
  // are in, one trailing separator is the limit: "Abc&1&2&z&" passes and "Abc&1&2&z&&" fails by
  // count. "Positional&n=4" gives 0 because, without names, the whole text "n=4" is converted as a
  // number.
  const QueryCase cases[] = {
      {"Abc&1", "1,5,x y", CMD_OK},
      {"Abc&1&2&z", "1,2,z", CMD_OK},
      {"Abc&a=1&c=q", "1,5,q", CMD_OK},
      {"Abc&c=q&a=1", "1,5,q", CMD_OK},
      {"Abc&1&b=7", "1,7,x y", CMD_OK},
      {"Abc&b=7&1", "1,7,x y", CMD_OK},   // an optional named value before a positional one
      {"Abc&a=1&b=", "1,5,x y", CMD_OK},  // empty value: the default stays
      {"Abc&a=", "0,5,x y", CMD_OK},      // empty value of a required parameter converts
      {"Abc&A=1", "1,5,x y", CMD_OK},
      {"Abc&a=1&&c=%41+B", "1,5,A B", CMD_OK},
      {"Abc&&&1&&2&&", "1,2,x y", CMD_OK},
      {"Abc&1&2&z&", "1,2,z", CMD_OK},
      {"MfcISAPICommand=Abc&c=%27&a=-3", "-3,5,'", CMD_OK},
      {"Abc&1&a=2", "", CMD_BAD_PARAM},  // a was filled positionally
      {"Abc&a=1&2", "", CMD_BAD_PARAM},  // positional after a required named value
      {"Pair&a=1&b=2", "1,2", CMD_OK},
      {"Pair&b=2&1", "", CMD_BAD_PARAM},   // the same, though position 1 is still open
      {"Abc&b=7&1&2", "", CMD_BAD_PARAM},  // position 2 already named
      {"Abc&a=1&a=2", "", CMD_BAD_PARAM},
      {"Abc&d=1", "", CMD_BAD_PARAM},
      {"Abc&%61=1", "", CMD_BAD_PARAM},  // names are not decoded
      {"Abc&b=7", "", CMD_BAD_PARAM_COUNT},
      {"Abc&c=", "", CMD_BAD_PARAM_COUNT},
      {"Abc", "", CMD_BAD_PARAM_COUNT},
      {"Abc&", "", CMD_BAD_PARAM_COUNT},
      {"Abc&1&2&z&4", "", CMD_BAD_PARAM_COUNT},
      {"Abc&1&2&z&&", "", CMD_BAD_PARAM_COUNT},
      {"Abc&a=1&b=2&c=3&d=4", "", CMD_BAD_PARAM_COUNT},
      {"Kinds", "-1,2.5,0.125,a+b", CMD_OK},  // a default of every kind
      {"Kinds&7&t=q&d=1e3", "7,2.5,1000,q", CMD_OK},
      {"Positional&4", "positional 4", CMD_OK},  // a command without names keeps the positional form
      {"Positional&n=4", "positional 0", CMD_OK},
      {"Note&%41", "A,1", CMD_OK},
  };
  CNamedServer server;
  ExpectOutcomes(server, cases);
  // In a POST the query holds only the command, and the values come from the body.
  EXPECT_EQ(DrivePost(server, "Abc", "c=body&a=9\r\n").reached, "9,5,body");
}

TEST(NamedParametersTest, TextDefaultsPointIntoTheSharedCopy) {
  CNamedServer server;
  ASSERT_EQ(DriveGet(server, "Abc&1").reached, "1,5,x y");
  const char* first = server.lastText;
  ASSERT_EQ(DriveGet(server, "Abc&2").reached, "2,5,x y");
  // The same address after a second request shows that the handler gets the kept text itself and
  // not a copy made per request.
  EXPECT_EQ(server.lastText, first);
  const CommandMapEntry& names = CNamedServer::commandRows[kAbcNamesRow];
  ASSERT_NE(names.paramCopy, nullptr);
  EXPECT_GE(first, names.paramCopy);
  // The length is taken from the table's text, because strlen on the copy would stop at the first
  // place where the parser cut it.
  EXPECT_LT(first, names.paramCopy + std::strlen(names.paramNames()));
  EXPECT_STREQ(names.paramNames(), "a b=5 c='x y'");  // the table's own text is never cut
}

TEST(NamedParametersTest, NamesMatchByCharacterInTheAnsiCodePage) {
  // Under code page 1252 the bytes 82 and 61 are two characters, and 61 is 'a', so 41 ('A')
  // matches it without case. Under Shift-JIS 82 leads a two-byte character, so 61 is its second
  // byte and must match exactly, while the N after it still matches n.
  struct Case {
    UINT codePage;
    const char* query;
    const char* reached;
    int result;
  } cases[] = {
      {CP_WINDOWS_1252, "Wide&\x82\x41N=3", "3", CMD_OK},
      {CP_SHIFT_JIS, "Wide&\x82\x61N=3", "3", CMD_OK},
      {CP_SHIFT_JIS, "Wide&\x82\x41n=3", "", CMD_BAD_PARAM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // Must stand before the request, since names are compared under the code page in force at that
    // moment.
    CScopedCodePage codePage(c.codePage);
    CNamedServer server;
    const Outcome outcome = DriveGet(server, c.query);
    EXPECT_EQ(outcome.reached, c.reached);
    EXPECT_EQ(outcome.result, c.result);
  }
}

TEST(NamedParametersTest, FaultyNamesTextsFailEveryRequestWithTheirCode) {
  // The values sent would suit the handlers; only the names texts are at fault. A wrong count or
  // order shares its code with a caller's mistake and so also gives 400, while bad quotes and
  // missing names give 500.
  struct Case {
    const char* query;
    int result;
    DWORD status;
  } cases[] = {
      {"BadQuotes&1&2", CMD_BAD_QUOTES, 500},
      {"NoNames&1", CMD_NO_PARAM_NAMES, 500},
      {"Miscounted&1&2&3", CMD_BAD_PARAM_COUNT, 400},
      {"Misordered&1&2", CMD_BAD_PARAM, 400},
  };
  CNamedServer server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // The first pass may parse the text, the second meets the remembered failure, and both must
    // answer alike.
    for (int request = 0; request < 2; ++request) {
      const Outcome outcome = DriveGet(server, c.query);
      EXPECT_EQ(outcome.reached, "");
      EXPECT_EQ(outcome.result, c.result);
      EXPECT_EQ(outcome.status, c.status);
    }
  }
  // The failure is remembered: the text is not parsed again and nothing is kept to fill from.
  for (const CommandMapEntry& row : CNamedServer::commandRows) {
    // A null info means that no request has needed the row yet, which depends on the tests run
    // before this one.
    if (!row.IsParameterNames() || row.info == nullptr || row.info->buildResult == CMD_OK) continue;
    SCOPED_TRACE(row.paramNames());
    EXPECT_EQ(row.paramCopy, nullptr);
    EXPECT_EQ(row.info->entries, nullptr);
    EXPECT_EQ(row.info->count, 0);
  }
}

TEST(NamedParametersTest, WithoutALockNamedCommandsFailCleanly) {
  // "Abc&1" must fail even if an earlier test has already parsed Abc's names. Positional has no
  // names row and gets by without the lock.
  CLocklessServer server;
  const Outcome named = DriveGet(server, "Abc&1");
  EXPECT_EQ(named.reached, "");
  EXPECT_EQ(named.result, CMD_INTERNAL);
  EXPECT_EQ(named.status, 500u);
  EXPECT_EQ(DriveGet(server, "Positional&4").reached, "positional 4");
}

TEST(NamedParametersTest, RefusedValuesAreDecodedFirst) {
  // A value is converted before the checks for a repeat, so the request text
  // of a refused one (its last three bytes here) reads decoded.
  CNamedServer server;
  for (const char* query : {"Note&t=q&t=%41", "Note&t=q&%41"}) {
    SCOPED_TRACE(query);
    // The host is kept here, not inside DriveGet, because its query buffer is read after the
    // request.
    auto host = CTestHost::Get(query);
    EXPECT_EQ(Drive(server, host).result, CMD_BAD_PARAM);
    // Decoding happens in the host's buffer: "%41" shrinks to "A" and a NUL at the same place. The
    // offset therefore comes from the untouched literal.
    EXPECT_STREQ(host.queryString() + std::strlen(query) - 3, "A");
  }
}

TEST(NamedParametersTest, UnloadReleasesEveryCacheOnce) {
  CNamedServer server;
  // One request for each names row, so that none is left without a record. The outcomes do not
  // matter, as a failed parse leaves a record too.
  for (const char* query : {"Abc&1", "Kinds", "Wide&\x82\x61n=1", "BadQuotes&1&2", "NoNames&1", "Miscounted&1",
                            "Misordered&1", "Pair&1&2", "Note"}) {
    DriveGet(server, query);
  }
  {
    // A record's end frees nothing: the module frees the caches at its own
    // place in the unload.
    [[maybe_unused]] CommandMap record(CNamedServer::commandRows, &CCommandServer::commandMap);
  }
  for (const CommandMapEntry& row : CNamedServer::commandRows) {
    if (row.IsParameterNames()) {
      EXPECT_NE(row.info, nullptr) << row.paramNames();
    }
  }

  CNamedServer::commandMap.ReleaseCaches();
  for (const CommandMapEntry& row : CNamedServer::commandRows) {
    if (!row.IsParameterNames()) continue;
    SCOPED_TRACE(row.paramNames());
    EXPECT_EQ(row.info, nullptr);
    EXPECT_EQ(row.paramCopy, nullptr);
  }
  // Once: a later run frees nothing, not even a cache built since.
  ASSERT_EQ(DriveGet(server, "Abc&1").reached, "1,5,x y");
  CNamedServer::commandMap.ReleaseCaches();
  CommandMapEntry& names = CNamedServer::commandRows[kAbcNamesRow];
  EXPECT_NE(names.info, nullptr);
  EXPECT_NE(names.paramCopy, nullptr);
  // The map's single release is already spent, so the cache built since has to be freed by hand.
  ReleaseParameterNames(&names);
}

TEST(NamedParametersTest, NamesTextGrammar) {
  // The types string has one byte per parameter, and its strlen is the parameter count.
  // ParsedRecord reads a 2 back as a LONG and a 5 as a text.
  struct Case {
    const char* names;
    const char* types;
    int result;
  } cases[] = {
      {"a b=5 c='x y'", "\2\2\5", CMD_OK},
      {" a\tb=x=y\n", "\2\5", CMD_OK},  // a value may hold '='
      {"a=''", "\5", CMD_OK},
      {"a=", "\2", CMD_OK},
      {"", "\2", CMD_NO_PARAM_NAMES},
      {" \t ", "\2", CMD_NO_PARAM_NAMES},
      {"'a", "\2", CMD_NO_PARAM_NAMES},
      {"a 'b", "\2\2", CMD_BAD_QUOTES},
      {"a b'c", "\2\2", CMD_BAD_QUOTES},   // a quote inside a name
      {"a='x y", "\5", CMD_BAD_QUOTES},    // unclosed
      {"=a", "\2", CMD_BAD_QUOTES},        // '=' where an entry starts
      {"a=x'y'", "\5", CMD_BAD_QUOTES},    // a quote inside a bare value
      {"c='x y'z", "\5", CMD_BAD_QUOTES},  // text right after a closing quote
      {"a=1 b", "\2\2", CMD_BAD_PARAM},
      {"a=1 b c", "\2\2\2", CMD_BAD_PARAM},
      {"a=1 b c=2", "\2\2\2", CMD_BAD_PARAM},  // required between optional ones
      {"a= b", "\2\2", CMD_BAD_PARAM},         // an empty default still makes a optional
      {"a b", "\2\2\2", CMD_BAD_PARAM_COUNT},
      {"a b c", "\2\2", CMD_BAD_PARAM_COUNT},
      {"a&b", "\2\2", CMD_BAD_PARAM_COUNT},  // the separator does not part entries
      {"a&b", "\2", CMD_BAD_PARAM_COUNT},    // but the count sees two
      {"a='x&y'", "\5", CMD_OK},             // not within quotes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names);
    CommandMapEntry row = MakeParameterNamesRow(c.names);
    const int types = static_cast<int>(std::strlen(c.types));
    EXPECT_EQ(BuildParameterInfo(&row, types, c.types, '&'), c.result);
    ASSERT_NE(row.info, nullptr);
    EXPECT_EQ(row.info->buildResult, c.result);
    EXPECT_EQ(BuildParameterInfo(&row, types, c.types, '&'), c.result);  // remembered
    // A failed parse keeps its record, which holds the result, but not the cut copy of the text.
    EXPECT_EQ(row.paramCopy != nullptr, c.result == CMD_OK);
    ReleaseParameterNames(&row);
  }
}

TEST(NamedParametersTest, ParsedRecord) {
  CommandMapEntry row = MakeParameterNamesRow(" a\tb=5 c='x%20y' ");
  ASSERT_EQ(BuildParameterInfo(&row, 3, "\2\2\5", '&'), CMD_OK);
  const ParameterInfo& info = *row.info;
  EXPECT_EQ(info.count, 3);
  // Required entries must come before optional ones, so this number alone tells which have to be
  // filled: here the first.
  EXPECT_EQ(info.requiredCount, 1);
  EXPECT_STREQ(info.entries[0].name, "a");
  // Null means no default at all. An empty default, as in "a=", is a text and makes the parameter
  // optional.
  EXPECT_EQ(info.entries[0].defaultText, nullptr);
  EXPECT_STREQ(info.entries[1].name, "b");
  EXPECT_STREQ(info.entries[1].defaultText, "5");
  EXPECT_EQ(ReadSlots<LONG>(info.defaults[1].slots), 5);
  EXPECT_STREQ(info.entries[2].name, "c");
  EXPECT_STREQ(ReadSlots<const char*>(info.defaults[2].slots), "x y");
  // A text default is decoded in place, "x%20y" becoming "x y", and its slot holds that same
  // pointer. The slot is good only until the row is released.
  EXPECT_EQ(ReadSlots<const char*>(info.defaults[2].slots), info.entries[2].defaultText);
  ReleaseParameterNames(&row);
}

}  // namespace
