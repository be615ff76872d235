// Result codes of command dispatch and invocation. The request driver turns a
// non-zero code into an HTTP status (see StatusForCommandResult).
#pragma once

inline constexpr int CMD_OK = 0;
inline constexpr int CMD_BAD_PARAM_COUNT = 2;  // values do not fit the parameters
inline constexpr int CMD_NOT_FOUND = 3;        // no request text or no such command
inline constexpr int CMD_INTERNAL = 4;         // no argument block, or the handler threw
inline constexpr int CMD_NO_STREAM = 5;        // no response stream could be made
inline constexpr int CMD_BAD_QUOTES = 6;       // quote or '=' out of place in a names text
inline constexpr int CMD_NO_PARAM_NAMES = 7;   // empty parameter-names text
inline constexpr int CMD_BAD_PARAM = 8;        // unknown, repeated or misplaced parameter
