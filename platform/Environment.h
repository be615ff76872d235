// Process environment in the Win32 manner, over getenv/setenv under one lock
// so that readers never see a value while another thread replaces it.
#pragma once

#include <string>

#include "platform/Win32Types.h"

// Copies the value of `name` with its NUL into `buffer` and returns its length.
// When the buffer is too small (or null), returns the size needed including the
// NUL and copies nothing. 0 when the variable is not set.
DWORD GetEnvironmentVariableA(const char* name, char* buffer, DWORD size);
// A null value removes the variable. FALSE on failure.
BOOL SetEnvironmentVariableA(const char* name, const char* value);
// The whole value of `name` into `value`, whatever its length; false (value
// left alone) when the variable is not set.
bool GetEnvironmentString(const char* name, std::string* value);
