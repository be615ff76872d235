// Any request text through DispatchCommand and InvokeCommand, by GET or POST,
// in the key, POST and plain forms, against a table with every type code, raw
// data, a default command and commands with parameter-names rows. Handlers
// read every value they get, so a text or raw argument that reaches past its
// buffer is caught; a failed command also writes the error page, whose copy
// of the request text must come out escaped.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "framework/CommandResult.h"
#include "framework/CommandRows.h"
#include "framework/CommandServer.h"
#include "framework/ErrorPage.h"
#include "platform/CodePage.h"
#include "platform/ModuleState.h"
#include "tests/fixtures/TestHost.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "DispatchFuzzer: %s\n", what);
  std::abort();
}

class CFuzzServer : public CCommandServer {
 public:
  CFuzzServer() : CCommandServer('&') {}
  KOB_DECLARE_COMMAND_MAP(CFuzzServer);

  void Short(CRequestContext*, short v) { Note(v); }
  void Long(CRequestContext*, LONG v) { Note(v); }
  void Single(CRequestContext*, float v) { Note(v); }
  void Double(CRequestContext*, double v) { Note(v); }
  void Text(CRequestContext*, const char* t) { Note(t); }
  void None(CRequestContext*) { Note(0); }
  void Raw(CRequestContext*, const void* data, DWORD length) {
    reached = true;
    copy.assign(static_cast<const char*>(data), length);
  }
  void Mixed(CRequestContext*, short s, LONG l, float f, double d, const char* t) {
    Note(s), Note(l), Note(f), Note(d), Note(t);
  }
  void Named(CRequestContext*, LONG a, LONG b, const char* c) { Note(a), Note(b), Note(c); }
  void Default(CRequestContext*) { Note(1); }

  BOOL WriteErrorPage(CRequestContext* ctx, int result) override {
    commandResult = result;
    return CCommandServer::WriteErrorPage(ctx, result);
  }

  bool reached = false;
  int commandResult = CMD_OK;
  std::string copy;

 private:
  template <class T>
  void Note(T value) {
    reached = true;
    copy.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  void Note(const char* text) {
    reached = true;
    copy.append(text, std::strlen(text));
  }
};

}  // namespace

KOB_BEGIN_COMMAND_MAP(CFuzzServer)
  KOB_COMMAND("Short", Short, ARG_INT16)
  KOB_COMMAND("Long", Long, ARG_INT32)
  KOB_COMMAND("Single", Single, ARG_FLOAT32)
  KOB_COMMAND("Double", Double, ARG_FLOAT64)
  KOB_COMMAND("Text", Text, ARG_TEXT)
  KOB_COMMAND("None", None, ARG_NONE)
  KOB_COMMAND("Raw", Raw, ARG_RAW)
  KOB_COMMAND("Mixed", Mixed, ARG_INT16, ARG_INT32, ARG_FLOAT32, ARG_FLOAT64, ARG_TEXT)
  KOB_COMMAND("Named", Named, ARG_INT32, ARG_INT32, ARG_TEXT)
  KOB_PARAMETER_NAMES("a b=5 c='x y'")
  KOB_COMMAND("AllNamed", Mixed, ARG_INT16, ARG_INT32, ARG_FLOAT32, ARG_FLOAT64, ARG_TEXT)
  KOB_PARAMETER_NAMES("s l=-7 f=2.5 d='1e3' t=a%20b+c")
  KOB_COMMAND("BadNames", Named, ARG_INT32, ARG_INT32, ARG_TEXT)
  KOB_PARAMETER_NAMES("a=1 b c")
  KOB_DEFAULT_COMMAND("Default", Default)
KOB_END_COMMAND_MAP(CFuzzServer, CCommandServer)

namespace {

const StringResource kTexts[] = {
    {IDS_ERROR_TITLE, "<h1>%d</h1>"}, {IDS_ERROR_OTHER, "other %d"},     {IDS_ERROR_400, "bad [%s]"},
    {IDS_ERROR_401, "unauthorized"}, {IDS_ERROR_403, "forbidden"},     {IDS_ERROR_404, "missing"},
    {IDS_ERROR_500, "broken"},        {IDS_ERROR_501, "unknown [%s]"},
};
const ModuleState kModule{"Fuzz.dll", kTexts, std::size(kTexts)};

// The request text quoted in a page lies between "[" and the page's end.
void CheckEscaped(const std::string& wire) {
  const std::size_t open = wire.find(" [");
  const std::size_t close = wire.rfind("]</body>");
  if (open == std::string::npos || close == std::string::npos || close < open) return;
  if (wire.find_first_of("<>\"'", open) < close) Fail("request text reached the page unescaped");
}

bool Expected(int result) {
  return result == CMD_OK || result == CMD_BAD_PARAM_COUNT || result == CMD_NOT_FOUND || result == CMD_BAD_PARAM;
}

}  // namespace

// Byte 0: method, code page and whether the query string is missing; byte 1:
// where the query string ends and the body begins; the rest: the texts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static const char* const kMethods[] = {"GET", "POST", "get", "Post"};
  const std::uint8_t flags = data[0];
  SetACP(flags & 4 ? CP_SHIFT_JIS : CP_WINDOWS_1252);
  const std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::size_t split = rest.empty() ? 0 : data[1] % (rest.size() + 1);

  CTestHost::Request request(kMethods[flags % 4], rest.substr(0, split), rest.substr(split));
  request.nullQuery = (flags & 8) != 0;
  CTestHost host(request);
  CModuleStateScope scope(&kModule);
  static CFuzzServer server;
  server.reached = false;
  server.commandResult = CMD_OK;
  server.copy.clear();
  server.HttpExtensionProc(host.ecb());

  const int result = server.commandResult;
  if (!Expected(result)) Fail("unexpected command result");
  if (server.reached != (result == CMD_OK)) Fail("handler call and command result disagree");
  CheckEscaped(host.Wire());
  return 0;
}
