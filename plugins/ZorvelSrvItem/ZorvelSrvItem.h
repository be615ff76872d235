// The first-chance item plug-in: it claims folder names (ending in '/') and
// answers them with the folder's listing, made when the transceiver opens and
// read like a file. Its version is reported by GetServerItemVersion and
// carried in every reply of its transceivers.
#pragma once

#include <string>

#include "plugins/common/ItemTransceiverBase.h"
#include "protocol/ItemProtocol.h"

inline constexpr std::uint32_t kZorvelSrvItemVersion = MakeItemVersion(1, 0);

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
