// The item root: the one folder below which both plug-ins serve items. The
// first plug-in that needs it resolves it (KOBSRV_ITEM_ROOT, else the default
// found from the plug-in's own place, platform/ItemRootPath.h) and keeps it in the
// registry's named map under kItemRootName, so the other plug-in finds the
// same object and the registry releases it once. The object holds an open
// descriptor of the folder and never changes, so any thread may use it.
#pragma once

#include "platform/Com.h"

namespace kobsrv {
class CItemRegistry;
}  // namespace kobsrv

// {6B0B5852-0001-4F4B-9A1E-4B4F42535256}
inline constexpr IID IID_IItemRoot = {0x6B0B5852, 0x0001, 0x4F4B, {0x9A, 0x1E, 0x4B, 0x4F, 0x42, 0x53, 0x52, 0x56}};
inline constexpr OLECHAR kItemRootName[] = u"KobSrv.ItemRoot";

class IItemRoot : public IUnknown {
 public:
  // A descriptor naming the root folder, valid while the object lives.
  virtual int RootDescriptor() = 0;

 protected:
  ~IItemRoot() = default;
};

// Gives the shared item root with a new reference for the caller, making and
// storing it on first use. Without a registry, or when the name holds some
// other object, the caller gets a root of its own. Failures:
// STG_E_PATHNOTFOUND (the root folder is missing), E_OUTOFMEMORY, E_POINTER.
HRESULT AcquireItemRoot(CItemRegistry* registry, IItemRoot** root);
