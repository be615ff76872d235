// A handler's arguments: the type codes of a command row's type string, the
// argument block they are laid out in, the conversion of one value into its
// slots, and the two fills of a block from a parameter text (positional, and
// named for a command with a parameter-names row).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/Win32Types.h"

class CCommandServer;
class CRequestContext;
struct ParameterInfo;

// Argument type codes: one byte per handler parameter in a command row's type
// string. ARG_NONE and ARG_RAW each stand alone as the whole string.
inline constexpr BYTE ARG_INT16 = 1;    // decimal, low 16 bits, zero-extended in its slot
inline constexpr BYTE ARG_INT32 = 2;    // decimal, low 32 bits (see ParameterText.h)
inline constexpr BYTE ARG_FLOAT32 = 3;  // decimal, then single precision
inline constexpr BYTE ARG_FLOAT64 = 4;  // decimal, double precision
inline constexpr BYTE ARG_TEXT = 5;     // URL-decoded in place; the slot points at it
inline constexpr BYTE ARG_NONE = 6;     // the command takes no parameters
inline constexpr BYTE ARG_RAW = 7;      // pointer to the parameter text and its byte count

// The argument block: a handler's argument list laid out in slots of this
// build's pointer width. Slot 0 holds the server object, slot 1 the request's
// context, then one value per type code: one slot each for ARG_INT16,
// ARG_INT32, ARG_FLOAT32 and ARG_TEXT, as many slots as 8 bytes need for
// ARG_FLOAT64, and a pointer slot plus a 32-bit count slot for ARG_RAW.
// Values sit in the low bytes of their slots, the rest of a slot is zero.
using ArgumentSlot = std::uintptr_t;
inline constexpr std::size_t kArgumentSlotSize = sizeof(ArgumentSlot);

// Blocks above this size are refused (the invocation reports CMD_INTERNAL)
// instead of being carved out of the request thread's stack.
inline constexpr std::size_t kMaxArgumentBlockSize = 256 * kArgumentSlotSize;

// Slots that a value of `code` takes; 0 for ARG_NONE and unknown codes.
constexpr std::size_t SlotsForType(BYTE code) {
  switch (code) {
    case ARG_INT16:
    case ARG_INT32:
    case ARG_FLOAT32:
    case ARG_TEXT:
      return 1;
    case ARG_FLOAT64:
      return (sizeof(double) + kArgumentSlotSize - 1) / kArgumentSlotSize;
    case ARG_RAW:
      return 2;
    default:
      return 0;
  }
}

// An already converted value: the slots of the widest single value (a double).
// Default values of named parameters are kept in this form.
struct ArgumentValue {
  ArgumentSlot slots[SlotsForType(ARG_FLOAT64)];
};
static_assert(sizeof(ArgumentValue) == 8, "a converted value takes 8 bytes");

// Bytes of the list from the context slot on: one slot for the context plus
// the slots of each code up to the end of `types` or its first ARG_NONE.
std::size_t ArgumentBlockSize(const char* types);

// Writes `value` into the low bytes of the slots starting at `slot`, the rest zero.
template <class T>
void WriteSlots(ArgumentSlot* slot, T value) {
  static_assert(sizeof(T) <= sizeof(ArgumentValue));
  constexpr std::size_t count = (sizeof(T) + kArgumentSlotSize - 1) / kArgumentSlotSize;
  std::memset(slot, 0, count * kArgumentSlotSize);
  std::memcpy(slot, &value, sizeof(T));
}

template <class T>
T ReadSlots(const ArgumentSlot* slot) {
  T value;
  std::memcpy(&value, slot, sizeof(T));
  return value;
}

// Converts `valueText` by `code` into the slots at `slot` and returns the slot
// after them. ARG_TEXT decodes the text in place and stores a pointer to it;
// codes other than ARG_INT16..ARG_TEXT store nothing and do not advance.
ArgumentSlot* StoreTypedValue(ArgumentSlot* slot, BYTE code, char* valueText);

// Copies a value that StoreTypedValue converted into `source` to the slots at
// `slot`, by `code` in the same way, and returns the slot after them.
ArgumentSlot* CopyTypedValue(ArgumentSlot* slot, BYTE code, const ArgumentValue& source);

// The positional fill: the values are the tokens of the parameter text, one
// per type code, in order. Writes the object, the context and the values into
// `block`, which has room for ArgumentBlockSize(types) bytes after the object
// slot. The text is cut and decoded in place. For ARG_RAW the count runs from
// `parameterText` to the end of the request data (`requestText`,
// ctx->dataLength bytes); when the text does not lie in that data, the count
// is the text's own length. Returns CMD_OK, CMD_BAD_PARAM_COUNT or
// CMD_BAD_PARAM.
int FillPositionalArguments(ArgumentSlot* block, CCommandServer* server, CRequestContext* ctx, const char* types,
                            char* parameterText, const char* requestText);

// The named fill, for a command with a parameter-names row: tokens are named
// (name=value, in any order) or positional (before any required parameter
// given by name); parameters left out take their defaults. Writes into `block`
// as the positional fill does. Reads `info` only; the text is cut and decoded
// in place. Returns CMD_OK, CMD_BAD_PARAM_COUNT, CMD_BAD_PARAM (also for a
// type string with ARG_NONE or ARG_RAW, which have no named form), or
// CMD_INTERNAL when the per-request arrays cannot be had.
int FillNamedArguments(ArgumentSlot* block, CCommandServer* server, CRequestContext* ctx, const char* types,
                       char* parameterText, const ParameterInfo& info);
