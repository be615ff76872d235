// Argument type codes: one byte per handler parameter in a command row's type
// string. ARG_NONE and ARG_RAW each stand alone as the whole string.
#pragma once

#include "platform/Win32Types.h"

inline constexpr BYTE ARG_INT16 = 1;    // decimal, low 16 bits, zero-extended in its slot
inline constexpr BYTE ARG_INT32 = 2;    // decimal, low 32 bits (see DecimalConversion.h)
inline constexpr BYTE ARG_FLOAT32 = 3;  // decimal, then single precision
inline constexpr BYTE ARG_FLOAT64 = 4;  // decimal, double precision
inline constexpr BYTE ARG_TEXT = 5;     // URL-decoded in place; the slot points at it
inline constexpr BYTE ARG_NONE = 6;     // the command takes no parameters
inline constexpr BYTE ARG_RAW = 7;      // pointer to the parameter text and its byte count
