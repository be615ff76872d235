// Any request text through command dispatch and invocation (GET and POST, both
// code pages), and any names text with any parameter text through the named
// fill. Handlers read every byte they are given, so a pointer or count that
// strays outside the request shows up under the sanitizers.
//   byte 0: bit 0 POST, bit 1 code page 932, bit 2 names-text mode
//   byte 1: the type string of the names-text mode
//   then text up to the first NUL (query string, or names text) and the rest
//   (body, or parameter text)
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "framework/ArgumentBlock.h"
#include "framework/BuildParameterInfo.h"
#include "framework/CommandRows.h"
#include "framework/CommandServer.h"
#include "framework/FillNamedArguments.h"
#include "framework/ParameterInfo.h"
#include "framework/RequestContext.h"
#include "platform/CodePage.h"
#include "tests/fixtures/TestHost.h"

namespace {

volatile std::size_t sink;

class CFuzzServer : public CCommandServer {
 public:
  CFuzzServer() : CCommandServer('&') {}
  KOB_DECLARE_COMMAND_MAP(CFuzzServer);
  void Raw(CRequestContext*, void* data, DWORD count) {
    std::size_t sum = 0;
    for (DWORD i = 0; i < count; ++i) sum += static_cast<const unsigned char*>(data)[i];
    sink = sum;
  }
  void Pair(CRequestContext*, LONG a, LONG b) { sink = static_cast<std::size_t>(a) + static_cast<std::size_t>(b); }
  void Text(CRequestContext*, const char* t, short s) { sink = std::strlen(t) + static_cast<std::size_t>(s); }
  void Mix(CRequestContext*, short s, LONG l, float f, double d, const char* t) {
    sink = std::strlen(t) + static_cast<std::size_t>(s + l) + (f == f) + (d == d);
  }
  void Named(CRequestContext*, LONG a, LONG b, const char* c) { sink = std::strlen(c) + static_cast<std::size_t>(a + b); }
  void Default(CRequestContext*) { sink = 0; }
};

}  // namespace

KOB_BEGIN_COMMAND_MAP(CFuzzServer)
  KOB_COMMAND("Raw", Raw, ARG_RAW)
  KOB_COMMAND("Pair", Pair, ARG_INT32, ARG_INT32)
  KOB_COMMAND("\x82\x61" "Text", Text, ARG_TEXT, ARG_INT16)
  KOB_COMMAND("Mix", Mix, ARG_INT16, ARG_INT32, ARG_FLOAT32, ARG_FLOAT64, ARG_TEXT)
  KOB_COMMAND("Named", Named, ARG_INT32, ARG_INT32, ARG_TEXT)
  KOB_PARAMETER_NAMES("a b=5 c='x y'")
  KOB_COMMAND("Default", Default, ARG_NONE)
  KOB_DEFAULT_COMMAND("Default", Default)
KOB_END_COMMAND_MAP(CFuzzServer, CCommandServer)

namespace {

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
  SetACP(data[0] & 2 ? CP_SHIFT_JIS : CP_WINDOWS_1252);
  const std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::size_t nul = rest.find('\0');
  const std::string first = rest.substr(0, nul);
  const std::string second = nul == std::string::npos ? std::string() : rest.substr(nul + 1);
  if (data[0] & 4) {
    FuzzNamesText(data[1], first, second);
    return 0;
  }
  CFuzzServer server;
  auto host = data[0] & 1 ? CTestHost::Post(first, second) : CTestHost::Get(first);
  server.HttpExtensionProc(host.ecb());
  return 0;
}
