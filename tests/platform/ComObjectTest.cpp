#include "platform/ComObject.h"

#include <gtest/gtest.h>

namespace {

// Two interfaces declared as the contract declares its own: one without an
// identifier, reached as IID_IUnknown, and one with.
class IFirst : public IUnknown {
 public:
  virtual int First() = 0;

 protected:
  ~IFirst() = default;
};

class ISecond : public IUnknown {
 public:
  virtual int Second() = 0;

 protected:
  ~ISecond() = default;
};

constexpr IID IID_ISecond = {0x5EC0D000, 0x0001, 0x0002, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80}};

// Says when it is destroyed.
class CBoth final : public CComObject<CHeapReferences, ComInterface<IFirst>, ComInterface<ISecond, &IID_ISecond>> {
 public:
  explicit CBoth(int* destroyed) : destroyed_(destroyed) {}
  int First() override { return 1; }
  int Second() override { return 2; }

 private:
  ~CBoth() override { ++*destroyed_; }

  int* destroyed_;
};

TEST(ComObjectTest, QueryInterfaceGivesEachListedInterfaceAndAReferenceWithIt) {
  int destroyed = 0;
  auto* both = new CBoth(&destroyed);
  const IID other = {0x5EC0D000, 0x0001, 0x0002, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x81}};
  const struct {
    const char* name;
    const IID& iid;
    void* expected;
  } cases[] = {
      {"IUnknown", IID_IUnknown, static_cast<IUnknown*>(static_cast<IFirst*>(both))},
      {"ISecond", IID_ISecond, static_cast<ISecond*>(both)},
      {"IMalloc", IID_IMalloc, nullptr},
      {"another", other, nullptr},
  };
  ULONG references = 1;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    void* object = &destroyed;
    EXPECT_EQ(both->QueryInterface(row.iid, &object), row.expected != nullptr ? S_OK : E_NOINTERFACE);
    EXPECT_EQ(object, row.expected);
    if (row.expected != nullptr) ++references;
    EXPECT_EQ(both->References(), references);
  }
  EXPECT_EQ(both->QueryInterface(IID_ISecond, nullptr), E_POINTER);

  // The second interface's pointer reaches its own slots and the one count.
  void* second = nullptr;
  ASSERT_EQ(static_cast<IFirst*>(both)->QueryInterface(IID_ISecond, &second), S_OK);
  EXPECT_EQ(static_cast<ISecond*>(second)->Second(), 2);
  EXPECT_EQ(static_cast<IFirst*>(both)->First(), 1);
  EXPECT_EQ(static_cast<ISecond*>(second)->Release(), references);
  EXPECT_EQ(static_cast<ISecond*>(second)->AddRef(), references + 1);
  for (ULONG left = references + 1; left > 1; --left) EXPECT_EQ(both->Release(), left - 1);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(static_cast<ISecond*>(second)->Release(), 0u);
  EXPECT_EQ(destroyed, 1);
}

// Owned by the test: the count shows every reference, never deletes.
class COwned final : public CComObject<COwnedReferences, ComInterface<IFirst>> {
 public:
  int First() override { return 1; }
};

TEST(ComObjectTest, AnOwnedObjectIsCountedAndLeftToItsOwner) {
  COwned owned;
  EXPECT_EQ(owned.AddRef(), 2u);
  EXPECT_EQ(owned.Release(), 1u);
  EXPECT_EQ(owned.Release(), 0u);
  // A Release too many shows as a count below zero, so that a checker can name it.
  EXPECT_EQ(owned.Release(), 0xFFFFFFFFu);
  EXPECT_EQ(owned.AddRef(), 0u);
  EXPECT_EQ(owned.References(), 0u);
}

}  // namespace
