/*
 * Fills an argument block by walking the type codes and cutting one token from the parameter text
 * for each. The server and context take the first two slots, and the slot pointer returned by each
 * store is where the next value goes. A raw parameter bypasses the tokens and receives the uncut
 * text with a byte count.
 */
#include "framework/FillPositionalArguments.h"

#include <cstring>

#include "framework/CommandResult.h"
#include "framework/CommandServer.h"
#include "framework/ParameterToken.h"
#include "framework/RequestContext.h"
#include "framework/TypedValue.h"

namespace {

// Integer addresses allow the range test even for unrelated buffers. With dataLength 20 and text
// at offset 8, the count is 12, including any NUL bytes inside.
DWORD RawByteCount(const CRequestContext* ctx, const char* parameterText, const char* requestText) {
  const auto text = reinterpret_cast<std::uintptr_t>(parameterText);
  const auto start = reinterpret_cast<std::uintptr_t>(requestText);
  if (requestText != nullptr && text >= start && text - start <= ctx->dataLength) {
    return ctx->dataLength - static_cast<DWORD>(text - start);
  }
  return static_cast<DWORD>(std::strlen(parameterText));
}

}  // namespace

int FillPositionalArguments(ArgumentSlot* block, CCommandServer* server, CRequestContext* ctx, const char* types,
                            char* parameterText, const char* requestText) {
  WriteSlots<CCommandServer*>(block, server);
  WriteSlots<CRequestContext*>(block + 1, ctx);
  const bool takesNone = static_cast<BYTE>(types[0]) == ARG_NONE;
  // Null text suits only ARG_NONE, which in turn refuses even an empty non-null text.
  if (parameterText == nullptr) return takesNone ? CMD_OK : CMD_BAD_PARAM_COUNT;
  if (takesNone) return CMD_BAD_PARAM_COUNT;

  ArgumentSlot* slot = block + 2;
  char* rest = parameterText;
  for (const char* code = types; *code != '\0'; ++code) {
    const BYTE type = static_cast<BYTE>(*code);
    const bool first = code == types;
    if (type == ARG_NONE) return CMD_BAD_PARAM;
    if (type == ARG_RAW) {
      if (!first) return CMD_BAD_PARAM;
      WriteSlots<char*>(slot, parameterText);
      WriteSlots<DWORD>(slot + 1, RawByteCount(ctx, parameterText, requestText));
      return CMD_OK;
    }
    char* token = NextParameterToken(&rest, server->separator());
    if (token == nullptr) return CMD_BAD_PARAM_COUNT;  // codes left without a value
    slot = StoreTypedValue(slot, type, token);
  }
  return *rest == '\0' ? CMD_OK : CMD_BAD_PARAM_COUNT;
}
