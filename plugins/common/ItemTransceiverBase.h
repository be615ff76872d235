// What both reference transceivers share: COM identity, reading the
// framed requests and answering them. A transceiver serves one item, opened
// by its first request; derived classes say how an item is opened and read.
#pragma once

#include <cstdint>
#include <string_view>

#include "Server/ItemFootprint.h"
#include "Server/ItemTransceiver.h"
#include "platform/ComObject.h"
#include "plugins/common/ItemRoot.h"
#include "protocol/ItemProtocol.h"

// IID_IUnknown gives the IItemTransceiver; IID_IItemFootprint the footprint.
class CItemTransceiverBase : public CComObject<CHeapReferences, ComInterface<IItemTransceiver>,
                                               ComInterface<IItemFootprint, &IID_IItemFootprint>> {
 public:
  // Takes a reference on `root` for the transceiver's life.
  CItemTransceiverBase(IItemRoot* root, std::uint32_t version);

  // An open that fails answers with no reply and the failure, so that the
  // module closes the transceiver and tells the client the code. Every other
  // request gets a reply, failures included, with the code in `result`.
  HRESULT Transceive(ExchangeRequest* request, ExchangeReply** reply, IMalloc* allocator) override;
  // Memory held for the open item beyond the object itself: none, unless a
  // derived class keeps the item's content.
  std::uint64_t HeldBytes() override { return 0; }

 protected:
  ~CItemTransceiverBase() override;

  // Opens the item `name`; called once.
  virtual HRESULT OpenItem(std::string_view name) = 0;
  virtual HRESULT StatOpenItem(ItemStat* stat) = 0;
  // Up to `length` bytes at `offset` into `out`; fewer only at the end.
  virtual HRESULT ReadOpenItem(std::uint64_t offset, std::uint32_t length, unsigned char* out, std::uint32_t* got) = 0;

  int RootDescriptor() const { return root_->RootDescriptor(); }

 private:
  HRESULT AnswerOpen(std::string_view name, IMalloc* allocator, ExchangeReply** reply);
  HRESULT AnswerStat(std::uint32_t kind, TransceiverHandle handle, IMalloc* allocator, ExchangeReply** reply);
  HRESULT AnswerRead(std::uint32_t kind, TransceiverHandle handle, std::string_view payload, IMalloc* allocator,
                     ExchangeReply** reply);
  HRESULT AnswerEcho(std::uint32_t kind, TransceiverHandle handle, std::string_view payload, IMalloc* allocator,
                     ExchangeReply** reply);
  HRESULT AnswerFailure(std::uint32_t kind, TransceiverHandle handle, HRESULT failure, IMalloc* allocator,
                        ExchangeReply** reply);

  IItemRoot* root_;
  const std::uint32_t version_;
  bool open_ = false;
};
