// The body of one request as the module reads it: first the read-ahead bytes
// handed over in the control block, then through ReadClient the rest of what
// the connection's buffer holds, then straight from the socket into the
// module's own buffer. A chunked body is decoded by the request's parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "host/ConnectionStream.h"
#include "platform/Win32Types.h"

class CRequestBody {
 public:
  using Parser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

  // `buffer` and `socket` belong to the connection and outlive this object.
  // `sendContinue` answers an "Expect: 100-continue" before the first read
  // from the socket; false when it could not be sent.
  CRequestBody(boost::beast::flat_buffer& buffer, CConnectionStream& socket,
               std::function<bool()> sendContinue);
  CRequestBody(const CRequestBody&) = delete;
  CRequestBody& operator=(const CRequestBody&) = delete;

  // Starts a body of `length` bytes (nullopt: chunked, read through `parser`,
  // which must live until Finish). The buffer's first bytes are the body's.
  void Begin(std::optional<std::uint64_t> length, Parser* parser, std::size_t readAhead,
             bool expectContinue);
  // Bytes the buffer still needs before the module is called.
  std::size_t ReadAheadMissing() const;
  // Sends the pending 100-continue answer, once; false when it failed.
  bool Continue();
  // Fixes the read-ahead bytes once they are in the buffer; call before the module.
  void SealReadAhead();

  const BYTE* Available() const;
  DWORD AvailableCount() const { return static_cast<DWORD>(available_); }
  DWORD TotalBytes() const;

  // ReadClient: up to `size` more body bytes into `out`; `size` becomes the
  // count delivered, 0 at the end of the body. False when the client is gone,
  // too slow, or sends a malformed or oversized chunked body.
  bool Read(void* out, DWORD& size);
  // After a failed Read: the status with which the host answers in place of
  // the module (413 for a chunked body over the limit, 400 for a malformed
  // one), or 0 when the client is gone or too slow and gets no answer.
  unsigned FailureStatus() const { return failureStatus_; }
  // Whether every body byte has been read or is waiting in the buffer.
  bool Complete() const;
  // After the module: drops the body bytes from the buffer, those the module
  // left unread too when they are all there. Returns Complete().
  bool Finish();

 private:
  boost::beast::flat_buffer& buffer_;
  CConnectionStream& socket_;
  std::function<bool()> sendContinue_;
  Parser* parser_ = nullptr;
  std::uint64_t length_ = 0;
  std::size_t readAhead_ = 0;
  bool continuePending_ = false;
  unsigned failureStatus_ = 0;
  std::size_t inBuffer_ = 0;     // body bytes in the buffer (counted from its start)
  std::size_t available_ = 0;    // of those, the ones handed over up front
  std::size_t taken_ = 0;        // buffer bytes delivered so far
  std::uint64_t received_ = 0;   // body bytes delivered so far
};
