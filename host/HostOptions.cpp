#include "host/HostOptions.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <sstream>
#include <thread>

#include <CLI/CLI.hpp>
#include <boost/asio/ip/address.hpp>

#include "host/HostLog.h"
#include "host/PasswordHash.h"
#include "platform/Environment.h"
#include "platform/ExitCodes.h"
#include "platform/GuidText.h"
#include "platform/ProductVersion.h"
#include "platform/isapi.h"

namespace {

constexpr double kMaxTimeoutSeconds = 24 * 3600;
constexpr unsigned kMaxThreads = 1024;
constexpr unsigned kMaxAuthQueue = 1u << 16;
constexpr unsigned kMaxFailures = 1u << 20;
constexpr unsigned kMaxWindowSeconds = 7 * 24 * 3600;
// Waiting checks per password thread by default: a full queue is a few hashes' wait.
constexpr unsigned kAuthQueuePerThread = 4;
// Body bytes handed over up front are held in memory for the whole module call.
constexpr std::uint64_t kMaxReadAhead = 64u << 20;
constexpr unsigned kMaxConnections = 10'000'000;
// Far above any machine's memory or disk; a negative number given wraps to far above it too.
constexpr std::uint64_t kMaxBytes = std::uint64_t{1} << 50;
// The help text of --max-connections repeats this 64 and the 4 below as plain text, so they change
// together.
constexpr std::uint64_t kReservedDescriptors = 64;
constexpr std::uint64_t kDescriptorsPerConnection = 4;

// Whether two listen addresses would take the same port: the same port (not
// 0, which picks a free one) on the same address, or on any address of
// either's family when one of them is the unspecified address.
bool SameListener(const std::string& a, unsigned short aPort, const std::string& b, unsigned short bPort) {
  // Two listeners on port 0 are given different free ports, so they do not clash.
  if (aPort == 0 || aPort != bPort) return false;
  auto left = boost::asio::ip::make_address(a);
  auto right = boost::asio::ip::make_address(b);
  return left == right || left.is_unspecified() || right.is_unspecified();
}

// A class identifier in its registry form, {8-4-4-4-12 hex digits}; the size
// check keeps a NUL inside the text from ending it early.
bool IsGuidText(const std::string& text) {
  GUID parsed{};
  return text.size() == static_cast<std::size_t>(kGuidTextLength) && GuidFromText(text.c_str(), &parsed);
}

// Adds half a millisecond before the cast cuts off the fraction, which rounds to the nearest:
// 0.0014 s is 1.4, then 1.9, then 1 ms. The smallest value the timeout options take, 0.001 s,
// becomes 1 ms, so none of them turns into zero.
std::chrono::milliseconds ToMilliseconds(double seconds) {
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0 + 0.5));
}

std::string Bytes(std::uint64_t value) { return std::to_string(value); }

// Takes plain decimal digits and nothing else. from_chars accepts no leading blank, no plus sign
// and, for an unsigned type, no minus sign, and the test of `end` refuses trailing text such as
// "80x". `port` is written only on success, which lets ParseListenAddress try a bare port directly
// on its output.
bool IsPortNumber(const std::string& text, unsigned short& port) {
  unsigned value = 0;
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || err != std::errc() || end != text.data() + text.size() || value > 65535) return false;
  port = static_cast<unsigned short>(value);
  return true;
}

// What the host's help says after the options: its exit statuses and the
// environment it and the module read.
std::string HelpFooter() {
  // Nothing ties this text to the code: a default, limit or exit status that changes has to be
  // changed here by hand too.
  return "\n"
         "ADDRESS:PORT (--listen, --metrics-listen): a numeric IPv4 address, [IPv6]:PORT, localhost:PORT "
         "(127.0.0.1, never looked up), or a bare PORT, which means 127.0.0.1:PORT (loopback only; give "
         "0.0.0.0:PORT for every address).\n"
         "\n"
         "Environment (read at start; a limit that is not a plain number in range stops the module):\n"
         "  KOBSRV_ITEM_ROOT             folder the item plug-ins serve (default: a build tree's demo items, "
         "else /var/lib/kobsrv/items)\n"
         "  KOBSRV_MAX_TRANSCEIVERS      open items in all (default: (descriptor limit - 64) / 2)\n"
         "  KOBSRV_USER_TRANSCEIVERS     open items of one authenticated user (256)\n"
         "  KOBSRV_ADDRESS_TRANSCEIVERS  open items of one client address, for anonymous use (64)\n"
         "  KOBSRV_CLIENT_LISTING_MIB    MiB the open folder listings of one user or address may hold (32)\n"
         "  KOBSRV_LISTING_MIB           MiB all open folder listings may hold (256)\n"
         "  KOBSRV_TRANSCEIVER_IDLE      seconds an unused open item is kept; 0: for ever (3600)\n"
         "  KOBSRV_CONNECTION_MISSES     requests for handles not held before a connection is closed (24)\n"
         "  KOBSRV_CLIENT_MISSES         requests for handles not held before a client is refused for 60 s "
         "(256)\n"
         "  KOBSRV_APP_CLSID             the host application's class identifier (set by --app-clsid)\n"
         "  KOBSRV_REGISTRY              the registry file of the module's error log switch (default: "
         "$XDG_CONFIG_HOME/kobsrv/registry.reg, else ~/.config/kobsrv/registry.reg)\n"
         "  KOBSRV_CODEPAGE              the module's ANSI code page (default: 1252)\n"
         "  KOBSRV_PASSWORD              the new password of `kobsrv-host passwd` (else asked on the "
         "terminal)\n"
         "\n"
         "Exit status: 0 stopped cleanly (or --check passed), 1 failed while running (a port in use, a module "
         "call outlasting the stop), 2 bad command line or configuration (options, TLS files, users file, "
         "module, --user-name).\n";
}

// The help of `passwd` opens with what it does, at more length than the
// line the host's help gives it among its subcommands.
class PasswdHelpFormatter : public CLI::Formatter {
 public:
  std::string make_description(const CLI::App*) const override {
    return "Adds a user to a users file, or sets a user's password. The password is read from "
           "KOBSRV_PASSWORD when set, else asked on the terminal.\n";
  }
};

// `kobsrv-host passwd FILE NAME [--iterations N]`, into `options`.
CLI::App* AddPasswdCommand(CLI::App& app, PasswdOptions& options) {
  CLI::App* passwd =
      app.add_subcommand("passwd",
                         "add a user to a users file, or set a user's password: kobsrv-host passwd FILE NAME "
                         "[--iterations N] (kobsrv-host passwd --help tells more)");
  passwd->formatter(std::make_shared<PasswdHelpFormatter>());
  passwd->footer("");  // the host's statuses and environment are not passwd's
  passwd->add_option("FILE", options.path, "the users file (created when missing)")->required();
  passwd->add_option("NAME", options.name, "the user's name")->required();
  passwd->add_option("--iterations", options.iterations, "PBKDF2-HMAC-SHA256 rounds")
      ->check(CLI::Range(kMinIterations, kMaxIterations))
      ->default_str(std::to_string(kDefaultIterations));
  return passwd;
}

// Whether a usage error is one of passwd's arguments rather than of the host's
// options before `passwd`. The parser checks the host's options first and
// their left-over arguments before passwd's, so an error while one of those
// is unchecked, or an extra argument while the host has one, is the host's.
bool IsPasswdError(const CLI::App& app, const CLI::App& passwd, const CLI::ParseError& error) {
  if (!passwd.parsed()) return false;
  for (const CLI::Option* option : app.get_options())
    if (option->count() > 0 && !option->get_callback_run()) return false;
  return !(dynamic_cast<const CLI::ExtrasError*>(&error) && app.remaining_size(false) > 0);
}

}  // namespace

// Returns an empty string on success and the whole message, led by `flag`, otherwise. The text is
// split in one of three ways: at the brackets, at the last colon, or not at all for a bare port.
// The outputs are written only once everything has been accepted, so a caller's earlier values
// survive a failure.
std::string ParseListenAddress(const char* flag, const std::string& text, std::string& outAddress,
                               unsigned short& outPort) {
  const std::string name(flag);
  std::string address;
  std::string port;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    // The size test comes before text[close + 1] is read; "[::1]" alone ends here, with close 4
    // and size 5.
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return name + ": expected [ADDRESS]:PORT, got '" + text + "'";
    // For "[::1]:8080" close is 4: the address is the 3 characters from 1, the port starts at 6.
    address = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else if (auto colon = text.rfind(':'); colon != std::string::npos) {
    // ":8080" leaves an empty address here, which make_address refuses below; an empty port is
    // left to IsPortNumber.
    address = text.substr(0, colon);
    port = text.substr(colon + 1);
  } else if (IsPortNumber(text, outPort)) {
    // A bare port serves this machine alone, as the default does.
    outAddress = "127.0.0.1";
    return {};
  } else {
    // "localhost" without a port ends here too: it has no colon and is no number.
    return name + ": expected ADDRESS:PORT or PORT, got '" + text + "'";
  }
  // The one name taken, without a look-up: whatever a resolver would answer,
  // the operator meant this machine.
  if (address == "localhost") address = "127.0.0.1";
  boost::system::error_code ec;
  boost::asio::ip::make_address(address, ec);
  if (ec) return name + ": '" + address + "' is not a numeric IP address (nor localhost)";
  unsigned short number = 0;
  if (!IsPortNumber(port, number)) return name + ": '" + port + "' is not a port number (0 to 65535)";
  outAddress = address;
  outPort = number;
  return {};
}

// Shares the descriptors left after the reserve among connections: a limit of 1024 gives (1024 -
// 64) / 4 = 240. At 68 or less the answer is 1, which also keeps the unsigned subtraction from
// wrapping below zero. The minimum is taken in 64 bits before the cast, so a huge limit gives
// kMaxConnections and not a truncated number.
unsigned DefaultMaxConnections(std::uint64_t descriptorLimit) {
  if (descriptorLimit <= kReservedDescriptors + kDescriptorsPerConnection) return 1;
  return static_cast<unsigned>(
      std::min<std::uint64_t>(kMaxConnections, (descriptorLimit - kReservedDescriptors) / kDescriptorsPerConnection));
}

// The option wins over TMPDIR, and TMPDIR over /tmp. A TMPDIR that is set but empty counts as not
// set. The folder itself is not tested here.
std::string TempDirectory(const CHostOptions& options) {
  if (!options.tempDir.empty()) return options.tempDir;
  std::string value;
  if (GetEnvironmentString("TMPDIR", &value) && !value.empty()) return value;
  return "/tmp";
}

HostOptionsResult ParseHostOptions(const std::vector<std::string>& args, const std::string& defaultModule,
                                   CHostOptions& options) {
  options = CHostOptions{};
  options.modulePath = defaultModule;
  options.threads = std::max(1u, std::thread::hardware_concurrency());
  options.authThreads = std::max(1u, std::thread::hardware_concurrency() / 2);

  CLI::App app{"Serves one web-server extension module over HTTP/1.1.", "kobsrv-host"};
  app.footer(HelpFooter());
  app.set_version_flag("--version", VersionLine("kobsrv-host"), "print the host's and the module's version and exit");
  HostOptionsResult result;
  CLI::App* passwd = AddPasswdCommand(app, result.passwdOptions);
  // One command a line: a second `passwd` is an argument too many, not a second run.
  app.require_subcommand(0, 1);
  std::string listen = "127.0.0.1:8080";
  double headerTimeout = 30;
  double idleTimeout = 120;
  double bodyTimeout = 20;
  double bodyDeadline = 600;
  app.add_option("--listen", listen,
                 "ADDRESS:PORT to accept on (forms below); a bare PORT is 127.0.0.1:PORT; port 0 picks a free one")
      ->default_str(listen);
  app.add_option("--module", options.modulePath, "the extension module to load")
      ->default_str("KOBSrv.dll beside kobsrv-host");
  app.add_option("--path", options.urlPath, "URL path at which the module is served")->default_str(options.urlPath);
  app.add_option("--threads", options.threads, "worker threads (I/O and module calls)")
      ->check(CLI::Range(1u, kMaxThreads))
      ->default_str("one per core");
  app.add_option("--max-body", options.maxBody, "largest request body accepted, in bytes")
      ->check(CLI::Range(std::uint64_t{0}, std::uint64_t{HSE_UNKNOWN_LENGTH - 1}))
      ->default_str(std::to_string(options.maxBody));
  app.add_option("--read-ahead", options.readAhead, "body bytes handed to the module in the control block")
      ->check(CLI::Range(std::uint64_t{0}, kMaxReadAhead))
      ->default_str(std::to_string(options.readAhead));
  app.add_option("--header-timeout", headerTimeout,
                 "seconds allowed for every request's header (a new connection's first from the accept)")
      ->check(CLI::Range(0.001, kMaxTimeoutSeconds))
      ->default_str("30");
  app.add_option("--idle-timeout", idleTimeout,
                 "seconds a kept connection may wait for its next request, and a response write for "
                 "progress")
      ->check(CLI::Range(0.001, kMaxTimeoutSeconds))
      ->default_str("120");
  app.add_option("--body-timeout", bodyTimeout,
                 "seconds allowed for a request body before --body-min-rate extends them")
      ->check(CLI::Range(0.001, kMaxTimeoutSeconds))
      ->default_str("20");
  app.add_option("--body-min-rate", options.bodyMinRate,
                 "each this many body bytes received allow one second more (0: no extension)")
      ->check(CLI::Range(std::uint64_t{0}, kMaxBytes))
      ->default_str(Bytes(options.bodyMinRate));
  app.add_option("--body-deadline", bodyDeadline, "most seconds a request body may take, however fast it comes")
      ->check(CLI::Range(0.001, kMaxTimeoutSeconds))
      ->default_str("600");
  app.add_option("--max-connections", options.maxConnections,
                 "connections served at once; further ones are refused (idle ones make room)")
      ->check(CLI::Range(1u, kMaxConnections))
      ->default_str("(descriptor limit - 64) / 4");
  app.add_option("--body-memory", options.bodyMemory,
                 "bytes of one request body held in memory; the rest goes to a temporary file")
      ->check(CLI::Range(std::uint64_t{0}, kMaxBytes))
      ->default_str(Bytes(options.bodyMemory));
  app.add_option("--body-memory-total", options.bodyMemoryTotal, "bytes of all request bodies held in memory")
      ->check(CLI::Range(std::uint64_t{0}, kMaxBytes))
      ->default_str(Bytes(options.bodyMemoryTotal));
  app.add_option("--response-memory", options.responseMemory,
                 "bytes of one connection's unsent response held in memory; the rest goes to a temporary file")
      ->check(CLI::Range(std::uint64_t{0}, kMaxBytes))
      ->default_str(Bytes(options.responseMemory));
  app.add_option("--response-memory-total", options.responseMemoryTotal, "bytes of all unsent responses held in memory")
      ->check(CLI::Range(std::uint64_t{0}, kMaxBytes))
      ->default_str(Bytes(options.responseMemoryTotal));
  app.add_option("--response-spool", options.responseSpool,
                 "most bytes of one connection's unsent response in a temporary file; past it the connection "
                 "is dropped")
      ->check(CLI::Range(std::uint64_t{0}, kMaxBytes))
      ->default_str(Bytes(options.responseSpool));
  app.add_option("--temp-space", options.tempSpace,
                 "most bytes in all temporary files together; a body past it gets 503")
      ->check(CLI::Range(std::uint64_t{0}, kMaxBytes))
      ->default_str(Bytes(options.tempSpace));
  app.add_option("--temp-dir", options.tempDir, "folder for the temporary files of bodies and responses")
      ->default_str("$TMPDIR, else /tmp");
  std::string metricsListen;
  app.add_option("--metrics-listen", metricsListen,
                 "address and port for /healthz and /metrics (plain HTTP, no password); off by default");
  app.add_option("--access-log", options.accessLog, "file to which one line per request is added");
  std::string accessLogFormat = "common";
  auto* format = app.add_option("--access-log-format", accessLogFormat,
                                "the access log's lines: common (the common log format) or json (one object a line)")
                     ->check(CLI::IsMember({"common", "json"}))
                     ->default_str(accessLogFormat);
  app.add_option("--app-clsid", options.appClsid,
                 "class identifier of the host application, {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}");
  app.add_option("--tls-cert", options.tlsCert, "PEM certificate chain: serve HTTPS (TLS 1.2 and 1.3)");
  app.add_option("--tls-key", options.tlsKey, "PEM private key of --tls-cert, unencrypted");
  app.add_option("--users", options.usersFile,
                 "users file (kobsrv-host passwd): every request needs HTTP Basic credentials");
  app.add_option("--auth-threads", options.authThreads, "threads that check passwords, apart from --threads")
      ->check(CLI::Range(1u, kMaxThreads))
      ->default_str("half the cores");
  auto* authQueue = app.add_option("--auth-queue", options.authQueue,
                                   "password checks that may wait for a thread; more get 503 with Retry-After")
                        ->check(CLI::Range(1u, kMaxAuthQueue))
                        ->default_str("four per --auth-threads");
  app.add_option("--auth-free-failures", options.authFreeFailures,
                 "failed logins of a client address answered without delay")
      ->check(CLI::Range(0u, kMaxFailures))
      ->default_str(std::to_string(options.authFreeFailures));
  app.add_option("--auth-max-failures", options.authMaxFailures,
                 "failed logins at which a client address gets 429 with Retry-After, unchecked")
      ->check(CLI::Range(1u, kMaxFailures))
      ->default_str(std::to_string(options.authMaxFailures));
  unsigned authWindow = static_cast<unsigned>(options.authWindow.count());
  app.add_option("--auth-window", authWindow, "seconds in which --auth-max-failures of an address drain")
      ->check(CLI::Range(1u, kMaxWindowSeconds))
      ->default_str(std::to_string(authWindow));
  app.add_flag("--allow-anonymous", options.allowAnonymous,
               "serve clients without credentials on a non-loopback address");
  app.add_option("--user-name", options.userName,
                 "user that a host started as root switches to, after binding and before loading the module")
      ->default_str(options.userName);
  app.add_flag("--run-as-root", options.runAsRoot, "started as root, stay root (not advised)");
  app.add_flag("--check", options.checkOnly,
               "check the options, the TLS files, the users file and the module (loaded, asked its version, "
               "terminated), print what was checked, and exit without serving");

  // A later option wins over an earlier one, as in most command lines.
  for (CLI::Option* option : app.get_options()) option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  std::ostringstream out;
  std::ostringstream err;
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    // Usage errors end with 2 whatever the parser's own number; --help and --version with 0.
    result.exitCode = app.exit(e, out, err) == 0 ? kobsrv::kExitSuccess : kobsrv::kExitUsage;
    result.output = out.str() + err.str();
    // A usage error is one line with its level, like every message of the host,
    // and passwd's own says so.
    if (result.exitCode != 0) {
      std::string prefix = IsPasswdError(app, *passwd, e) ? kPasswdErrorPrefix : CHostLog::Prefix(LogLevel::kError);
      result.output = prefix + CHostLog::OneLine(result.output) + "\n";
    }
    return result;
  }
  auto fail = [&](std::string message) {
    result.exitCode = kobsrv::kExitUsage;
    result.output = CHostLog::Prefix(LogLevel::kError) + message + "\n";
    return result;
  };
  if (passwd->parsed()) {
    result.passwd = true;
    return result;
  }
  if (auto error = ParseListenAddress("--listen", listen, options.address, options.port); !error.empty())
    return fail(error);
  if (!metricsListen.empty()) {
    if (auto error = ParseListenAddress("--metrics-listen", metricsListen, options.metricsAddress, options.metricsPort);
        !error.empty())
      return fail(error);
    if (SameListener(options.address, options.port, options.metricsAddress, options.metricsPort))
      return fail("--metrics-listen " + metricsListen + " takes the module's port (--listen " + listen +
                  "): give it a port of its own");
  }
  if (options.urlPath.empty() || options.urlPath.front() != '/' ||
      options.urlPath.find_first_of("?# ") != std::string::npos)
    return fail("--path: expected a URL path such as /KOBSrv.dll, got '" + options.urlPath + "'");
  if (options.appClsid.size() && !IsGuidText(options.appClsid))
    return fail("--app-clsid: expected {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, got '" + options.appClsid + "'");
  if (options.modulePath.empty()) return fail("--module: no module path");
  if (options.tlsCert.empty() != options.tlsKey.empty()) return fail("--tls-cert and --tls-key go together");
  if (options.userName.empty()) return fail("--user-name: no user name");
  bool loopback = boost::asio::ip::make_address(options.address).is_loopback();
  if (!loopback && options.usersFile.empty() && !options.allowAnonymous)
    return fail("refusing to serve " + options.address +
                " without credentials: it is not a loopback address; give --users FILE, or --allow-anonymous "
                "to serve anyone who can reach it");
  if (!loopback && !options.usersFile.empty() && options.tlsCert.empty())
    return fail("refusing --users on " + options.address +
                " without TLS: the passwords would cross the network in the clear; give --tls-cert and "
                "--tls-key");
  if (options.authFreeFailures >= options.authMaxFailures)
    return fail("--auth-free-failures (" + std::to_string(options.authFreeFailures) +
                ") must be below --auth-max-failures (" + std::to_string(options.authMaxFailures) + ")");
  if (format->count() && options.accessLog.empty()) return fail("--access-log-format needs --access-log FILE");
  options.accessLogJson = accessLogFormat == "json";
  if (authQueue->count() == 0) options.authQueue = kAuthQueuePerThread * options.authThreads;
  options.authWindow = std::chrono::seconds(authWindow);
  options.headerTimeout = ToMilliseconds(headerTimeout);
  options.idleTimeout = ToMilliseconds(idleTimeout);
  options.bodyTimeout = ToMilliseconds(bodyTimeout);
  options.bodyDeadline = ToMilliseconds(bodyDeadline);
  result.run = true;
  return result;
}
