// The native item plug-in: it serves the regular files below the item root.
// Its version is reported by GetServerItemVersion and carried in every reply
// of its transceivers; each transceiver is one open file.
#pragma once

#include "plugins/common/ItemFiles.h"
#include "plugins/common/ItemTransceiverBase.h"
#include "protocol/ItemProtocol.h"

inline constexpr std::uint32_t kKobSrvItemVersion = MakeItemVersion(1, 0);

class CFileTransceiver final : public CItemTransceiverBase {
 public:
  CFileTransceiver(IItemRoot* root, std::uint32_t version) : CItemTransceiverBase(root, version) {}

 private:
  HRESULT OpenItem(std::string_view name) override;
  HRESULT StatOpenItem(ItemStat* stat) override;
  HRESULT ReadOpenItem(std::uint64_t offset, std::uint32_t length, unsigned char* out, std::uint32_t* got) override;

  CFileDescriptor file_;
};
