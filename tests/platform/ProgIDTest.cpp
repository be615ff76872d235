/*
 * Looks up ProgIDs through a registry file written to a temporary directory, with KOBSRV_REGISTRY
 * pointing at it. The variable and the file must both be in place before the first lookup.
 */
#include "platform/ProgID.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/Bstr.h"
#include "platform/Environment.h"
#include "tests/fixtures/ScopedTempDir.h"

namespace {

constexpr CLSID kApp = {0x12345678, 0x1234, 0x1234, {0x12, 0x34, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}};
constexpr CLSID kEmpty = {0x12345678, 0x1234, 0x1234, {0x12, 0x34, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBD}};
constexpr CLSID kUnknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};

TEST(ProgIDTest, FromTheClassKey) {
  CScopedTempDir dir;
  SetEnvironmentVariableA("KOBSRV_REGISTRY", dir.File("r.reg").c_str());
  // The byte 0xE9 is an accented e in code page 1252 and must come back as U+00E9.
  dir.Write("r.reg",
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_CLASSES_ROOT\\CLSID\\{12345678-1234-1234-1234-123456789ABC}\\ProgID]\n"
            "@=\"Kob.App\xE9\"\n"
            "[HKEY_CLASSES_ROOT\\CLSID\\{12345678-1234-1234-1234-123456789ABD}\\ProgID]\n"
            "@=dword:00000001\n");
  LPOLESTR progId = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(kApp, &progId), S_OK);
  EXPECT_EQ(std::u16string(progId), u"Kob.App\u00e9");
  // The caller owns the returned string and has to free it.
  CoTaskMemFree(progId);

  // The first class has a ProgID key whose default value is a number instead of text, the second
  // has no key, and both give the same error.
  for (const CLSID* clsid : {&kEmpty, &kUnknown}) {
    // Starting from a non-null pointer shows that a failed lookup clears the output.
    progId = reinterpret_cast<LPOLESTR>(1);
    EXPECT_EQ(ProgIDFromCLSID(*clsid, &progId), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(progId, nullptr);
  }
  EXPECT_EQ(ProgIDFromCLSID(kApp, nullptr), E_INVALIDARG);
}

}  // namespace
