/*
 * Turns a transfer's byte counts into a single terminal line that is drawn over itself. Each
 * update is timed against the start and added to the rate samples; when a redraw is due, a
 * snapshot of count, rate and time goes to FormatProgressLine, which depends on nothing else.
 * Finishing ends the line and disables the bar, so later updates return at once.
 */
#include "client/ProgressBar.h"

#include <cmath>

#include "platform/Terminal.h"

namespace {

constexpr int kBarWidth = 30;
// Room for "eta 23h 59m" and "in 59m 59s", so the line keeps its width.
constexpr int kTailWidth = 11;

std::string Printed(const char* format, double value, const char* unit) {
  char text[32];
  std::snprintf(text, sizeof text, format, value, unit);
  return text;
}

std::string ElapsedText(double seconds) {
  // From 9.95 one decimal would round to "10.0s", so whole seconds take over: 9.96 prints as
  // "10s".
  if (seconds < 9.95) return Printed("%.1f%s", seconds, "s");
  return FormatDuration(seconds);
}

}  // namespace

std::string FormatByteCount(double bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  constexpr int kLast = sizeof kUnits / sizeof kUnits[0] - 1;
  // 999.5 would round to a four-digit "1000", so it already moves to the next unit: 1000 bytes
  // print as "0.98 KiB".
  if (bytes < 999.5) return Printed("%.0f %s", bytes < 0 ? 0 : bytes, kUnits[0]);
  double value = bytes;
  int unit = 0;
  // Stops at the last unit, so larger values just grow more digits there.
  while (value >= 999.5 && unit < kLast) {
    value /= 1024;
    ++unit;
  }
  // Three significant digits, judged after rounding so 9.999 does not print as "10.00".
  const char* format = value < 9.995 ? "%.2f %s" : value < 99.95 ? "%.1f %s" : "%.0f %s";
  return Printed(format, value, kUnits[unit]);
}

std::string FormatDuration(double seconds) {
  // Rounding up comes before the unit is chosen: 59.3 becomes 60 and prints "1m 00s", never "60s".
  // A fraction of a second still left shows as "1s".
  const auto whole = static_cast<long long>(std::ceil(seconds < 0 ? 0 : seconds));
  char text[32];
  if (whole < 60) {
    std::snprintf(text, sizeof text, "%llds", whole);
  } else if (whole < 3600) {
    std::snprintf(text, sizeof text, "%lldm %02llds", whole / 60, whole % 60);
  } else if (whole < 86400) {
    std::snprintf(text, sizeof text, "%lldh %02lldm", whole / 3600, whole % 3600 / 60);
  } else {
    std::snprintf(text, sizeof text, "%lldd %02lldh", whole / 86400, whole % 86400 / 3600);
  }
  return text;
}

std::string FormatProgressLine(const ProgressSnapshot& snapshot) {
  // A total of 0 counts as whole, which keeps the divisions below from dividing by zero.
  const bool whole = snapshot.done >= snapshot.total;
  // Integer division rounds down, so 999 of 1000 stays at 99 and 100 appears only when whole.
  const int percent = whole ? 100 : static_cast<int>(snapshot.done * 100 / snapshot.total);
  const int filled = whole ? kBarWidth : static_cast<int>(snapshot.done * kBarWidth / snapshot.total);
  std::string bar(kBarWidth, ' ');
  for (int i = 0; i < filled; ++i) bar[static_cast<std::size_t>(i)] = '=';
  // The arrow head replaces the last filled cell: 45 of 100 fills 13 cells, 12 '=' and the '>'. An
  // empty bar has no such cell.
  if (filled > 0) bar[static_cast<std::size_t>(filled - 1)] = '>';

  // Once whole, the rate is the average of the transfer, as the time is its length.
  double rate = snapshot.rate;
  if (whole) rate = snapshot.elapsed > 0 ? static_cast<double>(snapshot.done) / snapshot.elapsed : -1;
  const std::string rateText = rate < 0 ? "--.- B/s" : FormatByteCount(rate) + "/s";
  std::string tail;
  if (whole) {
    tail = "in " + ElapsedText(snapshot.elapsed);
  } else if (rate > 0) {
    // Here done is below total, so the unsigned subtraction cannot wrap. A stalled transfer, with
    // rate 0, takes the branch below instead of dividing by it.
    tail = "eta " + FormatDuration(static_cast<double>(snapshot.total - snapshot.done) / rate);
  } else {
    tail = "eta --";
  }
  char line[160];
  std::snprintf(line, sizeof line, "%3d%% [%s] %-9s %12s  %-*s", percent, bar.c_str(),
                FormatByteCount(static_cast<double>(snapshot.done)).c_str(), rateText.c_str(), kTailWidth,
                tail.c_str());
  return line;
}

void CTransferRate::Add(double seconds, std::uint64_t done) {
  // Samples closer than kSpacing merge into the newest, so a fast transfer of
  // small pieces keeps a few dozen samples, not one per piece.
  const std::size_t count = samples_.size();
  // Compares with the sample before the newest, since the newest moves with each merge and would
  // never fall behind. After 1.00 and 1.03, a sample at 1.04 replaces 1.03, while one at 1.06 is
  // appended.
  if (count >= 2 && seconds - samples_[count - 2].seconds < kSpacing) {
    samples_.back() = {seconds, done};
  } else {
    samples_.push_back({seconds, done});
  }
  // Keep one sample older than the window, so the window is always spanned.
  while (samples_.size() > 2 && seconds - samples_[1].seconds >= kWindow) samples_.pop_front();
}

double CTransferRate::BytesPerSecond() const {
  if (samples_.size() < 2) return -1;
  const Sample& first = samples_.front();
  const Sample& last = samples_.back();
  const double span = last.seconds - first.seconds;
  if (span < 0.1) return -1;
  // The difference is unsigned, so the counts given to Add must not decrease.
  return static_cast<double>(last.done - first.done) / span;
}

bool CProgressBar::Wanted(std::FILE* out, bool quiet) { return !quiet && IsTerminal(out); }

CProgressBar::CProgressBar(std::FILE* out, std::uint64_t total, bool enabled)
    : out_(out), total_(total), enabled_(enabled && total > 0) {
  // A zero sample at the start gives the first update something to measure from.
  if (enabled_) rate_.Add(0, 0);
}

void CProgressBar::Update(std::uint64_t done) {
  if (!enabled_) return;
  const Clock::time_point now = Clock::now();
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  // Sampled before the redraw check, so updates that draw nothing still count towards the rate.
  rate_.Add(elapsed, done);
  if (drawn_ && done < total_ && now - lastDraw_ < kRedraw) return;
  lastDraw_ = now;
  drawn_ = true;
  const ProgressSnapshot snapshot{done, total_, rate_.BytesPerSecond(), elapsed};
  std::fprintf(out_, "\r%s", FormatProgressLine(snapshot).c_str());
  // The line has no newline, so without the flush it could sit in the stream's buffer.
  std::fflush(out_);
}

void CProgressBar::Finish() {
  if (!enabled_) return;
  if (drawn_) std::fputc('\n', out_);
  // Makes a second call harmless, as the destructor calls this again after an explicit Finish.
  enabled_ = false;
}
