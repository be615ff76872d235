// The commands of kobsrv-client, each run against one exchange client and
// writing its output and messages to the streams given. Each returns the
// process exit code: 0 on success, 1 on a failure it has reported.
#pragma once

#include <cstdio>
#include <string>

#include "client/ExchangeClient.h"

struct CommandStreams {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  bool progress = false;  // draw a progress bar on `err` for large gets
};

// Large enough that a progress bar is worth drawing.
inline constexpr std::uint64_t kProgressThreshold = 1024 * 1024;

int RunStat(CExchangeClient& client, const std::string& name, const CommandStreams& streams);
// `outputFile` empty: the item goes to `streams.out`. Otherwise it is written
// beside the file first, as FILE.part, and takes the file's name only once it
// is whole; a get that fails or is interrupted removes FILE.part. Every
// command closes on the server what it opened, however it ends.
int RunGet(CExchangeClient& client, const std::string& name, const std::string& outputFile,
           const CommandStreams& streams);
// `folder` gets a trailing '/' when it lacks one; empty lists the root.
int RunList(CExchangeClient& client, std::string folder, const CommandStreams& streams);
int RunRaw(CExchangeClient& client, const std::string& bodyFile, const CommandStreams& streams);
