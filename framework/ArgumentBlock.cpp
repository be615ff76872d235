/*
 * Sizes a handler's argument block from its type codes, leaving out the server object's slot.
 */
#include "framework/ArgumentBlock.h"

std::size_t ArgumentBlockSize(const char* types) {
  std::size_t bytes = kArgumentSlotSize;
  for (const char* code = types; *code != '\0' && static_cast<BYTE>(*code) != ARG_NONE; ++code) {
    bytes += SlotsForType(static_cast<BYTE>(*code)) * kArgumentSlotSize;
  }
  return bytes;
}
