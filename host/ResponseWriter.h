// Turns what a module sends for one request (a status line, its header text,
// the empty line it writes itself, then body writes) into one framed HTTP/1.1
// response that lets the client keep the connection.
//
// A body whose Content-Length the module named goes out with the head, in one
// gathered write straight from the module's buffer, as soon as the module's
// writes reach that length. Other small bodies are held (copied) until the
// module returns and then go out the same way, head and body side by side,
// with Content-Length. A body that outgrows the hold goes on with the
// module's writes as they come: with the module's Content-Length when it
// named one, else with chunked coding, or for an HTTP/1.0 client until the
// close.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>

// Where a response goes; the connection implements it.
class IResponseChannel {
 public:
  // Takes every byte of `buffers`, in order, without waiting for the client:
  // what the socket does not take at once is kept and sent later. False once
  // the client is gone or the bytes kept for it are over their limit.
  virtual bool SendAll(std::span<const boost::asio::const_buffer> buffers) = 0;
  // Whether the connection can carry another request after this response
  // (the request body has been read to its end and the host is not stopping).
  virtual bool CanKeepAlive() = 0;

 protected:
  ~IResponseChannel() = default;
};

class CResponseWriter {
 public:
  // Bodies up to this size are held and sent with the head in one write: the
  // largest read reply of the reference protocol with its header, so that it
  // gets a Content-Length instead of chunks and a second write. The copy
  // lives only until the response is queued (see Shrink).
  static constexpr std::size_t kHoldLimit = 64 * 1024;
  // Most bytes of header text a module may send for one response.
  static constexpr std::size_t kMaxHeaderText = 64 * 1024;

  // `channel` must outlive the writer. One writer serves a connection's
  // requests one after the other and keeps its buffers between them.
  explicit CResponseWriter(IResponseChannel& channel);
  CResponseWriter(const CResponseWriter&) = delete;
  CResponseWriter& operator=(const CResponseWriter&) = delete;

  // Starts the response to a request of HTTP/1.`minorVersion`.
  void Begin(unsigned minorVersion, bool headRequest, bool keepAlive);

  // The module's status line ("200 OK") and header text, null when it has
  // none. False when a head was already sent or the client is gone.
  bool SendHeader(const char* statusLine, const char* headerText);
  // The module's bytes: the rest of its header block, then body. False once
  // the client is gone or the header text is over its limit.
  bool Write(const void* data, std::size_t count);

  // After the module returned: what is still to be sent, valid until the next
  // Begin. With nothing sent by the module the answer carries `moduleStatus`
  // when it is a final status, else 200 or 500 by `moduleSucceeded`.
  std::span<const boost::asio::const_buffer> Finish(unsigned moduleStatus, bool moduleSucceeded);
  // The host's own answer in place of the module's (a refusal), with
  // `extraFields` (whole lines with CR LF) in its head.
  std::span<const boost::asio::const_buffer> Refuse(unsigned status, std::string_view extraFields = {});

  // The request cannot be answered as the module would: its body could not be
  // read. Later writes fail; Finish sends the host's answer with `status`
  // when nothing has gone out yet and `status` is not 0, else nothing.
  void Abandon(unsigned status);

  // The connection ends after this response, whatever the client asked; the
  // head says so when it has not gone yet.
  void CloseAfter() { keepAlive_ = false; }
  // Once the buffers of Finish or Refuse have been sent or copied, and
  // between requests: gives back the memory of a large last response, so
  // that a connection whose client does not read holds only what its output
  // queue counts.
  void Shrink();

  // Whether anything of the response has gone to the client.
  bool Committed() const { return state_ == kCommitted; }
  // Whether the connection may stay open after the response.
  bool KeepAlive() const { return keepAlive_ && !gone_; }
  bool ClientGone() const { return gone_; }
  unsigned Status() const { return status_; }
  std::uint64_t BodyBytes() const { return bodyBytes_; }

 private:
  enum State { kNoHead, kHeadOpen, kHeadDone, kCommitted };
  enum Framing { kHeld, kLength, kChunked, kUntilClose };

  void SetStatus(std::string_view line);
  void SetStatusCode(unsigned code);
  // Feeds header bytes; returns how many it took (all, or up to and with the
  // empty line). Sets tooLong_ when the header text passes its limit.
  std::size_t ScanHeader(const char* data, std::size_t count);
  void AppendToLine(const char* data, std::size_t count);
  void TakeHeaderLine(std::string_view line);
  void EndHead();
  void BuildHead(Framing framing);
  bool StartStreaming(const char* data, std::size_t count);
  bool StreamBody(const char* data, std::size_t count);
  std::span<const boost::asio::const_buffer> Held();

  IResponseChannel& channel_;
  State state_ = kNoHead;
  Framing framing_ = kHeld;
  unsigned minorVersion_ = 1;
  bool headRequest_ = false;
  bool keepAlive_ = true;
  bool noBody_ = false;
  bool gone_ = false;
  bool tooLong_ = false;
  unsigned abandonStatus_ = 0;
  bool hasDate_ = false;
  bool hasServer_ = false;
  unsigned status_ = 200;
  std::optional<std::uint64_t> declaredLength_;
  std::uint64_t lengthLeft_ = 0;
  std::uint64_t bodyBytes_ = 0;
  std::size_t headerBytes_ = 0;
  std::string statusLine_;
  std::string line_;           // the header line being scanned
  std::string moduleHeaders_;  // the module's header lines that go out, each with CR LF
  std::string head_;           // the head as it goes out
  std::string body_;           // the held body
  char chunkLine_[24] = {};
  std::array<boost::asio::const_buffer, 4> out_;
};
