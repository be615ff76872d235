/*
 * Turns a message into a line with the level's name, counting it before taking the lock and
 * holding the lock for the whole line, so that lines of two threads do not mix.
 */
#include "host/HostLog.h"

const char* CHostLog::Name(LogLevel level) {
  switch (level) {
    case LogLevel::kError:
      return "error";
    case LogLevel::kWarning:
      return "warning";
    case LogLevel::kInfo:
      break;
  }
  return "info";
}

std::string CHostLog::Prefix(LogLevel level) { return std::string("kobsrv-host: ") + Name(level) + ": "; }

void CHostLog::Write(LogLevel level, std::string_view text) {
  counts_[Index(level)].fetch_add(1, std::memory_order_relaxed);
  std::lock_guard<std::mutex> guard(lock_);
  err_ << "kobsrv-host: " << Name(level) << ": " << text << std::endl;
}

std::string CHostLog::OneLine(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // With the loop above, "a\nb\n" becomes "a; b".
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at)) text.replace(at, 1, "; ");
  return text;
}
