// The error log when it cannot be written or is not switched on in a readable
// registry: the module goes on answering, here an open whose plug-ins are not
// beside the module, which also reports to the log.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Server/ItemPlugin.h"
#include "client/ExchangeClient.h"
#include "tests/e2e/support/ModuleHost.h"
#include "tests/errlog/ErrorLogScene.h"
#include "tests/fixtures/ScopedTempDir.h"

namespace {

TEST(ErrorLogFaultTest, ModuleAnswersWhateverBecomesOfTheLog) {
  CScopedTempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  // The module and the host library the log asks for the application, without the plug-ins.
  std::filesystem::create_directory(dir.File("module"));
  for (const char* file : {"KOBSrv.dll", "tarnvik.dll"}) {
    std::filesystem::copy_file(CHostProcess::BinDir() + "/" + file, dir.File("module/") + file);
  }
  std::filesystem::create_directory(dir.File("items"));
  std::filesystem::create_directory(dir.File("tmp"));
  // The host's own temporary files (bodies, responses) go elsewhere than the module's log.
  std::filesystem::create_directory(dir.File("host-tmp"));
  const std::string registryHead = std::string("Windows Registry Editor Version 5.00\n\n[HKEY_CLASSES_ROOT\\CLSID\\") +
                                   kAppClsid + "\\ProgID]\n@=\"" + kAppProgId + "\"\n\n[" + kSwitchKey + "]\n";
  dir.Write("on.reg", registryHead + "@=dword:00000001\n");
  dir.Write("malformed.reg", registryHead + "@=dword:00000001\n\"broken\"=dword:xyz\n");
  dir.Write("off.reg", registryHead.substr(0, registryHead.rfind('[')));

  struct Row {
    const char* name;
    std::string registry;
    std::string tmp;
    std::string tmpdir;
    bool logWritten;
    std::string said;  // what the module tells the operator when it reads the switch
  } rows[] = {
      {"log switched on and writable", dir.File("on.reg"), dir.File("tmp"), dir.File("tmp"), true,
       "KOBSrv.dll: info: error log on: " + dir.File("tmp/KOBErrLog")},
      // Not writable even with every right: files cannot be made there.
      {"temporary folder unwritable", dir.File("on.reg"), "/proc", "/proc", false,
       "KOBSrv.dll: info: error log off: no file can be made in /proc"},
      {"temporary folder missing, the other one unwritable", dir.File("on.reg"), dir.File("missing"), "/proc", false,
       "KOBSrv.dll: info: error log off: no file can be made in /proc"},
      {"malformed registry file", dir.File("malformed.reg"), dir.File("tmp"), dir.File("tmp"), false,
       "KOBSrv.dll: info: error log off: the host application's CLSID has no ProgID in " + dir.File("malformed.reg")},
      {"switch missing", dir.File("off.reg"), dir.File("tmp"), dir.File("tmp"), false,
       "KOBSrv.dll: info: error log off: no switch HKCU\\" + std::string(kSwitchKey).substr(18) + " in " +
           dir.File("off.reg")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(dir.File("tmp"));
    std::filesystem::create_directory(dir.File("tmp"));
    CHostProcess::Launch extra;
    extra.args = {"--temp-dir", dir.File("host-tmp")};
    extra.env = {
        {"KOBSRV_REGISTRY", row.registry}, {"KOBSRV_APP_CLSID", kAppClsid}, {"TMP", row.tmp}, {"TMPDIR", row.tmpdir}};
    CModuleHost host;
    std::string error;
    ASSERT_TRUE(host.Start(dir.File("items"), extra, dir.File("module/KOBSrv.dll"), error)) << error;
    for (int round = 0; round < 2; ++round) {
      CExchangeClient client(host.ParsedUrl());
      OpenedItem item;
      EXPECT_EQ(client.Open("a.txt", &item), SRV_E_PLUGIN_LOAD) << client.LastError();
      EXPECT_EQ(item.handle, 0u);
    }
    EXPECT_EQ(host.Stop(), 0) << host.ErrorOutput();
    // The host names the switch and where the log goes at start; the module its fate once read.
    EXPECT_NE(host.ErrorOutput().find("kobsrv-host: info: the module's error log: its switch, KOBErrLog of the host "
                                      "application " +
                                      std::string(kAppClsid) + ", is read from " + row.registry),
              std::string::npos)
        << host.ErrorOutput();
    EXPECT_NE(host.ErrorOutput().find(row.said), std::string::npos) << host.ErrorOutput();
    std::size_t logs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.File("tmp"))) {
      ++logs;
      EXPECT_NE(ReadWholeFile(entry.path().string()).find("Error 0x800a0002"), std::string::npos);
    }
    EXPECT_EQ(logs, row.logWritten ? 1u : 0u);
  }
}

}  // namespace
