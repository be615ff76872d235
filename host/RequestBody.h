// The body of one request, received whole before the module is called. Its
// bytes stay in memory up to the request's own allowance and the host's
// budget, and go on into a temporary file beyond them (created exclusively
// with mode 0600, its name removed at once). Before the call the first
// read-ahead bytes are made one block of memory for the control block;
// ReadClient serves the rest from memory or the file, never from the network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/optional.hpp>
#include <boost/system/error_code.hpp>

#include "platform/TempFile.h"
#include "platform/Win32Types.h"

struct CHostOptions;
struct CHostBudgets;

class CRequestBody {
 public:
  // Beast's body type: a parser on it hands the decoded bytes of its body
  // (a chunked one's too) to the CRequestBody that its message's body points to.
  struct Sink {
    using value_type = CRequestBody*;
    class reader;
  };
  using Parser = boost::beast::http::request_parser<Sink>;

  // What the parser reports when a body byte found no room, neither in
  // memory nor in a file: the host answers 503.
  static boost::system::error_code NoRoom();

  // `options` and `budgets` outlive the body.
  CRequestBody(const CHostOptions& options, CHostBudgets& budgets);
  ~CRequestBody();
  CRequestBody(const CRequestBody&) = delete;
  CRequestBody& operator=(const CRequestBody&) = delete;

  // Starts the body of a request: `length` bytes, nullopt for a chunked one.
  void Begin(std::optional<std::uint64_t> length);
  // Drops what follows: the body of a request the host refused.
  void Discard() { discard_ = true; }
  // Keeps `size` more body bytes; false when they found no room.
  bool Append(const char* data, std::size_t size);
  std::uint64_t Received() const { return received_; }

  // Before the module call, once the body is whole: makes its first
  // `readAhead` bytes (none of a chunked body) one block of memory, reading
  // them back from the file if need be. False when the file cannot be read.
  bool PrepareForModule(std::size_t readAhead);
  const BYTE* Available() const;
  DWORD AvailableCount() const { return static_cast<DWORD>(available_); }
  DWORD TotalBytes() const;

  // ReadClient: up to `size` more body bytes into `out`; `size` becomes the
  // count delivered, 0 at the end of the body. False when the file cannot be read.
  bool Read(void* out, DWORD& size);

  // After the module call: gives the memory and the file back.
  void Release();

 private:
  bool Grow(std::size_t needed);
  bool AppendToFile(const char* data, std::size_t size);

  const CHostOptions& options_;
  CHostBudgets& budgets_;
  bool chunked_ = false;
  bool discard_ = false;
  std::uint64_t length_ = 0;
  std::uint64_t received_ = 0;
  std::vector<char> memory_;     // the body's first bytes; its capacity is what the budget holds
  std::size_t memoryTaken_ = 0;  // of the host's budget
  CTempFile file_;               // body bytes from fileStart_ on
  std::uint64_t fileStart_ = 0;
  std::uint64_t fileBytes_ = 0;
  std::size_t available_ = 0;   // handed over in the control block
  std::uint64_t position_ = 0;  // the next byte ReadClient delivers
};

// Beast's reader for CRequestBody::Sink.
class CRequestBody::Sink::reader {
 public:
  template <bool isRequest, class Fields>
  reader(boost::beast::http::header<isRequest, Fields>&, CRequestBody*& body) : body_(body) {}

  void init(const boost::optional<std::uint64_t>&, boost::system::error_code& ec) { ec = {}; }
  template <class ConstBufferSequence>
  std::size_t put(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
    ec = {};
    std::size_t taken = 0;
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::const_buffer piece = *it;
      if (!body_->Append(static_cast<const char*>(piece.data()), piece.size())) {
        ec = NoRoom();
        return taken;
      }
      taken += piece.size();
    }
    return taken;
  }
  void finish(boost::system::error_code& ec) { ec = {}; }

 private:
  CRequestBody*& body_;
};
