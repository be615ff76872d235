/*
 * Serves one regular file: OpenItem checks the name and opens the file beneath the root into
 * file_, and the stat and read steps work on that descriptor, so they need a successful open
 * first.
 */
#include "plugins/KobSrvItem/FileTransceiver.h"

#include "plugins/common/ItemName.h"

HRESULT CFileTransceiver::OpenItem(std::string_view name) {
  std::string relative;
  const HRESULT checked = CheckItemName(name, false, &relative);
  if (Failed(checked)) return checked;
  return OpenBeneath(RootDescriptor(), relative, false, &file_);
}

HRESULT CFileTransceiver::StatOpenItem(ItemStat* stat) {
  const HRESULT stated = StatItem(file_.Get(), stat);
  if (Succeeded(stated)) stat->type = ITEM_TYPE_FILE;
  return stated;
}

HRESULT CFileTransceiver::ReadOpenItem(std::uint64_t offset, std::uint32_t length, unsigned char* out,
                                       std::uint32_t* got) {
  return ReadItemAt(file_.Get(), offset, length, out, got);
}
