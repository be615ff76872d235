// What the two example plug-ins share: their messages, the open counter they
// share through the registry, and the transceiver. Each plug-in compiles its
// own copy; nothing here is exported.
//
// Requests: the module's 20-byte header ("NOTE", kind, -, handle, -), then a
// text up to the NUL the module puts after every body. Kinds: 1 open (the
// text is the item name), 0x20 say, 3 close. Replies: the 20-byte reply
// header, then a text: "note NAME #N" for an open, "NAME: TEXT" for a say,
// nothing (and E_NOTIMPL) for another kind. The loud plug-in shouts.
#pragma once

#include <kobsrv/Server/ItemPlugin.h>
#include <kobsrv/Server/RegistryLookup.h>

#include <cctype>
#include <cstring>
#include <new>
#include <string>

namespace notes {

// The kit's names inside this namespace only: the global one stays free for
// other compatibility headers.
using namespace kobsrv;

inline constexpr std::uint32_t kVersion = 0x00010000;  // 1.0, in every reply
inline constexpr std::uint32_t kKindSay = 0x20;
inline constexpr std::uint32_t kReplyKindBit = 0x80;
inline constexpr std::size_t kMaxText = 1024;
inline constexpr char16_t kCounterName[] = u"Example.Notes.OpenCounter";

// {AD84A4DA-2643-45B4-A550-34F90B1FDA2B}
inline constexpr IID IID_IOpenCounter = {0xAD84A4DA, 0x2643, 0x45B4, {0xA5, 0x50, 0x34, 0xF9, 0x0B, 0x1F, 0xDA, 0x2B}};

// Shared by both plug-ins, so declared in a named namespace: the object may
// come from the other plug-in, and for an interface of an anonymous namespace
// the compiler may call this plug-in's own implementation instead.
class IOpenCounter : public IUnknown {
 public:
  // 1, 2, 3 ... across both plug-ins.
  virtual std::uint32_t Next() = 0;

 protected:
  ~IOpenCounter() = default;
};

class COpenCounter final : public IOpenCounter {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IOpenCounter)) {
      *object = static_cast<IOpenCounter*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Plain counts: the module calls plug-ins one exchange at a time.
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  std::uint32_t Next() override { return ++opens_; }

 private:
  ~COpenCounter() = default;

  ULONG references_ = 1;
  std::uint32_t opens_ = 0;
};

// The shared counter with a reference for the caller: found in the registry,
// or made and stored there by the first plug-in that asks. Null without memory.
inline IOpenCounter* AcquireOpenCounter(CItemRegistry* registry) {
  if (IUnknown* stored = FindRegistryObject(registry, kCounterName)) {
    void* counter = nullptr;
    return Succeeded(stored->QueryInterface(IID_IOpenCounter, &counter)) ? static_cast<IOpenCounter*>(counter)
                                                                         : nullptr;
  }
  auto* counter = new (std::nothrow) COpenCounter;
  if (counter == nullptr) return nullptr;
  // The registry takes the first reference and releases it at unload.
  if (Succeeded(AddRegistryObject(registry, kCounterName, counter))) counter->AddRef();
  return counter;
}

inline ExchangeReply* MakeReply(IMalloc* allocator, std::uint32_t kind, HRESULT result, const std::string& text) {
  const std::size_t size = kReplyHeaderSize + text.size();
  auto* reply = static_cast<ExchangeReply*>(allocator->Alloc(static_cast<ULONG>(size)));
  if (reply == nullptr) return nullptr;
  *reply = ExchangeReply{static_cast<std::uint32_t>(size), kind, result, 0, kVersion};
  std::memcpy(reinterpret_cast<char*>(reply) + kReplyHeaderSize, text.data(), text.size());
  return reply;
}

class CNoteTransceiver final : public IItemTransceiver {
 public:
  // Takes over the caller's reference on `counter`.
  CNoteTransceiver(IOpenCounter* counter, bool loud) : counter_(counter), loud_(loud) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown)) {
      *object = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // A failed open answers no reply; every other request gets one. No
  // exception leaves the plug-in.
  HRESULT Transceive(ExchangeRequest* request, ExchangeReply** reply, IMalloc* allocator) override {
    if (request == nullptr || reply == nullptr || allocator == nullptr) return E_POINTER;
    *reply = nullptr;
    try {
      const char* at = reinterpret_cast<const char*>(request) + kRequestItemNameOffset;
      const std::string text(at, strnlen(at, kMaxText));
      std::uint32_t kind = request->kind | kReplyKindBit;
      HRESULT result = S_OK;
      std::string answer;
      if (request->kind == EXCHANGE_OPEN) {
        if (text.empty() || !name_.empty()) return E_INVALIDARG;
        name_ = text;
        kind = EXCHANGE_OPEN_REPLY;
        answer = "note " + name_ + " #" + std::to_string(counter_->Next());
      } else if (request->kind == kKindSay) {
        answer = name_ + ": " + text;
      } else {
        result = E_NOTIMPL;
      }
      if (loud_) {
        for (char& c : answer) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
      *reply = MakeReply(allocator, kind, result, answer);
      return *reply != nullptr ? result : E_OUTOFMEMORY;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

 private:
  ~CNoteTransceiver() { counter_->Release(); }

  IOpenCounter* counter_;
  const bool loud_;
  ULONG references_ = 1;
  std::string name_;  // empty until the open
};

inline HRESULT MakeTransceiver(CItemRegistry* registry, bool loud, IItemTransceiver** transceiver) {
  if (registry == nullptr || transceiver == nullptr) return E_POINTER;
  IOpenCounter* counter = AcquireOpenCounter(registry);
  if (counter == nullptr) return E_OUTOFMEMORY;
  *transceiver = new (std::nothrow) CNoteTransceiver(counter, loud);
  if (*transceiver != nullptr) return S_OK;
  counter->Release();
  return E_OUTOFMEMORY;
}

inline HRESULT ReportVersion(std::uint32_t* version) {
  if (version == nullptr) return E_POINTER;
  *version = kVersion;
  return S_OK;
}

}  // namespace notes
