// ISystemHeap: where a block pool gets its blocks and gives them back. The
// module's pools use the process heap; tests put a counting or failing heap here.
#pragma once

#include <cstddef>

class ISystemHeap {
 public:
  // Null when the heap has no memory. The address is aligned for any type.
  virtual void* Allocate(std::size_t size) = 0;
  // Takes back a block from Allocate of this heap.
  virtual void Release(void* block) = 0;

 protected:
  ~ISystemHeap() = default;
};

// The general-purpose heap (malloc and free). Lives as long as the process.
ISystemHeap& ProcessHeap();
