// Any request text through command dispatch and invocation (GET and POST, in
// the key, POST and plain forms, both code pages, with and without a query
// string), and any names text with any parameter text through the named fill.
// The table has a command per type code, raw data, a default command and
// commands with good and bad parameter-names rows. Handlers read every byte
// they are given, so a pointer or count that strays outside the request shows
// up under the sanitizers; a handler runs exactly when the command result is
// CMD_OK, and the error page of a failed command shows the request escaped.
//   byte 0: bit 0 POST, bit 1 code page 932, bit 2 names-text mode,
//           bit 3 no query string, bit 4 the method in lower case
//   byte 1: the type string of the names-text mode
//   then text up to the first NUL (query string, or names text) and the rest
//   (body, or parameter text)
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "framework/Arguments.h"
#include "framework/CommandResult.h"
#include "framework/CommandRows.h"
#include "framework/CommandServer.h"
#include "framework/ErrorPage.h"
#include "framework/ParameterInfo.h"
#include "framework/RequestContext.h"
#include "platform/CodePage.h"
#include "platform/ModuleState.h"
#include "tests/fixtures/TestHost.h"

namespace {

volatile std::size_t sink;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "DispatchFuzzer: %s\n", what);
  std::abort();
}

class CFuzzServer : public CCommandServer {
 public:
  CFuzzServer() : CCommandServer('&') {}
  KOB_DECLARE_COMMAND_MAP(CFuzzServer);
  void Raw(CRequestContext*, void* data, DWORD count) {
    std::size_t sum = 0;
    for (DWORD i = 0; i < count; ++i) sum += static_cast<const unsigned char*>(data)[i];
    Note(sum);
  }
  void Pair(CRequestContext*, LONG a, LONG b) { Note(static_cast<std::size_t>(a) + static_cast<std::size_t>(b)); }
  void Text(CRequestContext*, const char* t, short s) { Note(std::strlen(t) + static_cast<std::size_t>(s)); }
  void Mix(CRequestContext*, short s, LONG l, float f, double d, const char* t) {
    // Summed as unsigned: any two values may come, and their sum may not fit a LONG.
    Note(std::strlen(t) + static_cast<std::size_t>(s) + static_cast<std::size_t>(l) + (f == f) + (d == d));
  }
  void Named(CRequestContext*, LONG a, LONG b, const char* c) {
    Note(std::strlen(c) + static_cast<std::size_t>(a) + static_cast<std::size_t>(b));
  }
  void Short(CRequestContext*, short s) { Note(static_cast<std::size_t>(s)); }
  void Single(CRequestContext*, float f) { Note(f == f); }
  void Double(CRequestContext*, double d) { Note(d == d); }
  void Words(CRequestContext*, const char* t) { Note(std::strlen(t)); }
  void Default(CRequestContext*) { Note(0); }

  BOOL WriteErrorPage(CRequestContext* ctx, int result) override {
    commandResult = result;
    return CCommandServer::WriteErrorPage(ctx, result);
  }

  bool reached = false;
  int commandResult = CMD_OK;

 private:
  void Note(std::size_t value) {
    reached = true;
    sink = value;
  }
};

}  // namespace

KOB_BEGIN_COMMAND_MAP(CFuzzServer)
  KOB_COMMAND("Raw", Raw, ARG_RAW)
  KOB_COMMAND("Pair", Pair, ARG_INT32, ARG_INT32)
  KOB_COMMAND(
      "\x82\x61"
      "Text",
      Text, ARG_TEXT, ARG_INT16)
  KOB_COMMAND("Mix", Mix, ARG_INT16, ARG_INT32, ARG_FLOAT32, ARG_FLOAT64, ARG_TEXT)
  KOB_COMMAND("Named", Named, ARG_INT32, ARG_INT32, ARG_TEXT)
  KOB_PARAMETER_NAMES("a b=5 c='x y'")
  KOB_COMMAND("Short", Short, ARG_INT16)
  KOB_COMMAND("Single", Single, ARG_FLOAT32)
  KOB_COMMAND("Double", Double, ARG_FLOAT64)
  KOB_COMMAND("Words", Words, ARG_TEXT)
  KOB_COMMAND("AllNamed", Mix, ARG_INT16, ARG_INT32, ARG_FLOAT32, ARG_FLOAT64, ARG_TEXT)
  KOB_PARAMETER_NAMES("s l=-7 f=2.5 d='1e3' t=a%20b+c")
  KOB_COMMAND("BadNames", Named, ARG_INT32, ARG_INT32, ARG_TEXT)
  KOB_PARAMETER_NAMES("a=1 b c")
  KOB_COMMAND("Default", Default, ARG_NONE)
  KOB_DEFAULT_COMMAND("Default", Default)
KOB_END_COMMAND_MAP(CFuzzServer, CCommandServer)

namespace {

const StringResource kTexts[] = {
    {IDS_ERROR_TITLE, "<h1>%d</h1>"}, {IDS_ERROR_OTHER, "other %d"},   {IDS_ERROR_400, "bad [%s]"},
    {IDS_ERROR_401, "unauthorized"},  {IDS_ERROR_403, "forbidden"},    {IDS_ERROR_404, "missing"},
    {IDS_ERROR_500, "broken"},        {IDS_ERROR_501, "unknown [%s]"},
};
const ModuleState kModule{"Fuzz.dll", kTexts, std::size(kTexts)};

// The request text quoted in a page lies between " [" and "]</body>".
void CheckEscaped(const std::string& wire) {
  const std::size_t open = wire.find(" [");
  const std::size_t close = wire.rfind("]</body>");
  if (open == std::string::npos || close == std::string::npos || close < open) return;
  if (wire.find_first_of("<>\"'", open) < close) Fail("request text reached the page unescaped");
}

bool Expected(int result) {
  return result == CMD_OK || result == CMD_BAD_PARAM_COUNT || result == CMD_NOT_FOUND || result == CMD_BAD_PARAM;
}

void FuzzNamesText(std::uint8_t typeChoice, const std::string& names, std::string parameters) {
  static const char* const kTypes[] = {"\2\2\5", "\5", "\1\3\4\5", "\2\6\2", "\7", "\5\5\5\5\5\5\5\5"};
  const char* types = kTypes[typeChoice % (sizeof kTypes / sizeof kTypes[0])];
  CommandMapEntry row = MakeParameterNamesRow(names.c_str());
  const int typeCount = static_cast<int>(std::strlen(types));
  if (BuildParameterInfo(&row, typeCount, types, '&') == CMD_OK) {
    CCommandServer server('&');
    CRequestContext ctx(nullptr);
    ArgumentSlot block[2 + 8 * sizeof(ArgumentValue) / kArgumentSlotSize] = {};
    if (FillNamedArguments(block, &server, &ctx, types, parameters.data(), *row.info) == CMD_OK) {
      const ArgumentSlot* slot = block + 2;
      for (const char* code = types; *code != '\0'; slot += SlotsForType(static_cast<BYTE>(*code++))) {
        if (*code == ARG_TEXT) sink = std::strlen(ReadSlots<const char*>(slot));
      }
    }
  }
  ReleaseParameterNames(&row);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t flags = data[0];
  SetACP(flags & 2 ? CP_SHIFT_JIS : CP_WINDOWS_1252);
  const std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::size_t nul = rest.find('\0');
  const std::string first = rest.substr(0, nul);
  const std::string second = nul == std::string::npos ? std::string() : rest.substr(nul + 1);
  if (flags & 4) {
    FuzzNamesText(data[1], first, second);
    return 0;
  }
  const bool post = flags & 1;
  const char* method = flags & 16 ? (post ? "post" : "get") : (post ? "POST" : "GET");
  CTestHost::Request request(method, first, post ? second : "");
  request.nullQuery = (flags & 8) != 0;
  CTestHost host(request);
  CModuleStateScope scope(&kModule);
  CFuzzServer server;
  server.HttpExtensionProc(host.ecb());

  const int result = server.commandResult;
  if (!Expected(result)) Fail("unexpected command result");
  if (server.reached != (result == CMD_OK)) Fail("handler call and command result disagree");
  CheckEscaped(host.Wire());
  return 0;
}
