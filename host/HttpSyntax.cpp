/*
 * Checks the parts of a request whose syntax decides how it is read: the request line as raw text,
 * then the header fields once Beast has parsed them. SummarizeRequestFields walks the fields once,
 * and CheckRequestFields and WantsKeepAlive decide from its summary alone. The summary holds views
 * into the fields, so these must outlive it.
 */
#include "host/HttpSyntax.h"

#include <boost/beast/http/rfc7230.hpp>

#include "platform/AsciiText.h"

namespace http = boost::beast::http;

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return HexDigit(c) >= 0; }

// unreserved and sub-delims of RFC 3986: the bytes a reg-name may hold besides pct-encoded ones.
bool IsNameByte(char c) {
  static constexpr std::string_view kOthers = "-._~!$&'()*+,;=";
  return IsDigit(c) || (FoldAscii(c) >= 'a' && FoldAscii(c) <= 'z') || kOthers.find(c) != std::string_view::npos;
}

// True for empty text, which lets a host without a port, or with a bare colon as in "example:",
// pass.
bool AllDigits(std::string_view text) {
  for (char c : text)
    if (!IsDigit(c)) return false;
  return true;
}

bool ValidRegName(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '%') {
      // Both hex digits must lie inside the name: "%41" passes, while "%4" fails at 0 + 2 >= 2.
      if (i + 2 >= name.size() || !IsHex(name[i + 1]) || !IsHex(name[i + 2])) return false;
      i += 2;
    } else if (!IsNameByte(name[i])) {
      return false;
    }
  }
  return true;
}

// The inside of an IP-literal: an IPv6 address or an IPvFuture, told apart
// no further than by their alphabets.
bool ValidIpLiteral(std::string_view inside) {
  if (inside.empty()) return false;
  // The version letter of an IPvFuture may be in either case; any other first character leads to
  // the IPv6 alphabet.
  if (FoldAscii(inside.front()) == 'v') {
    for (char c : inside)
      if (!IsNameByte(c) && c != ':') return false;
    return true;
  }
  for (char c : inside)
    if (!IsHex(c) && c != ':' && c != '.') return false;
  return true;
}

}  // namespace

// Returns how many bytes to skip: 3 for "\r\n\nGET". A lone "\r" at the end is not counted, as its
// "\n" may still be on the way.
std::size_t LeadingEmptyLines(std::string_view text) {
  std::size_t at = 0;
  for (;;) {
    if (at < text.size() && text[at] == '\n') {
      ++at;
    } else if (at + 1 < text.size() && text[at] == '\r' && text[at + 1] == '\n') {
      at += 2;
    } else {
      return at;
    }
  }
}

// Works on text that may still be arriving: without a line feed the answer is kIncomplete until
// the length reaches maxLine. Only a line ended by CR LF, with no other CR in it, is taken apart.
RequestLine CheckRequestLine(std::string_view text, std::size_t maxLine, std::size_t& minorDigit) {
  minorDigit = std::string_view::npos;
  auto end = text.find('\n');
  if (end == std::string_view::npos) return text.size() >= maxLine ? RequestLine::kTooLong : RequestLine::kIncomplete;
  if (end > maxLine) return RequestLine::kTooLong;
  if (end == 0 || text[end - 1] != '\r') return RequestLine::kMalformed;
  std::string_view line = text.substr(0, end - 1);
  if (line.find('\r') != std::string_view::npos) return RequestLine::kMalformed;
  auto first = line.find(' ');
  auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  // Exactly two single spaces: one more means a space inside the target.
  if (first == 0 || second == std::string_view::npos || second == first + 1 ||
      line.find(' ', second + 1) != std::string_view::npos)
    return RequestLine::kMalformed;
  std::string_view version = line.substr(second + 1);
  if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || !IsDigit(version[5]) || version[6] != '.' ||
      !IsDigit(version[7]))
    return RequestLine::kMalformed;
  // Reached only by a well-formed version, so "HTTP/2.0" is unsupported while "HTTP/12.0" has
  // already failed on its length.
  if (version[5] != '1') return RequestLine::kUnsupported;
  // A minor version above 1 is still valid, and its digit's place in `text` is reported: in "GET /
  // HTTP/1.7" the second space is at 5, so the digit is at 13. For 1.0 and 1.1 it stays npos.
  if (version[7] > '1') minorDigit = second + 1 + 7;
  return RequestLine::kValid;
}

// "[::1]:8080" splits into "::1" and "8080". A bare "::1" fails, since its first colon ends an
// empty name and leaves ":1" as the port. An empty value passes.
bool ValidHostValue(std::string_view value) {
  std::string_view port;
  if (!value.empty() && value.front() == '[') {
    auto close = value.find(']');
    if (close == std::string_view::npos || !ValidIpLiteral(value.substr(1, close - 1))) return false;
    std::string_view rest = value.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    port = rest.empty() ? rest : rest.substr(1);
  } else {
    auto colon = value.find(':');
    if (!ValidRegName(value.substr(0, colon))) return false;
    if (colon != std::string_view::npos) port = value.substr(colon + 1);
  }
  return AllDigits(port);
}

RequestFieldSummary SummarizeRequestFields(const http::fields& fields) {
  RequestFieldSummary out;
  bool contentLength = false, contentType = false, expect = false;
  // Later fields of the same name leave the slot alone; `seen` is the caller's flag, so it carries
  // over between fields where it is declared outside the loop.
  auto keepFirst = [](std::string_view& slot, bool& seen, const auto& field) {
    if (seen) return;
    seen = true;
    slot = std::string_view(field.value().data(), field.value().size());
  };
  // The parser has named every field it knows already: no text is compared here.
  for (const auto& field : fields) {
    bool seen = false;
    switch (field.name()) {
      case http::field::host:
        // Counts repeats as well, so that CheckRequestFields can refuse them, while the flag still
        // keeps the first value.
        seen = out.hosts++ > 0;
        keepFirst(out.host, seen, field);
        break;
      case http::field::authorization:
        seen = out.credentials++ > 0;
        keepFirst(out.authorization, seen, field);
        break;
      case http::field::transfer_encoding:
        out.transferEncoding = true;
        break;
      case http::field::connection:
        keepFirst(out.connection, out.connectionGiven, field);
        break;
      case http::field::content_length:
        keepFirst(out.contentLength, contentLength, field);
        break;
      case http::field::content_type:
        keepFirst(out.contentType, contentType, field);
        break;
      case http::field::expect:
        keepFirst(out.expect, expect, field);
        break;
      default:
        break;
    }
  }
  return out;
}

// Returns the status to answer with, or 0 when the fields pass. `version` is 11 for HTTP/1.1, so a
// missing Host is refused there but accepted at 10.
unsigned CheckRequestFields(const RequestFieldSummary& fields, unsigned version) {
  if (fields.hosts > 1 || (fields.hosts == 0 && version >= 11)) return 400;
  if (fields.hosts == 1 && !ValidHostValue(fields.host)) return 400;
  // Two sets of credentials leave it open which one the request is made with.
  if (fields.credentials > 1) return 400;
  return 0;
}

// Without a Connection field the version decides: 11 keeps the connection, 10 closes it. With one,
// 11 keeps it unless "close" is listed, and 10 only if "keep-alive" is. Tokens match in any case.
bool WantsKeepAlive(const RequestFieldSummary& fields, unsigned version) {
  if (!fields.connectionGiven) return version >= 11;
  http::token_list tokens{boost::beast::string_view(fields.connection.data(), fields.connection.size())};
  return version >= 11 ? !tokens.exists("close") : tokens.exists("keep-alive");
}
