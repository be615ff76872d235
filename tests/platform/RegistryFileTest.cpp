/*
 * Covers where the registry file lives, how it is saved and how it is loaded. The save and load
 * tests work in a temporary directory and compare stores by their formatted text, while the path
 * test changes just environment variables.
 */
#include "platform/RegistryFile.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/Environment.h"
#include "tests/fixtures/ScopedTempDir.h"

namespace {

// KOBSRV_REGISTRY gives the whole path and wins over XDG_CONFIG_HOME, which wins over HOME. An
// empty setting counts as unset, as the second row shows, and with none of the three the path is
// empty.
TEST(RegistryFileTest, PathFromSettingsInOrder) {
  struct Row {
    const char* registry;
    const char* xdg;
    const char* home;
    const char* path;
  } rows[] = {
      {"/r/file.reg", "/x", "/h", "/r/file.reg"},
      {"", "/x", "/h", "/x/kobsrv/registry.reg"},
      {nullptr, nullptr, "/h", "/h/.config/kobsrv/registry.reg"},
      {nullptr, nullptr, nullptr, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    SetEnvironmentVariableA("KOBSRV_REGISTRY", row.registry);
    SetEnvironmentVariableA("XDG_CONFIG_HOME", row.xdg);
    SetEnvironmentVariableA("HOME", row.home);
    EXPECT_EQ(GetRegistryFilePath(), row.path);
  }
}

TEST(RegistryFileTest, SaveReplacesWholeFileAndLeavesNoStrayFile) {
  CScopedTempDir dir;
  const std::string path = dir.Path() + "/new/sub/registry.reg";
  CRegistryStore store;
  CRegistryStore::SetValue(store.EnsureKey("HKEY_CURRENT_USER\\A"), {"", REG_DWORD, {1, 0, 0, 0}});
  std::string error;
  // The first save has to create both missing directories, and the second has to replace a file
  // that already exists.
  ASSERT_TRUE(SaveRegistryFile(path, store, &error)) << error;
  CRegistryStore::SetValue(store.EnsureKey("HKEY_CURRENT_USER\\B"), {"v", REG_SZ, {'x', 0}});
  ASSERT_TRUE(SaveRegistryFile(path, store, &error)) << error;

  EXPECT_EQ(ReadWholeFile(path), store.Format());
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The mask drops the file type bits, leaving the permissions: owner only, for the file and for
  // the directory created for it.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir.Path() + "/new/sub").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // One directory entry means that no temporary file was left beside the saved one.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path() + "/new/sub"),
                          std::filesystem::directory_iterator()),
            1);

  CRegistryStore loaded;
  ASSERT_TRUE(LoadRegistryFile(path, &loaded, &error)) << error;
  EXPECT_EQ(loaded.Format(), store.Format());
}

TEST(RegistryFileTest, LoadRefusesMalformedFileAndKeepsStore) {
  CScopedTempDir dir;
  dir.Write("bad.reg", std::string(kRegistryFileHeader) + "\n[HKCU\\A]\n\"x\"=dword:\n");
  CRegistryStore store;
  store.EnsureKey("HKEY_CURRENT_USER\\Keep");
  std::string error;
  EXPECT_FALSE(LoadRegistryFile(dir.File("bad.reg"), &store, &error));
  EXPECT_EQ(error.rfind(dir.File("bad.reg") + ":3: ", 0), 0u) << error;
  EXPECT_NE(store.FindKey("HKEY_CURRENT_USER\\Keep"), nullptr);
  EXPECT_TRUE(LoadRegistryFile(dir.File("absent.reg"), &store, &error));  // no file: nothing to add
}

}  // namespace
