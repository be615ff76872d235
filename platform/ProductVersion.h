// The version the command-line tools show with --version: this build of the
// project, and the extension interface version its module reports.
#pragma once

#include <string>

// The project's version, such as "0.1.0".
const char* ProjectVersion();

// The one line of `program --version`, such as
// "kobsrv-host 0.1.0 (KOBSrv.dll 0.1.0, extension interface 4.0)".
std::string VersionLine(const std::string& program);
