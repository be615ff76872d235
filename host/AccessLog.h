// One line per answered request, in the common log format, appended to a file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

class CAccessLog {
 public:
  CAccessLog() = default;
  // Flushes and closes the file.
  ~CAccessLog();
  CAccessLog(const CAccessLog&) = delete;
  CAccessLog& operator=(const CAccessLog&) = delete;

  // Opens `path` for appending; false with the reason in `error`.
  bool Open(const std::string& path, std::string& error);
  bool IsOpen() const { return file_ != nullptr; }

  // Thread-safe. Lines are buffered and reach the file at least once a second
  // of traffic and when the log closes.
  void Add(std::string_view client, std::string_view user, std::string_view method, std::string_view target,
           unsigned minorVersion, unsigned status, std::uint64_t bodyBytes);

 private:
  std::mutex lock_;
  std::FILE* file_ = nullptr;
  std::time_t lastFlush_ = 0;
};
