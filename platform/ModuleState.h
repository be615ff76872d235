// Which module a thread is running in. Each entry point of a loadable module
// makes its own state current for the call (CModuleStateScope) so that string
// resources are looked up in that module's table, and restores the caller's.
#pragma once

#include <cstddef>

#include "platform/Win32Types.h"

struct StringResource {
  UINT id;
  const char* text;
};

// One per module, usually a static constant.
struct ModuleState {
  const char* fileName;  // the module's file name, e.g. "KOBSrv.dll"
  const StringResource* strings;
  std::size_t stringCount;
};

using HINSTANCE = const ModuleState*;

// The calling thread's current module, or null outside any entry point.
const ModuleState* AfxGetModuleState();
// The module whose resources the calling thread uses now.
HINSTANCE AfxGetResourceHandle();

// Makes a module current for the calling thread until the scope ends.
class CModuleStateScope {
 public:
  explicit CModuleStateScope(const ModuleState* state);
  ~CModuleStateScope();
  CModuleStateScope(const CModuleStateScope&) = delete;
  CModuleStateScope& operator=(const CModuleStateScope&) = delete;

 private:
  const ModuleState* previous_;
};

// Copies string resource `id` of `module` into `buffer` (at most bufferSize - 1
// characters, always NUL-terminated when bufferSize > 0) and returns the number
// of characters copied; 0 when the module has no such string.
int LoadStringA(HINSTANCE module, UINT id, char* buffer, int bufferSize);
