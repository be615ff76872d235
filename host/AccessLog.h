// One line per answered request, appended to a file: in the common log
// format, or as one JSON object per line (JsonAccessLine.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

// What the log records of one answered request. The views stay valid during Add.
struct AccessRecord {
  std::uint64_t connection = 0;  // the connection's number in the host's life, from 1
  std::uint64_t request = 0;     // the request's number on its connection, from 1
  std::string_view client;       // the client's address
  std::string_view user;         // who the request authenticated as; empty: nobody
  std::string_view method;
  std::string_view target;
  unsigned minorVersion = 1;
  unsigned status = 0;
  std::uint64_t bytesIn = 0;   // request body bytes received
  std::uint64_t bytesOut = 0;  // response body bytes
  // From the request's first byte to its answer being handed to the connection.
  std::chrono::microseconds duration{0};
};

enum class AccessLogFormat { kCommon, kJson };

class CAccessLog {
 public:
  CAccessLog() = default;
  // Flushes and closes the file.
  ~CAccessLog();
  CAccessLog(const CAccessLog&) = delete;
  CAccessLog& operator=(const CAccessLog&) = delete;

  // Opens `path` for appending; false with the reason in `error`.
  bool Open(const std::string& path, AccessLogFormat format, std::string& error);
  bool IsOpen() const { return file_ != nullptr; }
  // Opens the same path again and goes on in the new file, the old one
  // flushed and closed: after a rotation renamed the log, lines go to a new
  // file of the old name. False with the reason in `error`, the old file kept.
  // Thread-safe with Add.
  bool Reopen(std::string& error);

  // Thread-safe. Lines are buffered and reach the file at least once a second
  // of traffic and when the log closes.
  void Add(const AccessRecord& record);

  // The line of the common log format for `record` at local time `now`, with its line feed.
  static std::string CommonLine(const AccessRecord& record, std::time_t now);

 private:
  std::mutex lock_;
  std::FILE* file_ = nullptr;
  std::string path_;
  AccessLogFormat format_ = AccessLogFormat::kCommon;
  std::time_t lastFlush_ = 0;
};
