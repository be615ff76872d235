// How kobsrv-client tells a failed command to its user and to scripts: one
// line that gives the cause first, and an exit status that says which kind of
// failure it was (platform/ExitCodes.h).
#pragma once

#include <string>

#include "platform/ExitCodes.h"
#include "platform/HResult.h"

struct CommandFailure {
  HRESULT result = S_OK;    // the reply's result or a CLIENT_E_* code
  unsigned httpStatus = 0;  // of the response, for CLIENT_E_HTTP_STATUS
  std::string detail;       // what the exchange client said more; may be empty
};

// "cannot open 'x.txt': no such item". A connection failure is told by its
// cause alone, since no command got as far as the server. `verbose` adds the
// code and its names in parentheses; they are otherwise left out, except for
// a code the client has no words for.
std::string DescribeFailure(const std::string& what, const CommandFailure& failure, bool verbose);

kobsrv::ExitCode ExitCodeFor(const CommandFailure& failure);
