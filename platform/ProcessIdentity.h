// Where and as whom the process runs: the computer's name in the Win32 manner
// (the host name), the user it runs as, and giving up root for good.
#pragma once

#include <string>

#include "platform/Win32Types.h"

// Copies the name with its NUL into `buffer` (`*size` bytes) and sets `*size`
// to its length. When the buffer is too small: FALSE, last error
// ERROR_BUFFER_OVERFLOW and `*size` the bytes needed, NUL included.
BOOL GetComputerNameA(char* buffer, DWORD* size);

// Whether the real or the effective user id is root's.
bool RunsAsRoot();

enum class DropResult { kDone, kNoSuchUser, kFailed };

// Switches the process, all its threads, to the user `name`: its groups, then
// its group id, then its user id, real, effective and saved, so that root
// cannot be taken back; HOME and USER follow. Refuses a user whose id is 0.
// Anything but kDone leaves the reason in `error`.
DropResult DropToUser(const std::string& name, std::string& error);
