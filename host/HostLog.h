// The host's messages for the operator, on its error output (the journal
// under systemd): one whole line each, "kobsrv-host: LEVEL: text", from any
// thread, counted by level for the metrics.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

enum class LogLevel { kError, kWarning, kInfo };

// Takes one message of a level; what the host's parts report through.
using LevelReport = std::function<void(LogLevel, const std::string&)>;

class CHostLog {
 public:
  static constexpr int kLevels = 3;

  // `err` outlives the log.
  explicit CHostLog(std::ostream& err) : err_(err) {}
  CHostLog(const CHostLog&) = delete;
  CHostLog& operator=(const CHostLog&) = delete;

  // Writes and flushes one line. Thread-safe.
  void Write(LogLevel level, std::string_view text);
  void Error(std::string_view text) { Write(LogLevel::kError, text); }
  void Warning(std::string_view text) { Write(LogLevel::kWarning, text); }
  void Info(std::string_view text) { Write(LogLevel::kInfo, text); }

  // Lines written of `level` so far.
  std::uint64_t Count(LogLevel level) const { return counts_[Index(level)].load(std::memory_order_relaxed); }
  // "error", "warning", "info".
  static const char* Name(LogLevel level);
  // "kobsrv-host: error: " and so on, for output that is not written through a log.
  static std::string Prefix(LogLevel level);
  // `text` without its final line breaks, the others turned into "; ".
  static std::string OneLine(std::string text);

 private:
  static int Index(LogLevel level) { return static_cast<int>(level); }

  std::ostream& err_;
  std::mutex lock_;
  std::atomic<std::uint64_t> counts_[kLevels] = {};
};
