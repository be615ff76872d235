// The computer's name in the Win32 manner, from the host name.
#pragma once

#include "platform/Win32Types.h"

// Copies the name with its NUL into `buffer` (`*size` bytes) and sets `*size`
// to its length. When the buffer is too small: FALSE, last error
// ERROR_BUFFER_OVERFLOW and `*size` the bytes needed, NUL included.
BOOL GetComputerNameA(char* buffer, DWORD* size);
