// The text side of parameters: splitting a parameter text into its values,
// counting the entries of a parameter-names text, and the decimal conversions
// of values. Every character search is multibyte-aware in the code page.
#pragma once

#include "platform/Win32Types.h"

// Returns the next token of `*cursor`, cut out in place (a NUL over the
// separator that ends it), and moves `*cursor` right after it; null when the
// text holds no more token. `*cursor` is then the rest of the text. Runs of
// separators count as one and leading separators are skipped.
char* NextParameterToken(char** cursor, char separator);

// Counts the entries of a parameter-names text: entries start after white
// space (or the server's separator) outside quotes. Stores the number in
// `*count` and returns CMD_OK; CMD_BAD_QUOTES for a quote where an entry starts
// (after at least one entry) or an unclosed quote; CMD_NO_PARAM_NAMES when no
// entry was counted.
int CountParameters(const char* text, char separator, int* count);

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
LONG DecimalToLong(const char* text);
double DecimalToDouble(const char* text);
float DecimalToFloat(const char* text);
