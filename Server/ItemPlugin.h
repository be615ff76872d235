// The entry points of an item plug-in library, exported with C linkage under
// these names, and the system's own failure codes for opening items.
#pragma once

#include "Server/ItemTransceiver.h"
#include "platform/HResult.h"

class CItemRegistry;

inline constexpr const char* kCanOpenFileEntry = "CanOpenFile";
inline constexpr const char* kGetServerItemVersionEntry = "GetServerItemVersion";
inline constexpr const char* kGetServerItemTransceiverEntry = "GetServerItemTransceiver";

// First-chance plug-in only: exactly 1 means it serves the item.
using PFN_CAN_OPEN_FILE = int (*)(const char* itemName);
// Called once per loading with the plug-in's own name; not negative: *version is set.
using PFN_GET_SERVER_ITEM_VERSION = HRESULT (*)(const char* name, std::uint32_t* version);
// Not negative: *transceiver is a new transceiver with one reference for the caller.
using PFN_GET_SERVER_ITEM_TRANSCEIVER = HRESULT (*)(UINT_PTR userData, CItemRegistry* registry,
                                                    IItemTransceiver** transceiver);

inline constexpr HRESULT SRV_E_PLUGIN_LOAD = MakeHResult(0x800A0002u);
inline constexpr HRESULT SRV_E_PLUGIN_ENTRY = MakeHResult(0x800A0003u);
inline constexpr HRESULT SRV_E_NO_TRANSCEIVER = MakeHResult(0x800A0011u);
inline constexpr HRESULT SRV_E_VERSION_MISMATCH = MakeHResult(0x800A0015u);
// The opener already holds as many transceivers, or as much listing memory,
// as one opener may; other openers are not affected.
inline constexpr HRESULT SRV_E_CLIENT_QUOTA = MakeHResult(0x800A0016u);
