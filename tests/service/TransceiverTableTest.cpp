/*
 * Drives the table of open transceivers with fakes that count their releases and, where time
 * matters, a clock moved by hand. Add hands out a handle bound to its opener, and Find and Remove
 * return a use that keeps the transceiver alive until it is reset or destroyed. Expired entries
 * leave through the release list that the caller passes in, so several tests read the release
 * counts only after that list's scope has ended. The fixture owns the fakes, which therefore
 * outlive the tables made in the test bodies.
 */
#include "service/TransceiverTable.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "Server/ItemPlugin.h"

namespace {

// Counts its releases; the table only stores and hands back the pointer.
class CFakeTransceiver final : public IItemTransceiver {
 public:
  HRESULT QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The returned counts are constants and nothing is deleted here: a fake must stay readable after
  // its release so that a test can check the counter.
  ULONG AddRef() override { return 2; }
  ULONG Release() override {
    ++releases;
    return 0;
  }
  HRESULT Transceive(ExchangeRequest*, ExchangeReply**, IMalloc*) override { return E_NOTIMPL; }
  int releases = 0;
};

// Shared by the tests and not reset between them, so a test moves it forward relative to the
// present value and relies only on differences.
CTransceiverTable::Clock::time_point fakeNow;
CTransceiverTable::Clock::time_point FakeNow() { return fakeNow; }

TransceiverLimits Limits(std::size_t total, std::size_t perUser, std::size_t perAddress, std::int64_t idleSeconds = 0) {
  TransceiverLimits limits;
  limits.total = total;
  limits.perUser = perUser;
  limits.perAddress = perAddress;
  // One MiB for both memory limits keeps them out of the way in tests that only count entries. The
  // default idle time of 0 likewise switches expiry off.
  limits.heldBytes = 1 << 20;
  limits.heldBytesPerOpener = 1 << 20;
  limits.idle = std::chrono::seconds(idleSeconds);
  return limits;
}

// The flag picks the quota: true counts against perUser, false against perAddress.
const Opener kAlice{"user:alice", true};
const Opener kBob{"user:bob", true};
const Opener kAddress{"addr:127.0.0.2", false};

class TransceiverTableTest : public ::testing::Test {
 protected:
  // Adds a new fake for `opener`; the handle, 0 with the result in *result.
  TransceiverHandle Add(CTransceiverTable& table, const Opener& opener, std::uint64_t heldBytes = 0,
                        HRESULT* result = nullptr, CRITICAL_SECTION* serial = nullptr, int plugin = -1) {
    // The fake is stored before the table decides, so a refused Add also takes an index. Fake(i)
    // therefore means the i-th attempt, not the i-th open transceiver.
    fakes.push_back(std::make_unique<CFakeTransceiver>());
    TransceiverHandle handle = 0;
    CReleaseList released;
    const HRESULT added = table.Add(fakes.back().get(), opener, heldBytes, &handle, &released, serial, plugin);
    if (result != nullptr) *result = added;
    return handle;
  }
  CFakeTransceiver* Fake(std::size_t i) { return fakes.at(i).get(); }

  // Holding pointers keeps the addresses given to a table valid when the vector grows.
  std::vector<std::unique_ptr<CFakeTransceiver>> fakes;
};

TEST_F(TransceiverTableTest, HandlesAreNonZeroDistinctAndFindTheirTransceiver) {
  CTransceiverTable table(Limits(1000, 1000, 1000));
  std::set<TransceiverHandle> handles;
  CReleaseList released;
  for (std::size_t i = 0; i < 1000; ++i) {
    const TransceiverHandle handle = Add(table, kAlice);
    ASSERT_NE(handle, 0u);
    EXPECT_TRUE(handles.insert(handle).second);
    EXPECT_EQ(table.Find(handle, kAlice.key, &released).get(), Fake(i));
  }
  EXPECT_EQ(table.Find(0, kAlice.key, &released).get(), nullptr);
  // Random, not a counter: a thousand handles do not form one short run.
  EXPECT_GT(*handles.rbegin() - *handles.begin(), 1000000u);
}

TEST_F(TransceiverTableTest, OnlyTheOpenerReachesItsTransceiver) {
  CTransceiverTable table(Limits(10, 10, 10));
  CReleaseList released;
  const TransceiverHandle handle = Add(table, kAlice);
  // The last two keys extend and shorten "user:alice", which catches a comparison that looks only
  // at a common prefix.
  for (std::string_view other : {kBob.key, kAddress.key, std::string_view("user:alice2"), std::string_view("user:")}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(table.Find(handle, other, &released).get(), nullptr);
    EXPECT_EQ(table.Remove(handle, other, &released).get(), nullptr);
  }
  EXPECT_EQ(table.Find(handle, kAlice.key, &released).get(), Fake(0));
  EXPECT_EQ(table.Remove(handle, kAlice.key, &released).get(), Fake(0));
  EXPECT_EQ(table.Remove(handle, kAlice.key, &released).get(), nullptr);
  // A removed transceiver comes back as the return value; the list is for entries that expired.
  EXPECT_EQ(released.size(), 0u);
  EXPECT_EQ(table.size(), 0u);
}

TEST_F(TransceiverTableTest, QuotasBoundEachOpenerAndTheCapAll) {
  // Five in all, two per user, one per address. Alice's two, the address's one and Bob's two fill
  // the table exactly.
  CTransceiverTable table(Limits(5, 2, 1));
  CReleaseList released;
  HRESULT result = S_OK;
  const TransceiverHandle first = Add(table, kAlice);
  Add(table, kAlice);
  EXPECT_EQ(Add(table, kAlice, 0, &result), 0u);
  EXPECT_EQ(result, SRV_E_CLIENT_QUOTA);
  EXPECT_EQ(table.CheckRoom(kAlice, &released), SRV_E_CLIENT_QUOTA);
  EXPECT_NE(Add(table, kAddress), 0u);
  EXPECT_EQ(Add(table, kAddress, 0, &result), 0u) << "an address for anonymous use has its own quota";
  EXPECT_EQ(result, SRV_E_CLIENT_QUOTA);
  EXPECT_NE(Add(table, kBob), 0u) << "others are not held back by one at its quota";
  EXPECT_NE(Add(table, kBob), 0u);
  // Carol has nothing open, so her own quota cannot be the reason and the result must differ from
  // SRV_E_CLIENT_QUOTA.
  EXPECT_EQ(table.CheckRoom(Opener{"user:carol", true}, &released), E_OUTOFMEMORY) << "the cap holds for all";
  EXPECT_EQ(table.Remove(first, kAlice.key, &released).get(), Fake(0));
  EXPECT_EQ(table.CheckRoom(kAlice, &released), S_OK) << "room again after a close";
  EXPECT_EQ(table.size(), 4u);
}

TEST_F(TransceiverTableTest, HeldMemoryIsBoundedPerOpenerAndForAll) {
  TransceiverLimits limits = Limits(10, 10, 10);
  limits.heldBytesPerOpener = 100;
  limits.heldBytes = 150;
  CTransceiverTable table(limits);
  CReleaseList released;
  HRESULT result = S_OK;
  const TransceiverHandle big = Add(table, kAlice, 60);
  // 60 + 50 would be 110, over the opener's 100, while the 40 added next reaches it exactly and is
  // allowed. Bob's 50 then brings the sum to 150, so even one more byte is refused.
  EXPECT_EQ(Add(table, kAlice, 50, &result), 0u);
  EXPECT_EQ(result, SRV_E_CLIENT_QUOTA);
  EXPECT_NE(Add(table, kAlice, 40), 0u) << "what still fits the opener's share";
  EXPECT_NE(Add(table, kBob, 50), 0u);
  EXPECT_EQ(Add(table, kAddress, 1, &result), 0u);
  EXPECT_EQ(result, E_OUTOFMEMORY) << "all together hold 150";
  EXPECT_EQ(table.heldBytes(), 150u);
  table.Remove(big, kAlice.key, &released);
  EXPECT_NE(Add(table, kAddress, 60), 0u);
  EXPECT_EQ(table.heldBytes(), 150u);
}

TEST_F(TransceiverTableTest, IdleTransceiversExpire) {
  CTransceiverTable table(Limits(100, 100, 100, 10), &FakeNow);
  const TransceiverHandle kept = Add(table, kAlice);
  const TransceiverHandle idle = Add(table, kAlice);
  const TransceiverHandle closed = Add(table, kAlice);
  fakeNow += std::chrono::seconds(5);
  {
    CReleaseList released;
    EXPECT_EQ(table.Find(kept, kAlice.key, &released).get(), Fake(0));  // used: its idle time starts again
  }
  // Eleven seconds have now passed since the adds, over the limit of 10, but only six since `kept`
  // was last found.
  fakeNow += std::chrono::seconds(6);
  {
    CReleaseList released;
    EXPECT_EQ(table.Find(kept, kAlice.key, &released).get(), Fake(0));
    EXPECT_EQ(table.Find(idle, kAlice.key, &released).get(), nullptr);
    EXPECT_EQ(table.Remove(closed, kAlice.key, &released).get(), nullptr);
    EXPECT_EQ(released.size(), 2u);
  }
  EXPECT_EQ(Fake(1)->releases, 1);
  EXPECT_EQ(Fake(2)->releases, 1);
  EXPECT_EQ(Fake(0)->releases, 0);
  EXPECT_EQ(table.size(), 1u);
}

TEST_F(TransceiverTableTest, ExpiredTransceiversMakeRoomAndGoAFewPerTick) {
  CTransceiverTable table(Limits(40, 40, 40, 10), &FakeNow);
  for (int i = 0; i < 40; ++i) Add(table, kAlice);
  // An age equal to the limit already counts as expired.
  fakeNow += std::chrono::seconds(10);
  {
    CReleaseList released;
    EXPECT_EQ(table.CheckRoom(kBob, &released), S_OK) << "an open that needs room releases what has expired";
    // The table is full with 40 expired entries, yet only one is dropped, as much as the open
    // needs. The rest is left to the ticks, so a single request does not pay for the whole
    // cleanup.
    EXPECT_EQ(released.size(), 1u);
  }
  EXPECT_EQ(table.size(), 39u);
  std::size_t total = 0;
  for (unsigned tick = 0; tick < CTransceiverTable::kSweepEvery; ++tick) {
    CReleaseList released;
    table.Tick(&released);
    EXPECT_LE(released.size(), CTransceiverTable::kSweepBatch);
    total += released.size();
  }
  // Over kSweepEvery ticks just one batch leaves in total, so most of the expired entries are
  // still in the table.
  EXPECT_EQ(total, CTransceiverTable::kSweepBatch);
  EXPECT_EQ(table.size(), 39u - CTransceiverTable::kSweepBatch);
}

TEST_F(TransceiverTableTest, IdleZeroKeepsForEver) {
  CTransceiverTable table(Limits(10, 10, 10, 0), &FakeNow);
  const TransceiverHandle handle = Add(table, kAlice);
  fakeNow += std::chrono::hours(24 * 365);
  CReleaseList released;
  // Enough ticks to reach a sweep, so this covers the sweep as well as the expiry check in Find.
  for (unsigned tick = 0; tick < CTransceiverTable::kSweepEvery; ++tick) table.Tick(&released);
  EXPECT_EQ(table.Find(handle, kAlice.key, &released).get(), Fake(0));
  EXPECT_EQ(released.size(), 0u);
}

// A close or an expiry ends only the table's use: an exchange that found the
// transceiver before keeps it until it is done, sees it closed, and the one
// Release comes after.
TEST_F(TransceiverTableTest, AGivenUpTransceiverIsReleasedAfterItsLastUse) {
  CReleaseList scratch;  // stays empty: nothing expires before the clock moves
  CTransceiverTable table(Limits(10, 10, 10, 10), &FakeNow);
  const TransceiverHandle closed = Add(table, kAlice);
  const TransceiverHandle expired = Add(table, kAlice);
  // Both uses have to be taken before the entries are given up, since a later Find would return
  // nothing.
  CTransceiverUse closing = table.Find(closed, kAlice.key, &scratch);
  CTransceiverUse expiring = table.Find(expired, kAlice.key, &scratch);
  ASSERT_TRUE(closing && expiring);
  EXPECT_FALSE(closing.slot()->closed());
  // The use returned here is dropped at once, but `closing` still holds the transceiver, so no
  // Release happens yet.
  table.Remove(closed, kAlice.key, &scratch);
  fakeNow += std::chrono::seconds(10);
  {
    CReleaseList released;
    EXPECT_EQ(table.Find(expired, kAlice.key, &released).get(), nullptr);
    // The list's own hold ends with this block, which leaves `expiring` as the last one.
    EXPECT_EQ(released.size(), 1u);
  }
  EXPECT_TRUE(closing.slot()->closed());
  EXPECT_TRUE(expiring.slot()->closed());
  EXPECT_EQ(Fake(0)->releases, 0) << "an exchange still uses it";
  EXPECT_EQ(Fake(1)->releases, 0) << "an exchange still uses it";
  closing.Reset();
  expiring.Reset();
  EXPECT_EQ(Fake(0)->releases, 1);
  EXPECT_EQ(Fake(1)->releases, 1);
  EXPECT_EQ(table.size(), 0u);
}

// Transceivers still open when the module goes are dropped without a call,
// also one an exchange still uses.
TEST_F(TransceiverTableTest, DestructionDropsEveryTransceiverWithoutACall) {
  CReleaseList scratch;
  // Declared outside the block so that it outlives the table; resetting it later must work without
  // the table and must not call the plug-in.
  CTransceiverUse still;
  {
    CTransceiverTable table(Limits(10, 10, 10));
    still = table.Find(Add(table, kAlice), kAlice.key, &scratch);
    Add(table, kBob);
  }
  still.Reset();
  EXPECT_EQ(Fake(0)->releases, 0);
  EXPECT_EQ(Fake(1)->releases, 0);
}

// The last use of a transceiver whose plug-in is called one exchange at a
// time releases it under that plug-in's lock.
TEST_F(TransceiverTableTest, ASerialTransceiverIsReleasedUnderItsLock) {
  CReleaseList scratch;
  CRITICAL_SECTION serial{};
  InitializeCriticalSection(&serial);
  {
    CTransceiverTable table(Limits(10, 10, 10));
    const TransceiverHandle handle = Add(table, kAlice, 0, nullptr, &serial);
    EnterCriticalSection(&serial);
    // The removal needs a thread of its own: a critical section lets its owner enter again, so on
    // this thread the Release would go through without waiting.
    auto closed = std::async(std::launch::async, [&] { table.Remove(handle, kAlice.key, &scratch); });
    // The removal must still be blocked after 100 ms. If it released without the lock, the future
    // would be ready and this check would fail.
    EXPECT_EQ(closed.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_EQ(Fake(0)->releases, 0);
    LeaveCriticalSection(&serial);
    // Waiting for the other thread makes its increment visible before the counter is read.
    closed.wait();
    EXPECT_EQ(Fake(0)->releases, 1);
  }
  // The table has gone with the block above, so nothing can still enter the lock when it is
  // deleted.
  DeleteCriticalSection(&serial);
}

TEST_F(TransceiverTableTest, OpenTransceiversAreCountedByPlugin) {
  CReleaseList scratch;
  CTransceiverTable table(Limits(10, 10, 10));
  const TransceiverHandle first = Add(table, kAlice, 5, nullptr, nullptr, 0);
  Add(table, kAlice, 0, nullptr, nullptr, 1);
  Add(table, kBob, 7, nullptr, nullptr, 1);
  // Plug-in -1 belongs to no slot of byPlugin and is counted under `other`, so the slots and
  // `other` together give the four open: 1 + 2 + 1.
  Add(table, kBob, 0, nullptr, nullptr, -1);
  CTransceiverTable::Census census = table.Count();
  EXPECT_EQ(census.open, 4u);
  EXPECT_EQ(census.heldBytes, 12u);
  EXPECT_EQ(census.byPlugin[0], 1u);
  EXPECT_EQ(census.byPlugin[1], 2u);
  EXPECT_EQ(census.other, 1u);
  table.Remove(first, kAlice.key, &scratch);
  census = table.Count();
  EXPECT_EQ(census.open, 3u);
  EXPECT_EQ(census.heldBytes, 7u);
  EXPECT_EQ(census.byPlugin[0], 0u);
}

}  // namespace
