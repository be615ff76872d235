// Item names that must not open, answered over the wire with their documented
// result, and told to the user by kobsrv-client; the names that must open do.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "client/ClientResult.h"
#include "platform/ExitCodes.h"
#include "tests/e2e/support/ClientProcess.h"
#include "tests/e2e/support/ItemHostTest.h"

namespace {

using ItemNameTest = ItemHostTest;

std::string Hex(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
  return text;
}

// Removes a folder made beside the root when the test ends.
struct CRemovedAtEnd {
  std::string path;
  ~CRemovedAtEnd() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

TEST_F(ItemNameTest, EachNameAnswersItsResultAndTheClientSaysSo) {
  WriteItem("a.txt", "inside\n");
  WriteItem("sub/b.txt", "below\n");
  outside_.Write("secret.txt", "outside\n");
  // A folder whose path starts with the root's own path, character for character.
  CRemovedAtEnd twin{root_.Path() + "-twin"};
  std::filesystem::create_directory(twin.path);
  std::ofstream(twin.path + "/secret.txt") << "twin\n";
  const std::string outsideName = std::filesystem::path(outside_.Path()).filename().string();
  MakeLink("escape.txt", outside_.File("secret.txt"));
  MakeLink("escape-dir", outside_.Path());
  MakeLink("twin.txt", twin.path + "/secret.txt");
  MakeLink("relative-escape.txt", "../" + outsideName + "/secret.txt");
  MakeLink("inside-link.txt", "sub/b.txt");
  ASSERT_EQ(mkfifo(root_.File("pipe").c_str(), 0600), 0);

  struct Row {
    std::string name;
    HRESULT result;
    const char* symbol;  // as kobsrv-client names it
    bool viaClient;      // a name that a command line can carry
  } rows[] = {
      {"missing.txt", STG_E_FILENOTFOUND, "STG_E_FILENOTFOUND", true},
      {"sub/missing.txt", STG_E_FILENOTFOUND, "STG_E_FILENOTFOUND", true},
      {"missing/", STG_E_FILENOTFOUND, "STG_E_FILENOTFOUND", true},
      {"../" + outsideName + "/secret.txt", ITEM_E_OUTSIDE_ROOT, "ITEM_E_OUTSIDE_ROOT", true},
      {"sub/../../" + outsideName + "/secret.txt", ITEM_E_OUTSIDE_ROOT, "ITEM_E_OUTSIDE_ROOT", true},
      {"sub/../a.txt", ITEM_E_OUTSIDE_ROOT, "ITEM_E_OUTSIDE_ROOT", true},
      {"../" + outsideName + "/", ITEM_E_OUTSIDE_ROOT, "ITEM_E_OUTSIDE_ROOT", true},
      {outside_.File("secret.txt"), ITEM_E_OUTSIDE_ROOT, "ITEM_E_OUTSIDE_ROOT", true},
      {root_.File("a.txt"), ITEM_E_OUTSIDE_ROOT, "ITEM_E_OUTSIDE_ROOT", true},
      {"escape.txt", ITEM_E_OUTSIDE_ROOT, "ITEM_E_OUTSIDE_ROOT", true},
      {"relative-escape.txt", ITEM_E_OUTSIDE_ROOT, "ITEM_E_OUTSIDE_ROOT", true},
      {"twin.txt", ITEM_E_OUTSIDE_ROOT, "ITEM_E_OUTSIDE_ROOT", true},
      {"escape-dir/secret.txt", ITEM_E_OUTSIDE_ROOT, "ITEM_E_OUTSIDE_ROOT", true},
      {"escape-dir/", ITEM_E_OUTSIDE_ROOT, "ITEM_E_OUTSIDE_ROOT", true},
      // kobsrv-client takes it for the folder, as its ls does.
      {"sub", ITEM_E_IS_FOLDER, "ITEM_E_IS_FOLDER", false},
      {"a.txt/", ITEM_E_NOT_FOLDER, "ITEM_E_NOT_FOLDER", true},
      {"pipe", ITEM_E_NOT_REGULAR, "ITEM_E_NOT_REGULAR", true},
      {"", STG_E_INVALIDNAME, "STG_E_INVALIDNAME", true},
      {"sub/./b.txt", STG_E_INVALIDNAME, "STG_E_INVALIDNAME", true},
      {"sub//b.txt", STG_E_INVALIDNAME, "STG_E_INVALIDNAME", true},
      {std::string("a.txt\0/../../etc/passwd", 23), STG_E_INVALIDNAME, "STG_E_INVALIDNAME", false},
      {std::string(kMaxItemNameLength + 1, 'n'), STG_E_INVALIDNAME, "STG_E_INVALIDNAME", true},
      // Opened: the controls that show the refusals are not blanket ones.
      {"a.txt", S_OK, nullptr, true},
      {"sub/b.txt", S_OK, nullptr, true},
      {"inside-link.txt", S_OK, nullptr, true},
      {"sub/", S_OK, nullptr, true},
  };
  CExchangeClient client(host_.ParsedUrl());
  CScopedTempDir downloads;
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "name '" << row.name << "'");
    OpenedItem item;
    const HRESULT opened = client.Open(row.name, &item);
    EXPECT_EQ(Hex(opened), Hex(row.result)) << client.LastError();
    if (Succeeded(opened)) {
      EXPECT_NE(item.handle, 0u);
      EXPECT_EQ(client.Close(item.handle), S_OK);
    }
    if (!row.viaClient || row.result == S_OK) continue;

    const std::string target = downloads.File("out");
    const ClientRun get = RunClient(host_.Url(), {"-v", "get", row.name, "-o", target});
    EXPECT_EQ(get.exitCode, kobsrv::kExitRefused);
    EXPECT_EQ(get.out, "");
    EXPECT_NE(get.err.find("\nkobsrv-client: cannot open '" + row.name + "': " + ResultMeaning(row.result) + " (" +
                           ResultCodeName(row.result) + ")\n"),
              std::string::npos)
        << get.err;
    EXPECT_NE(get.err.find(Hex(row.result)), std::string::npos) << get.err;
    EXPECT_NE(get.err.find(row.symbol), std::string::npos) << get.err;
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_FALSE(std::filesystem::exists(target + ".part"));
  }
  // Nothing of the refused names left the host unable to serve.
  std::string data;
  ASSERT_EQ(ReadWholeItem(client, "inside-link.txt", &data), S_OK) << client.LastError();
  EXPECT_EQ(data, "below\n");
}

}  // namespace
