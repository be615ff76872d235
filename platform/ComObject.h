// IUnknown written once for the COM objects this system implements: an atomic
// reference count and a QueryInterface over the list of interfaces the object
// derives from. CComObject adds no virtual function of its own, only its
// destructor after the interfaces' slots, so an implementation's virtual tables
// are its interfaces', slot for slot, as if it had derived from them directly.
#pragma once

#include <atomic>

#include "Com.h"

namespace kobsrv {

// An interface a CComObject derives from, and the identifier QueryInterface
// answers for it. Without one the interface is reached only as IID_IUnknown
// (an interface the contract gives no identifier, such as IItemTransceiver).
template <class Interface, const IID* Id = nullptr>
struct ComInterface {
  using Type = Interface;
  static constexpr bool kHasId = true;
  static constexpr const IID* kId = Id;
};

// Told apart by the type, not by comparing the address with null, which some
// builds (the sanitizers') do not take as a constant.
template <class Interface>
struct ComInterface<Interface, nullptr> {
  using Type = Interface;
  static constexpr bool kHasId = false;
  static constexpr const IID* kId = nullptr;
};

// The usual count: starts at 1 for the creator's reference. With DeleteAtZero
// the object is on the heap and the Release that returns 0 deletes it; without,
// its owner frees it (a stack or a member) and the count only shows whether
// every reference came back.
template <bool DeleteAtZero>
class CReferenceCount {
 public:
  static constexpr bool kDeleteAtZero = DeleteAtZero;

  ULONG Add() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  // Acquire and release, so that the thread that deletes sees every write
  // made before the other threads let go.
  ULONG Drop() { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }
  ULONG Now() const { return count_.load(std::memory_order_relaxed); }

 private:
  std::atomic<ULONG> count_{1};
};

using CHeapReferences = CReferenceCount<true>;
using COwnedReferences = CReferenceCount<false>;

// An object implementing `First` and `Rest` (ComInterface entries) counted by
// `Count` (Add, Drop and Now as CReferenceCount has, and kDeleteAtZero).
// IID_IUnknown gives the first interface's IUnknown.
template <class Count, class First, class... Rest>
class CComObject : public First::Type, public Rest::Type... {
 public:
  CComObject(const CComObject&) = delete;
  CComObject& operator=(const CComObject&) = delete;

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = Find(riid);
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return references_.Add(); }
  ULONG Release() override {
    const ULONG left = references_.Drop();
    if constexpr (Count::kDeleteAtZero) {
      if (left == 0) delete this;
    }
    return left;
  }

  // The count as it stands: for checks and tests, not for decisions.
  ULONG References() const { return references_.Now(); }

 protected:
  CComObject() = default;
  virtual ~CComObject() = default;

 private:
  void* Find(REFIID riid) {
    if (IsEqualGUID(riid, IID_IUnknown)) return static_cast<IUnknown*>(static_cast<typename First::Type*>(this));
    void* found = nullptr;
    (Match<First>(riid, &found) || ... || Match<Rest>(riid, &found));
    return found;
  }

  template <class Entry>
  bool Match(REFIID riid, void** found) {
    if constexpr (!Entry::kHasId) {
      return false;
    } else {
      if (!IsEqualGUID(riid, *Entry::kId)) return false;
      *found = static_cast<typename Entry::Type*>(this);
      return true;
    }
  }

  Count references_;
};

}  // namespace kobsrv
