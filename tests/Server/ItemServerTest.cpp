/*
 * Runs CItemServer against directories of fixture plug-ins and checks what an open hands out, what
 * it logs, when each plug-in is loaded and in which order teardown lets go of things. Most tests
 * make servers of their own, so that set-up state does not leak from one to the next; the last one
 * uses the object GetServer gives. Loaded libraries and PATH belong to the whole process, so a
 * server left alive in one test could change what another sees.
 */
#include "Server/KOBSrv/ItemServer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "errlog/ErrorLogState.h"
#include "errlog/LogError.h"
#include "platform/Environment.h"
#include "platform/Library.h"
#include "tests/errlog/ErrorLogScene.h"
#include "tests/fixtures/FixtureEvents.h"

namespace {

// The two plug-ins report different versions, so the version handed out tells which of them served
// an open.
constexpr std::uint32_t kFirstChanceVersion = 0x00010001;
constexpr std::uint32_t kNativeVersion = 0x00020001;
// Handed out although the open then fails: a version obtained before the transceiver was refused
// still reaches the caller.
constexpr std::uint32_t kVersionBeforeFailure = 0x00010009;
constexpr HRESULT kTransceiverFailure = MakeHResult(0x80030002u);
constexpr char kMissing[] = "/nonexistent/kobsrv-plugins";

std::string Fixture(const char* name) { return std::string(KOBSRV_FIXTURE_DIR) + "/" + name; }

std::string ProgramDirectory() { return std::filesystem::read_symlink("/proc/self/exe").parent_path().string(); }

// The rows fill these fields by position, so a new field belongs at the end, with a default.
struct Request {
  const char* item;
  HRESULT result;
  std::uint32_t version;
  const char* logSite;  // the failure site the log names; null: nothing logged
  UINT_PTR userData = 0;
  const char* directory = nullptr;  // null: the row's fixture
};

// One server takes a row's requests in order, so each expectation depends on the requests before
// it; reordering them changes what is tested.
struct Row {
  const char* fixture;  // null: a directory that does not exist
  std::vector<Request> requests;
};

// What later requests do after a set-up stopped half-way, row by row, with the
// log switched on: results, versions handed out and one log line per failure.
TEST(ItemServerTest, LifecycleTable) {
  CErrorLogScene scene;
  scene.WriteRegistry("@=dword:00000001");
  // Declared after `scene`, so it is destroyed first, while the scene is still in place.
  CErrorLogFile closer;
  // The rows keep pointers into this string, so it must outlive them.
  const std::string good = Fixture("plugins-good");
  // The log site shows how far a set-up got. In plugins-no-can-open the first request stops at
  // fc-can-open and the next two at can-open-later, with the same result. In plugins-no-version
  // the first claim=1 fails at fc-version-entry, while the second succeeds with version 0.
  const Row rows[] = {
      {"plugins-good",
       {{"claim=1", S_OK, kFirstChanceVersion, nullptr},
        {"claim=0", S_OK, kNativeVersion, nullptr},
        {"claim=2", S_OK, kNativeVersion, nullptr},
        {"claim=-1", S_OK, kNativeVersion, nullptr},
        {"plain", S_FALSE, kNativeVersion, nullptr, 1},  // any non-negative result passes through
        {"claim=1", 7, kFirstChanceVersion, nullptr, 7}}},
      {nullptr,
       {{"claim=1", SRV_E_PLUGIN_LOAD, 0, "fc-load"},
        {"claim=0", SRV_E_PLUGIN_LOAD, 0, "fc-load"},  // tried again, the native one never
        {"claim=1", S_OK, kFirstChanceVersion, nullptr, 0, good.c_str()},
        {"claim=0", SRV_E_PLUGIN_LOAD, 0, "native-load"},
        {"claim=0", S_OK, kNativeVersion, nullptr, 0, good.c_str()},
        {"claim=0", S_OK, kNativeVersion, nullptr}}},  // the directory that loaded it counts
      {"plugins-no-can-open",
       {{"claim=1", SRV_E_PLUGIN_ENTRY, 0, "fc-can-open"},
        {"claim=0", SRV_E_PLUGIN_ENTRY, 0, "can-open-later"},
        {"claim=1", SRV_E_PLUGIN_ENTRY, 0, "can-open-later"}}},
      {"plugins-no-first-chance-transceiver",
       {{"claim=0", SRV_E_PLUGIN_ENTRY, 0, "fc-transceiver-entry"},
        {"claim=1", SRV_E_NO_TRANSCEIVER, 0, "fc-no-transceiver"},
        {"claim=0", S_OK, kNativeVersion, nullptr}}},
      {"plugins-no-native-transceiver",
       {{"claim=0", SRV_E_PLUGIN_ENTRY, 0, "native-transceiver-entry"},
        {"claim=0", SRV_E_NO_TRANSCEIVER, 0, "native-no-transceiver"},
        {"claim=1", S_OK, kFirstChanceVersion, nullptr}}},
      {"plugins-no-version",
       {{"claim=1", SRV_E_PLUGIN_ENTRY, 0, "fc-version-entry"},
        {"claim=1", S_OK, 0, nullptr},
        {"claim=0", SRV_E_PLUGIN_ENTRY, 0, "native-version-entry"},
        {"claim=0", S_OK, 0, nullptr}}},
      {"plugins-failing",
       {{"claim=1", E_FAIL, 0, "fc-version"},
        {"claim=1", kTransceiverFailure, kVersionBeforeFailure, "fc-transceiver"},
        {"claim=0", E_ABORT, 0, "native-version"},
        {"claim=0", kTransceiverFailure, 0, "native-transceiver"}}},
      {"plugins-first-chance-only",
       {{"claim=0", SRV_E_PLUGIN_LOAD, 0, "native-load"},
        {"claim=0", SRV_E_PLUGIN_LOAD, 0, "native-load"},
        {"claim=1", S_OK, kFirstChanceVersion, nullptr}}},
  };
  // Collected over all rows, because they write to one log file; its order must be the order of
  // the calls.
  std::vector<std::pair<std::string, HRESULT>> expectedLog;
  for (const Row& row : rows) {
    const std::string directory = row.fixture ? Fixture(row.fixture) : kMissing;
    // A new server for each row, gone before the next row starts.
    CItemServer server;
    for (const Request& request : row.requests) {
      SCOPED_TRACE(testing::Message() << directory << " " << request.item);
      IItemTransceiver* transceiver = nullptr;
      // A marker no row expects: an open that fails without writing the version would leave it
      // here and miss the expected 0.
      std::uint32_t version = 0xDEADBEEF;
      const HRESULT hr = server.OpenTransceiver(request.item, request.userData, &transceiver, &version,
                                                request.directory ? request.directory : directory.c_str());
      EXPECT_EQ(hr, request.result);
      EXPECT_EQ(version, request.version);
      EXPECT_EQ(transceiver != nullptr, Succeeded(hr));
      // Released while the server still stands, since its destructor unloads the plug-ins.
      if (transceiver) transceiver->Release();
      // Records the result actually returned, so the log is checked against what the caller saw.
      if (request.logSite) expectedLog.emplace_back(request.logSite, hr);
    }
  }
  EXPECT_EQ(CItemServer::GetModuleDirectory(nullptr), E_INVALIDARG);
  expectedLog.emplace_back("module-directory", E_INVALIDARG);

  // After the header, one line per failure; a site always has the same line,
  // and no two sites share one.
  ASSERT_EQ(scene.LogFiles().size(), 1u);
  std::istringstream text(ReadWholeFile(scene.LogFiles()[0]));
  std::string line;
  // Skips the four header lines.
  for (int i = 0; i < 4; ++i) std::getline(text, line);
  std::map<std::string, int> lineOfSite;
  std::map<int, std::string> siteOfLine;
  for (const auto& [site, code] : expectedLog) {
    SCOPED_TRACE(site);
    ASSERT_TRUE(std::getline(text, line));
    int number = 0;
    unsigned logged = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "Server/KOBSrv/ItemServer.cpp(%d): Error 0x%8x (", &number, &logged), 2)
        << line;
    EXPECT_EQ(logged, static_cast<unsigned>(code)) << line;
    // emplace keeps the first value and returns it, so a site seen again with another number fails
    // here. native-load, for example, is logged three times over two rows and must show one
    // number; the reverse map below catches two sites with the same number.
    EXPECT_EQ(lineOfSite.emplace(site, number).first->second, number) << line;
    EXPECT_EQ(siteOfLine.emplace(number, site).first->second, site) << line;
  }
  // No line may be left over, which also shows that the successful opens logged nothing.
  EXPECT_FALSE(std::getline(text, line)) << line;
}

// The declaration of the plug-in that serves each open comes back with it:
// none without the optional entry, only the bits with a meaning, none for a
// failing call (which is logged). A plug-in may be called one exchange at a
// time until the first-chance one is loaded, and while a loaded one has not
// declared parallel exchanges.
TEST(ItemServerTest, CapabilitiesComeFromTheServingPlugin) {
  // The order matters, as rows with the same fixture share a server. In plugins-capabilities the
  // first-chance plug-in declares parallel exchanges, so claim=1 gives false. claim=0 then brings
  // in the native one, which declares nothing, and the answer turns true. The last row gets the
  // first-chance bit again, yet the answer stays true because both are loaded.
  const struct {
    const char* fixture;
    const char* item;
    std::uint32_t capabilities;
    bool maySerialise;
  } rows[] = {
      {"plugins-good", "claim=1", 0, true},
      {"plugins-good", "claim=0", 0, true},
      {"plugins-capabilities", "claim=1", SRV_CAP_PARALLEL_TRANSCEIVERS, false},
      {"plugins-capabilities", "claim=1", SRV_CAP_PARALLEL_TRANSCEIVERS, false},
      {"plugins-capabilities", "claim=0", 0, true},
      {"plugins-capabilities", "claim=1", SRV_CAP_PARALLEL_TRANSCEIVERS, true},
  };
  // Keeps each server, with the plug-ins it has loaded, alive from row to row; operator[] makes it
  // in place on first use.
  std::map<std::string, CItemServer> servers;
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.fixture << " " << row.item);
    CItemServer& server = servers[row.fixture];
    IItemTransceiver* transceiver = nullptr;
    std::uint32_t capabilities = 0xDEADBEEF;
    // Stops the test on failure, because the next line uses the transceiver.
    ASSERT_EQ(server.Open(row.item, 0, &transceiver, nullptr, Fixture(row.fixture).c_str(), &capabilities), S_OK);
    transceiver->Release();
    EXPECT_EQ(capabilities, row.capabilities);
    EXPECT_EQ(server.MaySerialise(), row.maySerialise);
  }
  CItemServer unused;
  std::uint32_t capabilities = 0xDEADBEEF;
  EXPECT_TRUE(unused.MaySerialise()) << "nothing loaded yet";
  // With no transceiver to fill the call still succeeds, and it must replace the marker by 0
  // without loading anything.
  EXPECT_EQ(unused.Open("claim=1", 0, nullptr, nullptr, Fixture("plugins-capabilities").c_str(), &capabilities), S_OK);
  EXPECT_EQ(capabilities, 0u) << "nothing was opened";
}

// Follows one server through three stages: nothing loaded, only the first-chance plug-in after a
// claimed item, and both after the first item it does not claim.
TEST(ItemServerTest, NativeLoadsForTheFirstUnclaimedItemOnly) {
  const std::string good = Fixture("plugins-good");
  CItemServer server;
  std::uint32_t version = 77;
  IItemTransceiver* transceiver = nullptr;
  // Without a transceiver to fill nothing is loaded or logged.
  EXPECT_EQ(server.OpenTransceiver("claim=1", 0, nullptr, &version, good.c_str()), S_OK);
  EXPECT_EQ(server.OpenTransceiver("claim=1", 0, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(version, 0u);
  EXPECT_EQ(server.firstChanceModule, nullptr);

  ASSERT_EQ(server.OpenTransceiver("claim=1", 0, &transceiver, nullptr, good.c_str()), S_OK);
  transceiver->Release();
  EXPECT_NE(server.firstChanceModule, nullptr);
  EXPECT_EQ(server.nativeModule, nullptr);
  // Asks the process, not the server, so it also needs every earlier test to have unloaded this
  // library.
  EXPECT_EQ(GetModuleHandleA("KobSrvItem.dll"), nullptr);
  // The server keeps the version even though this caller passed null for it.
  EXPECT_EQ(server.firstChanceVersion, kFirstChanceVersion);

  ASSERT_EQ(server.OpenTransceiver("claim=2", 0, &transceiver, &version, good.c_str()), S_OK);
  transceiver->Release();
  EXPECT_NE(server.nativeModule, nullptr);
  EXPECT_NE(GetModuleHandleA("KobSrvItem.dll"), nullptr);
  EXPECT_EQ(version, kNativeVersion);
}

// `context` must point to a vector of strings. The text is copied, so the log stays readable after
// the plug-ins are unloaded.
void Record(FixtureEvents* events, const char* event) {
  static_cast<std::vector<std::string>*>(events->context)->push_back(event);
}

TEST(ItemServerTest, TeardownReleasesRegistryBeforeUnloading) {
  std::vector<std::string> log;
  // Declared outside the block below, as the server's destructor is what triggers the events, and
  // they write through this object into `log`.
  FixtureEvents events{Record, &log};
  const std::string directory = Fixture("plugins-registry");
  {
    CItemServer server;
    // claim=1 loads the first-chance plug-in before claim=0 loads the native one; the expected
    // release order rests on this.
    for (const char* item : {"claim=1", "claim=0"}) {
      IItemTransceiver* transceiver = nullptr;
      ASSERT_EQ(
          server.OpenTransceiver(item, reinterpret_cast<UINT_PTR>(&events), &transceiver, nullptr, directory.c_str()),
          S_OK);
      transceiver->Release();
    }
    // The entries of both plug-ins together. Not each of them is logged: of the six named entries,
    // four appear in the list below.
    EXPECT_EQ(server.registry.objectMap.entryCount, 6);
    EXPECT_EQ(server.registry.namedObjectMap.entryCount, 6);
    EXPECT_TRUE(log.empty());
  }
  // Named values bucket by bucket, each chain from its head (the native
  // plug-in's entries went in last), then each object entry's value and key.
  const std::vector<std::string> expected = {
      "release native.named1",   "release fc.named1",     "release native.named133", "release fc.named133",
      "release native.value133", "release native.key5",   "release fc.value133",     "release fc.key5",
      "release native.value127", "release native.key127", "release fc.value127",     "release fc.key127",
  };
  // Comparing whole vectors checks the order and also that nothing was released twice or left out.
  EXPECT_EQ(log, expected);
  EXPECT_EQ(GetModuleHandleA("ZorvelSrvItem.dll"), nullptr);
  EXPECT_EQ(GetModuleHandleA("KobSrvItem.dll"), nullptr);
}

TEST(ItemServerTest, ModuleDirectoryJoinsPathOnce) {
  std::string directory = "unchanged";
  ASSERT_EQ(CItemServer::GetModuleDirectory(&directory), S_OK);
  EXPECT_EQ(directory, ProgramDirectory());  // no KOBSrv.dll loaded: the program's

  // The separator is wanted only when something stands before it: an unset and an empty PATH both
  // end up as the bare directory, without a leading colon.
  struct Row {
    const char* before;  // null: unset
    std::string after;
  } rows[] = {
      {"/usr/bin", "/usr/bin:" + ProgramDirectory()},
      {nullptr, ProgramDirectory()},
      {"", ProgramDirectory()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.after);
    // Null removes the variable. The first server then adds the directory and is destroyed, and
    // the second must leave PATH alone: /usr/bin becomes /usr/bin:DIR, not /usr/bin:DIR:DIR.
    SetEnvironmentVariableA("PATH", row.before);
    { CItemServer first; }
    CItemServer second;  // finds it there already
    std::string path;
    ASSERT_TRUE(GetEnvironmentString("PATH", &path));
    EXPECT_EQ(path, row.after);
  }
}

TEST(ItemServerTest, GetServerGivesTheOneObject) {
  // The assignment compiles only while GetServer keeps exactly this signature.
  HRESULT (*getServer)(CItemServer**) = GetServer;  // as a C caller sees it
  CItemServer* first = nullptr;
  CItemServer* second = nullptr;
  // A null out pointer is accepted and reported as success.
  EXPECT_EQ(getServer(nullptr), S_OK);
  EXPECT_EQ(getServer(&first), S_OK);
  EXPECT_EQ(getServer(&second), S_OK);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  std::uint32_t version = 5;
  // Without a transceiver to fill, the item and the null directory do not matter: the call
  // succeeds and sets the version from 5 to 0.
  EXPECT_EQ(first->OpenTransceiver("x", 0, nullptr, &version, nullptr), S_OK);  // through the table
  EXPECT_EQ(version, 0u);
}

}  // namespace
