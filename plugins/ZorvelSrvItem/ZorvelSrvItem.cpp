// The first-chance plug-in's transceiver and entry points.
#include "plugins/ZorvelSrvItem/ZorvelSrvItem.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "Server/ItemPlugin.h"
#include "plugins/common/ItemFiles.h"
#include "plugins/common/ItemName.h"
#include "plugins/common/PluginEntry.h"

HRESULT CFolderTransceiver::OpenItem(std::string_view name) {
  std::string relative;
  const HRESULT checked = CheckItemName(name, true, &relative);
  if (Failed(checked)) return checked;
  CFileDescriptor folder;
  HRESULT result = OpenBeneath(RootDescriptor(), relative, true, &folder);
  if (Succeeded(result)) result = StatItem(folder.Get(), &folderStat_);
  if (Succeeded(result)) result = ListFolder(folder.Get(), &listing_);
  if (Failed(result)) return result;
  // The listing is the item: its size is the listing's, its time the folder's.
  folderStat_.size = listing_.size();
  folderStat_.type = ITEM_TYPE_FOLDER_LISTING;
  return S_OK;
}

HRESULT CFolderTransceiver::StatOpenItem(ItemStat* stat) {
  *stat = folderStat_;
  return S_OK;
}

HRESULT CFolderTransceiver::ReadOpenItem(std::uint64_t offset, std::uint32_t length, unsigned char* out,
                                         std::uint32_t* got) {
  *got = 0;
  if (offset >= listing_.size()) return S_OK;
  const std::size_t start = static_cast<std::size_t>(offset);
  *got = static_cast<std::uint32_t>(std::min<std::size_t>(length, listing_.size() - start));
  std::memcpy(out, listing_.data() + start, *got);
  return S_OK;
}

// `itemName` is a plain name from a caller of the item server, or the tail of
// an open request, which ends in the frame's trailer.
KOBSRV_PLUGIN_ENTRY int CanOpenFile(const char* itemName) {
  if (itemName == nullptr) return 0;
  std::string_view name(itemName, strnlen(itemName, kMaxRequestTail));
  if (!name.empty() && static_cast<unsigned char>(name.back()) == kFrameTrailer) name.remove_suffix(1);
  return IsFolderName(name) ? 1 : 0;
}

KOBSRV_PLUGIN_ENTRY HRESULT GetServerItemVersion(const char* /*name*/, std::uint32_t* version) {
  return ReportItemVersion(kZorvelSrvItemVersion, version);
}

KOBSRV_PLUGIN_ENTRY HRESULT GetServerItemCapabilities(const char* /*name*/, std::uint32_t* capabilities) {
  return ReportItemCapabilities(capabilities);
}

KOBSRV_PLUGIN_ENTRY HRESULT GetServerItemTransceiver(UINT_PTR /*userData*/, CItemRegistry* registry,
                                                     IItemTransceiver** transceiver) {
  return MakeItemTransceiver<CFolderTransceiver>(registry, kZorvelSrvItemVersion, transceiver);
}
