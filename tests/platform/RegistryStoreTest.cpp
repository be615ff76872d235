/*
 * Exercises the in-memory registry and its text form. Apply merges registry text into a store or
 * refuses it whole, Format writes the store out again, and the lookups and typed accessors show
 * what was kept. Comparing Format output before and after a call is how the tests prove that a
 * store did not change or that a round trip lost nothing.
 */
#include "platform/RegistryStore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kHeader = std::string(kRegistryFileHeader) + "\n\n";

// Copies exactly the length of the view, so a NUL becomes part of the data only if the view was
// built with a length that includes it.
std::vector<BYTE> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(RegistryStoreTest, ReadsEveryValueForm) {
  CRegistryStore store;
  std::string error;
  // The text mixes a UTF-8 byte order mark, both kinds of line ending, a comment, a hex list
  // continued over two lines and a key line with spaces around it, none of which may disturb the
  // values.
  const std::string text = "\xEF\xBB\xBF" + kHeader +
                           "; a comment\r\n"
                           "[HKCU\\Software\\Velmora]\r\n"
                           "@=dword:00000001\n"
                           "\"Text\"=\"a \\\"quoted\\\" \\\\ back\"\n"
                           "\"Short\"=dword:1f\n"
                           "\"Bytes\"=hex:01,02,\\\n"
                           "  ff\n"
                           "\"Empty\"=hex:\n"
                           "\"Typed\"=hex(7):61,00,00\n"
                           "  [HKEY_CLASSES_ROOT\\CLSID]  \n";
  ASSERT_TRUE(store.Apply(text, "in.reg", &error)) << error;
  // The short root HKCU was expanded on reading, and lookup ignores case, but the stored path
  // keeps the spelling of the file.
  const RegistryKey* key = store.FindKey("HKEY_CURRENT_USER\\software\\VELMORA");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->path, "HKEY_CURRENT_USER\\Software\\Velmora");
  // Quoted text is stored with its NUL, 18 bytes in the second row. A short dword is filled up to
  // four little-endian bytes, so 1f becomes 1F 00 00 00, and hex(7) keeps its type number and raw
  // bytes.
  struct Row {
    const char* name;
    DWORD type;
    std::vector<BYTE> data;
  } rows[] = {
      {"", REG_DWORD, {1, 0, 0, 0}},
      {"text", REG_SZ, Bytes(std::string_view("a \"quoted\" \\ back\0", 18))},
      {"Short", REG_DWORD, {0x1F, 0, 0, 0}},
      {"Bytes", REG_BINARY, {1, 2, 0xFF}},
      {"Empty", REG_BINARY, {}},
      {"Typed", 7, {0x61, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const RegistryValue* value = CRegistryStore::FindValue(*key, row.name);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->type, row.type);
    EXPECT_EQ(value->data, row.data);
  }
  EXPECT_NE(store.FindKey("HKEY_CLASSES_ROOT\\CLSID"), nullptr);
}

TEST(RegistryStoreTest, RefusesMalformedTextWholeWithFileAndLine) {
  struct Row {
    std::string text;
    const char* error;
  } rows[] = {
      {"", "bad.reg:1: expected \"Windows Registry Editor Version 5.00\""},
      {"REGEDIT4\n", "bad.reg:1: expected"},
      {kHeader + "[HKCU\\A\n", "bad.reg:3: key line without closing ']'"},
      {kHeader + "[HKEY_LOCAL_MACHINE\\A]\n", "bad.reg:3: bad key path"},
      {kHeader + "[HKCU\\\\A]\n", "bad.reg:3: bad key path"},
      {kHeader + "@=\"x\"\n", "bad.reg:3: value outside any key"},
      {kHeader + "[HKCU\\A]\n@\"x\"\n", "bad.reg:4: expected '='"},
      {kHeader + "[HKCU\\A]\nname=1\n", "bad.reg:4: expected a key in brackets"},
      {kHeader + "[HKCU\\A]\n\"x\"=\"open\n", "bad.reg:4: unterminated"},
      {kHeader + "[HKCU\\A]\n\"x\"=\"a\\nb\"\n", "bad.reg:4: unterminated or badly escaped"},
      {kHeader + "[HKCU\\A]\n\"x\"=\"a\" b\n", "bad.reg:4: text after the closing quote"},
      {kHeader + "[HKCU\\A]\n\"x\"=dword:123456789\n", "bad.reg:4: dword:"},
      {kHeader + "[HKCU\\A]\n\"x\"=dword:\n", "bad.reg:4: dword:"},
      {kHeader + "[HKCU\\A]\n\"x\"=hex:1g\n", "bad.reg:4: bad byte"},
      {kHeader + "[HKCU\\A]\n\"x\"=hex:01,,02\n", "bad.reg:4: bad byte"},
      {kHeader + "[HKCU\\A]\n\"x\"=hex(z):01\n", "bad.reg:4: hex(type)"},
      {kHeader + "[HKCU\\A]\n\"x\"=hex:01,\\", "bad.reg:4: hex list continues past the end"},
      {kHeader + "[HKCU\\A]\n\"x\"=word:1\n", "bad.reg:4: unknown value data"},
      {kHeader + "[-HKCU\\A]\n\"x\"=dword:1\n", "bad.reg:4: value under a removed key"},
      {kHeader + "[HKCU\\Later]\n@=\"v\"\n[HKCU\\A]\n@=dword:x\n", "bad.reg:6: dword:"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    CRegistryStore store;
    std::string error;
    // The store must hold something first, or a refusal that emptied it would go unnoticed.
    ASSERT_TRUE(store.Apply(kHeader + "[HKCU\\Keep]\n@=\"v\"\n", "good.reg", &error));
    const std::string before = store.Format();
    EXPECT_FALSE(store.Apply(row.text, "bad.reg", &error));
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(error.rfind(row.error, 0), 0u) << error;
    EXPECT_EQ(store.Format(), before);  // never half-read
  }
}

TEST(RegistryStoreTest, FormatReadsBackExactly) {
  CRegistryStore store;
  RegistryKey& key = store.EnsureKey("HKEY_CURRENT_USER\\Software\\A");
  CRegistryStore::SetValue(key, {"", REG_SZ, Bytes(std::string_view("x\\\"y\0", 5))});
  // A line break inside text, text without its NUL and a two-byte dword do not fit the plain
  // quoted and dword: forms, yet their output must still be readable by Apply.
  CRegistryStore::SetValue(key, {"lines", REG_SZ, Bytes(std::string_view("a\nb\0", 4))});
  CRegistryStore::SetValue(key, {"noNul", REG_SZ, Bytes("abc")});
  CRegistryStore::SetValue(key, {"n", REG_DWORD, {0x78, 0x56, 0x34, 0x12}});
  CRegistryStore::SetValue(key, {"odd", REG_DWORD, {1, 2}});
  CRegistryStore::SetValue(key, {"bin", REG_BINARY, {}});
  store.EnsureKey("HKEY_CLASSES_ROOT\\CLSID\\{X}\\ProgID");
  const std::string text = store.Format();
  // The bytes 78 56 34 12 are little-endian, so they are written as the number 12345678.
  EXPECT_NE(text.find("\"n\"=dword:12345678\n"), std::string::npos) << text;
  EXPECT_NE(text.find("@=\"x\\\\\\\"y\"\n"), std::string::npos) << text;

  CRegistryStore reread;
  std::string error;
  ASSERT_TRUE(reread.Apply(text, "round.reg", &error)) << error << "\n" << text;
  EXPECT_EQ(reread.Format(), text);
}

TEST(RegistryStoreTest, RemovalsAndImpliedKeys) {
  CRegistryStore store;
  std::string error;
  ASSERT_TRUE(store.Apply(kHeader + "[HKCU\\A\\B\\C]\n\"v\"=\"1\"\n\"w\"=\"2\"\n[HKCU\\AB]\n", "a.reg", &error));
  EXPECT_TRUE(store.KeyExists("HKEY_CURRENT_USER\\A\\B"));  // implied by its sub-key
  // FindKey returns just keys that have an entry of their own, whereas KeyExists also counts a
  // parent that is known only through a key below it.
  EXPECT_EQ(store.FindKey("HKEY_CURRENT_USER\\A\\B"), nullptr);
  // A minus sign in place of data removes that one value: of v and w, only w is left.
  ASSERT_TRUE(store.Apply(kHeader + "[HKCU\\A\\B\\C]\n\"v\"=-\n", "b.reg", &error));
  EXPECT_EQ(store.FindKey("HKEY_CURRENT_USER\\A\\B\\C")->values.size(), 1u);
  // A minus sign before the path removes the key with everything below it, here the stored key
  // A\B\C.
  ASSERT_TRUE(store.Apply(kHeader + "[-HKCU\\A]\n", "c.reg", &error));
  EXPECT_FALSE(store.KeyExists("HKEY_CURRENT_USER\\A"));
  EXPECT_TRUE(store.KeyExists("HKEY_CURRENT_USER\\AB"));  // a sibling with a longer name stays
}

// Text needs type REG_SZ and a closing NUL, so a lone NUL is the empty text but no bytes at all is
// not text. A number needs type REG_DWORD and exactly four bytes, so the same four bytes as
// REG_BINARY are refused.
TEST(RegistryStoreTest, TypedDataOnlyInItsShape) {
  const struct {
    DWORD type;
    std::vector<BYTE> data;
    bool isText;
    bool isDword;
  } cases[] = {
      {REG_SZ, {'a', 'b', 0}, true, false},
      {REG_SZ, {0}, true, false},
      {REG_SZ, {'a', 'b'}, false, false},
      {REG_SZ, {}, false, false},
      {REG_DWORD, {0x78, 0x56, 0x34, 0x12}, false, true},
      {REG_DWORD, {1, 2, 3}, false, false},
      {REG_BINARY, {1, 0, 0, 0}, false, false},
      {REG_BINARY, {'a', 0}, false, false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << row.type << ", " << row.data.size() << " bytes");
    RegistryValue value{"v", row.type, row.data};
    // The starting values show that a refused read leaves its output alone.
    std::string_view text = "untouched";
    std::uint32_t number = 7;
    EXPECT_EQ(value.GetText(&text), row.isText);
    EXPECT_EQ(value.GetDword(&number), row.isDword);
    const std::string_view stored(reinterpret_cast<const char*>(row.data.data()), row.data.size());
    // The text handed out leaves off the stored NUL: three bytes for "ab" give a view of length 2.
    EXPECT_EQ(text, row.isText ? stored.substr(0, stored.size() - 1) : "untouched");
    EXPECT_EQ(number, row.isDword ? 0x12345678u : 7u);
  }

  // The setters replace whatever type and data the value had.
  RegistryValue value{"v", REG_BINARY, Bytes("0123456789")};
  // The value shrinks from ten bytes to four and then to three, so leftovers of the older data
  // would show.
  value.SetDword(0x12345678);
  EXPECT_EQ(value.type, REG_DWORD);
  EXPECT_EQ(value.data, (std::vector<BYTE>{0x78, 0x56, 0x34, 0x12}));
  value.SetText("ab");
  EXPECT_EQ(value.type, REG_SZ);
  EXPECT_EQ(value.data, (std::vector<BYTE>{'a', 'b', 0}));
}

// Root names match in any case and short forms are expanded, while the rest of the path keeps its
// spelling and loses one trailing backslash. Other roots, an empty part between two backslashes
// and a line break are refused.
TEST(RegistryStoreTest, CanonicalKeyPaths) {
  struct Row {
    const char* path;
    const char* canonical;  // null: refused
  } rows[] = {
      {"HKCU\\Software", "HKEY_CURRENT_USER\\Software"},
      {"hkey_classes_root\\CLSID\\", "HKEY_CLASSES_ROOT\\CLSID"},
      {"HKCR", "HKEY_CLASSES_ROOT"},
      {"HKLM\\Software", nullptr},
      {"Software", nullptr},
      {"HKCU\\\\A", nullptr},
      {"HKCU\\A\nB", nullptr},
      {"", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    std::string canonical;
    EXPECT_EQ(CRegistryStore::CanonicalKeyPath(row.path, &canonical), row.canonical != nullptr);
    if (row.canonical) {
      EXPECT_EQ(canonical, row.canonical);
    }
  }
}

}  // namespace
