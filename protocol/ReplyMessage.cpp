/*
 * Lays out replies and reads them back. AllocateReply and WriteItemStat store each field at the
 * offset where ParseReply and ReadItemStat look for it, so a layout change must reach both sides.
 * The record functions check no length: their caller must supply kStatRecordSize bytes.
 */
#include "protocol/ReplyMessage.h"

unsigned char* AllocateReply(IMalloc* allocator, std::uint32_t kind, HRESULT result, TransceiverHandle handle,
                             std::uint32_t version, std::size_t payloadLength) {
  // Subtracting from the limit, not adding to the payload, keeps the test from wrapping. The
  // largest payload accepted is 4294967295 - 20 = 4294967275 bytes.
  if (allocator == nullptr || payloadLength > 0xFFFFFFFFu - kReplyHeaderSize) return nullptr;
  const auto size = static_cast<std::uint32_t>(kReplyHeaderSize + payloadLength);
  auto* reply = static_cast<unsigned char*>(allocator->Alloc(size));
  if (reply == nullptr) return nullptr;
  WriteField32(reply, kReplySizeOffset, size);
  WriteField32(reply, kReplyKindOffset, kind);
  WriteField32(reply, kReplyResultOffset, static_cast<std::uint32_t>(result));
  WriteField32(reply, kReplyHandleOffset, handle);
  WriteField32(reply, kReplyVersionOffset, version);
  return reply;
}

void WriteItemStat(unsigned char* record, const ItemStat& stat) {
  WriteField64(record, kStatSizeOffset, stat.size);
  // Negative seconds keep their bit pattern: -1 travels as 0xFFFFFFFFFFFFFFFF and ReadItemStat
  // casts it back.
  WriteField64(record, kStatMtimeOffset, static_cast<std::uint64_t>(stat.mtimeSeconds));
  WriteField32(record, kStatMtimeNanosOffset, stat.mtimeNanos);
  WriteField32(record, kStatTypeOffset, stat.type);
}

ItemStat ReadItemStat(const unsigned char* record) {
  ItemStat stat;
  stat.size = ReadField64(record, kStatSizeOffset);
  stat.mtimeSeconds = static_cast<std::int64_t>(ReadField64(record, kStatMtimeOffset));
  stat.mtimeNanos = ReadField32(record, kStatMtimeNanosOffset);
  stat.type = ReadField32(record, kStatTypeOffset);
  return stat;
}

HRESULT ParseReply(std::string_view bytes, ParsedReply* reply) {
  if (reply == nullptr) return E_POINTER;
  if (bytes.size() < kReplyHeaderSize) return ITEM_E_BAD_FRAME;
  const char* data = bytes.data();
  // Equality refuses both a cut reply and one with extra bytes; `*reply` is still untouched here.
  // A reply with an item record must say 20 + 24 = 44.
  if (ReadField32(data, kReplySizeOffset) != bytes.size()) return ITEM_E_BAD_FRAME;
  reply->kind = ReadField32(data, kReplyKindOffset);
  reply->result = static_cast<HRESULT>(ReadField32(data, kReplyResultOffset));
  reply->handle = ReadField32(data, kReplyHandleOffset);
  reply->version = ReadField32(data, kReplyVersionOffset);
  reply->payload = bytes.substr(kReplyHeaderSize);
  return S_OK;
}
