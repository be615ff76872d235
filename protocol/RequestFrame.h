// Writing and reading the framed requests of the item protocol (layout in
// ItemProtocol.h). The writer never produces a body that the request driver
// refuses or changes; the reader answers every body it cannot trust with a
// failure code, never with a guess.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/ItemProtocol.h"

// The whole request body for `kind` and `handle` carrying `payload`. A payload
// longer than kMaxRequestPayload is framed all the same; readers refuse it.
std::string BuildRequest(std::uint32_t kind, TransceiverHandle handle, std::string_view payload);

struct ParsedRequest {
  std::uint32_t kind = 0;  // valid whenever the signature matched
  TransceiverHandle handle = 0;
  std::string payload;
};

// Reads a request as the module hands it on: a 20-byte header, then a tail
// that ends at the first NUL (the driver puts one after every body). Reads no
// byte past that NUL. Failures: ITEM_E_BAD_SIGNATURE, ITEM_E_BAD_PROTOCOL,
// ITEM_E_BAD_PAYLOAD (longer than allowed), ITEM_E_BAD_FRAME (no trailer, a
// broken escape, or a payload whose length differs from the header's).
HRESULT ParseRequest(const void* request, ParsedRequest* parsed);

// What the request driver would do to a body, for bodies built by hand.
enum RequestBodyFault : unsigned {
  REQUEST_BODY_OK = 0,
  REQUEST_BODY_FIRST_BYTE_ZERO = 1,  // refused with status 400 before it reaches a plug-in
  REQUEST_BODY_TRAILING_SPACE = 2,   // last byte 0x20, 0x0D or 0x0A: turned into NUL
  REQUEST_BODY_EMPTY = 4,            // no command text at all
};
unsigned CheckRequestBody(std::string_view body);
