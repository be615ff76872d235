// Many clients at once against one host, each on its own connection with its
// own items and handles; a fixed amount of work per client.
#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <set>
#include <thread>

#include "client/ClientResult.h"
#include "tests/e2e/support/ItemHostTest.h"
#include "tests/e2e/support/Sha256.h"

namespace {

using ManyClientsConcurrencyTest = ItemHostTest;

// With two items open per client and round, up to 32 handles are live at once, and a full run
// makes 128 opens.
constexpr int kClients = 16;
constexpr int kRounds = 4;

// The handles open at this moment: an open must never hand out one of them.
class CLiveHandles {
 public:
  // False when the handle is already in the set, which means that two opens hold it at the same
  // time.
  bool Add(TransceiverHandle handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    return handles_.insert(handle).second;
  }
  void Remove(TransceiverHandle handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    handles_.erase(handle);
  }

 private:
  std::mutex mutex_;
  std::set<TransceiverHandle> handles_;
};

std::string ItemName(int client) { return "client-" + std::to_string(client) + ".bin"; }

TEST_F(ManyClientsConcurrencyTest, EachClientReadsItsOwnItemsThroughItsOwnHandles) {
  std::string hashes[kClients];
  for (int c = 0; c < kClients; ++c) {
    // Length and seed both depend on the client, so an answer from another client's item shows in
    // the size or the hash. Client 0 has exactly two full reads, client 3 has 3000 bytes more.
    const std::string content = PatternBytes(2 * kMaxReadLength + 1000 * c, static_cast<unsigned>(c));
    WriteItem(ItemName(c), content);
    hashes[c] = Sha256Hex(content);
  }
  // Read once before the threads start. The files do not change afterwards, so every later listing
  // must equal this one.
  std::string rootListing;
  {
    CExchangeClient client(host_.ParsedUrl());
    ASSERT_EQ(ReadWholeItem(client, "/", &rootListing), S_OK) << client.LastError();
  }

  CLiveHandles live;
  // Holds each thread until all kClients have arrived, so that the first opens fall together. The
  // count must match the number of threads started below, or they wait forever.
  std::latch start(kClients);
  auto work = [&](int c) {
    CExchangeClient client(host_.ParsedUrl());
    const std::string mine = "client " + std::to_string(c) + " \r\n";
    start.arrive_and_wait();
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(testing::Message() << "client " << c << " round " << round);
      OpenedItem file;
      OpenedItem folder;
      // A failed ASSERT here returns from the lambda, so it ends this client's work only; the
      // other threads run on.
      ASSERT_EQ(client.Open(ItemName(c), &file), S_OK) << client.LastError();
      ASSERT_EQ(client.Open("/", &folder), S_OK) << client.LastError();
      EXPECT_TRUE(live.Add(file.handle)) << "a handle given twice";
      EXPECT_TRUE(live.Add(folder.handle)) << "a handle given twice";

      ItemStat stat;
      EXPECT_EQ(client.Stat(file.handle, &stat), S_OK) << client.LastError();
      EXPECT_EQ(stat.size, 2 * kMaxReadLength + 1000 * c);
      std::string echoed;
      EXPECT_EQ(client.Echo(folder.handle, mine, &echoed), S_OK) << client.LastError();
      EXPECT_EQ(echoed, mine);
      std::string data;
      // The chunk is appended after the body, so its length moves the next offset and a short read
      // does no harm. An empty chunk marks the end.
      for (std::string chunk;; data += chunk) {
        ASSERT_EQ(client.Read(file.handle, data.size(), kMaxReadLength, &chunk), S_OK) << client.LastError();
        if (chunk.empty()) break;
      }
      EXPECT_EQ(Sha256Hex(data), hashes[c]);
      std::string listing;
      ASSERT_EQ(client.Read(folder.handle, 0, kMaxReadLength, &listing), S_OK) << client.LastError();
      EXPECT_EQ(listing, rootListing);

      // Removed before the close: once the host has closed a handle it may give the number to
      // another client, whose Add would then fail without cause.
      live.Remove(file.handle);
      live.Remove(folder.handle);
      EXPECT_EQ(client.Close(file.handle), S_OK) << client.LastError();
      EXPECT_EQ(client.Close(folder.handle), S_OK) << client.LastError();
      // A closed handle gets no reply, even while other clients go on opening items.
      EXPECT_EQ(client.Read(file.handle, 0, 1, &data), CLIENT_E_NO_REPLY);
      EXPECT_EQ(client.Stat(folder.handle, &stat), CLIENT_E_NO_REPLY);
    }
    // The refused calls on closed handles are counted too: they must not cost the client its
    // connection.
    EXPECT_EQ(client.ConnectionCount(), 1u);
  };
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c) threads.emplace_back(work, c);
  // The lambda refers to locals of this test, so all threads must end before it returns.
  for (auto& thread : threads) thread.join();
}

}  // namespace
