#include "errlog/LogError.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "Server/ItemPlugin.h"
#include "errlog/ErrorLogState.h"
#include "tests/errlog/ErrorLogScene.h"
#include "tests/fixtures/FailingAllocation.h"

namespace {

// The log is opened at most once per process: each test puts its state back
// as it found it (not yet tried, no file), so the tests share one process.
class ErrorLogTest : public ::testing::Test {
 protected:
  // Closes only a file opened during the test, never the one found at its start. A test that
  // closes the log itself must also set logFile to null, or it would be closed a second time here.
  ~ErrorLogTest() override {
    if (logFile != nullptr && logFile != foundFile_) std::fclose(logFile);
    logFile = foundFile_;
    logOpenTried = foundOpenTried_;
  }

 private:
  // Taken when the fixture is constructed, which happens anew for each test and before its body
  // runs.
  const bool foundOpenTried_ = logOpenTried;
  std::FILE* const foundFile_ = logFile;
};

// The switch is read once, at the first report: one test per row.
struct SwitchRow {
  const char* name;
  const char* switchLine;
  const char* clsidSetting;  // null: not set
  bool on;
};

// Found by GoogleTest through the row's namespace; without it a failure would print the raw bytes
// of the struct.
void PrintTo(const SwitchRow& row, std::ostream* out) { *out << row.name; }

class LogSwitchTest : public ErrorLogTest, public ::testing::WithParamInterface<SwitchRow> {};
class LogErrorTest : public ErrorLogTest {};

TEST_P(LogSwitchTest, ReadAtFirstReport) {
  const SwitchRow& row = GetParam();
  CErrorLogScene scene;
  scene.WriteRegistry(row.switchLine);
  // Has to follow the scene's constructor, which sets the variable to kAppClsid. A null removes
  // it.
  SetEnvironmentVariableA("KOBSRV_APP_CLSID", row.clsidSetting);
  LogError(SRV_E_PLUGIN_LOAD, nullptr, "S", 42);
  ASSERT_EQ(scene.LogFiles().size(), row.on ? 1u : 0u);
  if (row.on) {
    const std::string text = ReadWholeFile(scene.LogFiles()[0]);
    // The code has no symbol and the message is null, which leaves the blank before ")" and the
    // two blanks at the end of the line.
    EXPECT_NE(text.find("\nS(42): Error 0x800a0002 ([FACILITY_CONTROL] ).  \n"), std::string::npos) << text;
  }
}

// The value's type does not decide: the text "0" switches the log on because its first byte is
// 0x30, and so do the two bytes 00,01. Eight bytes leave it off although the first is 1.
// OtherClass is a valid CLSID, but the registry file holds no ProgID for it.
const SwitchRow kSwitchRows[] = {
    {"DwordOne", "@=dword:00000001", kAppClsid, true},
    {"TextZero", "@=\"0\"", kAppClsid, true},
    {"TwoBytes", "@=hex:00,01", kAppClsid, true},
    {"EightBytes", "@=hex:01,00,00,00,00,00,00,00", kAppClsid, false},
    {"DwordZero", "@=dword:00000000", kAppClsid, false},
    {"EmptyText", "@=\"\"", kAppClsid, false},
    {"NoDefaultValue", "", kAppClsid, false},
    {"NoClsidSetting", "@=dword:00000001", nullptr, false},
    {"ClsidNotAGuid", "@=dword:00000001", "Velmora.Studio.1", false},
    {"OtherClass", "@=dword:00000001", "{00000000-0000-0000-0000-000000000001}", false},
};

// The row names become part of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Rows, LogSwitchTest, ::testing::ValuesIn(kSwitchRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogErrorTest, NoKeyOrMalformedRegistryLeavesNoFile) {
  CErrorLogScene scene;
  std::filesystem::remove(scene.RegistryPath());
  LogError(E_FAIL, nullptr, "S", 1);
  EXPECT_TRUE(scene.LogFiles().empty());
}

TEST_F(LogErrorTest, MalformedRegistryIsNoKey) {
  CErrorLogScene scene;
  // The switch line itself is valid and on; one unreadable line after it is enough to keep the log
  // off.
  scene.WriteRegistry("@=dword:00000001\n\"broken\"=dword:xyz");
  LogError(E_FAIL, nullptr, "S", 1);
  EXPECT_TRUE(scene.LogFiles().empty());
}

TEST_F(LogErrorTest, SwitchReadOnceWhenOff) {
  CErrorLogScene scene;
  scene.WriteRegistry("@=dword:00000000");
  LogError(E_FAIL, nullptr, "S", 1);
  // Switching on after the first report comes too late, because logOpenTried is already set and
  // the registry is not asked again.
  scene.WriteRegistry("@=dword:00000001");
  LogError(E_FAIL, nullptr, "S", 2);
  EXPECT_TRUE(logOpenTried);
  EXPECT_TRUE(scene.LogFiles().empty());
}

TEST_F(LogErrorTest, HeaderAndLinesExactly) {
  CErrorLogScene scene;
  ASSERT_EQ(CErrorLogScene::RegTool("add 'HKCR\\CLSID\\" + std::string(kAppClsid) + "\\ProgID' --ve -d " + kAppProgId),
            0);
  ASSERT_EQ(CErrorLogScene::RegTool(std::string("add '") + kSwitchKey + "' --ve -t REG_DWORD -d 1"), 0);
  CErrorLogFile closer;
  LogError(SRV_E_PLUGIN_LOAD, nullptr, "S", 42);
  scene.WriteRegistry("@=dword:00000000");  // no effect once open
  LogError(MakeHResult(0x80050001u), "with a message", "Server/KOBSrv/ItemServer.cpp", 7);
  LogError(E_INVALIDARG, nullptr, "Server/KOBSrv/ItemServer.cpp", 300);
  LOG_ERROR(MakeHResult(0x80040103u));
  const int macroLine = __LINE__ - 1;

  ASSERT_EQ(scene.LogFiles().size(), 1u);
  const std::string path = scene.LogFiles()[0];
  EXPECT_EQ(path.rfind(scene.TempPath() + "/KOBErrLog", 0), 0u) << path;
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  char host[256] = {};
  gethostname(host, sizeof host - 1);
  const std::string text = ReadWholeFile(path);
  // "Timestamp   : Www Mmm dd hh:mm:ss yyyy\n", the day with two digits.
  const std::string timestampLine = text.substr(0, text.find('\n') + 1);
  char day[4] = {}, month[4] = {}, end = 0;
  int date = 0, hour = 0, minute = 0, second = 0, year = 0;
  ASSERT_EQ(std::sscanf(timestampLine.c_str(), "Timestamp   : %3s %3s %2d %2d:%2d:%2d %4d%c", day, month, &date, &hour,
                        &minute, &second, &year, &end),
            8)
      << timestampLine;
  EXPECT_EQ(timestampLine.size(), std::string("Timestamp   : Www Mmm dd hh:mm:ss yyyy\n").size()) << timestampLine;
  EXPECT_NE(std::string("SunMonTueWedThuFriSat").find(day), std::string::npos);
  EXPECT_NE(std::string("JanFebMarAprMayJunJulAugSepOctNovDec").find(month), std::string::npos);
  EXPECT_EQ(end, '\n');
  const std::string header = timestampLine + "Computer    : " + host + "\nApplication : " + kAppProgId + "\n\n";
  const std::string lines =
      "S(42): Error 0x800a0002 ([FACILITY_CONTROL] ).  \n"
      "Server/KOBSrv/ItemServer.cpp(7): Error 0x80050001 ([] ).  with a message\n"
      "Server/KOBSrv/ItemServer.cpp(300): Error 0x80070057 ([FACILITY_NULL] E_INVALIDARG).  \n"
      "tests/errlog/LogErrorTest.cpp(" +
      std::to_string(macroLine) + "): Error 0x80040103 ([FACILITY_ITF] DRAGDROP).  \n";
  EXPECT_EQ(text, header + lines);
}

// Every allocation from the nth on fails while the log is opened: LogError
// neither throws nor keeps logLock, and a report from another thread goes
// through at once. N rises until the log opens without a failure.
TEST_F(LogErrorTest, FailedAllocationsWhileOpeningLeaveTheLockFree) {
  CErrorLogScene scene;
  scene.WriteRegistry("@=dword:00000001");
  CErrorLogLock lock;
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE("allocations fail from the " + std::to_string(nth) + "th");
    // Back to the untried state, so that every round goes through the whole opening again.
    logOpenTried = false;
    if (logFile != nullptr) std::fclose(logFile);
    logFile = nullptr;
    bool failed = false;
    bool threw = false;
    {
      // The inner block ends the failures before any assertion or thread start, which need memory
      // themselves. For the same reason the catch only sets a flag.
      CFailingAllocations failing(nth);
      try {
        LogError(SRV_E_PLUGIN_LOAD, nullptr, "S", 42);
      } catch (...) {
        threw = true;
      }
      failed = failing.Failed();
    }
    EXPECT_FALSE(threw) << "an exception left LogError";
    // Needs a second thread: a critical section lets its owner enter again, so a lock left held
    // would go unnoticed from this one.
    auto other = std::async(std::launch::async, [] { LogError(SRV_E_PLUGIN_ENTRY, nullptr, "T", 7); });
    if (other.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
      ADD_FAILURE() << "logLock is still held";
      // Works because this thread would be the owner. Without it the wait below would never
      // return.
      LeaveCriticalSection(&logLock);  // lets the other thread finish
    }
    other.wait();
    // No allocation failed in this round, so nth has passed the last one and the log opened
    // normally.
    if (!failed) break;
    ASSERT_LT(nth, 10000) << "the log never opened";
  }
  EXPECT_NE(logFile, nullptr) << "the log opens once memory suffices";
  // The log's state as a fresh module has it.
  if (logFile != nullptr) std::fclose(logFile);
  logFile = nullptr;
  logOpenTried = false;
}

// The size counts the NUL: seven letters need 8. A failed conversion must replace "untouched" with
// empty text, and a character the code page lacks becomes '?'.
TEST_F(LogErrorTest, WideToNarrow) {
  struct Row {
    const OLECHAR* wide;
    int size;
    const char* narrow;
  } rows[] = {
      {nullptr, 8, ""},
      {u"Velmora", 8, "Velmora"},
      {u"Velmora", 7, ""},  // no room for the NUL: the conversion fails
      {u"caf\u00e9\u65e5", 8, "caf\xE9?"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.narrow);
    char out[16] = "untouched";
    EXPECT_EQ(WideToNarrow(row.wide, out, row.size), out);
    EXPECT_STREQ(out, row.narrow);
  }
}

}  // namespace
