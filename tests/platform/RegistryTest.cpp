/*
 * Runs the Win32 registry calls against a text file named by KOBSRV_REGISTRY. The fixture writes
 * that file into a temporary folder before each test, and the tests open keys, read values and
 * compare result codes, sizes and types. The last test changes the file or the variable after
 * set-up, so a lookup must go by what is there when the key is opened.
 */
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/Environment.h"
#include "tests/fixtures/ScopedTempDir.h"

namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetEnvironmentVariableA("KOBSRV_REGISTRY", dir_.File("registry.reg").c_str());
    dir_.Write("registry.reg", std::string(kRegistryFileHeader) +
                                   "\n\n[HKEY_CURRENT_USER\\Software\\Velmora\\App]\n"
                                   "@=dword:00000001\n"
                                   "\"Text\"=\"0\"\n"
                                   "\"Long\"=hex:01,02,03,04,05,06,07,08\n"
                                   "[HKEY_CLASSES_ROOT\\CLSID]\n"
                                   "\"Root\"=\"r\"\n");
  }

  CScopedTempDir dir_;
};

TEST_F(RegistryTest, OpensKeysAndReadsValuesWithWin32Sizes) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\VELMORA\\App", 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
  // The size goes in as the room offered and comes out as the size of the value. The text "0"
  // gives 2, its character and the NUL; "Long" offered 4 bytes gives ERROR_MORE_DATA and 8, the
  // room it needs; for a missing value the 4 stays.
  struct Row {
    const char* name;
    DWORD room;  // bytes offered
    LONG result;
    DWORD size;  // *dataSize afterwards
    DWORD type;
    DWORD number;  // the first 4 bytes read into a number that starts at 0
  } rows[] = {
      {nullptr, 4, ERROR_SUCCESS, 4, REG_DWORD, 1},         {"", 8, ERROR_SUCCESS, 4, REG_DWORD, 1},
      {"text", 4, ERROR_SUCCESS, 2, REG_SZ, '0'},           {"Long", 4, ERROR_MORE_DATA, 8, REG_BINARY, 0},
      {"Missing", 4, ERROR_FILE_NOT_FOUND, 4, REG_NONE, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name ? row.name : "(null)");
    BYTE data[8] = {};
    DWORD size = row.room;
    DWORD type = REG_NONE;
    EXPECT_EQ(RegQueryValueExA(key, row.name, nullptr, &type, data, &size), row.result);
    EXPECT_EQ(size, row.size);
    EXPECT_EQ(type, row.type);
    DWORD number = 0;
    // The buffer starts zeroed, so the two bytes of the text read as the number '0' on a
    // little-endian machine. After a failure the number stays 0.
    if (row.result == ERROR_SUCCESS) std::memcpy(&number, data, 4);
    EXPECT_EQ(number, row.number);
  }
  // Without a data buffer the call succeeds and tells the size alone, although the size passed in
  // is 0.
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(key, "Long", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryTest, KeyPathsBelowRootsAndOpenKeys) {
  // One trailing backslash is accepted, an empty part in the middle is not. Each root has keys of
  // its own: Software is found under HKEY_CURRENT_USER but not under HKEY_CLASSES_ROOT.
  struct Row {
    HKEY root;
    const char* path;
    LONG result;
  } rows[] = {
      {HKEY_CURRENT_USER, "Software\\Velmora", ERROR_SUCCESS},  // lies above a listed key
      {HKEY_CURRENT_USER, "Software\\Velmora\\App\\", ERROR_SUCCESS},
      {HKEY_CURRENT_USER, "Software\\Other", ERROR_FILE_NOT_FOUND},
      {HKEY_CURRENT_USER, "Software\\\\Velmora", ERROR_FILE_NOT_FOUND},
      {HKEY_CLASSES_ROOT, "CLSID", ERROR_SUCCESS},
      {HKEY_CLASSES_ROOT, "Software\\Velmora", ERROR_FILE_NOT_FOUND},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(row.root, row.path, 0, KEY_QUERY_VALUE, &key), row.result);
    EXPECT_EQ(key != nullptr, row.result == ERROR_SUCCESS);
    if (key) RegCloseKey(key);
  }
  HKEY parent = nullptr;
  HKEY child = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_QUERY_VALUE, &parent), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExA(parent, "Velmora\\App", 0, KEY_QUERY_VALUE, &child), ERROR_SUCCESS);
  DWORD number = 0;
  DWORD size = sizeof number;
  EXPECT_EQ(RegQueryValueExA(child, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(&number), &size), ERROR_SUCCESS);
  EXPECT_EQ(number, 1u);
  RegCloseKey(child);
  RegCloseKey(parent);
}

TEST_F(RegistryTest, MissingOrMalformedFileReadsAsNoKey) {
  // The malformed text comes first, while the variable still names the file from SetUp; the empty
  // string then stands for a file that does not exist.
  for (const std::string& text : {std::string("not a registry\n"), std::string()}) {
    SCOPED_TRACE(text);
    if (text.empty()) {
      SetEnvironmentVariableA("KOBSRV_REGISTRY", dir_.File("absent.reg").c_str());
    } else {
      dir_.Write("registry.reg", text);
    }
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Velmora\\App", 0, KEY_QUERY_VALUE, &key),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
  }
}

}  // namespace
