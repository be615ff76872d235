/*
 * Gives each test a host serving its own temporary root, helpers that put items below that root,
 * and a client-side read of a whole item. SetUp starts the host before the test body, so the
 * helpers change a folder already being served.
 */
#include "tests/e2e/support/ItemHostTest.h"

#include <cstdlib>
#include <filesystem>
#include <random>

#include "client/ClientResult.h"

void ItemHostTest::SetUp() {
  ASSERT_FALSE(root_.Path().empty());
  ASSERT_FALSE(outside_.Path().empty());
  // The host is told its root; one this process inherited must not win.
  setenv("KOBSRV_ITEM_ROOT", outside_.Path().c_str(), 1);
  std::string error;
  ASSERT_TRUE(host_.Start(root_.Path(), error)) << error;
  started_ = true;
}

void ItemHostTest::TearDown() {
  // gtest runs TearDown even when an ASSERT ended SetUp early, so only a host that did start is
  // stopped.
  if (started_) {
    EXPECT_EQ(host_.Stop(), 0) << host_.ErrorOutput();
  }
}

void ItemHostTest::WriteItem(const std::string& name, std::string_view bytes) const {
  const std::filesystem::path path = root_.File(name);
  std::filesystem::create_directories(path.parent_path());
  root_.Write(name, std::string(bytes));
}

void ItemHostTest::MakeFolder(const std::string& name) const { std::filesystem::create_directories(root_.File(name)); }

void ItemHostTest::MakeLink(const std::string& name, const std::string& target) const {
  std::filesystem::create_symlink(target, root_.File(name));
}

std::string PatternBytes(std::size_t size, unsigned seed) {
  // The standard fixes this generator's sequence, so equal seeds and sizes give equal bytes.
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

HRESULT ReadWholeItem(CExchangeClient& client, std::string_view name, std::string* data) {
  OpenedItem item;
  const HRESULT opened = client.Open(name, &item);
  if (Failed(opened)) return opened;
  data->clear();
  HRESULT result = S_OK;
  std::string chunk;
  bool shortRead = false;
  for (;;) {
    // An item one byte over kMaxReadLength takes three reads: a full chunk, one byte, then the
    // empty chunk that ends the loop.
    result = client.Read(item.handle, data->size(), kMaxReadLength, &chunk);
    if (Failed(result) || chunk.empty()) break;
    // Fewer bytes than asked for come only at the end of the item.
    if (shortRead) result = CLIENT_E_BAD_REPLY;
    if (Failed(result)) break;
    shortRead = chunk.size() < kMaxReadLength;
    data->append(chunk);
  }
  if (Succeeded(result) && data->size() != item.stat.size) result = CLIENT_E_ITEM_CHANGED;
  // Closed after a failed read too; the read's failure outranks the close's.
  const HRESULT closed = client.Close(item.handle);
  return Failed(result) ? result : closed;
}
