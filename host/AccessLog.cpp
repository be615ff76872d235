#include "host/AccessLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Bytes that would break the line or fool a reader of the log are written as \xHH.
void AppendClean(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
}

}  // namespace

CAccessLog::~CAccessLog() {
  if (file_) std::fclose(file_);
}

bool CAccessLog::Open(const std::string& path, std::string& error) {
  file_ = std::fopen(path.c_str(), "a");
  if (!file_) {
    error = "cannot open the access log " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void CAccessLog::Add(std::string_view client, std::string_view user, std::string_view method,
                     std::string_view target,
                     unsigned minorVersion, unsigned status, std::uint64_t bodyBytes) {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char zone[8];
  std::strftime(zone, sizeof zone, "%z", &parts);
  char when[48];
  std::snprintf(when, sizeof when, "[%02d/%s/%04d:%02d:%02d:%02d %s]", parts.tm_mday,
                kMonths[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min,
                parts.tm_sec, zone);
  std::string line;
  line.reserve(128 + target.size());
  AppendClean(line, client);
  line += " - ";
  if (user.empty()) {
    line += '-';
  } else {
    AppendClean(line, user);
  }
  line += ' ';
  line += when;
  line += " \"";
  AppendClean(line, method);
  line += ' ';
  AppendClean(line, target);
  line += " HTTP/1.";
  line += static_cast<char>('0' + (minorVersion % 10));
  line += "\" ";
  line += std::to_string(status);
  line += ' ';
  line += std::to_string(bodyBytes);
  line += '\n';
  std::lock_guard<std::mutex> guard(lock_);
  if (!file_) return;
  std::fwrite(line.data(), 1, line.size(), file_);
  if (now != lastFlush_) {
    std::fflush(file_);
    lastFlush_ = now;
  }
}
