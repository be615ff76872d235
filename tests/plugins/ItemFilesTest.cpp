// The plug-ins' file-system layer on its own: which names an open below the
// item root reaches, by the kernel's resolution and by the read-back alike.
#include "plugins/common/ItemFiles.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>

#include "tests/plugins/support/ItemPluginFixture.h"

// GoogleTest finds this overload through the namespace of its argument, so it has to stay outside
// the unnamed namespace. The words also become parts of test names, which allow only letters,
// digits and underscores.
void PrintTo(ContainmentCheck check, std::ostream* out) {
  *out << (check == ContainmentCheck::kKernel ? "Kernel" : "ReadBack");
}

namespace {

// Whether this kernel knows openat2, asked directly.
bool KernelHasOpenat2() {
  // The kernel refuses an open_how with unknown non-zero fields, so everything but the flags stays
  // zero.
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  const long fd = syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how);
  if (fd >= 0) close(static_cast<int>(fd));
  // Only ENOSYS means that the call does not exist; another error still comes from a kernel that
  // knows it. errno is looked at only when the call failed, so the close above cannot disturb it.
  return fd >= 0 || errno != ENOSYS;
}

// Runs its tests once for each containment check, with the same folders and expectations, so that
// a difference between the two shows as a failure.
class ItemFilesTest : public ::testing::TestWithParam<ContainmentCheck> {
 protected:
  void SetUp() override {
    ASSERT_EQ(OpenItemRoot(root_.Path().c_str(), &rootFd_), S_OK);
    // Skipping in SetUp keeps the test body from running. On such a kernel the read-back variant
    // still runs.
    if (GetParam() == ContainmentCheck::kKernel && !KernelHasOpenat2()) GTEST_SKIP() << "this kernel has no openat2";
  }

  // The bytes of an open file, or "" when it cannot be read.
  static std::string Content(int fd) {
    // 64 bytes are ample, as the longest text written here is the 6 bytes of "secret".
    char bytes[64];
    const ssize_t n = pread(fd, bytes, sizeof bytes, 0);
    return n > 0 ? std::string(bytes, static_cast<std::size_t>(n)) : "";
  }

  CScratchFolder root_;
  CScratchFolder outside_;
  CFileDescriptor rootFd_;
};

TEST_P(ItemFilesTest, OpensReachOnlyWhatLiesBelowTheRoot) {
  // The last path components are needed for relative links. From "sub", "../../" leads to the
  // folder above the root, and adding a name goes down again: into the root with rootName, or into
  // the other scratch folder with outsideName. This relies on both folders having the same parent.
  const std::string rootName = root_.Path().substr(root_.Path().rfind('/') + 1);
  const std::string outsideName = outside_.Path().substr(outside_.Path().rfind('/') + 1);
  outside_.WriteFile("secret.txt", "secret");
  root_.WriteFile("a.txt", "a");
  root_.MakeFolder("sub");
  root_.WriteFile("sub/b.txt", "b");
  root_.MakeLink("inside", "sub/b.txt");
  // Links that the kernel will not follow beneath the root although they end
  // inside it: an absolute one, and one that passes above the root.
  root_.MakeLink("absolute-inside", root_.Path() + "/a.txt");
  root_.MakeLink("sub/out-and-back", "../../" + rootName + "/a.txt");
  root_.MakeLink("outside", outside_.Path() + "/secret.txt");
  root_.MakeLink("outdir", outside_.Path());
  root_.MakeLink("sub/escape", "../../" + outsideName + "/secret.txt");
  // /proc/self/root is a link to the process's own root directory, so this path arrives at the
  // outside file by a detour.
  root_.MakeLink("through-proc", "/proc/self/root" + outside_.Path() + "/secret.txt");
  root_.MakeLink("dangling", "nowhere");
  root_.MakeLink("dangling-outside", outside_.Path() + "/nowhere");
  root_.MakeLink("loop", "loop");
  // A plain read-only open of a pipe waits for a writer, and none ever comes. The open has to
  // reach its refusal without waiting, or the test would hang.
  ASSERT_EQ(mkfifo((root_.Path() + "/pipe").c_str(), 0600), 0);

  struct Row {
    std::string path;
    // Says what the caller asks for, and it changes the answer: "a.txt/x" is a missing file when
    // opened as a file, but ITEM_E_NOT_FOLDER when opened as a folder.
    bool folder;
    HRESULT expected;
    std::string content;  // of a file that opens
  } rows[] = {
      {"a.txt", false, S_OK, "a"},
      {"sub/b.txt", false, S_OK, "b"},
      {"inside", false, S_OK, "b"},
      {"absolute-inside", false, S_OK, "a"},
      {"sub/out-and-back", false, S_OK, "a"},
      {"sub", true, S_OK, ""},
      {".", true, S_OK, ""},
      // The names never get here past CheckItemName; the open refuses them too.
      {"../" + outsideName + "/secret.txt", false, ITEM_E_OUTSIDE_ROOT, ""},
      {"sub/../../" + outsideName + "/secret.txt", false, ITEM_E_OUTSIDE_ROOT, ""},
      {outside_.Path() + "/secret.txt", false, ITEM_E_OUTSIDE_ROOT, ""},
      {"..", true, ITEM_E_OUTSIDE_ROOT, ""},
      {"outside", false, ITEM_E_OUTSIDE_ROOT, ""},
      {"outdir/secret.txt", false, ITEM_E_OUTSIDE_ROOT, ""},
      {"outdir", true, ITEM_E_OUTSIDE_ROOT, ""},
      {"sub/escape", false, ITEM_E_OUTSIDE_ROOT, ""},
      {"through-proc", false, ITEM_E_OUTSIDE_ROOT, ""},
      {"missing.txt", false, STG_E_FILENOTFOUND, ""},
      {"dangling", false, STG_E_FILENOTFOUND, ""},
      {"dangling-outside", false, STG_E_FILENOTFOUND, ""},
      {"a.txt/x", false, STG_E_FILENOTFOUND, ""},
      {"loop", false, STG_E_ACCESSDENIED, ""},
      {"sub", false, ITEM_E_IS_FOLDER, ""},
      {"a.txt", true, ITEM_E_NOT_FOLDER, ""},
      {"a.txt/x", true, ITEM_E_NOT_FOLDER, ""},
      {"pipe", false, ITEM_E_NOT_REGULAR, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path + (row.folder ? " as a folder" : ""));
    CFileDescriptor item;
    EXPECT_EQ(OpenBeneath(rootFd_.Get(), row.path, row.folder, &item, GetParam()), row.expected);
    // A refused open must leave the descriptor closed, so that a caller cannot go on with an item
    // it was denied.
    EXPECT_EQ(item.IsOpen(), row.expected == S_OK);
    if (item.IsOpen() && !row.folder) {
      EXPECT_EQ(Content(item.Get()), row.content);
    }
  }
  // The table expects the same results from both checks and so cannot tell which one did the work.
  // This extra expectation applies to the kernel variant alone.
  if (GetParam() == ContainmentCheck::kKernel) {
    EXPECT_TRUE(KernelResolvesBeneath());
  }
}

INSTANTIATE_TEST_SUITE_P(BothChecks, ItemFilesTest,
                         ::testing::Values(ContainmentCheck::kKernel, ContainmentCheck::kReadBack),
                         [](const ::testing::TestParamInfo<ContainmentCheck>& info) {
                           // Uses PrintTo above, so the variants are named Kernel and ReadBack
                           // instead of 0 and 1.
                           return ::testing::PrintToString(info.param);
                         });

}  // namespace
