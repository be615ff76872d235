// kobsrv-host: serves one web-server extension module over HTTP/1.1, and
// with `passwd` edits a users file.
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "host/HostOptions.h"
#include "host/HostServer.h"
#include "host/PasswdCommand.h"
#include "platform/Library.h"

namespace {

// The module beside the host binary, else in the library folder of an
// installed tree (bin/../lib/kobsrv); beside the binary when neither has it.
std::string DefaultModulePath() {
  char path[4096];
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string self(path, length < sizeof path ? length : 0);
  auto slash = self.rfind('/');
  std::string folder = slash == std::string::npos ? std::string(".") : self.substr(0, slash);
  std::string beside = folder + "/KOBSrv.dll";
  std::string installed = folder + "/../lib/kobsrv/KOBSrv.dll";
  std::error_code ec;
  if (!std::filesystem::exists(beside, ec) && std::filesystem::exists(installed, ec))
    return std::filesystem::weakly_canonical(installed, ec).string();
  return beside;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  CHostOptions options;
  HostOptionsResult parsed = ParseHostOptions(args, DefaultModulePath(), options);
  if (parsed.passwd) return RunPasswdCommand(parsed.passwdOptions, std::cout, std::cerr);
  if (!parsed.run) {
    (parsed.exitCode == 0 ? std::cout : std::cerr) << parsed.output;
    return parsed.exitCode;
  }
  CHostServer server(options);
  return options.checkOnly ? server.Check(std::cout, std::cerr) : server.Run(std::cout, std::cerr);
}
