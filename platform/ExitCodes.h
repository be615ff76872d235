// platform/ExitCodes.h
#pragma once

namespace kobsrv {

// Exit statuses shared by the command-line tools, so scripts can tell failures
// apart the same way whichever tool they run.
enum ExitCode : int {
  kExitSuccess = 0,
  kExitFailure = 1,     // anything not listed below
  kExitUsage = 2,       // bad command line or configuration
  kExitConnection = 3,  // the server could not be reached (refused, timed out, TLS)
  kExitHttpStatus = 4,  // the server answered with an HTTP error status
  kExitAuth = 5,        // the credentials were refused (401/403)
  kExitRefused = 6,     // the server refused the item or the request (a failure result)
  kExitLocalFile = 7,   // a local file could not be read or written
};

}  // namespace kobsrv
