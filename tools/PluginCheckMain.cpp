// kobsrv-plugin-check: see tools/PluginCheck.h.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "tools/PluginCheck.h"

int main(int argc, char** argv) {
  PluginCheckOptions options;
  std::string framing = "module";
  CLI::App app{
      "Loads the item plug-ins in PLUGIN_DIR (ZorvelSrvItem.dll, KobSrvItem.dll) as the KOBSrv item "
      "server does and checks them against the plug-in contract. Exits with 1 when a case fails.",
      "kobsrv-plugin-check"};
  app.add_option("PLUGIN_DIR", options.pluginDirectory, "the folder that holds both plug-ins")->required();
  app.add_option("--open", options.openNames,
                 "an item the plug-ins serve: opened, relayed to and closed (repeat for more)");
  app.add_option("--framing", framing,
                 "how requests are framed: module (the 20-byte header, then the name or a text) or reference "
                 "(the reference item protocol)")
      ->check(CLI::IsMember({"module", "reference"}));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  options.framing = framing == "reference" ? RequestFraming::kReference : RequestFraming::kModule;

  std::printf("kobsrv-plugin-check: %s\n", options.pluginDirectory.c_str());
  const auto reports = RunPluginCheck(options, [](const CaseReport& report) {
    std::fputs(FormatCaseReport(report).c_str(), stdout);
    std::fflush(stdout);
  });
  std::size_t failed = 0;
  std::size_t skipped = 0;
  for (const CaseReport& report : reports) {
    failed += report.verdict == Verdict::kFail ? 1 : 0;
    skipped += report.verdict == Verdict::kSkip ? 1 : 0;
  }
  if (failed != 0) {
    std::printf("%zu of %zu cases failed\n", failed, reports.size());
    return 1;
  }
  std::printf("all %zu cases passed", reports.size() - skipped);
  if (skipped != 0) std::printf(", %zu skipped", skipped);
  std::printf("\n");
  return 0;
}
