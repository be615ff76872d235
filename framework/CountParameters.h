// Counting the entries of a parameter-names text: entries start after white
// space (or the server's separator) outside quotes.
#pragma once

// Stores the number of entries in `*count` and returns CMD_OK; CMD_BAD_QUOTES
// for a quote where an entry starts (after at least one entry) or an unclosed
// quote; CMD_NO_PARAM_NAMES when no entry was counted.
int CountParameters(const char* text, char separator, int* count);
