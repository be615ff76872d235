// Any text as a `.reg` registry file. A refused file leaves the store as it
// was and names the file and line; an accepted one writes back out as a text
// that reads in to the same store.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/RegistryStore.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "RegistryFileFuzzer: %s\n", what);
  std::abort();
}

constexpr char kStart[] =
    "Windows Registry Editor Version 5.00\n"
    "[HKEY_CURRENT_USER\\Software\\Kept]\n"
    "@=dword:00000001\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CRegistryStore store;
  std::string error;
  if (!store.Apply(kStart, "start.reg", &error)) Fail("the starting file was refused");
  const std::string before = store.Format();

  if (!store.Apply(text, "fuzz.reg", &error)) {
    if (error.rfind("fuzz.reg:", 0) != 0) Fail("error does not name the file and line");
    if (store.Format() != before) Fail("a refused file changed the store");
    return 0;
  }
  const std::string written = store.Format();
  CRegistryStore reread;
  if (!reread.Apply(written, "written.reg", &error)) {
    std::fprintf(stderr, "%s\n--\n%s\n", error.c_str(), written.c_str());
    Fail("the store's own text was refused");
  }
  if (reread.Format() != written) Fail("the store's own text read back differently");
  return 0;
}
