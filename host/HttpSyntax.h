// The parts of HTTP/1.1's syntax that the host checks itself, before and
// beside Beast's parser: the empty lines and the request line a request
// starts with, and the fields it may carry once.
#pragma once

#include <cstddef>
#include <string_view>

#include <boost/beast/http/fields.hpp>

// How many bytes at the start of `text` are empty lines (CR LF, or a bare
// LF), which a server skips before a request line. A CR that may be the
// start of one more is not counted until its LF is there.
std::size_t LeadingEmptyLines(std::string_view text);

enum class RequestLine {
  kIncomplete,   // no line end yet
  kValid,        // method SP target SP HTTP/1.x CR LF
  kMalformed,    // 400: a bare LF, a space inside the target, no version, ...
  kTooLong,      // 414: no line end within `maxLine` bytes
  kUnsupported,  // 505: a well-formed version other than 1.x
};

// Checks the request line at the start of `text`. For a valid line,
// `minorDigit` gets the offset of the version's minor digit when it is
// above 1 (an HTTP/1.x request is served as 1.1, so the caller makes it a
// '1' for the parser), else std::string_view::npos.
RequestLine CheckRequestLine(std::string_view text, std::size_t maxLine, std::size_t& minorDigit);

// Whether a Host field's value is uri-host [ ":" port ]; an empty value is
// one too (a target without an authority).
bool ValidHostValue(std::string_view value);

// What the host reads of a request's fields, gathered in one walk over them:
// a look-up by name costs a search each. The views point into the fields and
// hold the first field of each name.
struct RequestFieldSummary {
  std::size_t hosts = 0;
  std::size_t credentials = 0;  // Authorization fields
  bool transferEncoding = false;
  bool connectionGiven = false;
  std::string_view host;
  std::string_view contentLength;
  std::string_view contentType;
  std::string_view expect;
  std::string_view authorization;
  std::string_view connection;
};
RequestFieldSummary SummarizeRequestFields(const boost::beast::http::fields& fields);

// The status with which a request's header is refused for what its fields
// say (400: HTTP/1.1 without Host, two Host fields or an invalid one, two
// Authorization fields), 0 when they are fine. `version` is 10 or 11.
unsigned CheckRequestFields(const RequestFieldSummary& fields, unsigned version);

// Whether the client asks to keep the connection: HTTP/1.1 unless its
// Connection field says "close", HTTP/1.0 only when it says "keep-alive".
bool WantsKeepAlive(const RequestFieldSummary& fields, unsigned version);
