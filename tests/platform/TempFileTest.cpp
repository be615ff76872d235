/*
 * Checks where temporary files go and how long they live. The directory comes from the
 * environment, CTempFile creates a uniquely named file in it, and the file disappears with its
 * object unless it was handed over as a stream.
 */
#include "platform/TempFile.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/Environment.h"
#include "tests/fixtures/ScopedTempDir.h"

namespace {

TEST(TempFileTest, DirectoryFromTmpThenTmpdirThenSlashTmp) {
  CScopedTempDir first;
  CScopedTempDir second;
  struct Row {
    const char* tmp;
    const char* tmpdir;
    std::string expected;
  } rows[] = {
      {first.Path().c_str(), second.Path().c_str(), first.Path()},
      {"/no/such/dir", second.Path().c_str(), second.Path()},
      {"", nullptr, "/tmp"},
      {nullptr, "/no/such/dir", "/tmp"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    SetEnvironmentVariableA("TMP", row.tmp);
    SetEnvironmentVariableA("TMPDIR", row.tmpdir);
    EXPECT_EQ(GetTempDirectory(), row.expected);
  }
}

TEST(TempFileTest, CreatesNewPrivateFilesUnderThePrefix) {
  CScopedTempDir dir;
  CTempFile a;
  CTempFile b;
  ASSERT_TRUE(a.Create(dir.Path(), "KOBErrLog"));
  // The trailing slash must not be doubled: both paths have to begin with the folder, one slash
  // and the prefix.
  ASSERT_TRUE(b.Create(dir.Path() + "/", "KOBErrLog"));
  EXPECT_NE(a.Path(), b.Path());
  for (const CTempFile* file : {&a, &b}) {
    EXPECT_EQ(file->Path().rfind(dir.Path() + "/KOBErrLog", 0), 0u) << file->Path();
    struct stat info;
    // lstat does not follow links, so a symbolic link at this path would fail the regular-file
    // check.
    ASSERT_EQ(lstat(file->Path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  EXPECT_FALSE(CTempFile().Create(dir.Path() + "/missing", "x"));
}

TEST(TempFileTest, RemovedUnlessKeptOrReleased) {
  CScopedTempDir dir;
  std::string dropped;
  std::string kept;
  {
    CTempFile drop;
    ASSERT_TRUE(drop.Create(dir.Path(), "drop"));
    // The paths are copied because both CTempFile objects are destroyed at the end of this block,
    // before the files are looked for.
    dropped = drop.Path();
    CTempFile keep;
    ASSERT_TRUE(keep.Create(dir.Path(), "keep"));
    kept = keep.Path();
    std::FILE* stream = keep.ReleaseAsStream();
    ASSERT_NE(stream, nullptr);
    std::fputs("line\n", stream);
    // The released stream belongs to the test; closing it writes out the buffered line that is
    // read back below.
    std::fclose(stream);
  }
  EXPECT_FALSE(std::filesystem::exists(dropped));
  EXPECT_EQ(ReadWholeFile(kept), "line\n");
}

}  // namespace
