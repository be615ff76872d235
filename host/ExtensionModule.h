// One loaded extension module and its three entry points.
#pragma once

#include <optional>
#include <string>

#include "platform/Library.h"
#include "platform/ModuleFigures.h"
#include "platform/isapi.h"

class CExtensionModule {
 public:
  CExtensionModule() = default;
  // Calls TerminateExtension if Load succeeded and Terminate was not called.
  ~CExtensionModule();
  CExtensionModule(const CExtensionModule&) = delete;
  CExtensionModule& operator=(const CExtensionModule&) = delete;

  // Loads the module, finds its entry points and calls GetExtensionVersion
  // once. False with a message naming the module and the cause.
  bool Load(const std::string& path, std::string& error);
  // The module's description from GetExtensionVersion.
  const std::string& Description() const { return description_; }
  // The extension version from GetExtensionVersion (major in the high word).
  DWORD Version() const { return version_; }

  // Thread-safe as far as the module is: the host calls it on many threads.
  DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) const { return httpExtensionProc_(ecb); }

  // Whether the module tells its figures: KOBSrv.dll does, through its item
  // server (GetServer, then the statistics operation that ends the server's
  // table). Only a module with KOBSrv's description is asked, since a server
  // object of another layout has no such operation.
  bool HasStatistics() const { return server_ != nullptr; }
  // The module's figures into `statistics`; false when it has none or its
  // call failed. May wait for the module's exchanges in flight. Thread-safe.
  bool Statistics(ServerStatistics* statistics) const;

  // TerminateExtension once, then the module is unloaded. No request may be
  // in flight.
  void Terminate();

 private:
  std::optional<CLibrary> library_;
  PFN_HTTP_EXTENSION_PROC httpExtensionProc_ = nullptr;
  PFN_TERMINATE_EXTENSION terminateExtension_ = nullptr;
  std::string description_;
  DWORD version_ = 0;
  IModuleServer* server_ = nullptr;
};
