// Replies of the item protocol: the module's 20-byte reply header, then a
// payload that depends on the kind (an item record, data, or nothing).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/Com.h"
#include "protocol/ItemProtocol.h"

// A reply of kReplyHeaderSize + payloadLength bytes from `allocator`, header
// filled in, payload left for the caller. Null when the allocator has no room
// or the size does not fit the 32-bit size field.
unsigned char* AllocateReply(IMalloc* allocator, std::uint32_t kind, HRESULT result, TransceiverHandle handle,
                             std::uint32_t version, std::size_t payloadLength);

void WriteItemStat(unsigned char* record, const ItemStat& stat);
ItemStat ReadItemStat(const unsigned char* record);

struct ParsedReply {
  std::uint32_t kind = 0;
  HRESULT result = S_OK;
  TransceiverHandle handle = 0;
  std::uint32_t version = 0;
  std::string_view payload;  // points into the bytes given to ParseReply
};

// Checks that `bytes` is one whole reply (its size field equals the byte
// count, at least a header). Failure: ITEM_E_BAD_FRAME.
HRESULT ParseReply(std::string_view bytes, ParsedReply* reply);
