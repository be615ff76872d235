// KobSrvItem.dll of the example: the native plug-in, which serves every item
// the first-chance plug-in does not claim. It is asked for its version with
// the name "KOBSrvItem.dll", which it does not need.
#include "NoteTransceiver.h"

KOBSRV_PLUGIN_ENTRY kobsrv::HRESULT GetServerItemVersion(const char* /*name*/, std::uint32_t* version) {
  return notes::ReportVersion(version);
}

KOBSRV_PLUGIN_ENTRY kobsrv::HRESULT GetServerItemTransceiver(kobsrv::UINT_PTR /*userData*/,
                                                             kobsrv::CItemRegistry* registry,
                                                             kobsrv::IItemTransceiver** transceiver) {
  return notes::MakeTransceiver(registry, false, transceiver);
}
