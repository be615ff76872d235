// A host started as root gives root up before it loads the module, or does
// not start at all. These run only where the tests run as root.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "tests/fixtures/ScopedTempDir.h"
#include "tests/host/support/HostProcess.h"
#include "tests/host/support/HttpClient.h"

namespace {

// The "Uid:" or "Gid:" line of a process's status: real, effective, saved, file system.
std::string StatusLine(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return line;
  return {};
}

class LeaveRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "not run as root";
    record_ = CHostProcess::TempPath("record");
  }
  void TearDown() override { std::remove(record_.c_str()); }
  CHostProcess::Launch Launch(std::vector<std::string> args) {
    CHostProcess::Launch launch{std::move(args), {{"KOBSRV_PROBE_RECORD", record_}}};
    launch.stayRoot = false;
    return launch;
  }

  std::string record_;
};

TEST_F(LeaveRootTest, AMissingUserStopsTheStartBeforeTheModuleLoads) {
  std::string errorOutput;
  // A user that does not exist is a fault of the configuration: status 2.
  EXPECT_EQ(CHostProcess::RunToExit(Launch({"--user-name", "kobsrv-test-no-such-user"}), errorOutput), 2);
  for (const char* mention : {"kobsrv-test-no-such-user", "no such user", "--user-name", "--run-as-root"})
    EXPECT_NE(errorOutput.find(mention), std::string::npos) << errorOutput;
  EXPECT_TRUE(ReadLines(record_).empty());  // the module was never loaded
}

TEST_F(LeaveRootTest, TheModuleRunsAsTheNamedUser) {
  passwd* nobody = getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user 'nobody'";
  std::string uid = std::to_string(nobody->pw_uid);
  std::string gid = std::to_string(nobody->pw_gid);
  // The build may lie below a folder only root can enter: the user the host
  // becomes loads its module from a copy in a folder open to everyone.
  namespace fs = std::filesystem;
  CScopedTempDir open;
  fs::permissions(open.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  const std::string module = open.File("HostProbe.dll");
  fs::copy_file(CHostProcess::BinDir() + "/HostProbe.dll", module);
  CHostProcess::Launch launch = Launch({"--user-name", "nobody", "--module", module});
  launch.probeModule = false;
  CHostProcess host;
  std::string error;
  ASSERT_TRUE(host.Start(launch, error)) << error;
  EXPECT_EQ(StatusLine(host.Pid(), "Uid:"), "Uid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid);
  EXPECT_EQ(StatusLine(host.Pid(), "Gid:"), "Gid:\t" + gid + "\t" + gid + "\t" + gid + "\t" + gid);
  EXPECT_EQ(StatusLine(host.Pid(), "CapEff:"), "CapEff:\t0000000000000000");
  HttpResponse response = Fetch(host.Port(), CHttpClient::Request("GET", "/KOBSrv.dll?env=USER"));
  EXPECT_EQ(response.status(), 200u);
  EXPECT_EQ(response.body(), "nobody");
  EXPECT_EQ(host.Stop(), 0) << host.ErrorOutput();
  auto lines = ReadLines(record_);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "version");
}

}  // namespace
