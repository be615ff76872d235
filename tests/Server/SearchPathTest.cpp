#include "Server/KOBSrv/SearchPath.h"

#include <gtest/gtest.h>

namespace {

TEST(SearchPathTest, WindowsForm) {
  struct Row {
    const char* path;
    const char* expected;  // null: unchanged
  } rows[] = {
      {"C:\\Windows;C:\\Srv", nullptr},            // ends with it
      {"C:\\Srv;C:\\Windows", nullptr},            // begins with it
      {"C:\\Windows;c:\\SRV;D:\\Tools", nullptr},  // in the middle, another case
      {"A;C:\\Srv2;C:\\Srv", nullptr},             // the last entry, not the longer one
      {"C:\\Windows", "C:\\Windows;c:\\srv"},
      {"C:\\Windows;C:\\Srv2", "C:\\Windows;C:\\Srv2;c:\\srv"},
      {"", ";c:\\srv"},
      {"C:\\Srv", "C:\\Srv;c:\\srv"},  // a lone entry is none of the three forms
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const auto updated = AddDirectoryToPathList(row.path, "C:\\Srv", kWindowsPathList);
    ASSERT_EQ(updated.has_value(), row.expected != nullptr);
    if (updated) {
      EXPECT_EQ(*updated, row.expected);
    }
  }
}

TEST(SearchPathTest, PosixForm) {
  struct Row {
    const char* path;
    const char* directory;
    const char* expected;  // null: unchanged
  } rows[] = {
      {"/usr/bin:/opt/Srv", "/opt/Srv", nullptr},
      {"/opt/Srv:/usr/bin", "/opt/Srv", nullptr},
      {"/usr/bin:/opt/Srv:/bin", "/opt/Srv", nullptr},
      {"/usr/bin:/opt/srv", "/opt/Srv", "/usr/bin:/opt/srv:/opt/Srv"},  // case kept: another directory
      {"/usr/bin:/opt/Srv2", "/opt/Srv", "/usr/bin:/opt/Srv2:/opt/Srv"},
      {"/usr/bin", "/opt/Srv", "/usr/bin:/opt/Srv"},
      {"", "/opt/Srv", "/opt/Srv"},  // no empty entry: that would be the current directory
      {"/usr/bin", "", nullptr},
      {"/opt/Srv", "/opt/Srv", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const auto updated = AddDirectoryToPathList(row.path, row.directory, kPosixPathList);
    ASSERT_EQ(updated.has_value(), row.expected != nullptr);
    if (updated) {
      EXPECT_EQ(*updated, row.expected);
    }
  }
}

}  // namespace
