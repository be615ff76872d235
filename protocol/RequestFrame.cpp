/*
 * Turns a payload into a request body and back. BuildRequest escapes the bytes that would end or
 * confuse the tail, and ParseRequest finds the tail's end by its NUL, undoes the escapes and
 * checks the outcome against the header's length. Both rest on NeedsEscape, so writer and reader
 * agree on which bytes are escaped.
 */
#include "protocol/RequestFrame.h"

#include <cstring>

namespace {

bool NeedsEscape(unsigned char byte) { return byte == 0x00 || byte == kFrameEscape; }

}  // namespace

std::string BuildRequest(std::uint32_t kind, TransceiverHandle handle, std::string_view payload) {
  std::string body(kRequestTailOffset, '\0');
  std::memcpy(body.data() + kRequestSignatureOffset, kRequestSignature, sizeof kRequestSignature);
  WriteField32(body.data(), kRequestKindOffset, kind);
  WriteField32(body.data(), kRequestPayloadLengthOffset, static_cast<std::uint32_t>(payload.size()));
  WriteField32(body.data(), kRequestHandleOffset, handle);
  WriteField32(body.data(), kRequestProtocolOffset, kItemProtocolVersion);
  body.reserve(kRequestTailOffset + 2 * payload.size() + 1);
  for (char c : payload) {
    const auto byte = static_cast<unsigned char>(c);
    if (NeedsEscape(byte)) {
      body.push_back(static_cast<char>(kFrameEscape));
      // The flip keeps NUL out of the tail: 0x00 travels as 0x10 0x40, and 0x10 as 0x10 0x50.
      body.push_back(static_cast<char>(byte ^ kFrameEscapeFlip));
    } else {
      body.push_back(c);
    }
  }
  body.push_back(static_cast<char>(kFrameTrailer));
  return body;
}

HRESULT ParseRequest(const void* request, ParsedRequest* parsed) {
  if (request == nullptr || parsed == nullptr) return E_POINTER;
  const auto* bytes = static_cast<const unsigned char*>(request);
  if (std::memcmp(bytes + kRequestSignatureOffset, kRequestSignature, sizeof kRequestSignature) != 0) {
    return ITEM_E_BAD_SIGNATURE;
  }
  // Kind and handle are stored before the remaining checks, so a caller can still address its
  // answer when one of them fails.
  parsed->kind = ReadField32(bytes, kRequestKindOffset);
  parsed->handle = ReadField32(bytes, kRequestHandleOffset);
  parsed->payload.clear();
  if (ReadField32(bytes, kRequestProtocolOffset) != kItemProtocolVersion) return ITEM_E_BAD_PROTOCOL;
  const std::uint32_t payloadLength = ReadField32(bytes, kRequestPayloadLengthOffset);
  if (payloadLength > kMaxRequestPayload) return ITEM_E_BAD_PAYLOAD;

  // The tail ends at the first NUL; a well-formed one is at most twice the
  // payload plus the trailer, so the scan never goes beyond that.
  const unsigned char* tail = bytes + kRequestTailOffset;
  // For a payload of 3 bytes the limit is 7. The scan may count to 8, which marks the tail as too
  // long.
  const std::size_t limit = 2 * static_cast<std::size_t>(payloadLength) + 1;
  std::size_t tailLength = 0;
  while (tailLength <= limit && tail[tailLength] != 0) ++tailLength;
  if (tailLength == 0 || tailLength > limit || tail[tailLength - 1] != kFrameTrailer) return ITEM_E_BAD_FRAME;

  std::string payload;
  payload.reserve(payloadLength);
  for (std::size_t i = 0; i + 1 < tailLength; ++i) {
    unsigned char byte = tail[i];
    if (byte == kFrameEscape) {
      // An escape needs a byte before the trailer: the tail 0x10 0x03 has length 2, so at i = 0 it
      // is refused here.
      if (i + 2 >= tailLength) return ITEM_E_BAD_FRAME;
      byte = tail[++i] ^ kFrameEscapeFlip;
      // Only bytes that need escaping may be escaped, so each payload has just one accepted
      // encoding.
      if (!NeedsEscape(byte)) return ITEM_E_BAD_FRAME;
    }
    payload.push_back(static_cast<char>(byte));
  }
  if (payload.size() != payloadLength) return ITEM_E_BAD_FRAME;
  // Stored only once everything has passed; after an earlier failure the payload stays empty.
  parsed->payload = std::move(payload);
  return S_OK;
}

// Faults add up: a NUL followed by a space gives 1 | 2 = 3.
unsigned CheckRequestBody(std::string_view body) {
  if (body.empty()) return REQUEST_BODY_EMPTY;
  unsigned faults = REQUEST_BODY_OK;
  if (body.front() == '\0') faults |= REQUEST_BODY_FIRST_BYTE_ZERO;
  const char last = body.back();
  // The driver never trims the first byte.
  if (body.size() > 1 && (last == ' ' || last == '\r' || last == '\n')) faults |= REQUEST_BODY_TRAILING_SPACE;
  return faults;
}
