// A transceiver of the native plug-in: one regular file below the item root.
#pragma once

#include "plugins/common/ItemFiles.h"
#include "plugins/common/ItemTransceiverBase.h"

class CFileTransceiver final : public CItemTransceiverBase {
 public:
  CFileTransceiver(IItemRoot* root, std::uint32_t version) : CItemTransceiverBase(root, version) {}

 private:
  HRESULT OpenItem(std::string_view name) override;
  HRESULT StatOpenItem(ItemStat* stat) override;
  HRESULT ReadOpenItem(std::uint64_t offset, std::uint32_t length, unsigned char* out, std::uint32_t* got) override;

  CFileDescriptor file_;
};
