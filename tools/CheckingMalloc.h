// The allocator kobsrv-plugin-check hands to transceivers: heap blocks of
// exactly the size asked for, so that a reply whose size reaches past what
// was allocated shows, with counts of the blocks in use, the references
// taken and the frees of pointers it never handed out.
#pragma once

#include <cstddef>
#include <map>

#include "platform/ComObject.h"

// Counted, never deleting: the checker owns the object. References() is 1
// while nobody but the checker holds the allocator.
class CCheckingMalloc final : public CComObject<COwnedReferences, ComInterface<IMalloc, &IID_IMalloc>> {
 public:
  CCheckingMalloc() = default;
  // Frees every block still in use.
  ~CCheckingMalloc() override;

  void* Alloc(ULONG cb) override;
  void* Realloc(void* pv, ULONG cb) override;
  void Free(void* pv) override;
  ULONG GetSize(void* pv) override;
  int DidAlloc(void* pv) override;
  void HeapMinimize() override {}

  std::size_t BlocksInUse() const { return blocks_.size(); }
  std::size_t ForeignFrees() const { return foreignFrees_; }

 private:
  std::map<void*, ULONG> blocks_;
  std::size_t foreignFrees_ = 0;
};
