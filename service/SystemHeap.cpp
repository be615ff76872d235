#include "service/SystemHeap.h"

#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "platform/SystemMemory.h"

namespace {

// Blocks from this size on (a large read's reply) are mapped from the kernel:
// the C heap keeps what is freed in per-thread arenas, where blocks of a MiB
// given back on one thread and asked for on another add up over time.
constexpr std::size_t kMappedFrom = 256 * 1024;

// Before every block: how it was made, so that Release can undo it. Its size
// keeps the block aligned for any type.
struct Prefix {
  std::size_t bytes;  // the whole allocation, this prefix included
  std::size_t mapped;
};
static_assert(sizeof(Prefix) % alignof(std::max_align_t) == 0);

class CProcessHeap final : public ISystemHeap {
 public:
  void* Allocate(std::size_t size) override {
    if (size > SIZE_MAX - sizeof(Prefix)) return nullptr;
    const std::size_t bytes = size + sizeof(Prefix);
    const bool mapped = bytes >= kMappedFrom;
    void* raw = mapped ? MapPages(bytes) : std::malloc(bytes);
    if (raw == nullptr) return nullptr;
    auto* prefix = static_cast<Prefix*>(raw);
    prefix->bytes = bytes;
    prefix->mapped = mapped ? 1 : 0;
    return prefix + 1;
  }
  void Release(void* block) override {
    if (block == nullptr) return;
    Prefix* prefix = static_cast<Prefix*>(block) - 1;
    if (prefix->mapped != 0) {
      UnmapPages(prefix, prefix->bytes);
    } else {
      std::free(prefix);
    }
  }
};

// Constant-initialised and never destroyed, so pools made or destroyed by other
// static objects find it in place.
static_assert(std::is_trivially_destructible_v<CProcessHeap>);
constinit CProcessHeap processHeap;

}  // namespace

ISystemHeap& ProcessHeap() { return processHeap; }
