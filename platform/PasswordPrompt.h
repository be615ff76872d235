// Asking for a password on the terminal, without echo.
#pragma once

#include <string>

// Writes `prompt` to the controlling terminal and reads one line from it with
// echo off (the line end is not kept). False with the reason in `error` when
// the process has no terminal or the input ends first.
bool ReadHiddenLine(const std::string& prompt, std::string& line, std::string& error);
