/*
 * Converts parameter text to binary values in argument slots, or copies values already converted.
 * Both functions switch on the same type codes and advance by SlotsForType, so chained calls lay
 * arguments out back to back.
 */
#include "framework/TypedValue.h"

#include "framework/DecimalConversion.h"
#include "framework/UrlDecode.h"

ArgumentSlot* StoreTypedValue(ArgumentSlot* slot, BYTE code, char* valueText) {
  switch (code) {
    case ARG_INT16:
      // Zero-extended: the handler reads the low 16 bits as its short.
      WriteSlots<DWORD>(slot, static_cast<WORD>(DecimalToLong(valueText)));
      // The WORD cast drops higher bits: 70000 is stored as 4464, and -1 as 0x0000FFFF.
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
      // Only the pointer is copied, so both slots share one decoded text, which must outlive them.
      WriteSlots<const char*>(slot, ReadSlots<const char*>(source.slots));
      break;
    default:
      return slot;
  }
  return slot + SlotsForType(code);
}
