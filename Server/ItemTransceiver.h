// The transceiver interface that item plug-ins implement. Plug-ins compile
// against this header and platform/Com.h only.
#pragma once

#include "Server/ExchangeMessage.h"
#include "platform/Com.h"

// Slots: QueryInterface, AddRef, Release, Transceive.
class IItemTransceiver : public IUnknown {
 public:
  // `request` is the message as received, valid during the call only; no length
  // passes. `*reply` is null on entry; on return it is still null (no reply) or
  // a block from `allocator` whose first 32-bit word is the reply's total size,
  // and the block then belongs to the caller. A reply to an open is at least
  // 20 bytes and carries the plug-in's version at offset 16. Negative: failure.
  virtual HRESULT Transceive(ExchangeRequest* request, ExchangeReply** reply, IMalloc* allocator) = 0;

 protected:
  ~IItemTransceiver() = default;
};
