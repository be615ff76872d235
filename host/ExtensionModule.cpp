#include "host/ExtensionModule.h"

#include <utility>

#include "platform/HResult.h"

namespace {

// The flag that tells a module it is about to be unloaded, whatever it answers.
constexpr DWORD kTerminateMustUnload = 1;
// The description of the module whose item server tells its figures.
constexpr char kStatisticsModule[] = "KOBSrv Extension";
using PFN_GET_SERVER = HRESULT (*)(IModuleServer** server);

}  // namespace

CExtensionModule::~CExtensionModule() { Terminate(); }

bool CExtensionModule::Load(const std::string& path, std::string& error) {
  CLibrary& library = library_.emplace(path.c_str());
  if (!library) {
    error = "cannot load the module " + path + ": " + GetLibraryError();
    library_.reset();
    return false;
  }
  auto getVersion = ProcAs<PFN_GET_EXTENSION_VERSION>(library.Proc("GetExtensionVersion"));
  auto httpProc = ProcAs<PFN_HTTP_EXTENSION_PROC>(library.Proc("HttpExtensionProc"));
  auto terminate = ProcAs<PFN_TERMINATE_EXTENSION>(library.Proc("TerminateExtension"));
  for (auto [proc, name] : {std::pair<bool, const char*>{getVersion != nullptr, "GetExtensionVersion"},
                            {httpProc != nullptr, "HttpExtensionProc"}}) {
    if (!proc) {
      error = "the module " + path + " has no entry point " + name;
      library_.reset();
      return false;
    }
  }
  HSE_VERSION_INFO info{};
  if (!getVersion(&info)) {
    error = "the module " + path + " refused to start (GetExtensionVersion returned FALSE)";
    // A module that refused is not asked to terminate.
    library_.reset();
    return false;
  }
  info.lpszExtensionDesc[sizeof info.lpszExtensionDesc - 1] = '\0';
  description_ = info.lpszExtensionDesc;
  version_ = info.dwExtensionVersion;
  httpExtensionProc_ = httpProc;
  terminateExtension_ = terminate;
  if (description_ == kStatisticsModule) {
    if (auto getServer = ProcAs<PFN_GET_SERVER>(library.Proc("GetServer"))) {
      IModuleServer* server = nullptr;
      if (Succeeded(getServer(&server))) server_ = server;
    }
  }
  return true;
}

bool CExtensionModule::Statistics(ServerStatistics* statistics) const {
  if (server_ == nullptr) return false;
  *statistics = ServerStatistics{};
  statistics->size = sizeof *statistics;
  return Succeeded(server_->GetStatistics(statistics));
}

void CExtensionModule::Terminate() {
  if (!httpExtensionProc_) return;
  // TerminateExtension is optional for a module; without it the module is just unloaded.
  if (terminateExtension_) terminateExtension_(kTerminateMustUnload);
  httpExtensionProc_ = nullptr;
  terminateExtension_ = nullptr;
  server_ = nullptr;
  library_.reset();
}
