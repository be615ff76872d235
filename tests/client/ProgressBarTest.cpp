// The progress line: units, rate and time left as a table of snapshots; the
// rate over its window; and whether a bar is drawn at all.
#include "client/ProgressBar.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

TEST(ProgressBarTest, ByteCountsUseBinaryUnitsAndThreeDigits) {
  struct Row {
    double bytes;
    const char* text;
  } rows[] = {
      {0, "0 B"},
      {999, "999 B"},
      {1000, "0.98 KiB"},
      {1024, "1.00 KiB"},
      {1536, "1.50 KiB"},
      {10239, "10.0 KiB"},
      {102400, "100 KiB"},
      {1023 * 1024.0, "1.00 MiB"},
      {1048576, "1.00 MiB"},
      {471.9 * 1048576, "472 MiB"},
      {1073741824, "1.00 GiB"},
      {5.0 * (1ull << 40), "5.00 TiB"},
  };
  for (const Row& row : rows) EXPECT_EQ(FormatByteCount(row.bytes), row.text) << row.bytes;
}

TEST(ProgressBarTest, DurationsAreRoundedUpToWholeSeconds) {
  struct Row {
    double seconds;
    const char* text;
  } rows[] = {
      {0, "0s"},         {0.2, "1s"},      {59, "59s"},      {59.5, "1m 00s"},  {83, "1m 23s"},
      {3599, "59m 59s"}, {3600, "1h 00m"}, {7500, "2h 05m"}, {86400, "1d 00h"}, {273600, "3d 04h"},
  };
  for (const Row& row : rows) EXPECT_EQ(FormatDuration(row.seconds), row.text) << row.seconds;
}

TEST(ProgressBarTest, TheLineShowsShareBarAmountRateAndTimeLeft) {
  constexpr std::uint64_t kMiB = 1048576;
  struct Row {
    ProgressSnapshot snapshot;
    const char* line;
  } rows[] = {
      {{0, 100 * kMiB, -1, 0}, "  0% [                              ] 0 B           --.- B/s  eta --     "},
      {{45 * kMiB, 100 * kMiB, 11 * kMiB, 4},
       " 45% [============>                 ] 45.0 MiB    11.0 MiB/s  eta 5s     "},
      {{1 * kMiB, 1024 * kMiB, 512 * 1024, 2},
       "  0% [                              ] 1.00 MiB     512 KiB/s  eta 34m 06s"},
      {{999 * kMiB, 1000 * kMiB, 0, 60}, " 99% [============================> ] 999 MiB          0 B/s  eta --     "},
      // Whole: the average rate and the time taken.
      {{1024 * kMiB, 1024 * kMiB, 5 * kMiB, 1.28},
       "100% [=============================>] 1.00 GiB     800 MiB/s  in 1.3s    "},
      {{3 * kMiB, 3 * kMiB, -1, 0}, "100% [=============================>] 3.00 MiB      --.- B/s  in 0.0s    "},
      {{2048 * kMiB, 2048 * kMiB, 1, 100}, "100% [=============================>] 2.00 GiB    20.5 MiB/s  in 1m 40s  "},
  };
  for (const Row& row : rows) {
    const std::string line = FormatProgressLine(row.snapshot);
    EXPECT_EQ(line, row.line) << row.snapshot.done;
    EXPECT_EQ(line.size(), std::string(rows[0].line).size()) << "the width changed";
  }
}

TEST(ProgressBarTest, TheRateIsThatOfTheLastSeconds) {
  CTransferRate rate;
  EXPECT_LT(rate.BytesPerSecond(), 0);
  rate.Add(0, 0);
  rate.Add(0.05, 1000);
  EXPECT_LT(rate.BytesPerSecond(), 0) << "too short a span to tell";
  rate.Add(1, 100'000);
  // Measured from the oldest sample, at 0 s. Starting at 0.05 s would give 99,000 / 0.95, about
  // 104,211.
  EXPECT_DOUBLE_EQ(rate.BytesPerSecond(), 100'000);
  // Fast at first, then slow: after the window only the slow part counts.
  for (int second = 2; second <= 10; ++second) rate.Add(second, 100'000 + (second - 1) * 1000);
  // Had the sample at 0 s still counted, the result would be 109,000 / 10 = 10,900.
  EXPECT_NEAR(rate.BytesPerSecond(), 1000, 1);
  // Many samples close together: the newest stands for them, and the
  // window still reaches back to the sample at 7 s (106,000 bytes).
  for (int i = 1; i <= 500; ++i) rate.Add(10 + i * 0.001, 109'000 + i * 10);
  // Newest sample: 114,000 bytes at 10.5 s, so 8,000 bytes in 3.5 s, about 2,286 per second.
  EXPECT_NEAR(rate.BytesPerSecond(), (114'000 - 106'000) / 3.5, 1);
}

// A terminal of our own: the far end of a pseudo-terminal.
class CPseudoTerminal {
 public:
  // The far end can be opened only after grantpt and unlockpt. On failure file_ stays null, which
  // the test checks before using it. O_NOCTTY keeps the test process from taking this terminal as
  // its controlling one.
  CPseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const int slave = open(ptsname(master_), O_RDWR | O_NOCTTY);
    if (slave >= 0) file_ = fdopen(slave, "w");
  }
  ~CPseudoTerminal() {
    // fclose also closes the descriptor that fdopen took over; it goes first, while the master end
    // is still open for any buffered output.
    if (file_ != nullptr) std::fclose(file_);
    if (master_ >= 0) close(master_);
  }
  CPseudoTerminal(const CPseudoTerminal&) = delete;
  CPseudoTerminal& operator=(const CPseudoTerminal&) = delete;
  std::FILE* File() const { return file_; }

 private:
  int master_ = -1;
  std::FILE* file_ = nullptr;
};

TEST(ProgressBarTest, DrawnOnATerminalOnlyAndNeverWhenQuiet) {
  CPseudoTerminal terminal;
  ASSERT_NE(terminal.File(), nullptr) << "no pseudo-terminal";
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* memory = open_memstream(&data, &size);
  std::FILE* file = std::tmpfile();
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  std::FILE* pipe = fdopen(pipeEnds[1], "w");
  struct Row {
    const char* what;
    std::FILE* out;
    bool quiet;
    bool wanted;
  } rows[] = {
      {"terminal", terminal.File(), false, true},
      {"terminal, quiet", terminal.File(), true, false},
      {"memory", memory, false, false},
      {"file", file, false, false},
      {"pipe", pipe, false, false},
      {"none", nullptr, false, false},
  };
  for (const Row& row : rows) EXPECT_EQ(CProgressBar::Wanted(row.out, row.quiet), row.wanted) << row.what;
  std::fclose(pipe);
  close(pipeEnds[0]);
  std::fclose(file);
  std::fclose(memory);
  std::free(data);
}

TEST(ProgressBarTest, ABarThatIsOffWritesNothing) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&data, &size);
  {
    CProgressBar off(out, 1 << 20, false);
    // 257 updates, from nothing to the whole size, so neither the first nor the last one may draw.
    for (std::uint64_t done = 0; done <= (1 << 20); done += 4096) off.Update(done);
  }
  {
    CProgressBar on(out, 1 << 20, true);
    on.Update(1 << 19);
    on.Update(1 << 20);
  }
  // data and size are valid only after a flush, and the text is copied before the buffer is freed.
  std::fflush(out);
  const std::string text(data, size);
  std::fclose(out);
  std::free(data);
  // Only the bar that was on drew: its first line, its last, and the end of the line.
  EXPECT_EQ(text.substr(0, 5), "\r 50%");
  EXPECT_NE(text.find("\r100% ["), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
  // One carriage return for each update of the bar that was on; a single draw by the other would
  // raise the count.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 2);
}

}  // namespace
