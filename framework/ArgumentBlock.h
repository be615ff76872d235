// The argument block: a handler's argument list laid out in slots of this
// build's pointer width. Slot 0 holds the server object, slot 1 the request's
// context, then one value per type code: one slot each for ARG_INT16,
// ARG_INT32, ARG_FLOAT32 and ARG_TEXT, as many slots as 8 bytes need for
// ARG_FLOAT64, and a pointer slot plus a 32-bit count slot for ARG_RAW.
// Values sit in the low bytes of their slots, the rest of a slot is zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "framework/ArgumentType.h"
#include "platform/Win32Types.h"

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
