// Headers of the exchange messages carried in POST bodies and their replies.
// Every header field is a 32-bit little-endian value at a fixed byte offset;
// everything else in a message belongs to the client and the item plug-in.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "../platform/Win32Types.h"

static_assert(std::endian::native == std::endian::little, "exchange fields are read in place");

namespace kobsrv {

using TransceiverHandle = std::uint32_t;  // 0 names no transceiver

inline constexpr std::uint32_t EXCHANGE_OPEN = 1;
inline constexpr std::uint32_t EXCHANGE_OPEN_REPLY = 2;
inline constexpr std::uint32_t EXCHANGE_CLOSE = 3;

// The start of a request. Offsets 0, 8 and 16 are not read by the module.
struct ExchangeRequest {
  std::uint32_t field0;
  std::uint32_t kind;
  std::uint32_t field8;
  TransceiverHandle handle;  // every kind but EXCHANGE_OPEN
  std::uint32_t field16;
  // EXCHANGE_OPEN: the item name, NUL-terminated, follows at offset 20.
};

// The start of every reply; `size` counts the whole reply, header included.
struct ExchangeReply {
  std::uint32_t size;
  std::uint32_t kind;
  std::int32_t result;
  TransceiverHandle handle;
  std::uint32_t version;
};

inline constexpr std::size_t kRequestKindOffset = 4;
inline constexpr std::size_t kRequestHandleOffset = 12;
inline constexpr std::size_t kRequestItemNameOffset = 20;
inline constexpr std::size_t kReplyHeaderSize = 20;

static_assert(sizeof(ExchangeRequest) == kRequestItemNameOffset);
static_assert(sizeof(ExchangeReply) == kReplyHeaderSize);
static_assert(offsetof(ExchangeRequest, kind) == kRequestKindOffset);
static_assert(offsetof(ExchangeRequest, handle) == kRequestHandleOffset);

// Reads and writes a 32-bit field at any byte offset, whatever the alignment.
inline std::uint32_t ReadField32(const void* message, std::size_t offset) {
  std::uint32_t value;
  std::memcpy(&value, static_cast<const unsigned char*>(message) + offset, sizeof value);
  return value;
}

inline void WriteField32(void* message, std::size_t offset, std::uint32_t value) {
  std::memcpy(static_cast<unsigned char*>(message) + offset, &value, sizeof value);
}

}  // namespace kobsrv
