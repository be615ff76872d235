/*
 * Tests the registry tool in two ways: in process through RunRegTool, with its output caught in
 * string streams, and as the installed binary started by a shell. The fixture points
 * KOBSRV_REGISTRY at a file in a temporary folder of its own, which started binaries inherit, so
 * both ways work on a file the test can read back. The exit codes follow one scheme: 0 for
 * success, 1 when a key or value is missing or exists already, 2 for a command line that is wrong,
 * and 7 for a file that cannot be read, parsed or overwritten.
 */
#include "tools/RegTool.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Environment.h"
#include "platform/ProductVersion.h"
#include "platform/RegistryFile.h"
#include "tests/fixtures/ScopedTempDir.h"

namespace {

class RegToolTest : public ::testing::Test {
 protected:
  // Runs before each test, so a test begins with no registry file unless it writes one itself.
  void SetUp() override { SetEnvironmentVariableA("KOBSRV_REGISTRY", dir_.File("registry.reg").c_str()); }

  // Runs one command line (words separated by '|'); its exit code.
  int Run(const std::string& line) {
    // The first word stands where a program finds its own name in argv. Splitting at '|' without a
    // shell lets spaces, quotes and backslashes reach the tool unchanged, as in the data a "b" \c.
    std::vector<std::string> words{"kobsrv-reg"};
    std::stringstream split(line);
    for (std::string word; std::getline(split, word, '|');) words.push_back(word);
    // Filled only once words is complete: the pointers lead into its strings, and a later
    // push_back could move them.
    std::vector<const char*> argv;
    for (const std::string& word : words) argv.push_back(word.c_str());
    // Emptied before the run, so the streams hold the output of the latest command alone. A test
    // must look at them before it calls Run again.
    out_.str("");
    err_.str("");
    return RunRegTool(static_cast<int>(argv.size()), argv.data(), out_, err_);
  }

  std::string Registry() const { return ReadWholeFile(dir_.File("registry.reg")); }

  CScopedTempDir dir_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(RegToolTest, AddQueryDelete) {
  // The steps run in order on one registry and build on each other. The default value is first 1,
  // a plain add of 2 is refused, and with -f it goes through, which is why the query shows 0x2.
  // Key and value names are found whatever their case, and deleting HKCU\Software takes its
  // sub-keys along but leaves the HKCR entry for the last step. 4294967296 is one more than a
  // REG_DWORD can hold.
  struct Step {
    const char* line;
    int code;
    const char* output;  // expected in stdout, or stderr on failure
  } steps[] = {
      {"add|HKCU\\Software\\Velmora\\App|--ve|-t|REG_DWORD|-d|1", 0, ""},
      {"add|HKCU\\Software\\Velmora\\App|-v|Name|-d|a \"b\" \\c", 0, ""},
      {"add|HKCU\\Software\\Velmora\\App|-v|Bytes|-t|reg_binary|-d|01fF", 0, ""},
      {"add|HKCU\\Software\\Velmora\\App|-v|Hex|-t|REG_DWORD|-d|0xffffffff", 0, ""},
      {"add|HKCU\\Software\\Velmora\\App|--ve|-d|2", 1, "the value exists already; add -f"},
      {"add|HKCU\\Software\\Velmora\\App|--ve|-t|REG_DWORD|-d|2|-f", 0, ""},
      {"add|HKCR\\CLSID\\{X}\\ProgID|--ve|-d|Velmora.App", 0, ""},
      {"query|HKCU\\Software\\Velmora\\App", 0,
       "\nHKEY_CURRENT_USER\\Software\\Velmora\\App\n"
       "    (Default)    REG_DWORD    0x2\n"
       "    Name    REG_SZ    a \"b\" \\c\n"
       "    Bytes    REG_BINARY    01FF\n"
       "    Hex    REG_DWORD    0xffffffff\n\n"},
      {"query|hkcu\\software|-s", 0, "HKEY_CURRENT_USER\\Software\\Velmora\\App\n    (Default)"},
      {"query|HKCU\\Software", 0, "\nHKEY_CURRENT_USER\\Software\nHKEY_CURRENT_USER\\Software\\Velmora\n\n"},
      {"query|HKCU\\Software\\Velmora\\App|-v|bytes", 0, "    Bytes    REG_BINARY    01FF\n"},
      {"query|HKCU\\Software\\Nothing", 1, "no such key"},
      {"add|HKCU\\A|-v|N|-t|REG_DWORD|-d|4294967296", 2, "REG_DWORD data must be a number"},
      {"add|HKCU\\A|-v|N|-t|REG_BINARY|-d|123", 2, "REG_BINARY data must be pairs"},
      {"add|HKCU\\A|-v|N|-t|REG_MULTI_SZ", 2, "unknown type"},
      {"add|HKLM\\A", 2, "bad key HKLM\\A"},
      {"add|HKCU\\A|-v|N|--ve", 2, "give -v or --ve, not both"},
      {"delete|HKCU\\Software\\Velmora\\App|-v|Name", 0, ""},
      {"delete|HKCU\\Software\\Velmora\\App|-v|Name", 1, "no such value"},
      {"delete|HKCU\\Software\\Velmora\\App|--va", 0, ""},
      {"query|HKCU\\Software\\Velmora\\App", 0, "\nHKEY_CURRENT_USER\\Software\\Velmora\\App\n\n"},
      {"delete|HKCU\\Software", 0, ""},
      {"query|HKCU\\Software\\Velmora", 1, "no such key"},
      {"query|HKCR\\CLSID\\{X}\\ProgID|--ve", 0, "(Default)    REG_SZ    Velmora.App\n"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.line);
    EXPECT_EQ(Run(step.line), step.code) << err_.str();
    const std::string shown = step.code == 0 ? out_.str() : err_.str();
    // A search, not a comparison, so a row may give just the telling part of the output.
    EXPECT_NE(shown.find(step.output), std::string::npos) << shown;
  }
}

TEST_F(RegToolTest, ImportMergesOrRefusesWholeAndExportReadsBack) {
  ASSERT_EQ(Run("add|HKCU\\Keep|-v|v|-d|1"), 0);
  const std::string before = Registry();
  dir_.Write("bad.reg", "Windows Registry Editor Version 5.00\n\n[HKCU\\New]\n@=\"x\"\n\"n\"=dword:\n");
  EXPECT_EQ(Run("import|" + dir_.File("bad.reg")), 7);
  EXPECT_EQ(err_.str(), "kobsrv-reg: " + dir_.File("bad.reg") + ":5: dword: needs 1 to 8 hexadecimal digits\n");
  EXPECT_EQ(Registry(), before);

  // The entry "v"=- removes a value. Keep loses its only one and stays as an empty key, while the
  // value under New\Sub is added.
  dir_.Write("good.reg",
             "Windows Registry Editor Version 5.00\n\n[HKCU\\New\\Sub]\n@=dword:00000001\n[HKCU\\Keep]\n\"v\"=-\n");
  ASSERT_EQ(Run("import|" + dir_.File("good.reg")), 0) << err_.str();
  // The file is written with full root names, even where the import said HKCU. The parent New has
  // no values and gets no section of its own.
  EXPECT_EQ(Registry(),
            "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Keep]\n\n"
            "[HKEY_CURRENT_USER\\New\\Sub]\n@=dword:00000001\n\n");

  ASSERT_EQ(Run("export|HKCU\\New|" + dir_.File("out.reg")), 0) << err_.str();
  EXPECT_EQ(ReadWholeFile(dir_.File("out.reg")),
            "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\New\\Sub]\n@=dword:00000001\n\n");
  // The file exists by now, so export refuses to overwrite it until -y is given.
  EXPECT_EQ(Run("export|HKCU\\New|" + dir_.File("out.reg")), 7);
  EXPECT_EQ(Run("export|HKCU\\New|" + dir_.File("out.reg") + "|-y"), 0);
  EXPECT_EQ(Run("import|" + dir_.File("absent.reg")), 7);
}

TEST_F(RegToolTest, MalformedRegistryFileIsReportedAndKept) {
  dir_.Write("registry.reg", "Windows Registry Editor Version 5.00\n\n[HKCU\\A\n");
  // The add must fail before it writes: saving after a failed read would replace the user's text
  // with the new key alone. The last line of the test checks that the text is still there.
  EXPECT_EQ(Run("add|HKCU\\B"), 7);
  EXPECT_EQ(err_.str(), "kobsrv-reg: " + dir_.File("registry.reg") + ":3: key line without closing ']'\n");
  EXPECT_EQ(Run("query|HKCU\\A"), 7);
  EXPECT_EQ(Registry(), "Windows Registry Editor Version 5.00\n\n[HKCU\\A\n");
}

// The installed tool as a script meets it: its exit statuses (platform/ExitCodes.h),
// its first line of output, and nothing of the argument parser's own numbers.
TEST_F(RegToolTest, TheBinaryEndsWithTheSharedExitStatuses) {
  const char* bin = std::getenv("KOBSRV_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  dir_.Write("bad.reg", "not a registry file\n");
  // The arguments are pasted into a shell command, so keys stand in single quotes to keep their
  // backslashes.
  struct Case {
    std::string args;
    int status;
    std::string firstLine;  // of standard output when 0, else of the error output
  } cases[] = {
      {"--version", 0,
       std::string("kobsrv-reg ") + ProjectVersion() + " (KOBSrv.dll " + ProjectVersion() +
           ", extension interface 4.0)"},
      {"--help", 0, "Reads and writes the KOBSrv registry file (a .reg text file)."},
      {"query --help", 0, "Show a key's values and sub-keys, or one value"},
      {"add 'HKCU\\T' -v n -d 1", 0, ""},
      {"query 'HKCU\\Nothing'", 1, "kobsrv-reg: no such key: HKEY_CURRENT_USER\\Nothing"},
      {"", 2, "kobsrv-reg: A subcommand is required; Run with --help for more information."},
      {"frobnicate x", 2,
       "kobsrv-reg: unknown command 'frobnicate' (add, query, delete, import or export; --help lists them)"},
      {"query", 2, "kobsrv-reg: key is required; Run with --help for more information."},
      {"query 'HKCU\\T' --bogus", 2,
       "kobsrv-reg: The following argument was not expected: --bogus; Run with --help for more information."},
      {"add 'HKLM\\T'", 2,
       "kobsrv-reg: bad key HKLM\\T (keys begin with HKCU, HKCR, HKEY_CURRENT_USER or HKEY_CLASSES_ROOT)"},
      {"import '" + dir_.File("bad.reg") + "'", 7,
       "kobsrv-reg: " + dir_.File("bad.reg") + ":1: expected \"Windows Registry Editor Version 5.00\""},
      {"import '" + dir_.File("absent.reg") + "'", 7, "kobsrv-reg: cannot read " + dir_.File("absent.reg")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // The two streams go to separate files, so a message sent to the wrong one is noticed.
    const std::string out = dir_.File("out.txt");
    const std::string err = dir_.File("err.txt");
    const std::string command = std::string("'") + bin + "/kobsrv-reg' " + c.args + " >'" + out + "' 2>'" + err + "'";
    const int status = std::system(command.c_str());
    // std::system returns a wait status, not the exit code; WEXITSTATUS has meaning only after a
    // normal exit.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    const std::string shown = ReadWholeFile(c.status == 0 ? out : err);
    // With no newline in the text, find gives npos and substr takes the whole of it.
    EXPECT_EQ(shown.substr(0, shown.find('\n')), c.firstLine) << shown;
  }
  // The usage line names the tool alone, not the path it was started by.
  EXPECT_EQ(std::system(
                (std::string("'") + bin + "/kobsrv-reg' --help | grep -qx 'Usage: kobsrv-reg \\[OPTIONS\\] SUBCOMMAND'")
                    .c_str()),
            0);
}

TEST_F(RegToolTest, ConcurrentWritersLoseNothing) {
  constexpr int kWriters = 24;
  const char* bin = std::getenv("KOBSRV_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  // Starts 24 processes in the background, and each has to read the file, add its value and write
  // it back. The names v1 to v24 differ, so an update overwritten by another writer leaves a value
  // missing.
  const std::string command = "for i in $(seq 1 " + std::to_string(kWriters) + "); do '" + bin +
                              "/kobsrv-reg' add 'HKCU\\Software\\W' -v v$i -d $i & done; wait";
  // A bare wait returns 0 whatever the background commands returned, so this shows that the shell
  // ran; the count of values below is the real check.
  ASSERT_EQ(std::system(command.c_str()), 0);
  CRegistryStore store;
  std::string error;
  ASSERT_TRUE(LoadRegistryFile(dir_.File("registry.reg"), &store, &error)) << error;
  const RegistryKey* key = store.FindKey("HKEY_CURRENT_USER\\Software\\W");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->values.size(), static_cast<std::size_t>(kWriters));
  // Only the file and its lock are left: every new file was renamed into place.
  EXPECT_EQ(dir_.Entries().size(), 2u);
}

}  // namespace
