// The terminal: whether a stream is one, and asking on it without echo.
#pragma once

#include <cstdio>
#include <string>

// True when `fd` is open on a terminal.
bool IsTerminal(int fd);
// True when `stream` is open on a terminal (false for a null stream).
bool IsTerminal(std::FILE* stream);

// Writes `prompt` to the controlling terminal and reads one line from it with
// echo off (the line end is not kept). False with the reason in `error` when
// the process has no terminal or the input ends first.
bool ReadHiddenLine(const std::string& prompt, std::string& line, std::string& error);
