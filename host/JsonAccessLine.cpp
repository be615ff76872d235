/*
 * Builds one access log record as a single line of JSON, appended to the caller's string. Text
 * that comes from the client passes through the string writer, which escapes quotes, backslashes
 * and control characters and replaces ill-formed UTF-8, so a request can neither break the line
 * nor make it invalid JSON. Numbers and the time are formatted directly, since they hold nothing
 * to escape.
 */
#include "host/JsonAccessLine.h"

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "platform/AsciiText.h"
#include "platform/CalendarTime.h"

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0
// with `*consumed` set to the bytes of its ill-formed start (at least 1).
std::size_t WellFormedLength(std::string_view text, std::size_t* consumed) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;  // the range of the first continuation byte
  // C0 and C1 could only start overlong forms, and 80 to BF are continuation bytes, so none of
  // them is a valid lead.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    *consumed = 1;
    return 0;
  }
  std::size_t i = 1;
  for (; i < length && i < text.size(); ++i) {
    const unsigned char c = byte(i);
    // Only the first continuation byte has a range narrowed by the lead; later ones may be
    // anything from 80 to BF.
    const bool fits = i == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
    if (!fits) break;
  }
  // Otherwise the sequence broke off or the text ended. For E2 82 41 the loop stops at i = 2, so
  // two bytes are consumed and the 41 is read again as the letter A.
  if (i == length) return length;
  *consumed = i;
  return 0;
}

void AppendNumber(std::string& out, std::uint64_t value) { out += std::to_string(value); }

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // ASCII is handled byte by byte; anything from 80 up goes through the UTF-8 check below.
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += "\\u00";
            AppendHexByte(out, c, HexLetters::kLower);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    std::size_t consumed = 0;
    const std::size_t length = WellFormedLength(text.substr(i), &consumed);
    if (length) {
      out.append(text.data() + i, length);
      i += length;
    } else {
      // One replacement character stands for the whole ill-formed start, not for each of its
      // bytes.
      out += "\\ufffd";
      i += consumed;
    }
  }
  out += '"';
}

void AppendJsonAccessLine(std::string& out, const AccessRecord& record, std::chrono::system_clock::time_point when) {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  // The time is split into whole seconds for the calendar and a remainder for the fraction: 1500
  // ms gives second 1 and ".500".
  const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm parts{};
  UtcCalendarTime(seconds, parts);
  char time[96];
  std::snprintf(time, sizeof time, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(millis % 1000));
  // A negative duration is logged as 0; cast to unsigned, it would turn into an enormous number.
  const auto micros = static_cast<std::uint64_t>(record.duration.count() < 0 ? 0 : record.duration.count());
  char duration[48];
  // Microseconds become milliseconds without floating point: 12045 gives "12.045", the zero
  // padding keeping the fraction right.
  std::snprintf(duration, sizeof duration, "%llu.%03llu", static_cast<unsigned long long>(micros / 1000),
                static_cast<unsigned long long>(micros % 1000));

  // An estimate to spare reallocations, not a limit; a long user name or many escapes simply make
  // the string grow.
  out.reserve(out.size() + 224 + record.target.size());
  out += "{\"id\":\"";
  AppendNumber(out, record.connection);
  out += '-';
  AppendNumber(out, record.request);
  out += "\",\"time\":\"";
  out += time;
  out += "\",\"remote\":";
  AppendJsonString(out, record.client);
  out += ",\"user\":";
  // null sets a request without a user apart from any name in quotes.
  if (record.user.empty()) {
    out += "null";
  } else {
    AppendJsonString(out, record.user);
  }
  out += ",\"method\":";
  AppendJsonString(out, record.method);
  out += ",\"target\":";
  AppendJsonString(out, record.target);
  out += ",\"protocol\":\"HTTP/1.";
  // The remainder keeps this to a single digit whatever the record holds.
  out += static_cast<char>('0' + (record.minorVersion % 10));
  out += "\",\"status\":";
  AppendNumber(out, record.status);
  out += ",\"bytes_in\":";
  AppendNumber(out, record.bytesIn);
  out += ",\"bytes_out\":";
  AppendNumber(out, record.bytesOut);
  out += ",\"duration_ms\":";
  out += duration;
  out += "}\n";
}
