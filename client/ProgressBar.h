// A one-line progress bar for long downloads, redrawn in place on a terminal.
#pragma once

#include <cstdint>
#include <cstdio>

class CProgressBar {
 public:
  // Draws nothing unless `enabled`.
  CProgressBar(std::FILE* out, std::uint64_t total, bool enabled) : out_(out), total_(total), enabled_(enabled) {}
  ~CProgressBar() { Finish(); }
  CProgressBar(const CProgressBar&) = delete;
  CProgressBar& operator=(const CProgressBar&) = delete;

  void Update(std::uint64_t done);
  // Ends the line; later updates draw nothing.
  void Finish();

 private:
  std::FILE* out_;
  std::uint64_t total_;
  bool enabled_;
  int lastPercent_ = -1;
};
