// Conversion of one parameter value into argument slots (ArgumentBlock.h).
#pragma once

#include "framework/ArgumentBlock.h"

// Converts `valueText` by `code` into the slots at `slot` and returns the slot
// after them. ARG_TEXT decodes the text in place and stores a pointer to it;
// codes other than ARG_INT16..ARG_TEXT store nothing and do not advance.
ArgumentSlot* StoreTypedValue(ArgumentSlot* slot, BYTE code, char* valueText);

// Copies a value that StoreTypedValue converted into `source` to the slots at
// `slot`, by `code` in the same way, and returns the slot after them.
ArgumentSlot* CopyTypedValue(ArgumentSlot* slot, BYTE code, const ArgumentValue& source);
