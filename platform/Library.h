// Dynamic libraries in the Win32 manner over the POSIX loader. Libraries keep
// their Windows file names ("KobSrvItem.dll"); a name without a '/' is looked
// for the way dlopen looks (run paths of the caller, LD_LIBRARY_PATH, ...).
#pragma once

#include "platform/Win32Types.h"

using FARPROC = void (*)();

// Loads with immediate binding and local symbols. Null on failure; the
// loader's message is then in GetLibraryError().
HMODULE LoadLibraryA(const char* fileName);
BOOL FreeLibrary(HMODULE module);
// Null when the library has no such entry point.
FARPROC GetProcAddress(HMODULE module, const char* name);
// The loader's message for the calling thread's last failed load, or "".
const char* GetLibraryError();

// A handle naming a loaded object whose file name (the last path component)
// equals `fileName`; null when none is loaded. With a null name, the handle of
// the main program.
HMODULE GetModuleHandleA(const char* fileName);
// Full path of the loaded object `module` (null: the main program) into
// `buffer`, absolute even when the object was loaded by a relative path;
// returns its length, 0 on failure. A path longer than the buffer is
// cut and the result equals `size`, as with the Win32 call.
DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size);

// The load address of the loaded object that holds `address` (code or
// data), the same for every address of that object; null when none does.
const void* LibraryBaseOf(const void* address);

// Casts an entry point to its real type.
template <typename Function>
Function ProcAs(FARPROC proc) {
  return reinterpret_cast<Function>(proc);
}

// Owns one reference on a loaded library.
class CLibrary {
 public:
  CLibrary() = default;
  explicit CLibrary(const char* fileName) : module_(LoadLibraryA(fileName)) {}
  ~CLibrary() { Reset(); }
  CLibrary(const CLibrary&) = delete;
  CLibrary& operator=(const CLibrary&) = delete;
  CLibrary(CLibrary&& other) noexcept : module_(other.module_) { other.module_ = nullptr; }
  CLibrary& operator=(CLibrary&& other) noexcept {
    if (this != &other) {
      Reset();
      module_ = other.module_;
      other.module_ = nullptr;
    }
    return *this;
  }

  HMODULE Get() const { return module_; }
  explicit operator bool() const { return module_ != nullptr; }
  FARPROC Proc(const char* name) const { return module_ ? GetProcAddress(module_, name) : nullptr; }
  void Reset() {
    if (module_) FreeLibrary(module_);
    module_ = nullptr;
  }

 private:
  HMODULE module_ = nullptr;
};
