#include "host/ResponseWriter.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include <boost/beast/http/status.hpp>

#include "host/HttpDate.h"
#include "platform/AsciiText.h"

namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kServer = "Server: kobsrv-host\r\n";
// A kept connection holds on to this much of each buffer between requests.
constexpr std::size_t kKeptBuffer = 4096;

void TrimString(std::string& text) {
  if (text.capacity() > kKeptBuffer) std::string().swap(text);
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<std::uint64_t> ParseLength(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

bool ContainsToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    auto comma = list.find(',');
    if (EqualNoCase(Trim(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

void AppendNumber(std::string& out, std::uint64_t value) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

}  // namespace

CResponseWriter::CResponseWriter(IResponseChannel& channel) : channel_(channel) {}

void CResponseWriter::Begin(unsigned minorVersion, bool headRequest, bool keepAlive) {
  state_ = kNoHead;
  framing_ = kHeld;
  minorVersion_ = minorVersion;
  headRequest_ = headRequest;
  keepAlive_ = keepAlive;
  noBody_ = false;
  gone_ = false;
  tooLong_ = false;
  abandonStatus_ = 0;
  hasDate_ = false;
  hasServer_ = false;
  status_ = 200;
  declaredLength_.reset();
  lengthLeft_ = 0;
  bodyBytes_ = 0;
  headerBytes_ = 0;
  statusLine_.clear();
  line_.clear();
  moduleHeaders_.clear();
  head_.clear();
  body_.clear();
}

void CResponseWriter::Shrink() {
  for (std::string* text : {&line_, &moduleHeaders_, &head_, &body_}) TrimString(*text);
}

void CResponseWriter::SetStatus(std::string_view line) {
  // The line ends at the first CR, LF or NUL: nothing of it may open a header line.
  line = line.substr(0, line.find_first_of(std::string_view("\r\n\0", 3)));
  unsigned code = 0;
  auto [end, ec] = std::from_chars(line.data(), line.data() + std::min<std::size_t>(3, line.size()), code);
  bool valid =
      ec == std::errc() && end == line.data() + 3 && code >= 200 && code <= 599 && (line.size() == 3 || line[3] == ' ');
  if (!valid) {
    // A final status is all HTTP lets follow; anything else is the module's fault.
    SetStatusCode(500);
    return;
  }
  status_ = code;
  statusLine_.assign(line);
  if (line.size() == 3) statusLine_ += ' ';
}

namespace {

// The host's own refusals use the module's words where the module has a text
// for the status, so a client sees one text whichever side refused.
std::string_view ReasonOf(unsigned code) {
  if (code == 413) return "Request entity was too large";
  auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(code));
  return {reason.data(), reason.size()};
}

}  // namespace

void CResponseWriter::SetStatusCode(unsigned code) {
  status_ = code;
  statusLine_.clear();
  AppendNumber(statusLine_, code);
  statusLine_ += ' ';
  statusLine_.append(ReasonOf(code));
}

bool CResponseWriter::SendHeader(const char* statusLine, const char* headerText) {
  if (gone_ || state_ != kNoHead) return false;
  SetStatus(statusLine ? statusLine : "200 OK");
  state_ = kHeadOpen;
  if (headerText == nullptr) {
    // No header text: the module writes no empty line either, so the block ends here.
    EndHead();
    return true;
  }
  std::size_t length = std::strlen(headerText);
  std::size_t taken = ScanHeader(headerText, length);
  if (tooLong_) return false;
  if (state_ == kHeadOpen) {
    // A last line without its CR LF still counts as a whole line, so that the
    // module's empty line ends the block and no body byte is taken for header.
    if (!line_.empty()) TakeHeaderLine(line_);
    line_.clear();
  } else if (taken < length) {
    return Write(headerText + taken, length - taken);
  }
  return true;
}

std::size_t CResponseWriter::ScanHeader(const char* data, std::size_t count) {
  // A line at a time: the module's header text is read once, not byte by byte.
  std::size_t i = 0;
  while (i < count) {
    std::size_t room = kMaxHeaderText - headerBytes_;
    if (room == 0) {
      tooLong_ = true;
      return i;
    }
    const char* start = data + i;
    std::size_t span = std::min(count - i, room);
    auto lf = static_cast<const char*>(std::memchr(start, '\n', span));
    std::size_t n = lf ? static_cast<std::size_t>(lf - start) : span;
    AppendToLine(start, n);
    headerBytes_ += n;
    i += n;
    if (!lf) continue;
    ++headerBytes_;
    ++i;
    if (line_.empty()) {
      EndHead();
      return i;
    }
    TakeHeaderLine(line_);
    line_.clear();
  }
  return count;
}

void CResponseWriter::AppendToLine(const char* data, std::size_t count) {
  // A CR is dropped wherever it stands, so that none reaches the client inside a field.
  if (!std::memchr(data, '\r', count)) {
    line_.append(data, count);
    return;
  }
  for (std::size_t i = 0; i < count; ++i)
    if (data[i] != '\r') line_ += data[i];
}

void CResponseWriter::TakeHeaderLine(std::string_view line) {
  auto colon = line.find(':');
  // A line with no name, a folded line or a bare text cannot be sent as a field.
  if (colon == 0 || colon == std::string_view::npos || line.front() == ' ' || line.front() == '\t') return;
  std::string_view name = line.substr(0, colon);
  std::string_view value = Trim(line.substr(colon + 1));
  if (EqualNoCase(name, "Content-Length")) {
    // The host frames the body; a length the module names is used when it is a number.
    declaredLength_ = ParseLength(value);
    return;
  }
  if (EqualNoCase(name, "Transfer-Encoding") || EqualNoCase(name, "Keep-Alive")) return;
  if (EqualNoCase(name, "Connection")) {
    if (ContainsToken(value, "close")) keepAlive_ = false;
    return;
  }
  if (EqualNoCase(name, "Date")) hasDate_ = true;
  if (EqualNoCase(name, "Server")) hasServer_ = true;
  moduleHeaders_.append(line);
  moduleHeaders_.append(kCrLf);
}

void CResponseWriter::EndHead() {
  state_ = kHeadDone;
  noBody_ = headRequest_ || status_ == 204 || status_ == 304;
}

void CResponseWriter::BuildHead(Framing framing) {
  framing_ = framing;
  head_.clear();
  head_ += "HTTP/1.1 ";
  head_ += statusLine_;
  head_ += kCrLf;
  if (!hasDate_) {
    head_ += "Date: ";
    head_ += CurrentHttpDate();
    head_ += kCrLf;
  }
  if (!hasServer_) head_ += kServer;
  head_ += moduleHeaders_;
  switch (framing) {
    case kHeld:
      if (!noBody_) {
        head_ += "Content-Length: ";
        AppendNumber(head_, body_.size());
        head_ += kCrLf;
      } else if (headRequest_ && declaredLength_) {
        head_ += "Content-Length: ";
        AppendNumber(head_, *declaredLength_);
        head_ += kCrLf;
      }
      break;
    case kLength:
      head_ += "Content-Length: ";
      AppendNumber(head_, *declaredLength_);
      head_ += kCrLf;
      break;
    case kChunked:
      head_ += "Transfer-Encoding: chunked\r\n";
      break;
    case kUntilClose:
      break;
  }
  if (!keepAlive_) {
    head_ += "Connection: close\r\n";
  } else if (minorVersion_ == 0) {
    head_ += "Connection: keep-alive\r\n";
  }
  head_ += kCrLf;
}

bool CResponseWriter::Write(const void* data, std::size_t count) {
  if (gone_ || tooLong_) return false;
  auto bytes = static_cast<const char*>(data);
  // Bytes before any head: the module sends a body without a status line.
  if (state_ == kNoHead) SendHeader("200 OK", nullptr);
  if (state_ == kHeadOpen) {
    std::size_t taken = ScanHeader(bytes, count);
    if (tooLong_) return false;
    bytes += taken;
    count -= taken;
    if (state_ == kHeadOpen) return true;
  }
  if (count == 0 || noBody_) return true;
  if (state_ == kCommitted) return StreamBody(bytes, count);
  // The body is whole by the module's own length: holding it would only copy it.
  if (declaredLength_ && body_.size() + count == *declaredLength_) return StartStreaming(bytes, count);
  if (body_.size() + count <= kHoldLimit) {
    body_.append(bytes, count);
    return true;
  }
  return StartStreaming(bytes, count);
}

bool CResponseWriter::StartStreaming(const char* data, std::size_t count) {
  keepAlive_ = keepAlive_ && channel_.CanKeepAlive();
  Framing framing = kUntilClose;
  if (declaredLength_) {
    framing = kLength;
    lengthLeft_ = *declaredLength_;
  } else if (minorVersion_ >= 1) {
    framing = kChunked;
  } else {
    keepAlive_ = false;  // an HTTP/1.0 client learns the end of the body from the close
  }
  BuildHead(framing);
  state_ = kCommitted;
  std::size_t n = 0;
  out_[n++] = boost::asio::buffer(head_);
  if (framing == kChunked) {
    int length = std::snprintf(chunkLine_, sizeof chunkLine_, "%zx\r\n", body_.size() + count);
    out_[n++] = boost::asio::buffer(chunkLine_, static_cast<std::size_t>(length));
  }
  std::size_t held = body_.size();
  std::size_t fresh = count;
  if (framing == kLength) {
    held = static_cast<std::size_t>(std::min<std::uint64_t>(held, lengthLeft_));
    fresh = static_cast<std::size_t>(std::min<std::uint64_t>(fresh, lengthLeft_ - held));
    lengthLeft_ -= held + fresh;
  }
  out_[n++] = boost::asio::buffer(body_.data(), held);
  out_[n++] = boost::asio::buffer(data, fresh);
  // The chunk's closing CR LF goes out with the next piece or the last chunk.
  bodyBytes_ += held + fresh;
  bool sent = channel_.SendAll(std::span(out_.data(), n));
  body_.clear();
  if (!sent) gone_ = true;
  return sent;
}

bool CResponseWriter::StreamBody(const char* data, std::size_t count) {
  std::size_t n = 0;
  if (framing_ == kChunked) {
    int length = std::snprintf(chunkLine_, sizeof chunkLine_, "\r\n%zx\r\n", count);
    out_[n++] = boost::asio::buffer(chunkLine_, static_cast<std::size_t>(length));
  } else if (framing_ == kLength) {
    // Bytes past the length the module named are not part of this response.
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, lengthLeft_));
    lengthLeft_ -= count;
    if (count == 0) return true;
  }
  out_[n++] = boost::asio::buffer(data, count);
  bodyBytes_ += count;
  bool sent = channel_.SendAll(std::span(out_.data(), n));
  if (!sent) gone_ = true;
  return sent;
}

std::span<const boost::asio::const_buffer> CResponseWriter::Held() {
  keepAlive_ = keepAlive_ && channel_.CanKeepAlive();
  if (noBody_) body_.clear();
  BuildHead(kHeld);
  state_ = kCommitted;
  bodyBytes_ = body_.size();
  out_[0] = boost::asio::buffer(head_);
  out_[1] = boost::asio::buffer(body_);
  return std::span(out_.data(), body_.empty() ? 1 : 2);
}

void CResponseWriter::Abandon(unsigned status) {
  gone_ = true;
  abandonStatus_ = state_ == kCommitted ? 0 : status;
}

std::span<const boost::asio::const_buffer> CResponseWriter::Finish(unsigned moduleStatus, bool moduleSucceeded) {
  if (gone_) {
    if (abandonStatus_ == 0) return {};
    gone_ = false;
    keepAlive_ = false;
    return Refuse(abandonStatus_);
  }
  if (tooLong_) {
    if (state_ == kCommitted) {
      keepAlive_ = false;
      return {};
    }
    return Refuse(500);
  }
  if (state_ == kNoHead) {
    bool final = moduleStatus >= 200 && moduleStatus <= 599;
    SetStatusCode(final ? moduleStatus : (moduleSucceeded ? 200 : 500));
    EndHead();
  }
  if (state_ == kHeadOpen) {
    if (!line_.empty()) TakeHeaderLine(line_);
    line_.clear();
    EndHead();
  }
  if (state_ != kCommitted) return Held();
  switch (framing_) {
    case kChunked:
      // Closes the last data chunk, then the last chunk and an empty trailer.
      static constexpr std::string_view kEnd = "\r\n0\r\n\r\n";
      out_[0] = boost::asio::buffer(kEnd.data(), kEnd.size());
      return std::span(out_.data(), 1);
    case kLength:
      // A body shorter than the module's length: only the close tells the client.
      if (lengthLeft_ > 0) keepAlive_ = false;
      return {};
    default:
      return {};
  }
}

std::span<const boost::asio::const_buffer> CResponseWriter::Refuse(unsigned status, std::string_view extraFields) {
  moduleHeaders_.clear();
  declaredLength_.reset();
  hasDate_ = hasServer_ = false;
  SetStatusCode(status);
  EndHead();
  moduleHeaders_ = "Content-Type: text/html\r\n";
  moduleHeaders_.append(extraFields);
  body_ = "<html><head><title>" + statusLine_ + "</title></head><body><h1>" + statusLine_ + "</h1></body></html>\r\n";
  return Held();
}
