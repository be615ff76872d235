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

#include "../platform/HResult.h"
#include "ItemTransceiver.h"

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
KOBSRV_PLUGIN_ENTRY kobsrv::HRESULT GetServerItemTransceiver(kobsrv::UINT_PTR userData, kobsrv::CItemRegistry* registry,
                                                             kobsrv::IItemTransceiver** transceiver);
// Optional, both plug-ins: what the plug-in lets the module do, as SRV_CAP_*
// bits in *capabilities. Called once per loading, right after a successful
// GetServerItemVersion, with the same `name`. A plug-in without it, or whose
// call fails, is called as it always was: one exchange at a time.
KOBSRV_PLUGIN_ENTRY kobsrv::HRESULT GetServerItemCapabilities(const char* name, std::uint32_t* capabilities);

namespace kobsrv {

inline constexpr const char* kCanOpenFileEntry = "CanOpenFile";
inline constexpr const char* kGetServerItemVersionEntry = "GetServerItemVersion";
inline constexpr const char* kGetServerItemTransceiverEntry = "GetServerItemTransceiver";
inline constexpr const char* kGetServerItemCapabilitiesEntry = "GetServerItemCapabilities";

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
// Optional; not negative: *capabilities holds SRV_CAP_* bits.
using PFN_GET_SERVER_ITEM_CAPABILITIES = HRESULT (*)(const char* name, std::uint32_t* capabilities);
static_assert(std::is_same_v<PFN_CAN_OPEN_FILE, decltype(&::CanOpenFile)>);
static_assert(std::is_same_v<PFN_GET_SERVER_ITEM_VERSION, decltype(&::GetServerItemVersion)>);
static_assert(std::is_same_v<PFN_GET_SERVER_ITEM_TRANSCEIVER, decltype(&::GetServerItemTransceiver)>);
static_assert(std::is_same_v<PFN_GET_SERVER_ITEM_CAPABILITIES, decltype(&::GetServerItemCapabilities)>);

// Parallel exchanges. The plug-in's transceivers may be called on several
// threads at once, each transceiver by one thread at a time: calls of one
// transceiver (Transceive, QueryInterface, Release) never overlap, and
// nothing runs in it after its last Release; calls of different
// transceivers, of either plug-in, may. Whatever those calls share (counters,
// caches, objects found in the registry) the plug-in guards itself. The
// entry points themselves, and with them every use of the registry's maps
// made inside them, are still called one at a time under the module's lock.
// A transceiver may be called on a different thread for each call.
inline constexpr std::uint32_t SRV_CAP_PARALLEL_TRANSCEIVERS = 0x00000001u;
// Every bit this kit gives a meaning; the module ignores the others.
inline constexpr std::uint32_t SRV_CAP_KNOWN = SRV_CAP_PARALLEL_TRANSCEIVERS;

inline constexpr HRESULT SRV_E_PLUGIN_LOAD = MakeHResult(0x800A0002u);
inline constexpr HRESULT SRV_E_PLUGIN_ENTRY = MakeHResult(0x800A0003u);
inline constexpr HRESULT SRV_E_NO_TRANSCEIVER = MakeHResult(0x800A0011u);
inline constexpr HRESULT SRV_E_VERSION_MISMATCH = MakeHResult(0x800A0015u);
// The opener already holds as many transceivers, or as much listing memory,
// as one opener may; other openers are not affected.
inline constexpr HRESULT SRV_E_CLIENT_QUOTA = MakeHResult(0x800A0016u);

}  // namespace kobsrv
