// Names for result codes in the error log: the code's facility and its
// symbolic name, as the published headers spell them.
#pragma once

#include "platform/HResult.h"

// Writes into `out` (`outSize` bytes) the facility name, a NUL, the symbolic
// name and a NUL, both cut to fit; the last byte is always NUL. Both texts are
// empty for a facility without a table, the name alone for a code without a
// row. `outSize` should leave room for the facility name plus 2 bytes; a
// smaller buffer only gets less of the texts.
void DescribeResult(HRESULT result, int outSize, char* out);
