// kobsrv-client: lists, inspects and fetches items from a running module.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <CLI/CLI.hpp>

#include "client/ClientCommands.h"
#include "client/ParallelFetch.h"
#include "client/ProgressBar.h"
#include "platform/Environment.h"
#include "platform/ExitCodes.h"
#include "platform/InterruptSignals.h"
#include "platform/ProductVersion.h"
#include "platform/Terminal.h"

namespace {

constexpr char kProgram[] = "kobsrv-client";

const std::string kFooter =
    std::string(R"(A --url without a path, such as http://127.0.0.1:8080, names the module at its usual
path, )") +
    kDefaultModulePath + R"(; kobsrv-host serves it there unless started with another --path.

Each command closes on the server what it opened, also when it fails or when SIGINT or SIGTERM
interrupts it; it then ends by that signal (a shell shows status 130 or 143). A second signal ends
it at once. An interrupted or failed 'get -o FILE' leaves neither FILE nor FILE.part behind.

Exit status:
  0  success
  1  any other failure (a reply cut short, an item that changed while it was read)
  2  bad command line, --url or password input
  3  the server could not be reached (refused, timed out, TLS handshake)
  4  the server answered with an HTTP error status
  5  the server refused the credentials (401 or 403)
  6  the server refused the item or the request (no such item, outside the item root, no reply)
  7  a local file could not be read or written (also: binary data refused for a terminal))";

std::string VersionText() {
  return std::string(kProgram) + " " + ProjectVersion() + " (item protocol " + std::to_string(kItemProtocolVersion) +
         ")\nIt asks no server; 'stat NAME' shows the version of the plug-in that serves an item.";
}

// A usage error in the form of the other messages, and the way to the help.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "%s: %s\nRun '%s --help' for usage.\n", kProgram, message.c_str(), kProgram);
  return kobsrv::kExitUsage;
}

// Arguments no command took: a word is a command the client does not know.
int ReportLeftOver(const std::vector<std::string>& left, bool commandGiven) {
  const std::string& first = left.front();
  if (!commandGiven && !first.empty() && first.front() != '-')
    return UsageError("unknown command '" + first + "' (the commands are stat, get, ls and raw)");
  if (!first.empty() && first.front() == '-') return UsageError("unknown option '" + first + "'");
  return UsageError("unexpected argument '" + first + "'");
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Client of the KOBSrv item protocol", kProgram};
  app.set_version_flag("--version", VersionText(), "print the client's version and exit");
  app.set_help_flag("-h,--help", "print this help and exit");
  app.require_subcommand(1);
  app.allow_extras();  // left-over words are reported below, naming the unknown command
  app.fallthrough();   // --url and the others may also follow the command
  std::string urlText = kDefaultServerUrl;
  app.add_option("--url", urlText, "URL of the module (no path: " + std::string(kDefaultModulePath) + ")")
      ->type_name("URL")
      ->capture_default_str();
  ClientSecurity security;
  app.add_option("--ca", security.caFile,
                 "https: PEM file of the certificate authorities to trust (default: the system's)")
      ->type_name("FILE");
  app.add_option("--user", security.user,
                 "user name for HTTP Basic authentication; the password comes from KOBSRV_PASSWORD or a prompt")
      ->type_name("NAME");
  CommandStreams streams;
  app.add_flag("-q,--quiet", streams.quiet, "no progress bar and no warnings (errors are still told)");
  app.add_flag("-v,--verbose", streams.verbose,
               "messages add the result code and its names, and say which URL is used");

  std::string name;
  std::string output;
  std::string folder;
  std::string bodyFile;
  bool humanSizes = false;
  CLI::App* stat = app.add_subcommand("stat", "show an item's size, time and plug-in version; a folder shows as one");
  stat->add_option("NAME", name, "item name below the item root; a folder's with or without its '/'")->required();
  CLI::App* get = app.add_subcommand("get", "fetch an item whole; a folder gives its listing as the server sends it");
  get->add_option("NAME", name, "item name below the item root")->required();
  get->add_option("-o,--output", output,
                  "write to FILE (complete or not at all) instead of standard output; '-': standard output, "
                  "even binary data to a terminal")
      ->type_name("FILE");
  CLI::App* ls = app.add_subcommand("ls", "list a folder in columns: type, size, time (UTC), name");
  ls->set_help_flag("--help", "print this help and exit");  // -h is for sizes, as in ls
  ls->add_option("FOLDER", folder, "folder name, with or without its '/' (none or '/': the item root)");
  ls->add_flag("-h,--human-readable", humanSizes, "sizes in K, M, G... (powers of 1024) rather than bytes");
  CLI::App* raw = app.add_subcommand("raw", "send a prepared request body, print the reply in hex");
  raw->add_option("FILE", bodyFile, "file holding the body")->required();
  app.footer(kFooter);  // after the commands, which would inherit it
  auto commandGiven = [&] { return *stat || *get || *ls || *raw; };
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);  // --help, --version
    if (dynamic_cast<const CLI::RequiredError*>(&e) == nullptr || commandGiven()) return UsageError(e.what());
    // No command: a word left over is one the client does not know.
    if (!app.remaining().empty()) return ReportLeftOver(app.remaining(), false);
    return UsageError("no command given (stat, get, ls or raw)");
  }
  if (!app.remaining().empty()) return ReportLeftOver(app.remaining(), commandGiven());

  ServerUrl url;
  std::string error;
  if (!ParseServerUrl(urlText, &url, &error)) return UsageError("bad --url '" + urlText + "': " + error);
  if (streams.verbose) {
    std::fprintf(stderr, "%s: using %s://%s%s%s\n", kProgram, url.tls ? "https" : "http", url.Authority().c_str(),
                 url.path.c_str(), url.defaultPath ? " (the module's usual path: the URL gives none)" : "");
  }
  // Told as the local file it is, before any connection is tried.
  if (url.tls && !security.caFile.empty() && !std::ifstream(security.caFile)) {
    std::fprintf(stderr, "%s: cannot read '%s': %s\n", kProgram, security.caFile.c_str(), std::strerror(errno));
    return kobsrv::kExitLocalFile;
  }
  if (!security.user.empty()) {
    if (std::string given; GetEnvironmentString("KOBSRV_PASSWORD", &given) && !given.empty()) {
      security.password = std::move(given);
    } else if (!ReadHiddenLine("Password for " + security.user + ": ", security.password, error)) {
      return UsageError("cannot read the password: " + error + " (set KOBSRV_PASSWORD instead)");
    }
    if (!url.tls && !IsLoopbackHost(url.host) && !streams.quiet)
      std::fprintf(stderr, "%s: warning: the password goes to %s unencrypted; use https://\n", kProgram,
                   url.host.c_str());
  }
  CInterruptSignals signals;
  CExchangeClient client(url, std::move(security));
  client.SetInterrupt(&CInterruptSignals::Requested);
  client.SetTransferConnections(kDefaultTransferConnections);
  streams.progress = CProgressBar::Wanted(stderr, streams.quiet);
  streams.outTerminal = IsTerminal(stdout);
  int status = kobsrv::kExitSuccess;
  if (*stat) status = RunStat(client, name, streams);
  else if (*get) status = RunGet(client, name, output, streams);
  else if (*ls) status = RunList(client, folder, streams, humanSizes);
  else status = RunRaw(client, bodyFile, streams);
  CInterruptSignals::EndBySignal();
  return status;
}
