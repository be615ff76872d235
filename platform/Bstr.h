// BSTR: a UTF-16 string with its byte length stored in the 32-bit word before
// the first character and a terminating NUL after the last. Made and freed on
// the C heap, which the module shares with its plug-ins. Header-only, so that
// a name a plug-in makes with SysAllocString is one the module's
// SysFreeString frees (the registry frees its names that way).
#pragma once

#include <cstdlib>
#include <cstring>

#include "Com.h"

namespace kobsrv {

inline constexpr std::size_t kBstrPrefixSize = sizeof(std::uint32_t);
// Longest text in bytes, so that prefix, text and NUL fit the 32-bit prefix.
inline constexpr std::size_t kBstrMaxBytes = 0xFFFFFFF0u;

// `length` characters from `text` (null: left uninitialised but terminated).
// Null when the heap has no memory or the text is too long.
inline BSTR SysAllocStringLen(LPCOLESTR text, UINT length) {
  const std::size_t bytes = static_cast<std::size_t>(length) * sizeof(OLECHAR);
  if (bytes > kBstrMaxBytes) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(kBstrPrefixSize + bytes + sizeof(OLECHAR)));
  if (block == nullptr) return nullptr;
  const auto prefix = static_cast<std::uint32_t>(bytes);
  std::memcpy(block, &prefix, kBstrPrefixSize);
  auto* chars = reinterpret_cast<BSTR>(block + kBstrPrefixSize);
  if (text != nullptr) std::memcpy(chars, text, bytes);
  chars[length] = 0;
  return chars;
}

// Null when `text` is null, too long, or the heap has no memory.
inline BSTR SysAllocString(LPCOLESTR text) {
  if (text == nullptr) return nullptr;
  std::size_t length = 0;
  while (text[length] != 0) ++length;
  if (length > kBstrMaxBytes / sizeof(OLECHAR)) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(length));
}

inline void SysFreeString(BSTR text) {
  if (text != nullptr) std::free(reinterpret_cast<unsigned char*>(text) - kBstrPrefixSize);
}

// Characters, without the terminating NUL; 0 for null.
inline UINT SysStringLen(BSTR text) {
  if (text == nullptr) return 0;
  std::uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<unsigned char*>(text) - kBstrPrefixSize, kBstrPrefixSize);
  return bytes / sizeof(OLECHAR);
}

// Memory handed out by COM-style calls such as ProgIDFromCLSID, freed with
// CoTaskMemFree.
inline void* CoTaskMemAlloc(std::size_t bytes) { return std::malloc(bytes == 0 ? 1 : bytes); }
inline void CoTaskMemFree(void* block) { std::free(block); }

}  // namespace kobsrv
