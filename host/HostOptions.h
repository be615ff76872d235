// The host's command line.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct CHostOptions {
  std::string address = "127.0.0.1";
  unsigned short port = 8080;
  std::string modulePath;  // default: KOBSrv.dll beside the host binary
  std::string urlPath = "/KOBSrv.dll";
  unsigned threads = 1;  // default: one per core
  std::uint64_t maxBody = 30'000'000;
  std::uint64_t readAhead = 49'152;
  std::chrono::milliseconds headerTimeout{30'000};
  std::chrono::milliseconds idleTimeout{120'000};
  std::string accessLog;  // empty: no access log
  std::string appClsid;   // empty: leave the environment as it is
  std::string tlsCert;    // both empty: plain HTTP
  std::string tlsKey;
  std::string usersFile;  // empty: no authentication
  unsigned authThreads = 1;     // password checks at once; default: half the cores
  unsigned authQueue = 4;       // checks that may wait for a thread; default: four per thread
  unsigned authFreeFailures = 5;   // failed logins of an address answered without delay
  unsigned authMaxFailures = 20;   // failed logins at which an address gets 429
  std::chrono::seconds authWindow{600};  // the time in which an address's failures drain
  bool allowAnonymous = false;  // serve clients without --users on any address
  std::string userName = "kobsrv";  // whom a host started as root becomes
  bool runAsRoot = false;           // a host started as root stays root
};

struct HostOptionsResult {
  bool run = false;    // false: exit with `exitCode` after printing `output`
  int exitCode = 0;
  std::string output;  // help text (standard output) or the error (standard error)
};

// Parses `args` (without the program name). `defaultModule` is the module path
// used when --module is not given.
HostOptionsResult ParseHostOptions(const std::vector<std::string>& args,
                                   const std::string& defaultModule, CHostOptions& options);
