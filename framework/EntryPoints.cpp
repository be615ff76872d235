/*
 * Forwards the host's three extension calls to currentServer, each under a CModuleStateScope that
 * lasts until the call returns, and turns a missing server or an escaping exception into a plain
 * return value.
 */
#include "framework/EntryPoints.h"

#include "framework/CommandServer.h"

BOOL ServeGetExtensionVersion(const ModuleState* module, HSE_VERSION_INFO* info) {
  CModuleStateScope scope(module);
  if (currentServer == nullptr || info == nullptr) return FALSE;
  try {
    return currentServer->GetExtensionVersion(info);
  } catch (...) {
    return FALSE;
  }
}

DWORD ServeHttpExtensionProc(const ModuleState* module, EXTENSION_CONTROL_BLOCK* ecb) {
  CModuleStateScope scope(module);
  if (currentServer == nullptr) {
    ecb->dwHttpStatusCode = 500;
    return HSE_STATUS_ERROR;
  }
  try {
    return currentServer->HttpExtensionProc(ecb);
  } catch (...) {
    // The driver handles every exception it expects; this is the last line
    // that keeps one from reaching the host.
    ecb->dwHttpStatusCode = 500;
    return HSE_STATUS_ERROR;
  }
}

BOOL ServeTerminateExtension(const ModuleState* module, DWORD flags) {
  CModuleStateScope scope(module);
  // With no server there is nothing to ask, so the unload is agreed to; an exception below gives
  // the same answer.
  if (currentServer == nullptr) return TRUE;
  try {
    return currentServer->TerminateExtension(flags);
  } catch (...) {
    return TRUE;
  }
}
