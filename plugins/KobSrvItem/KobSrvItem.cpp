// Entry points of the native item plug-in, which serves the regular files
// below the item root.
#include "Server/ItemPlugin.h"
#include "platform/Export.h"
#include "plugins/KobSrvItem/FileTransceiver.h"
#include "plugins/KobSrvItem/KobSrvItemVersion.h"
#include "plugins/common/PluginEntry.h"

extern "C" KOB_EXPORT HRESULT GetServerItemVersion(const char* /*name*/, std::uint32_t* version) {
  return ReportItemVersion(kKobSrvItemVersion, version);
}

extern "C" KOB_EXPORT HRESULT GetServerItemTransceiver(UINT_PTR /*userData*/, CItemRegistry* registry,
                                                       IItemTransceiver** transceiver) {
  return MakeItemTransceiver<CFileTransceiver>(registry, kKobSrvItemVersion, transceiver);
}
