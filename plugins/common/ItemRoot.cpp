#include "plugins/common/ItemRoot.h"

#include <atomic>
#include <new>

#include "platform/Environment.h"
#include "plugins/common/ItemFiles.h"
#include "plugins/common/NamedObjectTable.h"
#include "plugins/common/RegistryLayout.h"

#ifndef KOBSRV_DEFAULT_ITEM_ROOT
#error "KOBSRV_DEFAULT_ITEM_ROOT names the folder served when KOBSRV_ITEM_ROOT is unset"
#endif

namespace {

class CItemRoot final : public IItemRoot {
 public:
  explicit CItemRoot(CFileDescriptor folder) : folder_(std::move(folder)) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IItemRoot)) {
      *object = static_cast<IItemRoot*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  int RootDescriptor() override { return folder_.Get(); }

 private:
  ~CItemRoot() = default;

  std::atomic<ULONG> references_{1};
  CFileDescriptor folder_;
};

HRESULT MakeItemRoot(IItemRoot** root) {
  char configured[4096];
  const DWORD length = GetEnvironmentVariableA("KOBSRV_ITEM_ROOT", configured, sizeof configured);
  if (length >= sizeof configured) return STG_E_PATHNOTFOUND;  // no folder has so long a name
  const char* path = length > 0 ? configured : KOBSRV_DEFAULT_ITEM_ROOT;
  CFileDescriptor folder;
  const HRESULT opened = OpenItemRoot(path, &folder);
  if (Failed(opened)) return opened;
  *root = new (std::nothrow) CItemRoot(std::move(folder));
  return *root != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

HRESULT AcquireItemRoot(CItemRegistry* registry, IItemRoot** root) {
  if (root == nullptr) return E_POINTER;
  *root = nullptr;
  if (registry == nullptr) return MakeItemRoot(root);

  NamedObjectMap& named = NamedObjectsOf(registry);
  if (IUnknown* stored = FindNamedObject(named, kItemRootName)) {
    void* found = nullptr;
    if (Succeeded(stored->QueryInterface(IID_IItemRoot, &found)) && found != nullptr) {
      *root = static_cast<IItemRoot*>(found);
      return S_OK;
    }
    return MakeItemRoot(root);
  }
  const HRESULT made = MakeItemRoot(root);
  if (Failed(made)) return made;
  // The map takes a reference of its own; the caller keeps the first one.
  (*root)->AddRef();
  if (Failed(InsertNamedObject(named, kItemRootName, *root))) (*root)->Release();
  return S_OK;
}
