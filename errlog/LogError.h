// The error log: one line per reported failure, in a file in the temporary
// directory, when the host application's registry switch is on.
#pragma once

#include "platform/HResult.h"

// Reports `result` from `sourceFile` at `line` with an optional message. Never
// changes anything for the caller and never throws: a report that finds no
// memory is lost. Safe on any thread.
void LogError(HRESULT result, const char* message, const char* sourceFile, int line) noexcept;

// Reports a failure from the calling source line.
#define LOG_ERROR(result) LogError((result), nullptr, __FILE__, __LINE__)
