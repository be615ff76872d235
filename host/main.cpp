// kobsrv-host: serves one web-server extension module over HTTP/1.1.
#include <iostream>
#include <string>
#include <vector>

#include "host/HostOptions.h"
#include "host/HostServer.h"
#include "platform/Library.h"

namespace {

// The module beside the host binary.
std::string DefaultModulePath() {
  char path[4096];
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  // A length of 0 means failure and one that fills the buffer means a path cut short; both leave
  // `self` empty, which ends in "./KOBSrv.dll".
  std::string self(path, length < sizeof path ? length : 0);
  auto slash = self.rfind('/');
  // So /opt/kob/kobsrv-host gives /opt/kob/KOBSrv.dll.
  return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/KOBSrv.dll";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  CHostOptions options;
  HostOptionsResult parsed = ParseHostOptions(args, DefaultModulePath(), options);
  // Parsing can end the program without an error: exit code 0 sends its text to standard output,
  // another code to standard error.
  if (!parsed.run) {
    (parsed.exitCode == 0 ? std::cout : std::cerr) << parsed.output;
    return parsed.exitCode;
  }
  CHostServer server(options);
  return server.Run(std::cout, std::cerr);
}
