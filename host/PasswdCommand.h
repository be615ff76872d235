// `kobsrv-host passwd FILE NAME`: adds a user to a users file, or gives one a
// new password. The password comes from KOBSRV_PASSWORD when that is set,
// else from the terminal (asked twice, without echo); never from the command line.
#pragma once

#include <ostream>
#include <string>
#include <vector>

// `args` are those after "passwd". Returns the process's exit code.
int RunPasswdCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
