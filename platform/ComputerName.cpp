/*
 * Turns the host name into a Win32-style answer, reporting the needed size when the caller's
 * buffer is missing or too small.
 */
#include "platform/ComputerName.h"

#include <unistd.h>

#include <cstring>

#include "platform/LastError.h"

namespace {

constexpr std::size_t kHostNameRoom = 256;

}  // namespace

BOOL GetComputerNameA(char* buffer, DWORD* size) {
  if (size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The extra zeroed byte keeps the name terminated even if gethostname fills all 256 bytes
  // without a NUL.
  char name[kHostNameRoom + 1] = {};
  if (gethostname(name, kHostNameRoom) != 0) return FALSE;
  const std::size_t length = std::strlen(name);
  if (buffer == nullptr || length + 1 > *size) {
    *size = static_cast<DWORD>(length + 1);
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return FALSE;
  }
  std::memcpy(buffer, name, length + 1);
  *size = static_cast<DWORD>(length);
  return TRUE;
}
