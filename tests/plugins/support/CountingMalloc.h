// An IMalloc for tests: heap blocks with a count of those still handed out,
// so a test can tell that every reply went back.
#pragma once

#include <cstddef>
#include <map>

#include "platform/Com.h"

class CCountingMalloc final : public IMalloc {
 public:
  CCountingMalloc() = default;
  ~CCountingMalloc();
  CCountingMalloc(const CCountingMalloc&) = delete;
  CCountingMalloc& operator=(const CCountingMalloc&) = delete;

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return 1; }  // lives on the test's stack
  ULONG Release() override { return 1; }
  void* Alloc(ULONG cb) override;
  void* Realloc(void* pv, ULONG cb) override;
  void Free(void* pv) override;
  ULONG GetSize(void* pv) override;
  int DidAlloc(void* pv) override;
  void HeapMinimize() override {}

  std::size_t BlocksInUse() const { return blocks_.size(); }
  // Makes the next Alloc calls fail, for out-of-memory paths.
  void FailAllocations(bool fail) { fail_ = fail; }

 private:
  std::map<void*, ULONG> blocks_;
  bool fail_ = false;
};
