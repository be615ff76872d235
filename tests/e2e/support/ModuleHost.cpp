#include "tests/e2e/support/ModuleHost.h"

bool CModuleHost::Start(const std::string& itemRoot, std::string& error) {
  CHostProcess::Launch launch;
  launch.probeModule = false;
  launch.args = {"--module", CHostProcess::BinDir() + "/KOBSrv.dll", "--threads", "4"};
  launch.env = {{"KOBSRV_ITEM_ROOT", itemRoot}};
  return process_.Start(launch, error);
}

std::string CModuleHost::Url() const { return "http://127.0.0.1:" + std::to_string(Port()) + "/KOBSrv.dll"; }

ServerUrl CModuleHost::ParsedUrl() const {
  ServerUrl url;
  std::string ignored;
  ParseServerUrl(Url(), &url, &ignored);
  return url;
}
