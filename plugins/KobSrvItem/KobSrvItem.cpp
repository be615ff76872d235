// The native plug-in's transceiver and entry points.
#include "plugins/KobSrvItem/KobSrvItem.h"

#include "Server/ItemPlugin.h"
#include "plugins/common/ItemName.h"
#include "plugins/common/PluginEntry.h"

HRESULT CFileTransceiver::OpenItem(std::string_view name) {
  std::string relative;
  const HRESULT checked = CheckItemName(name, false, &relative);
  if (Failed(checked)) return checked;
  return OpenBeneath(RootDescriptor(), relative, false, &file_);
}

HRESULT CFileTransceiver::StatOpenItem(ItemStat* stat) {
  const HRESULT stated = StatItem(file_.Get(), stat);
  if (Succeeded(stated)) stat->type = ITEM_TYPE_FILE;
  return stated;
}

HRESULT CFileTransceiver::ReadOpenItem(std::uint64_t offset, std::uint32_t length, unsigned char* out,
                                       std::uint32_t* got) {
  return ReadItemAt(file_.Get(), offset, length, out, got);
}

KOBSRV_PLUGIN_ENTRY HRESULT GetServerItemVersion(const char* /*name*/, std::uint32_t* version) {
  return ReportItemVersion(kKobSrvItemVersion, version);
}

KOBSRV_PLUGIN_ENTRY HRESULT GetServerItemCapabilities(const char* /*name*/, std::uint32_t* capabilities) {
  return ReportItemCapabilities(capabilities);
}

KOBSRV_PLUGIN_ENTRY HRESULT GetServerItemTransceiver(UINT_PTR /*userData*/, CItemRegistry* registry,
                                                     IItemTransceiver** transceiver) {
  return MakeItemTransceiver<CFileTransceiver>(registry, kKobSrvItemVersion, transceiver);
}
