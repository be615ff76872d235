// Reports from many threads at once: every line whole, none lost, each
// thread's lines in its own order.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Server/ItemPlugin.h"
#include "errlog/ErrorLogState.h"
#include "errlog/LogError.h"
#include "tests/errlog/ErrorLogScene.h"

namespace {

constexpr int kThreads = 8;
constexpr int kLinesPerThread = 200;

TEST(LogErrorThreadsTest, LinesNeverInterleave) {
  CErrorLogScene scene;
  ASSERT_EQ(CErrorLogScene::RegTool("add 'HKCR\\CLSID\\" + std::string(kAppClsid) + "\\ProgID' --ve -d " + kAppProgId),
            0);
  ASSERT_EQ(CErrorLogScene::RegTool(std::string("add '") + kSwitchKey + "' --ve -t REG_DWORD -d 1"), 0);
  CErrorLogLock lock;
  CErrorLogFile closer;

  std::vector<std::string> sources;
  for (int t = 0; t < kThreads; ++t) sources.push_back("Server/KOBSrv/Thread" + std::to_string(t) + ".cpp");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&sources, t] {
      for (int line = 1; line <= kLinesPerThread; ++line)
        LogError(SRV_E_PLUGIN_ENTRY, nullptr, sources[t].c_str(), line);
    });
  }
  for (std::thread& thread : threads) thread.join();

  ASSERT_EQ(scene.LogFiles().size(), 1u);
  std::istringstream text(ReadWholeFile(scene.LogFiles()[0]));
  std::string line;
  for (const char* prefix : {"Timestamp   : ", "Computer    : ", "Application : Velmora.Studio.1"}) {
    ASSERT_TRUE(std::getline(text, line));
    EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
  }
  ASSERT_TRUE(std::getline(text, line));
  EXPECT_EQ(line, "");
  std::vector<int> next(kThreads, 1);
  int count = 0;
  while (std::getline(text, line)) {
    ++count;
    int t = -1;
    int number = -1;
    char rest[64] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "Server/KOBSrv/Thread%d.cpp(%d): %63[^\n]", &t, &number, rest), 3) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(number, next[static_cast<std::size_t>(t)]++) << line;
    EXPECT_STREQ(rest, "Error 0x800a0003 ([FACILITY_CONTROL] ).  ") << line;
  }
  EXPECT_EQ(count, kThreads * kLinesPerThread);
}

}  // namespace
