// Entry points of the native item plug-in, which serves the regular files
// below the item root.
#include <new>

#include "Server/ItemPlugin.h"
#include "platform/Export.h"
#include "plugins/KobSrvItem/FileTransceiver.h"
#include "plugins/KobSrvItem/KobSrvItemVersion.h"

extern "C" KOB_EXPORT HRESULT GetServerItemVersion(const char* /*name*/, std::uint32_t* version) {
  if (version == nullptr) return E_POINTER;
  *version = kKobSrvItemVersion;
  return S_OK;
}

extern "C" KOB_EXPORT HRESULT GetServerItemTransceiver(UINT_PTR /*userData*/, CItemRegistry* registry,
                                                       IItemTransceiver** transceiver) {
  if (transceiver == nullptr) return E_POINTER;
  IItemRoot* root = nullptr;
  const HRESULT acquired = AcquireItemRoot(registry, &root);
  if (Failed(acquired)) return acquired;
  *transceiver = new (std::nothrow) CFileTransceiver(root, kKobSrvItemVersion);
  root->Release();
  return *transceiver != nullptr ? S_OK : E_OUTOFMEMORY;
}
