// TGetAppCLSID: the CLSID of the application that hosts the module. The host
// names it in the environment, KOBSRV_APP_CLSID="{XXXXXXXX-XXXX-...}"; the
// CLSID's ProgID then names the application's registry key.
#include <string>

#include "platform/Com.h"
#include "platform/Environment.h"
#include "platform/Export.h"
#include "platform/GuidText.h"
#include "platform/LastError.h"

namespace {

constexpr char kAppClsidSetting[] = "KOBSRV_APP_CLSID";
constexpr HRESULT CO_E_CLASSSTRING = MakeHResult(0x800401F3u);
// HRESULT_FROM_WIN32(ERROR_ENVVAR_NOT_FOUND)
constexpr HRESULT kNoSetting = MakeHResult(0x80070000u | static_cast<std::uint32_t>(ERROR_ENVVAR_NOT_FOUND));

}  // namespace

// E_POINTER for a null output, an error without the setting, CO_E_CLASSSTRING
// when the setting is no CLSID; `*clsid` is written only on success.
extern "C" KOB_EXPORT HRESULT TGetAppCLSID(CLSID* clsid) {
  if (clsid == nullptr) return E_POINTER;
  try {
    std::string setting;
    if (!GetEnvironmentString(kAppClsidSetting, &setting) || setting.empty()) return kNoSetting;
    return GuidFromText(setting.c_str(), clsid) ? S_OK : CO_E_CLASSSTRING;
  } catch (...) {
    return E_OUTOFMEMORY;  // nothing leaves a C entry point
  }
}
