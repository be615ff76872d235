// Folder listings over the wire: `ls` of the root and of folders, and the
// listing item as the library reads it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "client/ClientResult.h"
#include "platform/ExitCodes.h"
#include "plugins/ZorvelSrvItem/ZorvelSrvItem.h"
#include "tests/e2e/support/ClientProcess.h"
#include "tests/e2e/support/ItemHostTest.h"

namespace {

// Builds one folder tree holding files, folders, a link and a pipe, gives the entries fixed times,
// and compares what comes back with listings written out by hand. The same expected text is
// checked twice: through the ls, get and stat commands of kobsrv-client, then through
// CExchangeClient. The times must be set after the whole tree is built, since adding an entry to a
// folder changes that folder's modification time.
class ListingTest : public ItemHostTest {
 protected:
  // Sets the modification time of the entry itself (a link, not its target).
  void SetTime(const std::string& name, time_t seconds) const {
    // Access time comes first, then modification time. Without AT_SYMLINK_NOFOLLOW the call for
    // "link" would move a.txt to 1500000000 and leave the link's own time as it was.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, root_.File(name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
  }
};

TEST_F(ListingTest, FoldersAreListedSortedWithTypeSizeAndTime) {
  WriteItem("a.txt", "seven\r\n");
  WriteItem("Zeta", "");
  WriteItem("b c.txt", "abc");
  WriteItem("sub/inner.bin", std::string(1000, 'x'));
  MakeFolder("sub/deeper");
  MakeFolder("empty");
  MakeLink("link", "a.txt");
  ASSERT_EQ(mkfifo(root_.File("pipe").c_str(), 0600), 0);
  // The \x escape ends at the n, which is no hex digit, so the name holds a single byte 0x01. The
  // expected listing has no line for this file.
  WriteItem("bad\x01name", "no item name reaches it");
  SetTime("a.txt", 1000000000);
  SetTime("Zeta", 0);
  SetTime("b c.txt", 1234567890);
  SetTime("sub/inner.bin", 1500000000);
  SetTime("sub/deeper", 2000000000);
  SetTime("sub", 1234567890);
  SetTime("empty", 1000000000);
  SetTime("link", 1500000000);
  SetTime("pipe", 2000000000);

  // Names sort by byte value, so Zeta comes before a.txt. The link shows size 0 and its own time,
  // not the 7 bytes of a.txt. Every size here has one digit, so aligning changes nothing and the
  // ls rows can use this text too.
  const std::string rootListing =
      "f 0 1970-01-01T00:00:00Z Zeta\n"
      "f 7 2001-09-09T01:46:40Z a.txt\n"
      "f 3 2009-02-13T23:31:30Z b c.txt\n"
      "d 0 2001-09-09T01:46:40Z empty/\n"
      "l 0 2017-07-14T02:40:00Z link\n"
      "o 0 2033-05-18T03:33:20Z pipe\n"
      "d 0 2009-02-13T23:31:30Z sub/\n";
  const std::string subListing =
      "d 0 2033-05-18T03:33:20Z deeper/\n"
      "f 1000 2017-07-14T02:40:00Z inner.bin\n";
  // As ls shows it: the sizes aligned on the right.
  const std::string subTable =
      "d    0 2033-05-18T03:33:20Z deeper/\n"
      "f 1000 2017-07-14T02:40:00Z inner.bin\n";
  const std::string version =
      std::to_string(kZorvelSrvItemVersion >> 16) + "." + std::to_string(kZorvelSrvItemVersion & 0xFFFF);
  // The stat of a folder gives the length of its listing in bytes: 33 for the deeper/ line and 38
  // for the inner.bin line, so 71 here.
  const std::string subStat = "name: sub/\ntype: folder\nlisting: " + std::to_string(subListing.size()) +
                              " bytes\nmodified: 2009-02-13T23:31:30Z\nplug-in version: " + version + "\n";
  struct Row {
    std::vector<std::string> args;
    int exitCode;
    std::string out;
    const char* error;  // the error output, when the command fails
  } rows[] = {
      {{"ls"}, 0, rootListing, nullptr},
      {{"ls", "/"}, 0, rootListing, nullptr},
      {{"ls", "sub"}, 0, subTable, nullptr},
      {{"ls", "sub/"}, 0, subTable, nullptr},
      {{"ls", "empty/"}, 0, "", nullptr},
      {{"get", "sub/"}, 0, subListing, nullptr},
      {{"get", "sub"}, 0, subListing, nullptr},
      {{"stat", "sub"}, 0, subStat, nullptr},
      {{"stat", "sub/"}, 0, subStat, nullptr},
      {{"ls", "a.txt"}, kobsrv::kExitRefused, "", "kobsrv-client: cannot list 'a.txt': it is no folder\n"},
      {{"ls", "nowhere/"}, kobsrv::kExitRefused, "", "kobsrv-client: cannot list 'nowhere/': no such item\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.args));
    const ClientRun run = RunClient(host_.Url(), row.args);
    EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
    EXPECT_EQ(run.out, row.out);
    // A row without an error text demands empty error output, so a mere warning on success fails
    // it too.
    EXPECT_EQ(run.err, row.error ? row.error : "");
  }

  CExchangeClient client(host_.ParsedUrl());
  OpenedItem item;
  ASSERT_EQ(client.Open("/", &item), S_OK) << client.LastError();
  EXPECT_EQ(item.stat.type, ITEM_TYPE_FOLDER_LISTING);
  // The open already reports the full length of the listing, before anything is read.
  EXPECT_EQ(item.stat.size, rootListing.size());
  EXPECT_EQ(item.version, kZorvelSrvItemVersion);
  EXPECT_EQ(client.Close(item.handle), S_OK);
  std::string listing;
  ASSERT_EQ(ReadWholeItem(client, "sub/", &listing), S_OK) << client.LastError();
  EXPECT_EQ(listing, subListing);
}

}  // namespace
