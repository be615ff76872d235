// Entry points of the native item plug-in, which serves the regular files
// below the item root.
#include "Server/ItemPlugin.h"
#include "plugins/KobSrvItem/FileTransceiver.h"
#include "plugins/KobSrvItem/KobSrvItemVersion.h"
#include "plugins/common/PluginEntry.h"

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
