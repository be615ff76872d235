// A transceiver of the first-chance plug-in: the listing of one folder below
// the item root, made when it opens and read like a file.
#pragma once

#include <string>

#include "plugins/common/ItemTransceiverBase.h"

class CFolderTransceiver final : public CItemTransceiverBase {
 public:
  CFolderTransceiver(IItemRoot* root, std::uint32_t version) : CItemTransceiverBase(root, version) {}

  // The listing, which the transceiver keeps from its open to its release.
  std::uint64_t HeldBytes() override { return listing_.capacity(); }

 private:
  HRESULT OpenItem(std::string_view name) override;
  HRESULT StatOpenItem(ItemStat* stat) override;
  HRESULT ReadOpenItem(std::uint64_t offset, std::uint32_t length, unsigned char* out, std::uint32_t* got) override;

  std::string listing_;
  ItemStat folderStat_;
};
