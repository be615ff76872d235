/*
 * Keeps one current-module pointer per thread and finds string resources by id in a module's
 * table. A scope saves the previous pointer and puts it back, so nested scopes must end in reverse
 * order, on the thread that began them.
 */
#include "platform/ModuleState.h"

#include <cstring>

namespace {

thread_local const ModuleState* currentModule = nullptr;

}  // namespace

const ModuleState* AfxGetModuleState() { return currentModule; }

HINSTANCE AfxGetResourceHandle() { return currentModule; }

CModuleStateScope::CModuleStateScope(const ModuleState* state) : previous_(currentModule) { currentModule = state; }

CModuleStateScope::~CModuleStateScope() { currentModule = previous_; }

int LoadStringA(HINSTANCE module, UINT id, char* buffer, int bufferSize) {
  if (buffer == nullptr || bufferSize <= 0) return 0;
  buffer[0] = '\0';
  if (module == nullptr) return 0;
  for (std::size_t i = 0; i < module->stringCount; ++i) {
    const StringResource& row = module->strings[i];
    if (row.id != id || row.text == nullptr) continue;
    std::size_t length = std::strlen(row.text);
    // With bufferSize 4, "Hello" is cut to "Hel" and 3 is returned.
    if (length > static_cast<std::size_t>(bufferSize - 1)) length = static_cast<std::size_t>(bufferSize - 1);
    std::memcpy(buffer, row.text, length);
    buffer[length] = '\0';
    return static_cast<int>(length);
  }
  return 0;
}
