#include "framework/Arguments.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "framework/CommandResult.h"
#include "framework/CommandServer.h"
#include "framework/ParameterInfo.h"
#include "framework/ParameterText.h"
#include "framework/RequestContext.h"
#include "framework/UrlDecode.h"
#include "platform/CodePage.h"

namespace {

// Addresses are compared as integers because the pointers may belong to different buffers. With
// dataLength 20 and the text at offset 5 the count is 15; outside the data the count stops at the
// first NUL.
DWORD RawByteCount(const CRequestContext* ctx, const char* parameterText, const char* requestText) {
  const auto text = reinterpret_cast<std::uintptr_t>(parameterText);
  const auto start = reinterpret_cast<std::uintptr_t>(requestText);
  if (requestText != nullptr && text >= start && text - start <= ctx->dataLength) {
    return ctx->dataLength - static_cast<DWORD>(text - start);
  }
  return static_cast<DWORD>(std::strlen(parameterText));
}

// Names match regardless of case and the first match wins; -1 means none.
int FindParameter(const ParameterInfo& info, const char* name) {
  for (int i = 0; i < info.count; ++i) {
    if (lstrcmpiA(info.entries[i].name, name) == 0) return i;
  }
  return -1;
}

}  // namespace

// An ARG_INT32 and an ARG_FLOAT64 give 8 + 8 + 8 = 24 bytes with 8-byte slots, but 4 + 4 + 8 = 16
// with 4-byte slots. The block itself needs one slot more, for the server.
std::size_t ArgumentBlockSize(const char* types) {
  std::size_t bytes = kArgumentSlotSize;
  for (const char* code = types; *code != '\0' && static_cast<BYTE>(*code) != ARG_NONE; ++code) {
    bytes += SlotsForType(static_cast<BYTE>(*code)) * kArgumentSlotSize;
  }
  return bytes;
}

ArgumentSlot* StoreTypedValue(ArgumentSlot* slot, BYTE code, char* valueText) {
  switch (code) {
    case ARG_INT16:
      // Zero-extended: the handler reads the low 16 bits as its short.
      WriteSlots<DWORD>(slot, static_cast<WORD>(DecimalToLong(valueText)));
      break;
    case ARG_INT32:
      WriteSlots<LONG>(slot, DecimalToLong(valueText));
      break;
    case ARG_FLOAT32:
      WriteSlots<float>(slot, DecimalToFloat(valueText));
      break;
    case ARG_FLOAT64:
      WriteSlots<double>(slot, DecimalToDouble(valueText));
      break;
    case ARG_TEXT:
      WriteSlots<const char*>(slot, UrlDecode(valueText));
      break;
    default:
      return slot;
  }
  return slot + SlotsForType(code);
}

// For ARG_TEXT only the pointer is copied, so the block and `source` share one text.
ArgumentSlot* CopyTypedValue(ArgumentSlot* slot, BYTE code, const ArgumentValue& source) {
  switch (code) {
    case ARG_INT16:
      WriteSlots<DWORD>(slot, static_cast<WORD>(ReadSlots<DWORD>(source.slots)));
      break;
    case ARG_INT32:
      WriteSlots<LONG>(slot, ReadSlots<LONG>(source.slots));
      break;
    case ARG_FLOAT32:
      WriteSlots<float>(slot, ReadSlots<float>(source.slots));
      break;
    case ARG_FLOAT64:
      WriteSlots<double>(slot, ReadSlots<double>(source.slots));
      break;
    case ARG_TEXT:
      WriteSlots<const char*>(slot, ReadSlots<const char*>(source.slots));
      break;
    default:
      return slot;
  }
  return slot + SlotsForType(code);
}

int FillPositionalArguments(ArgumentSlot* block, CCommandServer* server, CRequestContext* ctx, const char* types,
                            char* parameterText, const char* requestText) {
  WriteSlots<CCommandServer*>(block, server);
  WriteSlots<CRequestContext*>(block + 1, ctx);
  const bool takesNone = static_cast<BYTE>(types[0]) == ARG_NONE;
  if (parameterText == nullptr) return takesNone ? CMD_OK : CMD_BAD_PARAM_COUNT;
  // Even an empty text counts as parameters given; only a null one means none.
  if (takesNone) return CMD_BAD_PARAM_COUNT;

  ArgumentSlot* slot = block + 2;
  char* rest = parameterText;
  for (const char* code = types; *code != '\0'; ++code) {
    const BYTE type = static_cast<BYTE>(*code);
    const bool first = code == types;
    if (type == ARG_NONE) return CMD_BAD_PARAM;
    if (type == ARG_RAW) {
      // Raw data takes the whole text uncut, so no other code may come before it.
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

int FillNamedArguments(ArgumentSlot* block, CCommandServer* server, CRequestContext* ctx, const char* types,
                       char* parameterText, const ParameterInfo& info) {
  WriteSlots<CCommandServer*>(block, server);
  WriteSlots<CRequestContext*>(block + 1, ctx);
  const int count = info.count;
  for (int i = 0; i < count; ++i) {
    const BYTE code = static_cast<BYTE>(types[i]);
    if (code < ARG_INT16 || code > ARG_TEXT) return CMD_BAD_PARAM;
  }

  // Per request: the values (defaults, overwritten by named values) and which
  // parameters were given.
  std::unique_ptr<ArgumentValue[]> values(new (std::nothrow) ArgumentValue[count]);
  std::unique_ptr<bool[]> given(new (std::nothrow) bool[count]());
  if (values == nullptr || given == nullptr) return CMD_INTERNAL;
  std::copy(info.defaults.get(), info.defaults.get() + count, values.get());

  int pos = 0;            // next position to fill positionally
  int requiredNamed = 0;  // required parameters given by name
  ArgumentSlot* slot = block + 2;
  if (parameterText != nullptr) {
    char* rest = parameterText;
    int taken = 0;
    char* token = nullptr;
    while (taken < count && (token = NextParameterToken(&rest, server->separator())) != nullptr) {
      ++taken;
      if (char* equals = MbsChr(token, '=')) {
        *equals = '\0';
        const int index = FindParameter(info, token);
        if (index < 0) return CMD_BAD_PARAM;
        char* value = equals + 1;
        const bool hasDefault = info.entries[index].defaultText != nullptr;
        // A value is converted (a text decoded in place) before the checks
        // for a repeat, here and for a positional value.
        if (*value != '\0' || !hasDefault) StoreTypedValue(values[index].slots, static_cast<BYTE>(types[index]), value);
        if (!hasDefault) ++requiredNamed;
        if (given[index] || index < pos) return CMD_BAD_PARAM;
        given[index] = true;
      } else {
        if (requiredNamed > 0) return CMD_BAD_PARAM;
        slot = StoreTypedValue(slot, static_cast<BYTE>(types[pos]), token);
        if (given[pos]) return CMD_BAD_PARAM;
        given[pos] = true;
        ++pos;
      }
    }
    if (taken == count && *rest != '\0') return CMD_BAD_PARAM_COUNT;
  }
  if (requiredNamed + pos < info.requiredCount) return CMD_BAD_PARAM_COUNT;
  for (int i = pos; i < count; ++i) slot = CopyTypedValue(slot, static_cast<BYTE>(types[i]), values[i]);
  return CMD_OK;
}
