#include "host/RequestBody.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "platform/isapi.h"

namespace {

// What lpbData points to when no byte is handed over: never null, so a module
// may copy zero bytes from it.
const BYTE kNoBytes[1] = {0};

}  // namespace

CRequestBody::CRequestBody(boost::beast::flat_buffer& buffer, CConnectionStream& socket,
                           std::function<bool()> sendContinue)
    : buffer_(buffer), socket_(socket), sendContinue_(std::move(sendContinue)) {}

void CRequestBody::Begin(std::optional<std::uint64_t> length, Parser* parser, std::size_t readAhead,
                         bool expectContinue) {
  parser_ = length ? nullptr : parser;
  length_ = length.value_or(0);
  readAhead_ = length ? static_cast<std::size_t>(std::min<std::uint64_t>(readAhead, length_)) : 0;
  continuePending_ = expectContinue;
  failureStatus_ = 0;
  inBuffer_ = available_ = taken_ = 0;
  received_ = 0;
}

std::size_t CRequestBody::ReadAheadMissing() const {
  return buffer_.size() >= readAhead_ ? 0 : readAhead_ - buffer_.size();
}

bool CRequestBody::Continue() {
  if (!continuePending_) return true;
  continuePending_ = false;
  return sendContinue_();
}

void CRequestBody::SealReadAhead() {
  if (parser_) return;
  inBuffer_ = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), length_));
  available_ = std::min(inBuffer_, readAhead_);
  taken_ = available_;
  received_ = available_;
  // Bytes that came with the header need no 100-continue, whatever else follows.
  if (received_ == length_) continuePending_ = false;
}

const BYTE* CRequestBody::Available() const {
  return available_ ? static_cast<const BYTE*>(buffer_.data().data()) : kNoBytes;
}

DWORD CRequestBody::TotalBytes() const {
  return parser_ ? HSE_UNKNOWN_LENGTH : static_cast<DWORD>(length_);
}

bool CRequestBody::Read(void* out, DWORD& size) {
  if (parser_) {
    if (parser_->is_done() || size == 0) {
      size = 0;
      return true;
    }
    if (!Continue()) return false;
    auto& body = parser_->get().body();
    body.data = out;
    body.size = size;
    body.more = true;
    while (body.size == size && !parser_->is_done()) {
      boost::system::error_code ec;
      boost::beast::http::read_some(socket_, buffer_, *parser_, ec);
      if (ec == boost::beast::http::error::need_buffer) break;
      namespace http = boost::beast::http;
      if (ec == http::error::body_limit) {
        failureStatus_ = 413;
      } else if (ec.category() == http::make_error_code(http::error::bad_chunk).category() &&
                 ec != http::error::end_of_stream && ec != http::error::partial_message) {
        failureStatus_ = 400;  // a malformed chunk; socket errors and a cut body get no answer
      }
      if (ec) {
        body.data = nullptr;
        return false;
      }
    }
    size -= static_cast<DWORD>(body.size);
    body.data = nullptr;
    return true;
  }
  std::uint64_t left = length_ - received_;
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, left));
  if (want == 0) {
    size = 0;
    return true;
  }
  if (taken_ < inBuffer_) {
    // Bytes already in the connection's buffer go first.
    std::size_t n = std::min(want, inBuffer_ - taken_);
    std::memcpy(out, static_cast<const char*>(buffer_.data().data()) + taken_, n);
    taken_ += n;
    received_ += n;
    size = static_cast<DWORD>(n);
    return true;
  }
  if (!Continue()) return false;
  boost::system::error_code ec;
  // Never past the body's end, so the next request's bytes stay in the socket.
  std::size_t n = socket_.read_some(boost::asio::buffer(out, want), ec);
  if (ec) return false;  // a body cut short by the client is a failed read
  received_ += n;
  size = static_cast<DWORD>(n);
  return true;
}

bool CRequestBody::Complete() const {
  if (parser_) return parser_->is_done();
  return received_ + (inBuffer_ - taken_) == length_;
}

bool CRequestBody::Finish() {
  if (parser_) return parser_->is_done();
  bool complete = Complete();
  buffer_.consume(complete ? inBuffer_ : taken_);
  inBuffer_ = available_ = taken_ = 0;
  received_ = complete ? length_ : received_;
  return complete;
}
