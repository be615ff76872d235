#include "platform/ComObject.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Writes in its destructor what every thread wrote before letting go.
class CShared final : public CComObject<CHeapReferences, ComInterface<IUnknown>> {
 public:
  static constexpr int kThreads = 8;
  CShared(std::vector<int>* seen, int* destroyed) : seen_(seen), destroyed_(destroyed) {}
  // One per thread, written before its last Release.
  std::vector<int> marks = std::vector<int>(kThreads, 0);

 private:
  ~CShared() override {
    *seen_ = marks;
    ++*destroyed_;
  }

  std::vector<int>* seen_;
  int* destroyed_;
};

TEST(ComObjectConcurrencyTest, TheLastReleaseOnAnyThreadDeletesOnceAndSeesEveryWrite) {
  std::vector<int> seen;
  int destroyed = 0;
  auto* shared = new CShared(&seen, &destroyed);
  std::vector<std::thread> threads;
  for (int t = 0; t < CShared::kThreads; ++t) {
    shared->AddRef();
    threads.emplace_back([shared, t] {
      for (int i = 0; i < 10000; ++i) {
        shared->AddRef();
        shared->Release();
      }
      shared->marks[static_cast<std::size_t>(t)] = t + 1;
      shared->Release();
    });
  }
  shared->Release();  // the creator's: a thread's Release is the last
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
}

}  // namespace
