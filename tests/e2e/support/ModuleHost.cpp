#include "tests/e2e/support/ModuleHost.h"

bool CModuleHost::Start(const std::string& itemRoot, std::string& error) {
  return Start(itemRoot, CHostProcess::Launch{}, "", error);
}

bool CModuleHost::Start(const std::string& itemRoot, const CHostProcess::Launch& extra, const std::string& modulePath,
                        std::string& error) {
  CHostProcess::Launch launch;
  launch.probeModule = false;
  launch.args = {"--module", modulePath.empty() ? CHostProcess::BinDir() + "/KOBSrv.dll" : modulePath, "--threads",
                 "4"};
  launch.args.insert(launch.args.end(), extra.args.begin(), extra.args.end());
  launch.env = {{"KOBSRV_ITEM_ROOT", itemRoot}};
  launch.env.insert(launch.env.end(), extra.env.begin(), extra.env.end());
  launch.descriptorLimit = extra.descriptorLimit;
  return process_.Start(launch, error);
}

std::string CModuleHost::Url() const { return "http://127.0.0.1:" + std::to_string(Port()) + "/KOBSrv.dll"; }

ServerUrl CModuleHost::ParsedUrl() const {
  ServerUrl url;
  std::string ignored;
  // The parse result is dropped, since the text comes from Url() and not from a test.
  ParseServerUrl(Url(), &url, &ignored);
  return url;
}
