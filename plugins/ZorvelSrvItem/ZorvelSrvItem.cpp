// Entry points of the first-chance item plug-in, which claims folder names
// (ending in '/') and answers them with the folder's listing.
#include <cstring>
#include <string_view>

#include "Server/ItemPlugin.h"
#include "plugins/ZorvelSrvItem/FolderTransceiver.h"
#include "plugins/ZorvelSrvItem/ZorvelSrvItemVersion.h"
#include "plugins/common/ItemName.h"
#include "plugins/common/PluginEntry.h"

// `itemName` is a plain name from a caller of the item server, or the tail of
// an open request, which ends in the frame's trailer.
KOBSRV_PLUGIN_ENTRY int CanOpenFile(const char* itemName) {
  if (itemName == nullptr) return 0;
  std::string_view name(itemName, strnlen(itemName, kMaxRequestTail));
  if (!name.empty() && static_cast<unsigned char>(name.back()) == kFrameTrailer) name.remove_suffix(1);
  return IsFolderName(name) ? 1 : 0;
}

KOBSRV_PLUGIN_ENTRY HRESULT GetServerItemVersion(const char* /*name*/, std::uint32_t* version) {
  return ReportItemVersion(kZorvelSrvItemVersion, version);
}

KOBSRV_PLUGIN_ENTRY HRESULT GetServerItemCapabilities(const char* /*name*/, std::uint32_t* capabilities) {
  return ReportItemCapabilities(capabilities);
}

KOBSRV_PLUGIN_ENTRY HRESULT GetServerItemTransceiver(UINT_PTR /*userData*/, CItemRegistry* registry,
                                                     IItemTransceiver** transceiver) {
  return MakeItemTransceiver<CFolderTransceiver>(registry, kZorvelSrvItemVersion, transceiver);
}
