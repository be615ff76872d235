// The entry points of an item plug-in library, exported with C linkage under
// these names, and the system's own failure codes for opening items.
//
// The item server looks for two plug-ins beside the module and loads each on
// first need: the first-chance plug-in (ZorvelSrvItem.dll) at the first open
// of all, whose CanOpenFile then decides every open, and the native plug-in
// (KobSrvItem.dll) at the first open that the first-chance one does not claim.
// The first-chance plug-in must exist: while it cannot be loaded, every open
// fails with SRV_E_PLUGIN_LOAD and the native plug-in is never tried.
#pragma once

#include <cstdint>
#include <type_traits>

#include "ItemTransceiver.h"
#include "../platform/HResult.h"

// Marks a plug-in's definition of an entry point: C linkage, exported whatever
// visibility the plug-in is built with. The declarations below carry it, so a
// definition marked with it whose signature differs does not compile.
#define KOBSRV_PLUGIN_ENTRY extern "C" __attribute__((visibility("default")))

namespace kobsrv {
// The registry lent to both plug-ins; plug-ins reach its maps through
// Server/RegistryLookup.h and never make, copy or destroy one.
class CItemRegistry;
}  // namespace kobsrv

// First-chance plug-in only. `itemName` is the text at offset 20 of the open
// request, ended at the latest by the NUL after the body.
KOBSRV_PLUGIN_ENTRY int CanOpenFile(const char* itemName);
// `name` is "ZorvelSrvItem.dll", or "KOBSrvItem.dll" for the native plug-in:
// not its file name (KobSrvItem.dll).
KOBSRV_PLUGIN_ENTRY kobsrv::HRESULT GetServerItemVersion(const char* name, std::uint32_t* version);
// `registry` lives until the module unloads.
KOBSRV_PLUGIN_ENTRY kobsrv::HRESULT GetServerItemTransceiver(kobsrv::UINT_PTR userData,
                                                             kobsrv::CItemRegistry* registry,
                                                             kobsrv::IItemTransceiver** transceiver);

namespace kobsrv {

inline constexpr const char* kCanOpenFileEntry = "CanOpenFile";
inline constexpr const char* kGetServerItemVersionEntry = "GetServerItemVersion";
inline constexpr const char* kGetServerItemTransceiverEntry = "GetServerItemTransceiver";

// The plug-ins' file names, looked for in the module's folder.
inline constexpr char kFirstChanceFileName[] = "ZorvelSrvItem.dll";
inline constexpr char kNativeFileName[] = "KobSrvItem.dll";
// The texts each plug-in's GetServerItemVersion is called with. The native
// plug-in's is not its file name: it is spelt "KOBSrvItem.dll".
inline constexpr char kFirstChanceVersionName[] = "ZorvelSrvItem.dll";
inline constexpr char kNativeVersionName[] = "KOBSrvItem.dll";

// First-chance plug-in only: exactly 1 means it serves the item.
using PFN_CAN_OPEN_FILE = int (*)(const char* itemName);
// Called once per loading with kFirstChanceVersionName or kNativeVersionName; not negative: *version is set.
using PFN_GET_SERVER_ITEM_VERSION = HRESULT (*)(const char* name, std::uint32_t* version);
// Not negative: *transceiver is a new transceiver with one reference for the caller.
using PFN_GET_SERVER_ITEM_TRANSCEIVER = HRESULT (*)(UINT_PTR userData, CItemRegistry* registry,
                                                    IItemTransceiver** transceiver);
static_assert(std::is_same_v<PFN_CAN_OPEN_FILE, decltype(&::CanOpenFile)>);
static_assert(std::is_same_v<PFN_GET_SERVER_ITEM_VERSION, decltype(&::GetServerItemVersion)>);
static_assert(std::is_same_v<PFN_GET_SERVER_ITEM_TRANSCEIVER, decltype(&::GetServerItemTransceiver)>);

inline constexpr HRESULT SRV_E_PLUGIN_LOAD = MakeHResult(0x800A0002u);
inline constexpr HRESULT SRV_E_PLUGIN_ENTRY = MakeHResult(0x800A0003u);
inline constexpr HRESULT SRV_E_NO_TRANSCEIVER = MakeHResult(0x800A0011u);
inline constexpr HRESULT SRV_E_VERSION_MISMATCH = MakeHResult(0x800A0015u);
// The opener already holds as many transceivers, or as much listing memory,
// as one opener may; other openers are not affected.
inline constexpr HRESULT SRV_E_CLIENT_QUOTA = MakeHResult(0x800A0016u);

}  // namespace kobsrv
