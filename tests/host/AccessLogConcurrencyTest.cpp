// The access log reopened (log rotation) while threads add lines: every line
// lands whole in the old file or the new one, none lost, none torn.
#include "host/AccessLog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/ScopedTempDir.h"
#include "tests/host/support/HostProcess.h"

namespace {

TEST(AccessLogConcurrencyTest, ReopenWhileAddingLosesAndTearsNoLine) {
  constexpr int kWriters = 4;
  constexpr int kLinesEach = 2000;
  constexpr int kRotations = 20;
  CScopedTempDir dir;
  const std::string path = dir.File("access.log");
  {
    // The log lives in a block of its own, so that it is destroyed before the files are read;
    // counting earlier would miss lines still in its buffer.
    CAccessLog log;
    std::string error;
    ASSERT_TRUE(log.Open(path, AccessLogFormat::kCommon, error)) << error;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      // The writer number is captured by value, since the loop changes w while the threads run;
      // the log is shared by reference.
      writers.emplace_back([&log, w] {
        const std::string target = "/KOBSrv.dll?writer" + std::to_string(w);
        for (int i = 0; i < kLinesEach; ++i) {
          AccessRecord record;
          record.client = "127.0.0.1";
          record.method = "GET";
          record.target = target;
          record.status = 200;
          record.bytesOut = static_cast<std::uint64_t>(i);
          log.Add(record);
        }
      });
    }
    std::thread rotator([&] {
      for (int r = 0; r < kRotations; ++r) {
        std::error_code ec;
        // A rename leaves the open file attached to its new name, so lines added before Reopen
        // land in the rotated file. The error code is not tested: if the rename failed, the log
        // would reopen the same file and the total would still hold.
        std::filesystem::rename(path, path + "." + std::to_string(r), ec);
        std::string why;
        EXPECT_TRUE(log.Reopen(why)) << why;
        std::this_thread::yield();
      }
    });
    for (auto& writer : writers) writer.join();
    rotator.join();
  }  // the log's end flushes what it buffered

  std::size_t lines = 0;
  // The rotated files are read along with the current one, and together they must hold 4 * 2000 =
  // 8000 lines.
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    for (const std::string& line : ReadLines(entry.path().string())) {
      ++lines;
      EXPECT_EQ(line.rfind("127.0.0.1 - - [", 0), 0u) << line;
      EXPECT_NE(line.find("\"GET /KOBSrv.dll?writer"), std::string::npos) << line;
      EXPECT_NE(line.find(" HTTP/1.1\" 200 "), std::string::npos) << line;
    }
  }
  EXPECT_EQ(lines, static_cast<std::size_t>(kWriters * kLinesEach));
}

}  // namespace
