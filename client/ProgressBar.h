// A one-line progress display for long downloads, redrawn in place on a
// terminal:
//    45% [=============>                  ] 471.9 MiB   112 MiB/s  eta 4s
// and once whole:
//   100% [==============================>] 1.00 GiB   824 MiB/s  in 1.3s
// Sizes and rates are in binary units (KiB = 1024 bytes); the rate is that of
// the last few seconds, so that the time left follows the transfer as it is now.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>

// "512 B", "1.00 KiB", "12.3 MiB", "472 MiB": at most three significant
// digits, the unit changing at 1000 so that the text stays short.
std::string FormatByteCount(double bytes);
// Time left: "4s", "1m 23s", "2h 05m", "3d 04h".
std::string FormatDuration(double seconds);

// What one drawing shows. `rate` below 0: not known yet.
struct ProgressSnapshot {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  double rate = -1;    // bytes per second
  double elapsed = 0;  // seconds since the start
};
// The line without the carriage return, padded to the same width each time
// so that a shorter line covers a longer one.
std::string FormatProgressLine(const ProgressSnapshot& snapshot);

// Bytes per second over the last kWindow of samples.
class CTransferRate {
 public:
  static constexpr double kWindow = 3.0;    // seconds
  static constexpr double kSpacing = 0.05;  // seconds between kept samples
  // Samples come in time order.
  void Add(double seconds, std::uint64_t done);
  // Below 0 until two samples lie at least a tenth of a second apart.
  double BytesPerSecond() const;

 private:
  struct Sample {
    double seconds;
    std::uint64_t done;
  };
  std::deque<Sample> samples_;
};

class CProgressBar {
 public:
  // Whether a download should show progress on `out`: only on a terminal,
  // never when the user asked for quiet.
  static bool Wanted(std::FILE* out, bool quiet);

  // Draws nothing unless `enabled`.
  CProgressBar(std::FILE* out, std::uint64_t total, bool enabled);
  ~CProgressBar() { Finish(); }
  CProgressBar(const CProgressBar&) = delete;
  CProgressBar& operator=(const CProgressBar&) = delete;

  // Redrawn at most every kRedraw, and always once all is done.
  void Update(std::uint64_t done);
  // Ends the line; later updates draw nothing.
  void Finish();

 private:
  static constexpr std::chrono::milliseconds kRedraw{200};
  using Clock = std::chrono::steady_clock;

  std::FILE* out_;
  std::uint64_t total_;
  bool enabled_;
  bool drawn_ = false;
  Clock::time_point start_ = Clock::now();
  Clock::time_point lastDraw_;
  CTransferRate rate_;
};
