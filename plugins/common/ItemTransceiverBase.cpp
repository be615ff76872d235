/*
 * Answers the requests of one transceiver. Transceive parses the frame and hands it to the Answer
 * method for its kind, which calls the derived class's OpenItem, StatOpenItem or ReadOpenItem and
 * builds the reply in memory from the caller's allocator. Stat and read need an earlier successful
 * open, tracked in open_; echo does not. A failed open returns only its result code and leaves the
 * reply null, whereas other kinds also get a reply that carries the failure.
 */
#include "plugins/common/ItemTransceiverBase.h"

#include <algorithm>
#include <cstring>

#include "protocol/ReplyMessage.h"
#include "protocol/RequestFrame.h"

namespace {

ExchangeReply* AsReply(unsigned char* bytes) { return reinterpret_cast<ExchangeReply*>(bytes); }

}  // namespace

CItemTransceiverBase::CItemTransceiverBase(IItemRoot* root, std::uint32_t version) : root_(root), version_(version) {
  // The reference is held until the destructor, so the root's descriptor stays valid for OpenItem;
  // root must not be null.
  root_->AddRef();
}

CItemTransceiverBase::~CItemTransceiverBase() { root_->Release(); }

HRESULT CItemTransceiverBase::Transceive(ExchangeRequest* request, ExchangeReply** reply, IMalloc* allocator) {
  if (request == nullptr || reply == nullptr || allocator == nullptr) return E_POINTER;
  *reply = nullptr;
  ParsedRequest parsed;
  // Apart from a bad signature, kind and handle are used below even when parsing failed, so
  // ParseRequest has to fill them in for those failures.
  const HRESULT framing = ParseRequest(request, &parsed);
  if (framing == ITEM_E_BAD_SIGNATURE) {
    // Not a request of this protocol, so its kind means nothing either; the
    // module's own kind field still says whether it was an open.
    const std::uint32_t kind = ReadField32(request, kRequestKindOffset);
    if (kind == ITEM_KIND_OPEN) return framing;
    return AnswerFailure(kind, ReadField32(request, kRequestHandleOffset), framing, allocator, reply);
  }
  if (parsed.kind == ITEM_KIND_OPEN) {
    if (Failed(framing)) return framing;
    return AnswerOpen(parsed.payload, allocator, reply);
  }
  if (Failed(framing)) return AnswerFailure(parsed.kind, parsed.handle, framing, allocator, reply);
  switch (parsed.kind) {
    case ITEM_KIND_STAT:
      return AnswerStat(parsed.kind, parsed.handle, allocator, reply);
    case ITEM_KIND_READ:
      return AnswerRead(parsed.kind, parsed.handle, parsed.payload, allocator, reply);
    case ITEM_KIND_ECHO:
      return AnswerEcho(parsed.kind, parsed.handle, parsed.payload, allocator, reply);
    default:
      return AnswerFailure(parsed.kind, parsed.handle, ITEM_E_BAD_KIND, allocator, reply);
  }
}

HRESULT CItemTransceiverBase::AnswerOpen(std::string_view name, IMalloc* allocator, ExchangeReply** reply) {
  if (open_) return ITEM_E_ALREADY_OPEN;
  const HRESULT opened = OpenItem(name);
  if (Failed(opened)) return opened;
  // Set only once OpenItem has succeeded, so a refused name leaves the transceiver free for
  // another open.
  open_ = true;
  ItemStat stat;
  const HRESULT stated = StatOpenItem(&stat);
  if (Failed(stated)) return stated;
  // The handle field is 0 here; later replies repeat the handle that came with their request.
  unsigned char* bytes = AllocateReply(allocator, EXCHANGE_OPEN_REPLY, S_OK, 0, version_, kStatRecordSize);
  if (bytes == nullptr) return E_OUTOFMEMORY;
  WriteItemStat(bytes + kReplyHeaderSize, stat);
  *reply = AsReply(bytes);
  return S_OK;
}

HRESULT CItemTransceiverBase::AnswerStat(std::uint32_t kind, TransceiverHandle handle, IMalloc* allocator,
                                         ExchangeReply** reply) {
  if (!open_) return AnswerFailure(kind, handle, ITEM_E_NOT_OPEN, allocator, reply);
  ItemStat stat;
  const HRESULT stated = StatOpenItem(&stat);
  if (Failed(stated)) return AnswerFailure(kind, handle, stated, allocator, reply);
  unsigned char* bytes = AllocateReply(allocator, ReplyKindFor(kind), S_OK, handle, version_, kStatRecordSize);
  if (bytes == nullptr) return E_OUTOFMEMORY;
  WriteItemStat(bytes + kReplyHeaderSize, stat);
  *reply = AsReply(bytes);
  return S_OK;
}

HRESULT CItemTransceiverBase::AnswerRead(std::uint32_t kind, TransceiverHandle handle, std::string_view payload,
                                         IMalloc* allocator, ExchangeReply** reply) {
  // The size is checked before the fields are read from the payload, and before open_, so a
  // malformed read reports ITEM_E_BAD_PAYLOAD even when nothing is open.
  if (payload.size() != kReadPayloadSize) return AnswerFailure(kind, handle, ITEM_E_BAD_PAYLOAD, allocator, reply);
  if (!open_) return AnswerFailure(kind, handle, ITEM_E_NOT_OPEN, allocator, reply);
  const std::uint64_t offset = ReadField64(payload.data(), kReadOffsetOffset);
  // A longer request is cut to kMaxReadLength, not refused, which bounds the allocation below; the
  // caller has to go by the size it gets back.
  const std::uint32_t length = std::min(ReadField32(payload.data(), kReadLengthOffset), kMaxReadLength);
  // Room for the full length is allocated up front so that ReadOpenItem can write straight into
  // the reply, behind the header.
  unsigned char* bytes = AllocateReply(allocator, ReplyKindFor(kind), S_OK, handle, version_, length);
  if (bytes == nullptr) return E_OUTOFMEMORY;
  std::uint32_t got = 0;
  const HRESULT read = ReadOpenItem(offset, length, bytes + kReplyHeaderSize, &got);
  if (Failed(read)) {
    // Nothing read is sent: the reply shrinks to a header with the failure.
    got = 0;
    // The header was made with S_OK before the read ran, so the result has to be overwritten.
    WriteField32(bytes, kReplyResultOffset, static_cast<std::uint32_t>(read));
  }
  // The size field shrinks to what was read, while the allocation stays as it was: 4096 asked and
  // 100 got gives the header size plus 100.
  WriteField32(bytes, kReplySizeOffset, static_cast<std::uint32_t>(kReplyHeaderSize + got));
  *reply = AsReply(bytes);
  return read;
}

HRESULT CItemTransceiverBase::AnswerEcho(std::uint32_t kind, TransceiverHandle handle, std::string_view payload,
                                         IMalloc* allocator, ExchangeReply** reply) {
  unsigned char* bytes = AllocateReply(allocator, ReplyKindFor(kind), S_OK, handle, version_, payload.size());
  if (bytes == nullptr) return E_OUTOFMEMORY;
  // An empty payload may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!payload.empty()) std::memcpy(bytes + kReplyHeaderSize, payload.data(), payload.size());
  *reply = AsReply(bytes);
  return S_OK;
}

// Builds a header-only reply and returns the same failure, so callers can pass the result straight
// on. If the allocation fails, E_OUTOFMEMORY replaces that failure and the reply stays null.
HRESULT CItemTransceiverBase::AnswerFailure(std::uint32_t kind, TransceiverHandle handle, HRESULT failure,
                                            IMalloc* allocator, ExchangeReply** reply) {
  unsigned char* bytes = AllocateReply(allocator, ReplyKindFor(kind), failure, handle, version_, 0);
  if (bytes == nullptr) return E_OUTOFMEMORY;
  *reply = AsReply(bytes);
  return failure;
}
