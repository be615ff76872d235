#include "plugins/common/ItemRoot.h"

#include <new>
#include <string>

#include "platform/ComObject.h"
#include "platform/Environment.h"
#include "platform/ItemRootPath.h"
#include "plugins/common/ItemFiles.h"
#include "plugins/common/NamedObjectTable.h"

namespace {

class CItemRoot final : public CComObject<CHeapReferences, ComInterface<IItemRoot, &IID_IItemRoot>> {
 public:
  explicit CItemRoot(CFileDescriptor folder) : folder_(std::move(folder)) {}

  int RootDescriptor() override { return folder_.Get(); }

 private:
  ~CItemRoot() override = default;

  CFileDescriptor folder_;
};

// The folder served when KOBSRV_ITEM_ROOT is unset, from where this plug-in
// lies; worked out once, since the plug-in does not move while it is loaded.
const std::string& DefaultItemRoot() {
  static const std::string root = DefaultItemRootFor(OwnBinaryFolder());
  return root;
}

HRESULT MakeItemRoot(IItemRoot** root) {
  std::string path;
  if (!GetEnvironmentString("KOBSRV_ITEM_ROOT", &path) || path.empty()) path = DefaultItemRoot();
  CFileDescriptor folder;
  const HRESULT opened = OpenItemRoot(path.c_str(), &folder);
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
