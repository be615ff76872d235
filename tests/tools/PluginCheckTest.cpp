// kobsrv-plugin-check run as authors run it: on the reference plug-ins, which
// pass every case, and on fixture pairs whose faults it must name.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/fixtures/ScopedTempDir.h"

namespace {

// The exit code stays -1 when the command cannot be started or does not exit normally; a real exit
// status lies between 0 and 255, so the two cannot be confused.
struct CheckRun {
  int exitCode = -1;
  std::string output;
};

std::string BinDir() {
  const char* dir = std::getenv("KOBSRV_BIN_DIR");
  // Without the variable the path is relative to the working directory of the test.
  return dir != nullptr ? dir : "bin";
}

// Runs kobsrv-plugin-check with `arguments` (quoted by the caller).
CheckRun RunCheck(const std::string& arguments) {
  CheckRun run;
  // popen hands back standard output alone, so the error output is folded into it. The single
  // quotes keep a path with spaces in one word.
  const std::string command = "'" + BinDir() + "/kobsrv-plugin-check' " + arguments + " 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  // Reads until the pipe ends, before pclose waits for the command; a command still writing into a
  // full pipe would otherwise not finish.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.output.append(buffer, n);
  const int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The report of one case: its verdict line and the notes indented under it;
// empty when the output has no such line.
std::string CaseReport(const std::string& output, const std::string& verdictLine) {
  // The newline makes the match run to the end of the line. The padding between the columns is
  // part of the search text, so a change to the tool's layout has to be repeated in the verdict
  // lines here.
  std::size_t at = output.find(verdictLine + "\n");
  if (at == std::string::npos) return {};
  // Starts just past the verdict's newline, then moves on a line at a time while the line begins
  // with six spaces. At the end of the output the comparison fails, which ends the loop.
  std::size_t end = output.find('\n', at) + 1;
  while (output.compare(end, 6, "      ") == 0) end = output.find('\n', end) + 1;
  return output.substr(at, end - at);
}

TEST(PluginCheckTest, ReferencePluginsPassEveryCase) {
  const CheckRun run = RunCheck("--framing reference --open hello.txt --open docs/ '" + BinDir() + "'");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output.find("FAIL"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("SKIP"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("all 15 cases passed\n"), std::string::npos) << run.output;
  // A pass alone would not show that the folder was tried, so the note about opening it is looked
  // for as well.
  EXPECT_NE(CaseReport(run.output, "PASS  open replies  ZorvelSrvItem.dll").find("opened \"docs/\""), std::string::npos)
      << run.output;
  for (const char* plugin : {"ZorvelSrvItem.dll", "KobSrvItem.dll"}) {
    EXPECT_NE(CaseReport(run.output, std::string("PASS  capabilities  ") + plugin).find("opts in to parallel"),
              std::string::npos)
        << plugin << "\n"
        << run.output;
  }
}

TEST(PluginCheckTest, BrokenPairFailsWithEachFaultNamed) {
  // The names passed to --open select the misbehaviour of the fixtures: other-version/ brings a
  // reply with a different version, short a reply whose size is 12. The fixtures lie beside the
  // binary folder, hence the step up.
  const CheckRun run = RunCheck("--open static/ --open other-version/ --open short --open long '" + BinDir() +
                                "/../fixtures/plugins-broken'");
  EXPECT_EQ(run.exitCode, 1) << run.output;
  // One case can report several faults, so a verdict line may stand in more than one row. The PASS
  // rows show that verdicts are kept apart by plug-in: unload fails for ZorvelSrvItem.dll and
  // passes for KobSrvItem.dll.
  const struct {
    const char* verdictLine;
    const char* fault;
  } faults[] = {
      {"FAIL  version       ZorvelSrvItem.dll", "the version changed between calls: 0x00010000, then 0x00010001"},
      {"FAIL  exports       KobSrvItem.dll",
       "GetServerItemVersion is exported with C++ linkage, as _Z20GetServerItemVersionPKcPi"},
      {"FAIL  open replies  ZorvelSrvItem.dll",
       "\"other-version/\": the reply carries version 0x00090000, GetServerItemVersion reported 0x00010000"},
      {"FAIL  open replies  KobSrvItem.dll", "\"short\": the reply's size is 12, less than 20"},
      {"FAIL  reply blocks  ZorvelSrvItem.dll", "the reply is not a block of the allocator passed in"},
      {"FAIL  reply blocks  KobSrvItem.dll", "the reply's size 4096 reaches past its block of 20 bytes"},
      {"FAIL  reply blocks  KobSrvItem.dll", "1 block(s) of the allocator left in use besides the reply"},
      {"FAIL  references    KobSrvItem.dll", "QueryInterface for an unknown interface gave 0x00000000 (S_OK)"},
      {"FAIL  references    KobSrvItem.dll", "the module's one Release returned 1, not 0"},
      {"FAIL  references    KobSrvItem.dll", "1 reference(s) on the allocator left after the transceiver's last"},
      {"FAIL  registry      both plug-ins", "\"Broken.Shared\" is stored under hash 0x000004e6, the kit's gives"},
      {"FAIL  capabilities  ZorvelSrvItem.dll", "the capabilities changed between calls: 0x00000081, then 0x00000001"},
      {"FAIL  capabilities  ZorvelSrvItem.dll", "the bits 0x00000080 have no meaning in this kit"},
      {"FAIL  capabilities  KobSrvItem.dll",
       "GetServerItemCapabilities is exported with C++ linkage, as _Z25GetServerItemCapabilitiesPj"},
      {"FAIL  unload        ZorvelSrvItem.dll", "its GNU unique symbols (_ZZNSt8__detail18__to_chars_10_impl"},
      {"PASS  unload        KobSrvItem.dll", ""},
      {"PASS  references    ZorvelSrvItem.dll", ""},
  };
  for (const auto& f : faults) {
    const std::string report = CaseReport(run.output, f.verdictLine);
    // A missing verdict line is reported separately from a verdict that lacks the expected note.
    EXPECT_NE(report, "") << f.verdictLine << "\n" << run.output;
    EXPECT_NE(report.find(f.fault), std::string::npos) << f.verdictLine << ": " << f.fault << "\n" << run.output;
  }
  // The FAIL rows above name 11 different cases, so this total also shows that no further case
  // failed.
  EXPECT_NE(run.output.find("11 of 15 cases failed\n"), std::string::npos) << run.output;
}

TEST(PluginCheckTest, AFolderWithoutPluginsSaysWhatThatMeans) {
  CScopedTempDir empty;
  const CheckRun run = RunCheck("--open x '" + empty.Path() + "'");
  EXPECT_EQ(run.exitCode, 1) << run.output;
  // The plug-in that is asked first is missing, so the note must state the consequence for every
  // item, not just that a file did not load.
  const std::string firstChance = CaseReport(run.output, "FAIL  exports       ZorvelSrvItem.dll");
  EXPECT_NE(firstChance.find("ZorvelSrvItem.dll does not load"), std::string::npos) << run.output;
  EXPECT_NE(firstChance.find("no item opens at all"), std::string::npos) << run.output;
  // With no module loaded there is nothing to unload. The case is skipped, while the failed
  // exports case still makes the exit code 1.
  EXPECT_NE(CaseReport(run.output, "SKIP  unload        KobSrvItem.dll"), "") << run.output;
}

}  // namespace
