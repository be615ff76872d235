// The entry points every reference plug-in exports in the same way: its
// version, what it lets the module do, and a new transceiver of type
// Transceiver over the shared item root.
#pragma once

#include <cstdint>
#include <new>

#include "Server/ItemPlugin.h"
#include "plugins/common/ItemRoot.h"

inline HRESULT ReportItemVersion(std::uint32_t own, std::uint32_t* version) {
  if (version == nullptr) return E_POINTER;
  *version = own;
  return S_OK;
}

// The reference transceivers share nothing that changes but their counts:
// the item root (a descriptor that stays the same while the root object
// lives, counted atomically), the block pool (which has a lock of its own)
// and each one's own reference count (atomic). Everything else a transceiver
// touches is its own, so each may run while the others do.
inline HRESULT ReportItemCapabilities(std::uint32_t* capabilities) {
  if (capabilities == nullptr) return E_POINTER;
  *capabilities = SRV_CAP_PARALLEL_TRANSCEIVERS;
  return S_OK;
}

template <class Transceiver>
HRESULT MakeItemTransceiver(CItemRegistry* registry, std::uint32_t version, IItemTransceiver** transceiver) {
  if (transceiver == nullptr) return E_POINTER;
  IItemRoot* root = nullptr;
  const HRESULT acquired = AcquireItemRoot(registry, &root);
  if (Failed(acquired)) return acquired;
  *transceiver = new (std::nothrow) Transceiver(root, version);
  root->Release();
  return *transceiver != nullptr ? S_OK : E_OUTOFMEMORY;
}
