// The named fill of an argument block, for a command with a parameter-names
// row: tokens are named (name=value, in any order) or positional (before any
// required parameter given by name); parameters left out take their defaults.
#pragma once

#include "framework/ArgumentBlock.h"

class CCommandServer;
class CRequestContext;
struct ParameterInfo;

// Writes the object, the context and the values into `block` (room as for the
// positional fill). Reads `info` only; the text is cut and decoded in place.
// Returns CMD_OK, CMD_BAD_PARAM_COUNT, CMD_BAD_PARAM (also for a type string
// with ARG_NONE or ARG_RAW, which have no named form), or CMD_INTERNAL when
// the per-request arrays cannot be had.
int FillNamedArguments(ArgumentSlot* block, CCommandServer* server, CRequestContext* ctx, const char* types,
                       char* parameterText, const ParameterInfo& info);
