// The scripted hostile item plug-in (HostilePlugin.h). Built as the native
// plug-in, and with HOSTILE_FIRST_CHANCE as the first-chance one.
#include "fuzz/plugins/HostilePlugin.h"

#include <cstring>
#include <vector>

#include "Server/ItemPlugin.h"
#include "platform/ComObject.h"
#include "platform/Export.h"

namespace {

// One script, cursor and record serve all transceivers of this plug-in, without a lock, so
// requests must come one at a time.
std::vector<std::uint8_t> script;
std::size_t cursor = 0;
HostileRecord record{};
// Replies the module must not free: the plug-in gives them back at reset.
std::vector<std::uint8_t*> foreign;
// The allocator is kept beside the block because the reset gets none passed in; `block` is the
// true start, not the address that was replied.
struct Interior {
  IMalloc* allocator;
  void* block;
};
std::vector<Interior> interior;

// A spent script reads as zeros, so a short input still drives every call to its end.
std::uint8_t Next() { return cursor < script.size() ? script[cursor++] : 0; }

// Least significant byte first: script bytes 01 02 00 00 give 0x201, or 513.
std::uint32_t Next32() {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(Next()) << (8 * i);
  return value;
}

// The pattern is at least `length` bytes long or the copy overreads; Transceive asks for up to
// 65535 * 4 = 262140.
void Fill(void* block, std::uint32_t length, std::uint32_t sizeField, std::uint32_t version) {
  // Copied, not computed per byte: a loop here would give the fuzzer nothing but cost.
  static const std::vector<std::uint8_t> pattern = HostilePattern();
  std::memcpy(block, pattern.data(), length);
  if (length < kReplyHeaderSize) return;
  const ExchangeReply header{sizeField, EXCHANGE_OPEN_REPLY, S_OK, 0, version};
  std::memcpy(block, &header, sizeof header);
}

class CHostileTransceiver final : public CComObject<CHeapReferences, ComInterface<IItemTransceiver>> {
 public:
  CHostileTransceiver() { ++record.transceiversLive; }

  HRESULT Transceive(ExchangeRequest*, ExchangeReply** reply, IMalloc* allocator) override {
    ++record.transceiveCalls;
    // Cleared first, so that a call which returns without a reply leaves none in the record and
    // the harness expects none to be sent.
    record.reply = nullptr;
    record.fromPool = false;
    // All nine script bytes of a call are read before the kind is acted on, so the next call
    // starts at the same offset whatever this one does.
    const std::uint8_t kind = Next() % kReplyKinds;
    // Content length 0 to 65535, times 4 when the flag asks for it: past one block's room.
    std::uint32_t length = Next();
    length |= static_cast<std::uint32_t>(Next()) << 8;
    const std::uint8_t rule = Next() % kSizeRules;
    const std::uint32_t raw = Next32();
    const std::uint8_t flags = Next();
    if (flags & 1) length *= 4;
    const std::uint32_t version = flags & 2 ? kHostileVersion + 1 : kHostileVersion;
    record.version = version;
    if (kind == kNoReply) return flags & 4 ? E_FAIL : S_OK;

    if (kind == kForeignReply) {
      const std::uint32_t total = length < kReplyHeaderSize ? kReplyHeaderSize : length;
      auto* bytes = new std::uint8_t[total];
      foreign.push_back(bytes);
      Fill(bytes, total, total, version);
      record.reply = bytes;
      *reply = reinterpret_cast<ExchangeReply*>(bytes);
      return S_OK;
    }

    void* block = allocator->Alloc(length);
    if (block == nullptr) return E_OUTOFMEMORY;
    if (kind == kReallocReply) {
      void* moved = allocator->Realloc(block, raw % (1u << 18));
      if (moved == nullptr) {
        allocator->Free(block);
        return E_OUTOFMEMORY;
      }
      block = moved;
    }
    const std::uint32_t room = allocator->GetSize(block);
    // Realloc may have shrunk the block: length 5000 moved into a room of 112 is cut to 112.
    if (length > room) length = room;
    std::uint32_t sizeField = length;
    switch (rule) {
      case kRawSize:
        sizeField = raw;
        break;
      case kRoomSize:
        sizeField = room;
        break;
      case kPastRoom:
        // One byte more than the block holds, the closest size that the harness's Holds must
        // reject.
        sizeField = room + 1;
        break;
      case kTinySize:
        // 0 to 3, less than the four bytes of the size field itself.
        sizeField = raw % 4;
        break;
      default:
        break;
    }
    const std::uint32_t filled = length < kReplyHeaderSize ? static_cast<std::uint32_t>(kReplyHeaderSize) : length;
    Fill(block, filled, sizeField, version);
    if (kind == kInteriorReply) {
      interior.push_back(Interior{allocator, block});
      record.reply = static_cast<std::uint8_t*>(block) + 16;
    } else if (kind == kFreedReply) {
      allocator->Free(block);
      record.reply = block;
    } else {
      record.reply = block;
      record.fromPool = true;
      record.sizeField = sizeField;
      record.room = room;
      record.filled = filled;
    }
    *reply = static_cast<ExchangeReply*>(const_cast<void*>(record.reply));
    // E_FAIL can come with a usable reply; the harness judges by the record alone and still
    // expects that reply to be sent.
    return flags & 4 ? E_FAIL : S_OK;
  }

 private:
  // Private, so an instance can't live on the stack or be deleted from outside; the harness
  // requires the count to be back at zero after closing all handles.
  ~CHostileTransceiver() override { --record.transceiversLive; }
};

}  // namespace

extern "C" {

// The call and live counts run on across scripts; the harness compares them with values it read
// earlier.
KOB_EXPORT void SetHostileScript(const std::uint8_t* bytes, std::size_t size) {
  script.assign(bytes, bytes + size);
  cursor = 0;
  record.reply = nullptr;
}

KOB_EXPORT const HostileRecord* HostileRecordOf() { return &record; }

// Call it once no reply is in use any more and before pool blocks are counted: interior blocks
// stay allocated until here.
KOB_EXPORT void HostileReset() {
  for (std::uint8_t* bytes : foreign) delete[] bytes;
  foreign.clear();
  for (const Interior& held : interior) held.allocator->Free(held.block);
  interior.clear();
}

#ifdef HOSTILE_FIRST_CHANCE
KOB_EXPORT int CanOpenFile(const char*) { return Next() == 0 ? 1 : 0; }
#endif

KOB_EXPORT HRESULT GetServerItemVersion(const char*, std::uint32_t* version) {
  *version = kHostileVersion;
  return S_OK;
}

KOB_EXPORT HRESULT GetServerItemTransceiver(UINT_PTR, CItemRegistry*, IItemTransceiver** transceiver) {
  // 0 to 3 create a transceiver, 4 claims success but leaves the out pointer untouched, 5 refuses.
  const std::uint8_t choice = Next() % 6;
  if (choice == 4) return S_OK;
  if (choice == 5) return E_ACCESSDENIED;
  *transceiver = new CHostileTransceiver();
  return S_OK;
}

}  // extern "C"
