#include "Server/KOBSrv/ItemServer.h"

#include <new>
#include <vector>

#include "Server/KOBSrv/SearchPath.h"
#include "errlog/LogError.h"
#include "platform/Environment.h"
#include "platform/Library.h"

namespace {

constexpr char kPathVariable[] = "PATH";

// Adds the module's directory to PATH in this platform's form (':', case
// kept); a failure leaves PATH as it was.
void AddModuleDirectoryToPath() {
  // The constructor gets here, and the process-wide server is built during static initialisation,
  // where an exception that escapes would end the process.
  try {
    std::string directory;
    if (Failed(CItemServer::GetModuleDirectory(&directory))) directory.clear();
    std::string path;
    GetEnvironmentString(kPathVariable, &path);  // unset reads as empty
    const auto updated = AddDirectoryToPathList(path, directory, kPosixPathList);
    if (updated) SetEnvironmentVariableA(kPathVariable, updated->c_str());
  } catch (const std::bad_alloc&) {
    // No memory for the texts: PATH stays as it is.
  }
}

// The plug-in's declaration, 0 when it makes none; a failing call counts as
// none and is reported, since the plug-in meant to say something.
std::uint32_t AskCapabilities(HMODULE library, const char* name) {
  const auto ask = ProcAs<PFN_GET_SERVER_ITEM_CAPABILITIES>(GetProcAddress(library, kGetServerItemCapabilitiesEntry));
  if (ask == nullptr) return 0;
  std::uint32_t capabilities = 0;
  const HRESULT hr = ask(name, &capabilities);
  if (Failed(hr)) {
    LOG_ERROR(hr);
    return 0;
  }
  return capabilities & SRV_CAP_KNOWN;
}

std::string JoinPath(const std::string& directory, const char* fileName) {
  return directory + kDirectorySeparator + fileName;
}

}  // namespace

CItemServer::CItemServer() { AddModuleDirectoryToPath(); }

// The registry member's own destructor calls ReleaseAll again after this body, when the libraries
// have been given up; it then finds both maps empty and calls into no plug-in.
CItemServer::~CItemServer() {
  // Objects in the registry run plug-in code when released: before the unload.
  registry.ReleaseAll();
  if (firstChanceModule != nullptr) FreeLibrary(firstChanceModule);
  firstChanceModule = nullptr;
  if (nativeModule != nullptr) FreeLibrary(nativeModule);
  nativeModule = nullptr;
}

HRESULT CItemServer::GetModuleDirectory(std::string* directory) {
  if (directory == nullptr) {
    LOG_ERROR(E_INVALIDARG);
    return E_INVALIDARG;
  }
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(GetModuleHandleA(kModuleFileName), path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return E_FAIL;  // none, or cut short
  const std::string full(path, length);
  // For "/opt/kob/KOBSrv.dll" the last separator is at 8 and the result is "/opt/kob". A module in
  // the root gives an empty directory, which JoinPath still turns into a correct "/name".
  const std::size_t slash = full.rfind(kDirectorySeparator);
  if (slash == std::string::npos) return E_FAIL;
  *directory = full.substr(0, slash);
  return S_OK;
}

HRESULT CItemServer::SetUpFirstChance(const std::string& path) {
  firstChanceModule = LoadLibraryA(path.c_str());
  if (firstChanceModule == nullptr) {
    LOG_ERROR(SRV_E_PLUGIN_LOAD);
    return SRV_E_PLUGIN_LOAD;
  }
  canOpenFile = ProcAs<PFN_CAN_OPEN_FILE>(GetProcAddress(firstChanceModule, kCanOpenFileEntry));
  if (canOpenFile == nullptr) {
    LOG_ERROR(SRV_E_PLUGIN_ENTRY);
    return SRV_E_PLUGIN_ENTRY;
  }
  firstChanceGetTransceiver =
      ProcAs<PFN_GET_SERVER_ITEM_TRANSCEIVER>(GetProcAddress(firstChanceModule, kGetServerItemTransceiverEntry));
  if (firstChanceGetTransceiver == nullptr) {
    LOG_ERROR(SRV_E_PLUGIN_ENTRY);
    return SRV_E_PLUGIN_ENTRY;
  }
  const auto getVersion =
      ProcAs<PFN_GET_SERVER_ITEM_VERSION>(GetProcAddress(firstChanceModule, kGetServerItemVersionEntry));
  if (getVersion == nullptr) {
    LOG_ERROR(SRV_E_PLUGIN_ENTRY);
    return SRV_E_PLUGIN_ENTRY;
  }
  const HRESULT hr = getVersion(kFirstChanceVersionName, &firstChanceVersion);
  if (Failed(hr)) {
    LOG_ERROR(hr);
    return hr;
  }
  // Comes after the version call has succeeded, as the plug-in contract promises. A failure in it
  // costs only the bits, not the set-up.
  firstChanceCapabilities = AskCapabilities(firstChanceModule, kFirstChanceVersionName);
  return hr;
}

// Takes the same steps as SetUpFirstChance but looks up no CanOpenFile: this plug-in gets whatever
// the other does not claim, so it is never asked.
HRESULT CItemServer::SetUpNative(const std::string& path) {
  nativeModule = LoadLibraryA(path.c_str());
  if (nativeModule == nullptr) {
    LOG_ERROR(SRV_E_PLUGIN_LOAD);
    return SRV_E_PLUGIN_LOAD;
  }
  nativeGetTransceiver =
      ProcAs<PFN_GET_SERVER_ITEM_TRANSCEIVER>(GetProcAddress(nativeModule, kGetServerItemTransceiverEntry));
  if (nativeGetTransceiver == nullptr) {
    LOG_ERROR(SRV_E_PLUGIN_ENTRY);
    return SRV_E_PLUGIN_ENTRY;
  }
  const auto getVersion = ProcAs<PFN_GET_SERVER_ITEM_VERSION>(GetProcAddress(nativeModule, kGetServerItemVersionEntry));
  if (getVersion == nullptr) {
    LOG_ERROR(SRV_E_PLUGIN_ENTRY);
    return SRV_E_PLUGIN_ENTRY;
  }
  const HRESULT hr = getVersion(kNativeVersionName, &nativeVersion);
  if (Failed(hr)) {
    LOG_ERROR(hr);
    return hr;
  }
  nativeCapabilities = AskCapabilities(nativeModule, kNativeVersionName);
  return hr;
}

HRESULT CItemServer::OpenTransceiver(const char* itemName, UINT_PTR userData, IItemTransceiver** transceiver,
                                     std::uint32_t* version, const char* pluginDirectory) {
  return Open(itemName, userData, transceiver, version, pluginDirectory, nullptr);
}

// The answer can turn from false to true: with a parallel first-chance plug-in alone it is false,
// and once a native plug-in without the bit is loaded it is true. A caller should therefore ask
// again after an open.
bool CItemServer::MaySerialise() const {
  const auto parallel = [](std::uint32_t capabilities) { return (capabilities & SRV_CAP_PARALLEL_TRANSCEIVERS) != 0; };
  if (firstChanceModule == nullptr || !parallel(firstChanceCapabilities)) return true;
  return nativeModule != nullptr && !parallel(nativeCapabilities);
}

HRESULT CItemServer::Open(const char* itemName, UINT_PTR userData, IItemTransceiver** transceiver,
                          std::uint32_t* version, const char* pluginDirectory, std::uint32_t* capabilities) {
  if (capabilities != nullptr) *capabilities = 0;
  HRESULT hr = S_OK;
  std::string firstChancePath;
  std::string nativePath;
  try {
    std::string directory;
    if (pluginDirectory != nullptr) {
      directory = pluginDirectory;
    } else {
      hr = GetModuleDirectory(&directory);
    }
    // With a given pluginDirectory no lookup is made and hr is still S_OK, so "/opt/kob" leads to
    // "/opt/kob/KobSrvItem.dll".
    if (Succeeded(hr)) {
      firstChancePath = JoinPath(directory, kFirstChanceFileName);
      nativePath = JoinPath(directory, kNativeFileName);
    } else {
      // The loader's own search then looks for them.
      firstChancePath = kFirstChanceFileName;
      nativePath = kNativeFileName;
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;  // no exception leaves a call from another module
  }
  if (version != nullptr) *version = 0;
  // Without an output no plug-in is loaded, and hr tells only whether the directory was found.
  // Past this point a failed directory lookup is no longer an error, since the calls below
  // overwrite hr.
  if (transceiver == nullptr) return hr;

  // The path matters only until the library is loaded; a different pluginDirectory in a later call
  // does not replace it. After a failed load the handle is null, so the next open tries again.
  if (firstChanceModule == nullptr) {
    hr = SetUpFirstChance(firstChancePath);
    if (Failed(hr)) return hr;
  }
  // Null here means that an earlier set-up loaded the library but did not find CanOpenFile; the
  // handle stayed set, so set-up is not repeated.
  if (canOpenFile == nullptr) {
    LOG_ERROR(SRV_E_PLUGIN_ENTRY);
    return SRV_E_PLUGIN_ENTRY;
  }
  // The comparison is with 1, not with nonzero: an answer of 2 sends the item to the native
  // plug-in.
  if (canOpenFile(itemName) == 1) {
    if (firstChanceGetTransceiver == nullptr) {
      LOG_ERROR(SRV_E_NO_TRANSCEIVER);
      return SRV_E_NO_TRANSCEIVER;
    }
    // Version and capabilities are stored before the plug-in is called, so the caller has them
    // even when the call fails.
    if (version != nullptr) *version = firstChanceVersion;
    if (capabilities != nullptr) *capabilities = firstChanceCapabilities;
    hr = firstChanceGetTransceiver(userData, &registry, transceiver);
    if (Failed(hr)) LOG_ERROR(hr);
    return hr;
  }

  if (nativeModule == nullptr) {
    hr = SetUpNative(nativePath);
    if (Failed(hr)) return hr;
  }
  if (version != nullptr) *version = nativeVersion;
  if (nativeGetTransceiver == nullptr) {
    LOG_ERROR(SRV_E_NO_TRANSCEIVER);
    return SRV_E_NO_TRANSCEIVER;
  }
  // Set only once the entry point is known to exist, so the SRV_E_NO_TRANSCEIVER return above
  // leaves 0, the value for no plug-in called.
  if (capabilities != nullptr) *capabilities = nativeCapabilities;
  hr = nativeGetTransceiver(userData, &registry, transceiver);
  if (Failed(hr)) LOG_ERROR(hr);
  return hr;
}

HRESULT CItemServer::GetStatistics(ServerStatistics* statistics) {
  if (statistics == nullptr) return E_POINTER;
  // The size is checked before anything is written, because the reset below overwrites a whole
  // ServerStatistics in the caller's memory.
  if (statistics->size < sizeof(ServerStatistics)) return E_INVALIDARG;
  *statistics = ServerStatistics{};
  // The reset cleared the size too, so it is set again, now to this module's record size even if
  // the caller gave a larger one.
  statistics->size = sizeof(ServerStatistics);
  statistics->version = kServerStatisticsVersion;
  statistics->pluginNames[0] = kFirstChanceFileName;
  statistics->pluginNames[1] = kNativeFileName;
  // The names and version are already filled in at this point, so they are there even with
  // E_NOTIMPL.
  if (statisticsSource == nullptr) return E_NOTIMPL;
  return statisticsSource(statistics);
}

int CItemServer::PluginOf(const IItemTransceiver* transceiver) const {
  if (transceiver == nullptr) return -1;
  // Compares load addresses: the library holding the object's table against the one holding each
  // plug-in's entry point. An object whose table lies in a third library gives -1, and an entry
  // point not yet looked up matches nothing.
  const void* library = LibraryBaseOf(TableOf(transceiver));
  if (library == nullptr) return -1;
  const auto holds = [library](PFN_GET_SERVER_ITEM_TRANSCEIVER entry) {
    return entry != nullptr && LibraryBaseOf(reinterpret_cast<const void*>(entry)) == library;
  };
  if (holds(firstChanceGetTransceiver)) return 0;
  if (holds(nativeGetTransceiver)) return 1;
  return -1;
}
