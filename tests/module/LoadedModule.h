// KOBSrv.dll loaded the way a web server loads it: copied into a fresh folder
// with the plug-ins chosen for the test, found through its exports, unloaded
// at the end of the scope.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "Server/KOBSrv/ItemServer.h"
#include "platform/Library.h"
#include "platform/isapi.h"
#include "tests/fixtures/ScopedTempDir.h"
#include "tests/fixtures/TestHost.h"

class CLoadedModule {
 public:
  // Copies the module, and each listed file of the build (relative to its
  // root, e.g. "fixtures/scripted/KobSrvItem.dll"), into the folder.
  explicit CLoadedModule(const std::vector<std::string>& companions) {
    const std::filesystem::path bin = std::getenv("KOBSRV_BIN_DIR");
    Copy(bin / "KOBSrv.dll");
    for (const std::string& file : companions) Copy(bin.parent_path() / file);
    Load();
  }
  ~CLoadedModule() { Unload(); }
  CLoadedModule(const CLoadedModule&) = delete;
  CLoadedModule& operator=(const CLoadedModule&) = delete;

  // Loads the copy by its absolute path, or by `path` as given (a path
  // relative to the working directory, as a host may pass it).
  void Load(const std::string& path = "") {
    library_ = LoadLibraryA(path.empty() ? dir_.File("KOBSrv.dll").c_str() : path.c_str());
    getVersion = ProcAs<PFN_GET_EXTENSION_VERSION>(GetProcAddress(library_, "GetExtensionVersion"));
    httpProc = ProcAs<PFN_HTTP_EXTENSION_PROC>(GetProcAddress(library_, "HttpExtensionProc"));
    terminate = ProcAs<PFN_TERMINATE_EXTENSION>(GetProcAddress(library_, "TerminateExtension"));
    getServer = ProcAs<HRESULT (*)(CItemServer**)>(GetProcAddress(library_, "GetServer"));
  }
  void Unload() {
    if (library_ != nullptr) FreeLibrary(library_);
    library_ = nullptr;
  }

  // One request through HttpExtensionProc; the host keeps what it saw.
  DWORD Serve(CTestHost& host) { return httpProc(host.ecb()); }

  HMODULE library() const { return library_; }
  const std::string& folder() const { return dir_.Path(); }

  PFN_GET_EXTENSION_VERSION getVersion = nullptr;
  PFN_HTTP_EXTENSION_PROC httpProc = nullptr;
  PFN_TERMINATE_EXTENSION terminate = nullptr;
  HRESULT (*getServer)(CItemServer**) = nullptr;

 private:
  void Copy(const std::filesystem::path& from) {
    std::filesystem::copy_file(from, std::filesystem::path(dir_.Path()) / from.filename());
  }

  CScopedTempDir dir_;
  HMODULE library_ = nullptr;
};

inline const std::vector<std::string> kScriptedPlugins = {"fixtures/scripted/KobSrvItem.dll",
                                                          "fixtures/scripted/ZorvelSrvItem.dll"};
