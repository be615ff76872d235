// Decimal conversions of parameter values. They read like the C library's
// atoi/atol/atof: leading white space (space, \t, \n, \v, \f, \r), an optional
// sign, then as much of a number as fits; junk and empty text give 0. Unlike
// those, they are defined for every input and ignore the C locale:
// - integers keep the low 32 bits of the decimal value (as a 32-bit long that
//   wraps would), so "4294967297" gives 1 and "2147483648" gives -2147483648;
// - reals accept only decimal syntax (digits, '.', an exponent), so hex forms,
//   "inf" and "nan" give 0; a value beyond the range of double gives +-HUGE_VAL,
//   one too small for it +-0;
// - single precision rounds to the nearest float: from halfway between the
//   largest float and 2^128 on, +-infinity.
#pragma once

#include "platform/Win32Types.h"

LONG DecimalToLong(const char* text);
double DecimalToDouble(const char* text);
float DecimalToFloat(const char* text);
