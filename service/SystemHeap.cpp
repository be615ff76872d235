#include "service/SystemHeap.h"

#include <cstdlib>
#include <type_traits>

namespace {

class CProcessHeap final : public ISystemHeap {
 public:
  void* Allocate(std::size_t size) override { return std::malloc(size); }
  void Release(void* block) override { std::free(block); }
};

// Constant-initialised and never destroyed, so pools made or destroyed by other
// static objects find it in place.
static_assert(std::is_trivially_destructible_v<CProcessHeap>);
constinit CProcessHeap processHeap;

}  // namespace

ISystemHeap& ProcessHeap() { return processHeap; }
