// The item protocol of the reference plug-ins, spoken inside the exchange
// messages: request framing, message kinds, payloads, result codes. Shared by
// the plug-ins (reader) and the client (writer). docs/protocol.md describes it.
//
// A request is the module's 20-byte header followed by a tail:
//   0  signature      'K' 'O' 'B' 'X', so the first byte is never 0
//   4  kind           ITEM_KIND_*
//   8  payloadLength  bytes of the payload once decoded
//   12 handle         0 for an open, else the handle from the open reply
//   16 protocol       kItemProtocolVersion
//   20 tail           the payload with every 0x00 and 0x10 escaped, then
//                     kFrameTrailer; the tail holds no NUL byte at all.
// The request driver turns trailing space/CR/LF into NUL and puts a NUL after
// every body; the trailer keeps the first rule from touching a request, and a
// NUL-free tail lets a reader find the end of the body without being told
// its length.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Server/ExchangeMessage.h"
#include "platform/HResult.h"

inline constexpr unsigned char kRequestSignature[4] = {'K', 'O', 'B', 'X'};
inline constexpr std::size_t kRequestSignatureOffset = 0;
inline constexpr std::size_t kRequestPayloadLengthOffset = 8;
inline constexpr std::size_t kRequestProtocolOffset = 16;
inline constexpr std::size_t kRequestTailOffset = kRequestItemNameOffset;  // 20

inline constexpr std::uint32_t kItemProtocolVersion = 1;

// End of the tail: not 0x00, 0x20, 0x0D or 0x0A, and refused inside item names.
inline constexpr unsigned char kFrameTrailer = 0x03;
// 0x00 and kFrameEscape travel as kFrameEscape, byte ^ kFrameEscapeFlip.
inline constexpr unsigned char kFrameEscape = 0x10;
inline constexpr unsigned char kFrameEscapeFlip = 0x40;

// Largest payload a request may carry (decoded); the tail is at most twice
// that plus the trailer.
inline constexpr std::uint32_t kMaxRequestPayload = 4096;
inline constexpr std::size_t kMaxRequestTail = 2 * kMaxRequestPayload + 1;
// Longest item name, in bytes.
inline constexpr std::uint32_t kMaxItemNameLength = 1024;

// Request kinds. EXCHANGE_OPEN (1) and EXCHANGE_CLOSE (3) are the module's.
inline constexpr std::uint32_t ITEM_KIND_OPEN = EXCHANGE_OPEN;  // payload: the item name
inline constexpr std::uint32_t ITEM_KIND_CLOSE = EXCHANGE_CLOSE;
inline constexpr std::uint32_t ITEM_KIND_STAT = 0x10;  // no payload
inline constexpr std::uint32_t ITEM_KIND_READ = 0x11;  // payload: ReadPayload
inline constexpr std::uint32_t ITEM_KIND_ECHO = 0x12;  // payload: any bytes, sent back

// A reply's kind: EXCHANGE_OPEN_REPLY for an open, else the request's kind
// with this bit set (failures included).
inline constexpr std::uint32_t kReplyKindBit = 0x80;
constexpr std::uint32_t ReplyKindFor(std::uint32_t requestKind) {
  return requestKind == ITEM_KIND_OPEN ? EXCHANGE_OPEN_REPLY : (requestKind | kReplyKindBit);
}

// READ payload, 12 bytes: where in the item to start, then how many bytes.
inline constexpr std::size_t kReadOffsetOffset = 0;  // 64-bit byte offset in the item
inline constexpr std::size_t kReadLengthOffset = 8;  // 32-bit byte count
inline constexpr std::size_t kReadPayloadSize = 12;
static_assert(kReadPayloadSize == kReadLengthOffset + sizeof(std::uint32_t));
// Most data bytes in one read reply; a read asking more gets this many. Large
// enough that one exchange carries a MiB, the size bulk transfers are tuned
// for; the pool's blocks grow with the reply (1 MiB + 32 KiB of room here),
// and the module sends that block itself as the response body.
inline constexpr std::uint32_t kMaxReadLength = 1024 * 1024;

// The item record after the header of an open or stat reply, 24 bytes.
inline constexpr std::size_t kStatRecordSize = 24;
inline constexpr std::size_t kStatSizeOffset = 0;         // 64-bit byte count
inline constexpr std::size_t kStatMtimeOffset = 8;        // 64-bit seconds since 1970 UTC
inline constexpr std::size_t kStatMtimeNanosOffset = 16;  // 32-bit nanoseconds
inline constexpr std::size_t kStatTypeOffset = 20;        // ITEM_TYPE_*
inline constexpr std::uint32_t ITEM_TYPE_FILE = 1;
inline constexpr std::uint32_t ITEM_TYPE_FOLDER_LISTING = 2;

struct ItemStat {
  std::uint64_t size = 0;
  std::int64_t mtimeSeconds = 0;
  std::uint32_t mtimeNanos = 0;
  std::uint32_t type = 0;
};

// 64-bit little-endian fields at any byte offset.
inline std::uint64_t ReadField64(const void* message, std::size_t offset) {
  return ReadField<std::uint64_t>(message, offset);
}

inline void WriteField64(void* message, std::size_t offset, std::uint64_t value) {
  WriteField<std::uint64_t>(message, offset, value);
}

// Versions are (major << 16) | minor.
inline constexpr unsigned kItemVersionMinorBits = 16;
constexpr std::uint32_t MakeItemVersion(std::uint32_t major, std::uint32_t minor) {
  return (major << kItemVersionMinorBits) | minor;
}
constexpr std::uint32_t ItemVersionMajor(std::uint32_t version) { return version >> kItemVersionMinorBits; }
constexpr std::uint32_t ItemVersionMinor(std::uint32_t version) {
  return version & ((1u << kItemVersionMinorBits) - 1);
}

// Result codes of the item protocol, interface-specific (facility 4).
// Framing and protocol faults:
inline constexpr HRESULT ITEM_E_BAD_SIGNATURE = MakeHResult(0x80040301u);
inline constexpr HRESULT ITEM_E_BAD_PROTOCOL = MakeHResult(0x80040302u);
inline constexpr HRESULT ITEM_E_BAD_FRAME = MakeHResult(0x80040303u);
inline constexpr HRESULT ITEM_E_BAD_KIND = MakeHResult(0x80040304u);
inline constexpr HRESULT ITEM_E_BAD_PAYLOAD = MakeHResult(0x80040305u);
inline constexpr HRESULT ITEM_E_NOT_OPEN = MakeHResult(0x80040306u);
inline constexpr HRESULT ITEM_E_ALREADY_OPEN = MakeHResult(0x80040307u);
// Item names:
inline constexpr HRESULT ITEM_E_OUTSIDE_ROOT = MakeHResult(0x80040310u);
inline constexpr HRESULT ITEM_E_IS_FOLDER = MakeHResult(0x80040311u);
inline constexpr HRESULT ITEM_E_NOT_FOLDER = MakeHResult(0x80040312u);
inline constexpr HRESULT ITEM_E_NOT_REGULAR = MakeHResult(0x80040313u);
// Published storage codes the plug-ins also answer with:
inline constexpr HRESULT STG_E_FILENOTFOUND = MakeHResult(0x80030002u);
inline constexpr HRESULT STG_E_PATHNOTFOUND = MakeHResult(0x80030003u);
inline constexpr HRESULT STG_E_TOOMANYOPENFILES = MakeHResult(0x80030004u);
inline constexpr HRESULT STG_E_ACCESSDENIED = MakeHResult(0x80030005u);
inline constexpr HRESULT STG_E_READFAULT = MakeHResult(0x8003001Eu);
inline constexpr HRESULT STG_E_INVALIDNAME = MakeHResult(0x800300FCu);
