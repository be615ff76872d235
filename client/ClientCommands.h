// The commands of kobsrv-client, each run against one exchange client and
// writing its output and messages to the streams given. Each returns the
// process exit status (platform/ExitCodes.h) after reporting any failure in
// one line on `err`.
#pragma once

#include <cstdio>
#include <string>

#include "client/ExchangeClient.h"

struct CommandStreams {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  bool progress = false;     // draw a progress bar on `err` for large gets
  bool verbose = false;      // messages add the result code and its names
  bool quiet = false;        // no warnings
  bool outTerminal = false;  // `out` is a terminal: a get without -o refuses binary data
};

// Large enough that a progress bar is worth drawing.
inline constexpr std::uint64_t kProgressThreshold = 1024 * 1024;

// A folder's name, with or without its trailing '/', shows the folder.
int RunStat(CExchangeClient& client, const std::string& name, const CommandStreams& streams);
// `outputFile` empty or "-": the item goes to `streams.out`; empty refuses
// binary data when that is a terminal, "-" asks for it anyway. Otherwise it
// is written beside the file first, as FILE.part, and takes the file's name
// only once it is whole; a get that fails or is interrupted removes
// FILE.part. A folder's name, with or without its '/', gets its listing as
// the server sends it. Every command closes on the server what it opened,
// however it ends.
int RunGet(CExchangeClient& client, const std::string& name, const std::string& outputFile,
           const CommandStreams& streams);
// `folder` gets a trailing '/' when it lacks one; empty lists the root. The
// listing is shown in aligned columns, sizes in K, M, G... with `humanSizes`.
int RunList(CExchangeClient& client, std::string folder, const CommandStreams& streams, bool humanSizes = false);
int RunRaw(CExchangeClient& client, const std::string& bodyFile, const CommandStreams& streams);
