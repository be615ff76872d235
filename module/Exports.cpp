// The extension entry points of KOBSrv.dll, with C linkage; GetServer is in
// ModuleObjects.cpp. Everything else in the module is hidden (exports.map).
#include "framework/EntryPoints.h"
#include "module/StringTable.h"
#include "platform/Export.h"

extern "C" {

KOB_EXPORT BOOL GetExtensionVersion(HSE_VERSION_INFO* info) {
  return ServeGetExtensionVersion(&kobsrvModuleState, info);
}

KOB_EXPORT DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
  return ServeHttpExtensionProc(&kobsrvModuleState, ecb);
}

KOB_EXPORT BOOL TerminateExtension(DWORD flags) { return ServeTerminateExtension(&kobsrvModuleState, flags); }

}  // extern "C"
