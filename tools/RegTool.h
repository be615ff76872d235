// kobsrv-reg: reads and writes the registry file in the manner of the Windows
// reg tool (add, query, delete, import, export). Every change is made under
// the registry file's lock and written as a new file renamed into place.
#pragma once

#include <ostream>

// Runs one command line (argv[0] is the program); returns the process exit
// status of platform/ExitCodes.h: 0 done, 1 no such key or value, 2 a bad
// command line, 7 a file that cannot be read or written.
int RunRegTool(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
