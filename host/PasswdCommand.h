// `kobsrv-host passwd FILE NAME`: adds a user to a users file, or gives one a
// new password. The password comes from KOBSRV_PASSWORD when that is set,
// else from the terminal (asked twice, without echo); never from the command line.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "host/PasswordHash.h"

// What the command line of `passwd` gives (see ParseHostOptions).
struct PasswdOptions {
  std::string path;  // the users file, created when missing
  std::string name;  // the user's name, checked here: the parser takes any text
  std::uint32_t iterations = kDefaultIterations;
};

// How each of its error lines starts, the parser's as well as its own.
inline constexpr char kPasswdErrorPrefix[] = "kobsrv-host passwd: error: ";

// Sets the user's password in the users file. Returns the process's exit code.
int RunPasswdCommand(const PasswdOptions& options, std::ostream& out, std::ostream& err);
