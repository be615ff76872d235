// The first-chance plug-in: which names it claims, the listings it serves,
// and the item root it shares with the native plug-in through the registry.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Server/ItemFootprint.h"
#include "platform/Environment.h"
#include "plugins/ZorvelSrvItem/ZorvelSrvItem.h"
#include "plugins/common/ItemRoot.h"
#include "plugins/common/NamedObjectTable.h"
#include "protocol/RequestFrame.h"
#include "tests/plugins/support/CountedObject.h"
#include "tests/plugins/support/ItemPluginFixture.h"

namespace {

class FirstChancePluginTest : public ItemPluginFixture {
 protected:
  void SetTime(const std::string& name, std::int64_t seconds) {
    // Access and modification time are set alike. AT_SYMLINK_NOFOLLOW dates a link itself and not
    // its target, which gives the link's row in the listing a fixed time.
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (root_.Path() + "/" + name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
  }
  // Opens the folder, takes the listing's size from the ItemStat at the start of the reply's
  // payload and reads that many bytes. A failed open is reported with EXPECT and an empty result,
  // as ASSERT cannot be used in a function that returns a value.
  std::string Listing(const std::string& folder) {
    TransceiverPtr item;
    const ExchangeOutcome open = Open(folder, &item);
    EXPECT_TRUE(open.replied) << std::hex << open.result;
    if (!open.replied) return {};
    const ItemStat stat = ReadItemStat(reinterpret_cast<const unsigned char*>(open.parsed.payload.data()));
    EXPECT_EQ(stat.type, ITEM_TYPE_FOLDER_LISTING);
    return ReadAll(item.get(), stat.size, 10);  // small reads: ranges of the listing
  }
};

TEST_F(FirstChancePluginTest, ClaimsFolderNamesOnly) {
  // The last character before the trailer decides: "docs/" followed by 0x03 is still a folder
  // name, while "docs/a" is not. An empty or null name is not claimed.
  struct Row {
    const char* name;
    int expected;
  } rows[] = {
      {"docs/", 1}, {"/", 1}, {"docs/\x03", 1}, {"a/b/", 1},  // with or without the frame's trailer
      {"docs", 0},  {"", 0},  {"docs\x03", 0},  {"docs/a", 0}, {nullptr, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name ? row.name : "(null)");
    EXPECT_EQ(canOpenFile_(row.name), row.expected);
  }
  std::uint32_t version = 0;
  EXPECT_EQ(firstChanceVersion_("ZorvelSrvItem.dll", &version), S_OK);
  EXPECT_EQ(version, kZorvelSrvItemVersion);
}

TEST_F(FirstChancePluginTest, ListsAFolderSortedWithTypesSizesAndTimes) {
  root_.WriteFile("b.txt", "bbb");
  root_.WriteFile("a.txt", "");
  root_.MakeFolder("sub");
  root_.WriteFile("sub/inner.txt", "12345");
  root_.MakeLink("ln", "a.txt");
  root_.WriteFile(std::string("bad\nname"), "x");  // no item name reaches it: left out
  // The times are set after the files are written, because creating inner.txt changes the time of
  // sub.
  for (const char* name : {"a.txt", "b.txt", "ln", "sub", "sub/inner.txt"}) SetTime(name, 1000000000);

  // Entries are ordered by name whatever their type, and a folder gets a slash. The link shows 0,
  // not the 5 bytes of its target's path.
  EXPECT_EQ(Listing("/"),
            "f 0 2001-09-09T01:46:40Z a.txt\n"
            "f 3 2001-09-09T01:46:40Z b.txt\n"
            "l 0 2001-09-09T01:46:40Z ln\n"
            "d 0 2001-09-09T01:46:40Z sub/\n");
  EXPECT_EQ(Listing("sub/"), "f 5 2001-09-09T01:46:40Z inner.txt\n");
  // Made after the root was listed, where it would have added a line.
  root_.MakeFolder("empty");
  EXPECT_EQ(Listing("empty/"), "");
}

// What an open listing holds is told through IItemFootprint, so the module
// can count it against the opener; an open file holds no content.
TEST_F(FirstChancePluginTest, OpenItemsTellTheMemoryTheyHold) {
  for (int i = 0; i < 200; ++i) root_.WriteFile("entry-" + std::to_string(i) + ".txt", "x");
  // An object without the interface gives UINT64_MAX, which the upper bound and the comparison
  // with 0 below both reject. QueryInterface hands over a reference, so a Release follows.
  auto held = [](IItemTransceiver* transceiver) -> std::uint64_t {
    void* footprint = nullptr;
    if (transceiver->QueryInterface(IID_IItemFootprint, &footprint) != S_OK) return UINT64_MAX;
    const std::uint64_t bytes = static_cast<IItemFootprint*>(footprint)->HeldBytes();
    static_cast<IItemFootprint*>(footprint)->Release();
    return bytes;
  };
  TransceiverPtr folder;
  const ExchangeOutcome open = Open("/", &folder);
  ASSERT_TRUE(open.replied);
  const ItemStat stat = ReadItemStat(reinterpret_cast<const unsigned char*>(open.parsed.payload.data()));
  EXPECT_GE(held(folder.get()), stat.size);
  // A line for one of these entries takes at least 37 bytes, so the 32 allowed here are less than
  // one more line.
  EXPECT_LE(held(folder.get()), stat.size + 32) << "no room beyond the listing";
  TransceiverPtr file;
  ASSERT_TRUE(Open("entry-1.txt", &file).replied);
  EXPECT_EQ(held(file.get()), 0u);
}

TEST_F(FirstChancePluginTest, FolderNamesAreCheckedLikeFileNames) {
  CScratchFolder outside;
  root_.WriteFile("a.txt", "a");
  root_.MakeLink("outdir", outside.Path());
  // A badly formed name is refused before the folder is looked up: sub does not exist here, yet
  // "sub//" gives STG_E_INVALIDNAME and not STG_E_FILENOTFOUND. The name "outdir/" is well formed
  // and fails because its link leads out of the root.
  struct Row {
    const char* name;
    HRESULT expected;
  } rows[] = {
      {"../", ITEM_E_OUTSIDE_ROOT},  {"/etc/", ITEM_E_OUTSIDE_ROOT},   {"outdir/", ITEM_E_OUTSIDE_ROOT},
      {"a.txt/", ITEM_E_NOT_FOLDER}, {"missing/", STG_E_FILENOTFOUND}, {"a.txt/x/", ITEM_E_NOT_FOLDER},
      {"./", STG_E_INVALIDNAME},     {"sub//", STG_E_INVALIDNAME},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TransceiverPtr item;
    const ExchangeOutcome open = Open(row.name, &item);
    EXPECT_FALSE(open.replied);
    EXPECT_EQ(open.result, row.expected) << std::hex << open.result;
  }
}

TEST_F(FirstChancePluginTest, BothPluginsShareOneItemRootThatTheRegistryReleasesOnce) {
  root_.WriteFile("a.txt", "abc");
  TransceiverPtr file;
  TransceiverPtr folder;
  ASSERT_TRUE(Open("a.txt", &file).replied);
  // Another root set later changes nothing: the resolved one is shared.
  CScratchFolder other;
  // The other folder is empty, so finding a.txt in the listing below proves that the first root is
  // still in use.
  ASSERT_TRUE(SetEnvironmentVariableA("KOBSRV_ITEM_ROOT", other.Path().c_str()));
  const ExchangeOutcome open = Open("/", &folder);
  ASSERT_TRUE(open.replied);
  const ItemStat stat = ReadItemStat(reinterpret_cast<const unsigned char*>(open.parsed.payload.data()));
  EXPECT_NE(ReadAll(folder.get(), stat.size).find(" a.txt\n"), std::string::npos);

  const NamedObjectMap& named = registry_.namedObjectMap;
  // One entry after two opens: the second open used the root that the first had stored.
  EXPECT_EQ(named.entryCount, 1);
  EXPECT_STREQ(CheckMapInvariants(named), "");
  IUnknown* shared = FindNamedObject(named, kItemRootName);
  ASSERT_NE(shared, nullptr);
  file.reset();
  folder.reset();
  // Only the map's reference is left; ReleaseAll drops it and the object goes
  // (a second release would be a use after free, a missing one a leak).
  EXPECT_EQ(shared->AddRef(), 2u);
  EXPECT_EQ(shared->Release(), 1u);
  registry_.ReleaseAll();
  EXPECT_EQ(registry_.namedObjectMap.entryCount, 0);
}

TEST_F(FirstChancePluginTest, AStrangerUnderTheNameIsLeftAlone) {
  // An object that is not an item root, stored under the item root's name.
  CCountedObject stranger;
  ASSERT_EQ(InsertNamedObject(registry_.namedObjectMap, kItemRootName, &stranger), S_OK);
  root_.WriteFile("a.txt", "abc");
  TransceiverPtr file;
  // The file must still be served, from a root that does not come from the registry, and the entry
  // under the name must not be replaced.
  ASSERT_TRUE(Open("a.txt", &file).replied);
  EXPECT_EQ(ReadAll(file.get(), 3), "abc");
  EXPECT_EQ(registry_.namedObjectMap.entryCount, 1);
  EXPECT_EQ(FindNamedObject(registry_.namedObjectMap, kItemRootName), &stranger);
  file.reset();
  registry_.ReleaseAll();
  // InsertNamedObject takes over the caller's reference and adds none: the stranger starts at 1,
  // and the single Release of the teardown brings it to 0.
  EXPECT_EQ(stranger.References(), 0u);
}

TEST_F(FirstChancePluginTest, AMissingRootFailsTheTransceiverRequest) {
  ASSERT_TRUE(SetEnvironmentVariableA("KOBSRV_ITEM_ROOT", (root_.Path() + "/missing").c_str()));
  IItemTransceiver* transceiver = nullptr;
  // The root is resolved when a transceiver is requested, so a missing folder shows here and not
  // at the first open.
  EXPECT_EQ(firstChanceTransceiver_(0, &registry_, &transceiver), STG_E_PATHNOTFOUND);
  EXPECT_EQ(nativeTransceiver_(0, &registry_, &transceiver), STG_E_PATHNOTFOUND);
  // A null output pointer is reported ahead of the missing root.
  EXPECT_EQ(nativeTransceiver_(0, &registry_, nullptr), E_POINTER);
  // A failed request must leave no entry behind for a later one to find.
  EXPECT_EQ(registry_.namedObjectMap.entryCount, 0);
}

}  // namespace
