// The two entry points every reference plug-in exports in the same way: its
// version, and a new transceiver of type Transceiver over the shared item root.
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
