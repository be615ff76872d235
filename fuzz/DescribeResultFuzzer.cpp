// Any result code into any buffer size: the texts written into a small buffer
// are those of a large one, cut to fit, and nothing lands outside it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "errlog/DescribeResult.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "DescribeResultFuzzer: %s\n", what);
  std::abort();
}

constexpr int kRoomy = 1024;

}  // namespace

// Bytes 0-3: the code (little-endian); bytes 4-5: the buffer size, signed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  std::uint32_t code = 0;
  std::memcpy(&code, data, sizeof code);
  const int outSize = static_cast<std::int16_t>(data[4] | (data[5] << 8)) % 600;
  const auto result = static_cast<HRESULT>(code);

  char full[kRoomy];
  DescribeResult(result, kRoomy, full);
  const std::string facility = full;
  const std::string name = full + facility.size() + 1;
  if (facility.empty() && !name.empty()) Fail("a name without a facility");

  DescribeResult(result, outSize, nullptr);  // must not touch anything
  if (outSize <= 0) {
    char untouched = 'x';
    DescribeResult(result, outSize, &untouched);
    if (untouched != 'x') Fail("wrote into a buffer of no size");
    return 0;
  }
  const auto room = static_cast<std::size_t>(outSize);
  std::unique_ptr<char[]> out(new char[room]);  // exactly outSize: ASan sees any byte past it
  std::memset(out.get(), 'x', room);
  DescribeResult(result, outSize, out.get());
  if (facility.empty() && room >= 2) {
    // No table: two empty texts, the rest of the buffer as it was.
    if (out[0] != '\0' || out[1] != '\0') Fail("texts of an unknown facility not empty");
    return 0;
  }
  if (out[room - 1] != '\0') Fail("last byte not NUL");
  if (std::string(out.get()) != facility.substr(0, room - 1)) Fail("facility not the cut full text");
  const std::size_t nameStart = facility.size() + 1;
  if (nameStart < room && std::string(out.get() + nameStart) != name.substr(0, room - 1 - nameStart)) {
    Fail("name not the cut full text");
  }
  return 0;
}
