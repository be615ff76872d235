// Items read whole through the host, by the client library and by
// kobsrv-client, compared by hash with the files they came from.
#include <gtest/gtest.h>

#include <filesystem>

#include "client/ClientResult.h"
#include "plugins/KobSrvItem/KobSrvItemVersion.h"
#include "tests/e2e/support/ClientProcess.h"
#include "tests/e2e/support/ItemHostTest.h"
#include "tests/e2e/support/Sha256.h"

namespace {

using FileTransferTest = ItemHostTest;

constexpr std::size_t kSizes[] = {0, 1, kMaxReadLength, kMaxReadLength + 1, 5 * 1024 * 1024 + 7};

TEST_F(FileTransferTest, ItemsArriveWholeThroughTheLibraryOverOneConnection) {
  CExchangeClient client(host_.ParsedUrl());
  for (std::size_t size : kSizes) {
    SCOPED_TRACE(testing::Message() << size << " bytes");
    const std::string name = "data/item-" + std::to_string(size) + ".bin";
    const std::string content = PatternBytes(size, static_cast<unsigned>(size));
    WriteItem(name, content);

    OpenedItem item;
    ASSERT_EQ(client.Open(name, &item), S_OK) << client.LastError();
    EXPECT_EQ(item.stat.size, size);
    EXPECT_EQ(item.stat.type, ITEM_TYPE_FILE);
    EXPECT_EQ(item.version, kKobSrvItemVersion);
    ASSERT_EQ(client.Close(item.handle), S_OK) << client.LastError();

    std::string data;
    ASSERT_EQ(ReadWholeItem(client, name, &data), S_OK) << client.LastError();
    EXPECT_EQ(data.size(), size);
    EXPECT_EQ(Sha256Hex(data), Sha256Hex(content));
  }
  EXPECT_EQ(client.ConnectionCount(), 1u);
}

TEST_F(FileTransferTest, ItemsArriveWholeThroughKobsrvClient) {
  CScopedTempDir downloads;
  for (std::size_t size : kSizes) {
    SCOPED_TRACE(testing::Message() << size << " bytes");
    const std::string name = "item-" + std::to_string(size) + ".bin";
    const std::string content = PatternBytes(size, static_cast<unsigned>(size) + 1);
    WriteItem(name, content);
    const std::string target = downloads.File(name);

    const ClientRun get = RunClient(host_.Url(), {"get", name, "-o", target});
    EXPECT_EQ(get.exitCode, 0) << get.err;
    EXPECT_EQ(get.err, "");  // no terminal: no progress bar
    EXPECT_EQ(Sha256Hex(ReadWholeFile(target)), Sha256Hex(content));
    EXPECT_FALSE(std::filesystem::exists(target + ".part"));

    const ClientRun stat = RunClient(host_.Url(), {"stat", name});
    EXPECT_EQ(stat.exitCode, 0) << stat.err;
    EXPECT_NE(stat.out.find("size: " + std::to_string(size) + " bytes\n"), std::string::npos) << stat.out;
  }
  // Standard output carries the bytes as they are.
  const ClientRun toStdout = RunClient(host_.Url(), {"get", "item-" + std::to_string(kMaxReadLength + 1) + ".bin"});
  EXPECT_EQ(toStdout.exitCode, 0) << toStdout.err;
  EXPECT_EQ(Sha256Hex(toStdout.out), Sha256Hex(PatternBytes(kMaxReadLength + 1, kMaxReadLength + 2)));
}

}  // namespace
