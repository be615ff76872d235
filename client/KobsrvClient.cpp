// kobsrv-client: lists, inspects and fetches items from a running module.
#include <unistd.h>

#include <cstdlib>

#include <CLI/CLI.hpp>

#include "client/ClientCommands.h"
#include "client/InterruptSignals.h"
#include "client/ParallelFetch.h"
#include "client/ProgressBar.h"
#include "platform/PasswordPrompt.h"

int main(int argc, char** argv) {
  CLI::App app{"Client of the KOBSrv item protocol"};
  app.footer(
      "Each command closes on the server what it opened, also when it fails or when SIGINT or SIGTERM\n"
      "interrupts it; it then ends by that signal (a shell shows status 130 or 143). A second signal ends\n"
      "it at once. An interrupted or failed 'get -o FILE' leaves neither FILE nor FILE.part behind.");
  app.require_subcommand(1);
  app.fallthrough();  // --url may also follow the command
  std::string urlText = kDefaultServerUrl;
  app.add_option("--url", urlText, "URL of the module")->capture_default_str();
  ClientSecurity security;
  app.add_option("--ca", security.caFile, "https: PEM file of the certificate authorities to trust (default: the system's)");
  app.add_option("--user", security.user,
                 "user name for HTTP Basic authentication; the password comes from KOBSRV_PASSWORD or a prompt");

  std::string name;
  std::string output;
  std::string folder;
  std::string bodyFile;
  CLI::App* stat = app.add_subcommand("stat", "show an item's size, time and plug-in version");
  stat->add_option("NAME", name, "item name below the item root")->required();
  CLI::App* get = app.add_subcommand("get", "fetch an item whole");
  get->add_option("NAME", name, "item name below the item root")->required();
  get->add_option("-o,--output", output, "write to FILE (complete or not at all) instead of standard output");
  CLI::App* ls = app.add_subcommand("ls", "list a folder ('/' or none: the item root)");
  ls->add_option("FOLDER", folder, "folder name, ending in '/'");
  CLI::App* raw = app.add_subcommand("raw", "send a prepared request body, print the reply in hex");
  raw->add_option("FILE", bodyFile, "file holding the body")->required();
  CLI11_PARSE(app, argc, argv);

  ServerUrl url;
  std::string error;
  if (!ParseServerUrl(urlText, &url, &error)) {
    std::fprintf(stderr, "kobsrv-client: bad --url '%s': %s\n", urlText.c_str(), error.c_str());
    return 2;
  }
  if (!security.user.empty()) {
    if (const char* given = std::getenv("KOBSRV_PASSWORD"); given && *given) {
      security.password = given;
    } else if (!ReadHiddenLine("Password for " + security.user + ": ", security.password, error)) {
      std::fprintf(stderr, "kobsrv-client: cannot read the password: %s (set KOBSRV_PASSWORD instead)\n",
                   error.c_str());
      return 2;
    }
    if (!url.tls && !IsLoopbackHost(url.host))
      std::fprintf(stderr, "kobsrv-client: warning: the password goes to %s unencrypted; use https://\n",
                   url.host.c_str());
  }
  CInterruptSignals signals;
  CExchangeClient client(url, std::move(security));
  client.SetInterrupt(&CInterruptSignals::Requested);
  client.SetTransferConnections(kDefaultTransferConnections);
  CommandStreams streams;
  streams.progress = CProgressBar::Wanted(stderr, false);
  int status = 0;
  if (*stat) status = RunStat(client, name, streams);
  else if (*get) status = RunGet(client, name, output, streams);
  else if (*ls) status = RunList(client, folder, streams);
  else status = RunRaw(client, bodyFile, streams);
  CInterruptSignals::EndBySignal();
  return status;
}
