// The extension entry points of KOBSrv.dll, with C linkage, and the module's
// own state they make current for the calling thread: its file name and
// string table. GetServer is in ModuleObjects.cpp. Everything else in the
// module is hidden (exports.map).
#include <iterator>

#include "framework/EntryPoints.h"
#include "framework/ErrorPage.h"
#include "platform/Export.h"
#include "platform/ModuleState.h"
#include "service/KOBSrvExtension.h"

namespace {

// Detail texts are loaded into 132-byte buffers: each stays within 131 characters.
constexpr StringResource kStrings[] = {
    {IDS_EXTENSION_DESCRIPTION, "KOBSrv Extension"},
    {IDS_ERROR_TITLE, "<h1>HTTP Error %d</h1>"},
    {IDS_ERROR_OTHER, "<p>The request could not be completed (status %d).</p>"},
    {IDS_ERROR_400, "<p>The request <code>%s</code> names a command whose parameters are not valid.</p>"},
    {IDS_ERROR_401, "<p>You are not authorized to use this resource.</p>"},
    {IDS_ERROR_403, "<p>Access to this resource is forbidden.</p>"},
    {IDS_ERROR_404, "<p>The requested resource was not found.</p>"},
    {IDS_ERROR_500, "<p>The server met an internal error while handling the request.</p>"},
    {IDS_ERROR_501, "<p>The command <code>%s</code> is not implemented by this extension.</p>"},
};

const ModuleState kobsrvModuleState{"KOBSrv.dll", kStrings, std::size(kStrings)};

}  // namespace

extern "C" {

KOB_EXPORT BOOL GetExtensionVersion(HSE_VERSION_INFO* info) {
  return ServeGetExtensionVersion(&kobsrvModuleState, info);
}

KOB_EXPORT DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
  return ServeHttpExtensionProc(&kobsrvModuleState, ecb);
}

KOB_EXPORT BOOL TerminateExtension(DWORD flags) { return ServeTerminateExtension(&kobsrvModuleState, flags); }

}  // extern "C"
