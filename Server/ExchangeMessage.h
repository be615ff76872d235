// Headers of the exchange messages carried in POST bodies and their replies.
// Every header field is a 32-bit little-endian value at a fixed byte offset;
// everything else in a message belongs to the client and the item plug-in.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "../platform/Win32Types.h"

// The structs below are read and written in place.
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

// Bytes of every header field.
inline constexpr std::size_t kExchangeFieldSize = sizeof(std::uint32_t);

inline constexpr std::size_t kRequestKindOffset = 4;
inline constexpr std::size_t kRequestHandleOffset = 12;
inline constexpr std::size_t kRequestItemNameOffset = 20;

inline constexpr std::size_t kReplySizeOffset = 0;
inline constexpr std::size_t kReplyKindOffset = 4;
inline constexpr std::size_t kReplyResultOffset = 8;
inline constexpr std::size_t kReplyHandleOffset = 12;
inline constexpr std::size_t kReplyVersionOffset = 16;
inline constexpr std::size_t kReplyHeaderSize = 20;

static_assert(sizeof(ExchangeRequest) == kRequestItemNameOffset);
static_assert(offsetof(ExchangeRequest, kind) == kRequestKindOffset);
static_assert(offsetof(ExchangeRequest, handle) == kRequestHandleOffset);
static_assert(sizeof(ExchangeReply) == kReplyHeaderSize);
static_assert(offsetof(ExchangeReply, size) == kReplySizeOffset);
static_assert(offsetof(ExchangeReply, kind) == kReplyKindOffset);
static_assert(offsetof(ExchangeReply, result) == kReplyResultOffset);
static_assert(offsetof(ExchangeReply, handle) == kReplyHandleOffset);
static_assert(offsetof(ExchangeReply, version) == kReplyVersionOffset);

// Reads and writes a little-endian field at any byte offset, whatever the
// alignment. The bytes are copied as they stand, so the machine must be
// little-endian too.
template <typename Field>
Field ReadField(const void* message, std::size_t offset) {
  static_assert(std::is_unsigned_v<Field>, "fields are unsigned integers");
  static_assert(std::endian::native == std::endian::little, "fields are copied in their wire byte order");
  Field value;
  std::memcpy(&value, static_cast<const unsigned char*>(message) + offset, sizeof value);
  return value;
}

template <typename Field>
void WriteField(void* message, std::size_t offset, Field value) {
  static_assert(std::is_unsigned_v<Field>, "fields are unsigned integers");
  static_assert(std::endian::native == std::endian::little, "fields are copied in their wire byte order");
  std::memcpy(static_cast<unsigned char*>(message) + offset, &value, sizeof value);
}

inline std::uint32_t ReadField32(const void* message, std::size_t offset) {
  return ReadField<std::uint32_t>(message, offset);
}

inline void WriteField32(void* message, std::size_t offset, std::uint32_t value) {
  WriteField<std::uint32_t>(message, offset, value);
}

}  // namespace kobsrv
