// The work behind a module's three extension exports. Each makes `module` the
// calling thread's current module for the call and restores the caller's, and
// no exception leaves it.
#pragma once

#include "platform/ModuleState.h"
#include "platform/isapi.h"

BOOL ServeGetExtensionVersion(const ModuleState* module, HSE_VERSION_INFO* info);
DWORD ServeHttpExtensionProc(const ModuleState* module, EXTENSION_CONTROL_BLOCK* ecb);
BOOL ServeTerminateExtension(const ModuleState* module, DWORD flags);
