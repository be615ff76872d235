/*
 * Reads the symbol tables of built shared objects and checks how each symbol is classified, then
 * feeds the reader damaged input. The first test looks symbols up by name and table in the plug-in
 * and in a fixture library. The second cuts the plug-in's image at many lengths, writes each cut
 * to a temporary folder and reads it back. Both need the built binaries, found through
 * KOBSRV_BIN_DIR or in "bin" below the working directory.
 */
#include "platform/SharedObjectSymbols.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fixtures/ScopedTempDir.h"

namespace {

std::string BinDir() {
  const char* dir = std::getenv("KOBSRV_BIN_DIR");
  return dir != nullptr ? dir : "bin";
}

// Returns the first match, or null. The dynamic flag is part of the key because a name can be
// absent from one table and present in the other. The result points into the vector, so use it
// before the vector is filled again.
const SharedObjectSymbol* Find(const std::vector<SharedObjectSymbol>& symbols, const std::string& name, bool dynamic) {
  for (const SharedObjectSymbol& symbol : symbols) {
    if (symbol.name == name && symbol.dynamic == dynamic) return &symbol;
  }
  return nullptr;
}

TEST(SharedObjectSymbolsTest, TellsExportedHiddenAndUniqueSymbolsApart) {
  std::vector<SharedObjectSymbol> symbols;
  std::string error;
  ASSERT_TRUE(ReadSharedObjectSymbols(BinDir() + "/KobSrvItem.dll", &symbols, &error)) << error;
  const SharedObjectSymbol* entry = Find(symbols, "GetServerItemVersion", true);
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->function);
  EXPECT_FALSE(entry->gnuUnique);
  // The item root's maker is the plug-in's own: in the full table only.
  EXPECT_EQ(Find(symbols, "_Z15AcquireItemRootPN6kobsrv13CItemRegistryEPP9IItemRoot", true), nullptr);
  EXPECT_NE(Find(symbols, "_Z15AcquireItemRootPN6kobsrv13CItemRegistryEPP9IItemRoot", false), nullptr);

  ASSERT_TRUE(ReadSharedObjectSymbols(BinDir() + "/../fixtures/plugins-broken/ZorvelSrvItem.dll", &symbols, &error))
      << error;
  bool unique = false;
  for (const SharedObjectSymbol& symbol : symbols) unique |= symbol.gnuUnique && symbol.dynamic;
  EXPECT_TRUE(unique);
}

TEST(SharedObjectSymbolsTest, CutOrForeignFilesAreReadWithinTheirBounds) {
  std::ifstream in(BinDir() + "/KobSrvItem.dll", std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An image that could not be opened is empty and stops the test here. The bound also keeps the
  // subtraction of 32768 below from wrapping around.
  ASSERT_GT(image.size(), 65536u);
  CScopedTempDir dir;
  std::vector<SharedObjectSymbol> symbols;
  std::string error;
  // Every cut keeps the reader inside the bytes there are (the sanitizer run
  // sees a read past them); a file cut inside its header is refused. The
  // section and symbol tables lie near the end, so the cuts crowd there.
  std::vector<std::size_t> cuts;
  for (std::size_t size = 0; size < 256; ++size) cuts.push_back(size);
  // Each length is a quarter longer than the last: 256, 320, 400, 500, 625 and so on, which spans
  // the middle of the image in few steps.
  for (std::size_t size = 256; size < image.size(); size += size / 4) cuts.push_back(size);
  // A step of 257 moves the cut by one byte modulo 8, so the cuts fall at every alignment within a
  // table entry's fields.
  for (std::size_t size = image.size() - 32768; size < image.size(); size += 257) cuts.push_back(size);
  for (const std::size_t size : cuts) {
    SCOPED_TRACE(size);
    dir.Write("cut.dll", image.substr(0, size));
    const bool read = ReadSharedObjectSymbols(dir.File("cut.dll"), &symbols, &error);
    // A 64-bit ELF header takes 64 bytes. From there on either result is accepted, as long as no
    // symbol comes back without a name.
    if (size < 64) {
      EXPECT_FALSE(read);
    }
    for (const SharedObjectSymbol& symbol : symbols) EXPECT_FALSE(symbol.name.empty());
  }
  // The text is 76 bytes long, so it is refused for what it says and not for being shorter than a
  // header.
  dir.Write("text.dll", "not a shared object at all, only words to fill a header's worth of bytes ...");
  EXPECT_FALSE(ReadSharedObjectSymbols(dir.File("text.dll"), &symbols, &error));
  EXPECT_NE(error.find("not a 64-bit little-endian ELF object"), std::string::npos) << error;
  EXPECT_FALSE(ReadSharedObjectSymbols(dir.File("missing.dll"), &symbols, &error));
  EXPECT_NE(error.find("missing.dll: No such file"), std::string::npos) << error;
}

}  // namespace
