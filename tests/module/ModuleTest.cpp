/*
 * Drives the built KOBSrv.dll through its exported functions, as a host process would, and checks
 * what comes back in replies, on standard error, in PATH and in log files. Each test builds its
 * own CLoadedModule, so it works on a new copy of the library with its chosen plug-ins beside it.
 * Environment variables and registry text belong to the whole process and are set before the load
 * they are meant to affect. Exchanges go through Post, where an open yields a handle that later
 * requests must carry. Log files are read after the module is unloaded.
 */
#include <elf.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "Server/ItemPlugin.h"
#include "platform/Environment.h"
#include "tests/errlog/ErrorLogScene.h"
#include "tests/fixtures/scripted/ScriptedPlugin.h"
#include "tests/module/LoadedModule.h"
#include "tests/service/ExchangeFixture.h"

namespace {

// Each call builds a new host, so nothing but the handle inside `body` links one request to the
// next. The status that Serve returns is dropped; callers judge by the reply alone, which is empty
// for a close or a closed handle.
std::string Post(CLoadedModule& module, const std::string& body) {
  auto host = CTestHost::Post("ReceiveData", body);
  module.Serve(host);
  return ReplyOf(host.Written());
}

// Every symbol that a shared object defines in its dynamic symbol table (what
// another module can bind to), read from the 64-bit ELF file itself.
std::set<std::string> DefinedDynamicSymbols(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  Elf64_Ehdr header;
  // A file that is missing, too short or not 64-bit ELF gives an empty set, which fails the
  // comparison with the expected names instead of passing unnoticed.
  if (image.size() < sizeof header) return names;
  std::memcpy(&header, image.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return names;
  // An index or offset out of range yields an all-zero header. Its type is then not SHT_DYNSYM, so
  // the loop below skips it; used as a string table, its size of 0 rejects every name offset.
  auto section = [&](std::size_t index) {
    Elf64_Shdr entry{};
    const std::size_t at = header.e_shoff + index * sizeof entry;
    if (index < header.e_shnum && at + sizeof entry <= image.size()) {
      std::memcpy(&entry, image.data() + at, sizeof entry);
    }
    return entry;
  };
  for (std::size_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr table = section(i);
    if (table.sh_type != SHT_DYNSYM || table.sh_offset + table.sh_size > image.size()) continue;
    const Elf64_Shdr strings = section(table.sh_link);
    // Entry 0 of an ELF symbol table is reserved and names nothing, so the walk starts at the
    // second entry.
    for (std::size_t at = sizeof(Elf64_Sym); at + sizeof(Elf64_Sym) <= table.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, image.data() + table.sh_offset + at, sizeof symbol);
      // Undefined entries are what the module imports, and local ones cannot be bound from
      // outside. Global and weak definitions both remain.
      if (symbol.st_shndx == SHN_UNDEF || ELF64_ST_BIND(symbol.st_info) == STB_LOCAL) continue;
      if (symbol.st_name >= strings.sh_size || strings.sh_offset + strings.sh_size > image.size()) continue;
      // The name is read up to its NUL; at the latest the terminator of `image` itself ends it.
      names.insert(image.c_str() + strings.sh_offset + symbol.st_name);
    }
  }
  return names;
}

TEST(ModuleTest, ExportsExactlyTheEntryPoints) {
  CLoadedModule module(kScriptedPlugins);
  ASSERT_NE(module.library(), nullptr) << GetLibraryError();
  EXPECT_NE(module.getVersion, nullptr);
  EXPECT_NE(module.httpProc, nullptr);
  EXPECT_NE(module.terminate, nullptr);
  EXPECT_NE(module.getServer, nullptr);
  const std::set<std::string> entryPoints = {"GetExtensionVersion", "HttpExtensionProc", "TerminateExtension",
                                             "GetServer"};
  // The look-ups above prove that the four names exist; comparing whole sets also fails on any
  // additional symbol that leaks out of the library.
  EXPECT_EQ(DefinedDynamicSymbols(module.folder() + "/KOBSrv.dll"), entryPoints);
}

TEST(ModuleTest, VersionDescriptionAndTermination) {
  CLoadedModule module(kScriptedPlugins);
  HSE_VERSION_INFO info{};
  EXPECT_TRUE(module.getVersion(&info));
  EXPECT_EQ(info.dwExtensionVersion, 0x00040000u);
  EXPECT_STREQ(info.lpszExtensionDesc, "KOBSrv Extension");
  // Termination is accepted with each flag value and does not end the module's service: GetServer
  // is called afterwards and must still hand out one and the same object. A null out pointer is
  // accepted too.
  for (DWORD flags : {0u, 1u, 2u}) EXPECT_TRUE(module.terminate(flags));

  CItemServer* first = nullptr;
  CItemServer* second = nullptr;
  EXPECT_EQ(module.getServer(&first), S_OK);
  EXPECT_EQ(module.getServer(&second), S_OK);
  EXPECT_EQ(module.getServer(nullptr), S_OK);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(first, second);
}

// A refused KOBSRV_* setting stops the module at start: GetExtensionVersion
// fails, so the host does not load it, and standard error names the setting.
TEST(ModuleTest, RefusedSettingsStopTheStart) {
  // The values cover a negative, a zero, a trailing space, a unit suffix, plain words and a number
  // too large for 64 bits (twenty nines, where the limit is about 1.8e19).
  struct Row {
    const char* name;
    const char* value;
  } rows[] = {
      {"KOBSRV_MAX_TRANSCEIVERS", "-1"},        {"KOBSRV_MAX_TRANSCEIVERS", "99999999999999999999"},
      {"KOBSRV_USER_TRANSCEIVERS", "0"},        {"KOBSRV_ADDRESS_TRANSCEIVERS", "8 "},
      {"KOBSRV_LISTING_MIB", "lots"},           {"KOBSRV_CLIENT_LISTING_MIB", "0"},
      {"KOBSRV_TRANSCEIVER_IDLE", "1h"},        {"KOBSRV_CONNECTION_MISSES", "0"},
      {"KOBSRV_CLIENT_MISSES", "-256"},         {"KOBSRV_CODEPAGE", "65001"},
      {"KOBSRV_APP_CLSID", "Velmora.Studio.1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + "=" + row.value);
    // Set before the module is loaded, so it is in place whether the module reads it on load or in
    // GetExtensionVersion.
    SetEnvironmentVariableA(row.name, row.value);
    {
      CLoadedModule module(kScriptedPlugins);
      HSE_VERSION_INFO info{};
      testing::internal::CaptureStderr();
      EXPECT_FALSE(module.getVersion(&info));
      const std::string said = testing::internal::GetCapturedStderr();
      // rfind with position 0 matches at the start only, so the message must open with, for
      // example, "KOBSrv.dll: error: KOBSRV_CLIENT_LISTING_MIB='0' is refused".
      EXPECT_EQ(said.rfind(std::string("KOBSrv.dll: error: ") + row.name + "='" + row.value + "' is refused", 0), 0u)
          << said;
    }
    // Cleared so that the next row is refused for its own setting. The checks above are EXPECT,
    // not ASSERT, because an early return would leave the variable set for later tests.
    SetEnvironmentVariableA(row.name, nullptr);
  }
  CLoadedModule module(kScriptedPlugins);
  HSE_VERSION_INFO info{};
  EXPECT_TRUE(module.getVersion(&info)) << "each setting unset again";
}

TEST(ModuleTest, LoadAddsTheModuleFolderToPath) {
  // A known starting value lets the result be compared exactly: the folder is appended once, after
  // a colon.
  SetEnvironmentVariableA("PATH", "/usr/bin:/bin");
  CLoadedModule module(kScriptedPlugins);
  char path[4096];
  GetEnvironmentVariableA("PATH", path, sizeof path);
  EXPECT_EQ(std::string(path), "/usr/bin:/bin:" + module.folder());
}

// Loaded by a relative path, the module still knows its folder by the real
// absolute path, for PATH and for its plug-ins, once the working directory
// has changed.
TEST(ModuleTest, RelativeLoadPathGivesTheRealFolder) {
  CLoadedModule module(kScriptedPlugins);
  // The constructor has already loaded the copy by its absolute path; it must be unloaded before
  // the relative load can count as a first one. PATH is reset below for the same reason.
  module.Unload();
  const std::filesystem::path folder = std::filesystem::canonical(module.folder());
  const std::filesystem::path previous = std::filesystem::current_path();
  SetEnvironmentVariableA("PATH", "/usr/bin:/bin");
  std::filesystem::current_path(folder.parent_path());
  module.Load(folder.filename().string() + "/KOBSrv.dll");
  // From here the relative path no longer resolves, so the open below succeeds only if the module
  // finds its plug-ins by an absolute folder.
  std::filesystem::current_path("/");
  ASSERT_NE(module.library(), nullptr) << GetLibraryError();
  char path[4096];
  GetEnvironmentVariableA("PATH", path, sizeof path);
  EXPECT_EQ(std::string(path), "/usr/bin:/bin:" + folder.string());
  const ReplyHeader open = HeaderOf(Post(module, ExchangeBody(EXCHANGE_OPEN, 0, "ok")));
  EXPECT_EQ(open.result, S_OK);
  EXPECT_NE(open.handle, 0u);
  Post(module, ExchangeBody(EXCHANGE_CLOSE, open.handle));
  std::filesystem::current_path(previous);
}

TEST(ModuleTest, OneExchangeThroughTheExports) {
  CLoadedModule module(kScriptedPlugins);
  const ReplyHeader open = HeaderOf(Post(module, ExchangeBody(EXCHANGE_OPEN, 0, "ok")));
  ASSERT_NE(open.handle, 0u);
  EXPECT_EQ(open.version, kScriptedVersion);
  const std::string reply = Post(module, ExchangeBody(kEcho, open.handle, "byte for byte"));
  // The echoed bytes follow the reply header; a reply shorter than the header makes substr throw,
  // which also fails the test.
  EXPECT_EQ(reply.substr(kReplyHeaderSize), "byte for byte");
  EXPECT_EQ(Post(module, ExchangeBody(EXCHANGE_CLOSE, open.handle)), "");
  EXPECT_EQ(Post(module, ExchangeBody(kEcho, open.handle, "closed")), "");
}

TEST(ModuleTest, ErrorPagesFromTheStringTable) {
  CLoadedModule module(kScriptedPlugins);
  // The page shows the query only up to the '&', and markup in it comes out escaped. An unknown
  // name in a POST gives 501, while a GET gives 400 even for ReceiveData.
  struct Case {
    const char* method;
    const char* query;
    const char* status;
    const char* shows;
  } cases[] = {
      {"GET", "Default&x", "400 Bad Request", "<code>Default</code>"},
      {"POST", "Nope", "501 Not Implemented", "<code>Nope</code>"},
      {"POST", "<i>x</i>", "501 Not Implemented", "<code>&lt;i&gt;x&lt;/i&gt;</code>"},
      {"GET", "ReceiveData", "400 Bad Request", "<code>ReceiveData</code>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    CTestHost host(CTestHost::Request(c.method, c.query, "x"));
    EXPECT_EQ(module.Serve(host), HSE_STATUS_ERROR);
    ASSERT_FALSE(host.calls.empty());
    EXPECT_EQ(host.calls[0].statusLine, c.status);
    EXPECT_EQ(host.calls[0].headerText.value_or(""), "Content-Type: text/html\r\n");
    const std::string body = host.Written();
    // The first three characters of the status line are the code, so "501 Not Implemented" must
    // give the heading "HTTP Error 501".
    EXPECT_NE(body.find("<h1>HTTP Error " + std::string(c.status, 3) + "</h1>"), std::string::npos) << body;
    EXPECT_NE(body.find(c.shows), std::string::npos) << body;
    EXPECT_EQ(body.substr(body.size() - 14), "</body></html>");
  }
}

TEST(ModuleTest, MissingPluginLibraryIsReportedAndLogged) {
  CErrorLogScene scene;
  scene.WriteRegistry("@=dword:00000001");
  // No scripted plug-in is copied here, so opening a transceiver has no library to load and must
  // fail with handle 0.
  CLoadedModule module({"bin/tarnvik.dll"});
  for (int attempt = 0; attempt < 2; ++attempt) {
    const ReplyHeader open = HeaderOf(Post(module, ExchangeBody(EXCHANGE_OPEN, 0, "ok")));
    EXPECT_EQ(open.result, SRV_E_PLUGIN_LOAD);
    EXPECT_EQ(open.handle, 0u);
  }
  module.Unload();  // closes the log
  const auto files = scene.LogFiles();
  ASSERT_EQ(files.size(), 1u);
  std::ifstream in(files[0]);
  std::stringstream log;
  log << in.rdbuf();
  const std::string text = log.str();
  const std::string line = "Error 0x800a0002 ([FACILITY_CONTROL] ).  \n";
  // The first blank line ends the log's heading; adding 2 steps over both newlines, so the first
  // entry must begin right there with the source file's name.
  EXPECT_EQ(text.find("Server/KOBSrv/ItemServer.cpp("), text.find("\n\n") + 2) << text;
  const std::size_t first = text.find(line);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find(line, first + 1), std::string::npos) << "every attempt is logged";
}

TEST(ModuleTest, UnloadDropsOpenTransceiversWithoutACall) {
  CScopedTempDir logDir;
  SetEnvironmentVariableA("KOBSRV_SCRIPTED_LOG", logDir.File("events").c_str());
  {
    CLoadedModule module(kScriptedPlugins);
    // A transceiver that is closed properly writes the one "released" line expected at the end.
    const ReplyHeader closed = HeaderOf(Post(module, ExchangeBody(EXCHANGE_OPEN, 0, "ok")));
    Post(module, ExchangeBody(EXCHANGE_CLOSE, closed.handle));
#if defined(__SANITIZE_ADDRESS__)
    // Covers allocations made from here to the end of the block only, so a leak in the open and
    // close above is still reported.
    __lsan::ScopedDisabler dropped;  // the open transceiver outlives its module by design
#endif
    // Without a valid handle here no transceiver would be open at unload, and the single line in
    // the log would prove nothing.
    ASSERT_NE(HeaderOf(Post(module, ExchangeBody(EXCHANGE_OPEN, 0, "ok"))).handle, 0u);
  }
  std::ifstream in(logDir.File("events"));
  std::stringstream events;
  events << in.rdbuf();
  EXPECT_EQ(events.str(), "released\n");  // the closed one only
}

TEST(ModuleTest, ReloadStartsFresh) {
  CLoadedModule module(kScriptedPlugins);
  const ReplyHeader first = HeaderOf(Post(module, ExchangeBody(EXCHANGE_OPEN, 0, "ok")));
  Post(module, ExchangeBody(EXCHANGE_CLOSE, first.handle));
  module.Unload();
  // Load fetches the entry points again; the old pointers lead into the unloaded library and must
  // not be called.
  module.Load();
  HSE_VERSION_INFO info{};
  EXPECT_TRUE(module.getVersion(&info));
  const ReplyHeader second = HeaderOf(Post(module, ExchangeBody(EXCHANGE_OPEN, 0, "ok")));
  EXPECT_NE(second.handle, 0u);
  Post(module, ExchangeBody(EXCHANGE_CLOSE, second.handle));
}

}  // namespace
