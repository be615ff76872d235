// A place for the error log to be switched on or left off: a registry file in
// a fresh directory, the host application's CLSID setting, and TMP pointing at
// an empty directory where the log file appears. The three settings are put
// back as they were at the end.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Environment.h"
#include "tests/fixtures/ScopedEnvironment.h"
#include "tests/fixtures/ScopedTempDir.h"

inline constexpr char kAppClsid[] = "{4B0B5E21-7A3C-4D19-9E2F-6C1A0B3D5E70}";
inline constexpr char kAppProgId[] = "Velmora.Studio.1";
inline constexpr char kSwitchKey[] =
    "HKEY_CURRENT_USER\\Software\\Velmora\\Applications\\Velmora.Studio.1\\PrefSets\\KOBErrLog";

class CErrorLogScene {
 public:
  CErrorLogScene() {
    std::filesystem::create_directory(TempPath());
    SetEnvironmentVariableA("TMP", TempPath().c_str());
    SetEnvironmentVariableA("KOBSRV_REGISTRY", RegistryPath().c_str());
    SetEnvironmentVariableA("KOBSRV_APP_CLSID", kAppClsid);
  }

  std::string TempPath() const { return dir_.File("tmp"); }
  std::string RegistryPath() const { return dir_.File("registry.reg"); }

  // The class's ProgID registration and the switch key with `switchLine`
  // (e.g. "@=dword:00000001"; empty: the key without a default value).
  void WriteRegistry(const std::string& switchLine) const {
    dir_.Write("registry.reg", std::string("Windows Registry Editor Version 5.00\n\n[HKEY_CLASSES_ROOT\\CLSID\\") +
                                   kAppClsid + "\\ProgID]\n@=\"" + kAppProgId + "\"\n\n[" + kSwitchKey + "]\n" +
                                   "\"Other\"=dword:00000001\n" + switchLine + "\n");
  }

  // Runs the registry tool from the build's bin directory; its exit code.
  static int RegTool(const std::string& arguments) {
    const char* bin = std::getenv("KOBSRV_BIN_DIR");
    const std::string command = std::string(bin ? bin : ".") + "/kobsrv-reg " + arguments;
    return std::system(command.c_str());
  }

  std::vector<std::string> LogFiles() const {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::directory_iterator(TempPath())) paths.push_back(entry.path().string());
    return paths;
  }

 private:
  CScopedEnvironment environment_{"TMP", "KOBSRV_REGISTRY", "KOBSRV_APP_CLSID"};
  CScopedTempDir dir_;
};
