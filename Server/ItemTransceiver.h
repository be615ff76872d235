// The transceiver interface that item plug-ins implement. Plug-ins compile
// against this header and platform/Com.h only.
#pragma once

#include "../platform/Com.h"
#include "ExchangeMessage.h"

namespace kobsrv {

// What the module hands over: `request` holds at least the 20-byte header,
// and one NUL byte follows the body (trailing spaces, CR and LF of the body
// are NULs too), so a transceiver finds the end of a text without a length.
// The reply rules, and what the module does when a reply breaks them:
// - A reply is a block of the `allocator` passed in, in use (DidAlloc gives
//   1), whose `size` is at most allocator->GetSize(block). Any other pointer,
//   or a size beyond the block, is never written to the client.
// - A reply to an open is at least kReplyHeaderSize (20) bytes and carries at
//   offset 16 the version that GetServerItemVersion reported; the module writes
//   its handle at offset 12. Otherwise the transceiver is released and the
//   client gets the module's 20-byte reply: E_UNEXPECTED for a reply that is
//   not a block, too short or too long (and for a success without a reply),
//   SRV_E_VERSION_MISMATCH for another version.
// - A reply to a relayed request is at least 4 bytes; otherwise it is freed
//   unsent and the client gets an empty body. No reply: an empty body too.
// - An open that fails answers with no reply and a negative result; the client
//   gets that result in the module's 20-byte reply.
// Every block that is not the reply is the transceiver's to free before it
// returns; the module frees each reply once it is written or refused.
// Threads: calls into the transceivers of a plug-in come one exchange at a
// time, unless the plug-in declares SRV_CAP_PARALLEL_TRANSCEIVERS
// (ItemPlugin.h); even then one transceiver is never called by two threads
// at once.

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

}  // namespace kobsrv
