// ZorvelSrvItem.dll of the example: the first-chance plug-in, asked about
// every open first. It claims the names that end in '!' and shouts.
#include <cstring>

#include "NoteTransceiver.h"

KOBSRV_PLUGIN_ENTRY int CanOpenFile(const char* itemName) {
  if (itemName == nullptr) return 0;
  const std::size_t length = strnlen(itemName, notes::kMaxText);
  return length > 0 && itemName[length - 1] == '!' ? 1 : 0;
}

KOBSRV_PLUGIN_ENTRY kobsrv::HRESULT GetServerItemVersion(const char* /*name*/, std::uint32_t* version) {
  return notes::ReportVersion(version);
}

KOBSRV_PLUGIN_ENTRY kobsrv::HRESULT GetServerItemTransceiver(kobsrv::UINT_PTR /*userData*/,
                                                             kobsrv::CItemRegistry* registry,
                                                             kobsrv::IItemTransceiver** transceiver) {
  return notes::MakeTransceiver(registry, true, transceiver);
}
