/*
 * Allocates, measures and frees length-prefixed UTF-16 strings on the C heap, along with plain
 * blocks. A string pointer lies kPrefix bytes inside its block, so SysFreeString and SysStringLen
 * step back that far and need a pointer of this layout, or null.
 */
#include "platform/Bstr.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kPrefix = sizeof(std::uint32_t);

std::size_t Length(LPCOLESTR text) {
  std::size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

}  // namespace

BSTR SysAllocStringLen(LPCOLESTR text, UINT length) {
  const std::size_t bytes = static_cast<std::size_t>(length) * sizeof(OLECHAR);
  if (bytes > 0xFFFFFFF0u) return nullptr;
  // Three characters take 4 + 6 + 2 = 12 bytes; the prefix then holds 6, without the terminator.
  auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
  if (block == nullptr) return nullptr;
  const auto prefix = static_cast<std::uint32_t>(bytes);
  std::memcpy(block, &prefix, kPrefix);
  auto* chars = reinterpret_cast<BSTR>(block + kPrefix);
  if (text != nullptr) std::memcpy(chars, text, bytes);
  chars[length] = 0;
  return chars;
}

BSTR SysAllocString(LPCOLESTR text) {
  if (text == nullptr) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(Length(text)));
}

void SysFreeString(BSTR text) {
  if (text != nullptr) std::free(reinterpret_cast<unsigned char*>(text) - kPrefix);
}

UINT SysStringLen(BSTR text) {
  if (text == nullptr) return 0;
  std::uint32_t bytes;
  // The length comes from the prefix, not from a scan, so NULs inside the text count as
  // characters.
  std::memcpy(&bytes, reinterpret_cast<unsigned char*>(text) - kPrefix, kPrefix);
  return bytes / sizeof(OLECHAR);
}

void CoTaskMemFree(void* block) { std::free(block); }

// malloc(0) may return null, which would look like a failed allocation.
void* CoTaskMemAlloc(std::size_t bytes) { return std::malloc(bytes == 0 ? 1 : bytes); }
