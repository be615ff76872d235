// The item server with the built reference plug-ins: names reach the plug-in
// meant for them, versions agree, and the server's teardown releases the item
// root that both plug-ins share.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Server/KOBSrv/ItemServer.h"
#include "platform/Environment.h"
#include "plugins/KobSrvItem/KobSrvItem.h"
#include "plugins/ZorvelSrvItem/ZorvelSrvItem.h"
#include "plugins/common/ItemRoot.h"
#include "plugins/common/NamedObjectTable.h"
#include "protocol/RequestFrame.h"
#include "tests/plugins/support/ItemPluginFixture.h"
#include "tests/plugins/support/MapInvariants.h"

namespace {

TEST(ItemServerWithPluginsTest, NamesReachTheirPluginAndTheSharedRootGoesWithTheServer) {
  CScratchFolder root;
  root.WriteFile("a.txt", "abc");
  root.MakeFolder("docs");
  ASSERT_TRUE(SetEnvironmentVariableA("KOBSRV_ITEM_ROOT", root.Path().c_str()));
  const char* bin = std::getenv("KOBSRV_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  CCountingMalloc allocator;

  struct Row {
    const char* name;
    std::uint32_t version;
    HRESULT openResult;  // of the open request
    std::uint32_t type;
  } rows[] = {
      {"a.txt", kKobSrvItemVersion, S_OK, ITEM_TYPE_FILE},
      {"docs/", kZorvelSrvItemVersion, S_OK, ITEM_TYPE_FOLDER_LISTING},
      {"/", kZorvelSrvItemVersion, S_OK, ITEM_TYPE_FOLDER_LISTING},
      {"docs", kKobSrvItemVersion, ITEM_E_IS_FOLDER, 0},
      {"../a.txt/", kZorvelSrvItemVersion, ITEM_E_OUTSIDE_ROOT, 0},
  };
  {
    CItemServer server;
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      // As the data-exchange command does it: the name at offset 20 of the
      // request as the driver left it, then the open request itself.
      std::string buffer = DriverBuffer(BuildRequest(ITEM_KIND_OPEN, 0, row.name));
      IItemTransceiver* transceiver = nullptr;
      std::uint32_t version = 0;
      ASSERT_EQ(server.OpenTransceiver(buffer.data() + kRequestItemNameOffset, 0, &transceiver, &version, bin), S_OK);
      ASSERT_NE(transceiver, nullptr);
      EXPECT_EQ(version, row.version);
      ExchangeReply* reply = nullptr;
      const HRESULT opened =
          transceiver->Transceive(reinterpret_cast<ExchangeRequest*>(buffer.data()), &reply, &allocator);
      EXPECT_EQ(opened, row.openResult) << std::hex << opened;
      if (Succeeded(row.openResult)) {
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(reply->version, version);  // what the module compares
        EXPECT_EQ(ReadItemStat(reinterpret_cast<unsigned char*>(reply) + kReplyHeaderSize).type, row.type);
        allocator.Free(reply);
      } else {
        EXPECT_EQ(reply, nullptr);
      }
      transceiver->Release();
    }
    EXPECT_EQ(server.registry.namedObjectMap.entryCount, 1);
    EXPECT_STREQ(CheckMapInvariants(server.registry.namedObjectMap), "");
    EXPECT_NE(FindNamedObject(server.registry.namedObjectMap, kItemRootName), nullptr);
  }
  // The root object went with the server (a leak or a second release would show).
  EXPECT_EQ(allocator.BlocksInUse(), 0u);
}

}  // namespace
