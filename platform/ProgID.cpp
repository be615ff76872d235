/*
 * Finds a class's programmatic name in the registry and returns it as wide text. ReadProgId
 * formats the class id into a key path, reads the key's default value in two calls (size, then
 * data) and converts it, also in two calls. Owners for the key and the output text release them on
 * every early return or exception. ProgIDFromCLSID clears the output first, so a failure leaves it
 * null.
 */
#include "platform/ProgID.h"

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/Bstr.h"
#include "platform/CodePage.h"
#include "platform/GuidText.h"
#include "platform/Registry.h"
#include "platform/WideText.h"

namespace {

// Closes an open key when it goes.
class CKeyCloser {
 public:
  explicit CKeyCloser(HKEY key) : key_(key) {}
  ~CKeyCloser() { RegCloseKey(key_); }
  CKeyCloser(const CKeyCloser&) = delete;
  CKeyCloser& operator=(const CKeyCloser&) = delete;

 private:
  HKEY key_;
};

// Text from CoTaskMemAlloc must go back through CoTaskMemFree, not delete.
struct CTaskMemFree {
  void operator()(LPOLESTR text) const { CoTaskMemFree(text); }
};

// ProgIDFromCLSID's work; may throw std::bad_alloc, leaving nothing allocated.
HRESULT ReadProgId(REFCLSID clsid, LPOLESTR* progId) {
  char guid[kGuidTextLength + 1];
  GuidToText(clsid, guid);
  const std::string path = std::string("CLSID\\") + guid + "\\ProgID";
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return REGDB_E_CLASSNOTREG;
  }
  CKeyCloser closer(key);
  DWORD type = REG_NONE;
  DWORD size = 0;
  if (RegQueryValueExA(key, nullptr, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) {
    return REGDB_E_CLASSNOTREG;
  }
  // The extra zero byte ends the text even when the stored value has no NUL of its own; the
  // conversion below relies on one.
  std::vector<BYTE> text(size + 1, 0);
  if (RegQueryValueExA(key, nullptr, nullptr, nullptr, text.data(), &size) != ERROR_SUCCESS) {
    return REGDB_E_READREGDB;
  }
  const char* narrow = reinterpret_cast<const char*>(text.data());
  if (narrow[0] == '\0') return REGDB_E_CLASSNOTREG;
  // With length -1 the count includes the NUL: "A.B" gives 4 units, so the block allocated from it
  // has room for the terminator.
  const int units = MultiByteToWideChar(CP_ACP, 0, narrow, -1, nullptr, 0);
  if (units <= 0) return REGDB_E_READREGDB;
  std::unique_ptr<OLECHAR, CTaskMemFree> wide(
      static_cast<LPOLESTR>(CoTaskMemAlloc(static_cast<std::size_t>(units) * sizeof(OLECHAR))));
  if (wide == nullptr) return E_OUTOFMEMORY;
  if (MultiByteToWideChar(CP_ACP, 0, narrow, -1, wide.get(), units) != units) return REGDB_E_READREGDB;
  *progId = wide.release();
  return S_OK;
}

}  // namespace

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId) {
  if (progId == nullptr) return E_INVALIDARG;
  *progId = nullptr;
  // A COM call reports a lack of memory; it never throws.
  try {
    return ReadProgId(clsid, progId);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
