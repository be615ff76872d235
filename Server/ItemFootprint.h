// A capability a transceiver may offer besides IItemTransceiver, asked for
// through QueryInterface once its open has succeeded: the memory it holds for
// its open item (a folder listing, say). The module counts it against the
// opener's quota of such memory; a transceiver without it counts as none.
// Plug-ins compile against this header and platform/Com.h only.
#pragma once

#include <cstdint>

#include "../platform/Com.h"

namespace kobsrv {

// {6B0B5852-0002-4F4B-9A1E-4B4F42535256}
inline constexpr IID IID_IItemFootprint = {
    0x6B0B5852, 0x0002, 0x4F4B, {0x9A, 0x1E, 0x4B, 0x4F, 0x42, 0x53, 0x52, 0x56}};

// Slots after IUnknown's: HeldBytes.
class IItemFootprint : public IUnknown {
 public:
  // Bytes held for the open item; the module asks once, right after the open.
  virtual std::uint64_t HeldBytes() = 0;

 protected:
  ~IItemFootprint() = default;
};

}  // namespace kobsrv
