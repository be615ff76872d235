// The host's command line.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "host/PasswdCommand.h"

struct CHostOptions {
  std::string address = "127.0.0.1";
  unsigned short port = 8080;
  std::string modulePath;  // default: KOBSrv.dll beside the host binary
  std::string urlPath = "/KOBSrv.dll";
  unsigned threads = 1;  // default: one per core
  std::uint64_t maxBody = 30'000'000;
  std::uint64_t readAhead = 49'152;
  std::chrono::milliseconds headerTimeout{30'000};  // every request's header, the first one's from the accept
  std::chrono::milliseconds idleTimeout{120'000};   // a kept connection's wait, a response's write progress
  // A body has bodyTimeout, one second more per bodyMinRate bytes received
  // (0: none), and never more than bodyDeadline.
  std::chrono::milliseconds bodyTimeout{20'000};
  std::uint64_t bodyMinRate = 500;
  std::chrono::milliseconds bodyDeadline{600'000};
  unsigned maxConnections = 0;  // 0: derived from the descriptor limit at start
  // Memory for one request's body and for all bodies; the rest goes to a temporary file.
  std::uint64_t bodyMemory = 1u << 20;
  std::uint64_t bodyMemoryTotal = 128u << 20;
  // Memory for one connection's queued response and for all of them; the
  // rest goes to a temporary file, up to responseSpool bytes a connection.
  std::uint64_t responseMemory = 1u << 20;
  std::uint64_t responseMemoryTotal = 128u << 20;
  std::uint64_t responseSpool = 256u << 20;
  std::uint64_t tempSpace = 1u << 30;  // all temporary files together
  std::string tempDir;                 // empty: $TMPDIR, else /tmp
  // The operator's listener of /healthz and /metrics; empty address: none.
  std::string metricsAddress;
  unsigned short metricsPort = 0;
  std::string accessLog;       // empty: no access log
  bool accessLogJson = false;  // one JSON object per line instead of the common log format
  std::string appClsid;        // empty: leave the environment as it is
  std::string tlsCert;         // both empty: plain HTTP
  std::string tlsKey;
  std::string usersFile;                 // empty: no authentication
  unsigned authThreads = 1;              // password checks at once; default: half the cores
  unsigned authQueue = 4;                // checks that may wait for a thread; default: four per thread
  unsigned authFreeFailures = 5;         // failed logins of an address answered without delay
  unsigned authMaxFailures = 20;         // failed logins at which an address gets 429
  std::chrono::seconds authWindow{600};  // the time in which an address's failures drain
  bool allowAnonymous = false;           // serve clients without --users on any address
  std::string userName = "kobsrv";       // whom a host started as root becomes
  bool runAsRoot = false;                // a host started as root stays root
  bool checkOnly = false;                // --check: validate the configuration and exit without serving
};

struct HostOptionsResult {
  bool run = false;  // false: exit with `exitCode` after printing `output`
  int exitCode = 0;
  std::string output;  // help or version text (standard output) or the error (standard error)
  // `passwd` was the command: its options, for RunPasswdCommand; `run` is false.
  bool passwd = false;
  PasswdOptions passwdOptions;
};

// The connections a host serves at once when --max-connections is not given:
// each may hold a socket and two temporary files (a body, a response), and
// 64 descriptors stay for the module, its plug-ins and the host itself.
unsigned DefaultMaxConnections(std::uint64_t descriptorLimit);
// The folder for temporary files: `tempDir`, else $TMPDIR, else /tmp.
std::string TempDirectory(const CHostOptions& options);

// "PORT", "ADDRESS:PORT", "[IPV6]:PORT" or "localhost:PORT", the value of
// `flag`, into a numeric address and a port; empty when valid, else the
// error. A bare port means 127.0.0.1, and "localhost" is 127.0.0.1 itself:
// no name is ever looked up.
std::string ParseListenAddress(const char* flag, const std::string& text, std::string& outAddress,
                               unsigned short& outPort);

// Parses `args` (without the program name). `defaultModule` is the module path
// used when --module is not given.
HostOptionsResult ParseHostOptions(const std::vector<std::string>& args, const std::string& defaultModule,
                                   CHostOptions& options);
