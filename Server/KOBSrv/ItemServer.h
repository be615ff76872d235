// CItemServer: turns an item name into an open transceiver from one of the
// two item plug-ins beside the module, loading each on first need. One object
// per process (GetServer); other modules call it through its virtual table.
// Takes no lock: callers serialise OpenTransceiver (the data-exchange command
// does so under its own lock), and what the transceivers it hands out may do
// at once is their plug-in's declaration (capabilities below).
#pragma once

#include <cstdint>
#include <string>

#include "Server/ItemPlugin.h"
#include "Server/ItemRegistry.h"
#include "Server/KOBSrv/ServerStatistics.h"
#include "platform/Win32Types.h"

// The plug-ins' file names and version texts are the contract's (ItemPlugin.h).
inline constexpr char kModuleFileName[] = "KOBSrv.dll";
// Directories and file names are joined with this platform's separator.
inline constexpr char kDirectorySeparator = '/';

class CItemServer {
 public:
  // Adds the module's directory to PATH. Loads nothing.
  CItemServer();
  CItemServer(const CItemServer&) = delete;
  CItemServer& operator=(const CItemServer&) = delete;

  // Virtual operations, in table order. This platform's C++ ABI gives the
  // virtual destructor two entries (complete and deleting); OpenTransceiver
  // follows them. Destruction empties the registry, then frees the libraries.
  virtual ~CItemServer();
  // Opens `itemName` into *transceiver (null: nothing is opened), with the
  // serving plug-in's version in *version when given. Plug-ins are looked for
  // in `pluginDirectory` (no trailing '/'; null: the module's directory). The
  // result is the plug-in's GetServerItemTransceiver result when it was
  // called, else a failure, reported to the error log.
  virtual HRESULT OpenTransceiver(const char* itemName, UINT_PTR userData, IItemTransceiver** transceiver,
                                  std::uint32_t* version, const char* pluginDirectory);
  // The module's figures for its host (ServerStatistics.h), after the slots
  // above so that callers of those are unchanged. E_POINTER for a null
  // record, E_INVALIDARG when its `size` is too small, E_NOTIMPL when the
  // module has not said where its figures come from. May wait for the
  // exchanges in flight, never for a client. Thread-safe.
  virtual HRESULT GetStatistics(ServerStatistics* statistics);

  // OpenTransceiver, telling also in *capabilities (when given) the SRV_CAP_*
  // bits of the plug-in whose GetServerItemTransceiver was called; 0 when
  // none was. Serialised like OpenTransceiver.
  HRESULT Open(const char* itemName, UINT_PTR userData, IItemTransceiver** transceiver, std::uint32_t* version,
               const char* pluginDirectory, std::uint32_t* capabilities);
  // True while a plug-in may still be called one exchange at a time: the
  // first-chance plug-in is not loaded yet, or a loaded plug-in has not
  // declared SRV_CAP_PARALLEL_TRANSCEIVERS. Serialised like OpenTransceiver.
  bool MaySerialise() const;

  // The index in ServerStatistics::pluginTransceivers of the loaded plug-in
  // whose code `transceiver` runs (its table lies in that library), or -1.
  int PluginOf(const IItemTransceiver* transceiver) const;
  // The first word of an object: its table of operations, which lies in the
  // library that made it. Transceivers of one table share a plug-in.
  static const void* TableOf(const IItemTransceiver* transceiver) {
    return *reinterpret_cast<const void* const*>(transceiver);
  }

  // Fills the module's part of a record whose size and plug-in names are
  // set; given by the module at start.
  using StatisticsSource = HRESULT (*)(ServerStatistics* statistics);
  StatisticsSource statisticsSource = nullptr;

  // The directory of the loaded KOBSrv.dll (of the program when none is
  // loaded): S_OK; E_FAIL when it can't be had (output unchanged);
  // E_INVALIDARG, reported to the error log, for a null output.
  static HRESULT GetModuleDirectory(std::string* directory);

  // Cached on first need and kept until destruction.
  HMODULE nativeModule = nullptr;
  PFN_GET_SERVER_ITEM_TRANSCEIVER nativeGetTransceiver = nullptr;
  std::uint32_t nativeVersion = 0;
  HMODULE firstChanceModule = nullptr;
  PFN_GET_SERVER_ITEM_TRANSCEIVER firstChanceGetTransceiver = nullptr;
  std::uint32_t firstChanceVersion = 0;
  PFN_CAN_OPEN_FILE canOpenFile = nullptr;
  CItemRegistry registry;
  // What each plug-in declared through its optional GetServerItemCapabilities
  // when it was loaded; 0 without it.
  std::uint32_t nativeCapabilities = 0;
  std::uint32_t firstChanceCapabilities = 0;

 private:
  HRESULT SetUpFirstChance(const std::string& path);
  HRESULT SetUpNative(const std::string& path);
};

// The process-wide item server, written into *server when that is not null.
// Always S_OK. The object is not counted: it lives until the module unloads.
extern "C" HRESULT GetServer(CItemServer** server);
