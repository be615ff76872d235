/*
 * Formats answered requests as log lines and appends them to a file. Add builds its line before
 * taking lock_, so threads wait on one another only for the write. lock_ also guards the exchange
 * of file_ in Reopen, so a line goes whole to either the old or the new file. Open takes no lock
 * and has to finish before other threads use the log.
 */
#include "host/AccessLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/JsonAccessLine.h"
#include "platform/AsciiText.h"
#include "platform/CalendarTime.h"

namespace {

// Bytes that would break the line or fool a reader of the log are written as \xHH.
void AppendClean(std::string& out, std::string_view text) {
  for (unsigned char c : text) {
    // A quote becomes \x22. The backslash is escaped too, so a client that sends the text \x22 is
    // logged as \x5Cx22 and can't be mistaken for one.
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
      out += "\\x";
      AppendHexByte(out, c, HexLetters::kUpper);
    } else {
      out += static_cast<char>(c);
    }
  }
}

}  // namespace

CAccessLog::~CAccessLog() {
  if (file_) std::fclose(file_);
}

bool CAccessLog::Open(const std::string& path, AccessLogFormat format, std::string& error) {
  file_ = std::fopen(path.c_str(), "a");
  if (!file_) {
    error = "cannot open the access log " + path + ": " + std::strerror(errno);
    return false;
  }
  format_ = format;
  path_ = path;
  return true;
}

bool CAccessLog::Reopen(std::string& error) {
  // The new file is opened first, so that a failure loses no line: they go on to the old one.
  std::FILE* fresh = std::fopen(path_.c_str(), "a");
  if (!fresh) {
    error = "cannot reopen the access log " + path_ + ": " + std::strerror(errno);
    return false;
  }
  std::lock_guard<std::mutex> guard(lock_);
  if (file_) std::fclose(file_);
  file_ = fresh;
  return true;
}

std::string CAccessLog::CommonLine(const AccessRecord& record, std::time_t now) {
  std::tm parts{};
  LocalCalendarTime(now, parts);
  // Fixed names, since strftime's %b would follow the locale.
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char zone[8];
  std::strftime(zone, sizeof zone, "%z", &parts);
  char when[48];
  std::snprintf(when, sizeof when, "[%02d/%s/%04d:%02d:%02d:%02d %s]", parts.tm_mday, kMonths[parts.tm_mon],
                parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec, zone);
  std::string line;
  line.reserve(128 + record.target.size());
  AppendClean(line, record.client);
  line += " - ";
  if (record.user.empty()) {
    line += '-';
  } else {
    AppendClean(line, record.user);
  }
  line += ' ';
  line += when;
  line += " \"";
  AppendClean(line, record.method);
  line += ' ';
  AppendClean(line, record.target);
  line += " HTTP/1.";
  // The remainder keeps the version to a single digit.
  line += static_cast<char>('0' + (record.minorVersion % 10));
  line += "\" ";
  line += std::to_string(record.status);
  line += ' ';
  line += std::to_string(record.bytesOut);
  line += '\n';
  return line;
}

void CAccessLog::Add(const AccessRecord& record) {
  auto clock = std::chrono::system_clock::now();
  std::time_t now = std::chrono::system_clock::to_time_t(clock);
  std::string line;
  if (format_ == AccessLogFormat::kJson) {
    AppendJsonAccessLine(line, record, clock);
  } else {
    line = CommonLine(record, now);
  }
  std::lock_guard<std::mutex> guard(lock_);
  if (!file_) return;
  std::fwrite(line.data(), 1, line.size(), file_);
  // The first line of a new second flushes itself and all that was buffered before it. For lines
  // at seconds 100, 100 and 101, the second one waits in the buffer until the third arrives.
  if (now != lastFlush_) {
    std::fflush(file_);
    lastFlush_ = now;
  }
}
