// kobsrv-reg: reads and writes the registry file in the manner of the Windows
// reg tool (add, query, delete, import, export). Every change is made under
// the registry file's lock and written as a new file renamed into place.
#pragma once

#include <ostream>

// Runs one command line; returns the process exit code (0 success, 1 failure,
// others for a command line that can't be parsed).
int RunRegTool(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
