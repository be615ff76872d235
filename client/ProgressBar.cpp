#include "client/ProgressBar.h"

void CProgressBar::Update(std::uint64_t done) {
  if (!enabled_ || total_ == 0) return;
  const int percent = static_cast<int>(done >= total_ ? 100 : done * 100 / total_);
  if (percent == lastPercent_) return;
  lastPercent_ = percent;
  constexpr int kWidth = 40;
  char bar[kWidth + 1];
  for (int i = 0; i < kWidth; ++i) bar[i] = i < percent * kWidth / 100 ? '#' : '.';
  bar[kWidth] = '\0';
  std::fprintf(out_, "\r[%s] %3d%% %llu/%llu bytes", bar, percent, static_cast<unsigned long long>(done),
               static_cast<unsigned long long>(total_));
  std::fflush(out_);
}

void CProgressBar::Finish() {
  if (!enabled_) return;
  if (lastPercent_ >= 0) std::fputc('\n', out_);
  enabled_ = false;
}
