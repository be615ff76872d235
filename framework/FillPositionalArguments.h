// The positional fill of an argument block (ArgumentBlock.h): the values are
// the tokens of the parameter text, one per type code, in order.
#pragma once

#include "framework/ArgumentBlock.h"

class CCommandServer;
class CRequestContext;

// Writes the object, the context and the values into `block`, which has room
// for ArgumentBlockSize(types) bytes after the object slot. The text is cut and
// decoded in place. For ARG_RAW the count runs from `parameterText` to the end
// of the request data (`requestText`, ctx->dataLength bytes); when the text
// does not lie in that data, the count is the text's own length. Returns
// CMD_OK, CMD_BAD_PARAM_COUNT or CMD_BAD_PARAM.
int FillPositionalArguments(ArgumentSlot* block, CCommandServer* server, CRequestContext* ctx, const char* types,
                            char* parameterText, const char* requestText);
