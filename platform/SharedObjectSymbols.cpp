/*
 * Reads a whole ELF file into memory and lists the symbols it defines. ReadSharedObjectSymbols
 * checks the header, walks the section headers and passes each symbol table, with the string table
 * it links to, to ReadTable. File contents are reached through CElfImage, which turns a bad offset
 * into a failed read or an empty name. A damaged table is skipped without failing the call, so
 * success may come with an empty list.
 */
#include "platform/SharedObjectSymbols.h"

#include <elf.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// No plug-in comes near this; a larger file is refused rather than read.
constexpr std::size_t kLargestFile = std::size_t{1} << 30;

// The bytes of one ELF file, read with every range checked against its size.
class CElfImage {
 public:
  explicit CElfImage(std::string bytes) : bytes_(std::move(bytes)) {}

  // Copies a T from `offset`; false when it does not lie within the file.
  template <typename T>
  bool Read(std::uint64_t offset, T* out) const {
    if (!Covers(offset, sizeof(T))) return false;
    // Copied because an offset in the file need not be aligned for T.
    std::memcpy(out, bytes_.data() + offset, sizeof(T));
    return true;
  }
  bool Covers(std::uint64_t offset, std::uint64_t size) const {
    // Subtracting instead of adding offset and size avoids wrap-around with huge values. In a
    // 100-byte file, offset 90 with size 20 fails, since only 10 bytes remain.
    return offset <= bytes_.size() && size <= bytes_.size() - offset;
  }
  // The NUL-terminated text at `offset` of a string table spanning
  // [tableOffset, tableOffset + tableSize); empty when it leaves the table.
  std::string Text(std::uint64_t tableOffset, std::uint64_t tableSize, std::uint64_t offset) const {
    if (!Covers(tableOffset, tableSize) || offset >= tableSize) return {};
    const char* start = bytes_.data() + tableOffset + offset;
    const std::size_t room = static_cast<std::size_t>(tableSize - offset);
    const std::size_t length = strnlen(start, room);
    // A length equal to the room left means no NUL was found inside the table, so the name is
    // refused rather than cut.
    return length < room ? std::string(start, length) : std::string();
  }

 private:
  std::string bytes_;
};

void ReadTable(const CElfImage& image, const Elf64_Shdr& table, const Elf64_Shdr& strings,
               std::vector<SharedObjectSymbol>* symbols) {
  // The loop steps by sizeof(Elf64_Sym), so a table with another entry size would be misread.
  if (table.sh_entsize != sizeof(Elf64_Sym) || !image.Covers(table.sh_offset, table.sh_size)) return;
  const bool dynamic = table.sh_type == SHT_DYNSYM;
  // Entry 0 is the undefined symbol of every table.
  for (std::uint64_t at = sizeof(Elf64_Sym); at + sizeof(Elf64_Sym) <= table.sh_size; at += sizeof(Elf64_Sym)) {
    Elf64_Sym symbol;
    // Undefined entries are symbols the object needs from elsewhere, not ones it holds.
    if (!image.Read(table.sh_offset + at, &symbol) || symbol.st_shndx == SHN_UNDEF) continue;
    const unsigned binding = ELF64_ST_BIND(symbol.st_info);
    const unsigned type = ELF64_ST_TYPE(symbol.st_info);
    if (type == STT_SECTION || type == STT_FILE) continue;
    SharedObjectSymbol found;
    found.name = image.Text(strings.sh_offset, strings.sh_size, symbol.st_name);
    if (found.name.empty()) continue;
    // Entries from the full table are never marked dynamic. An exported symbol of an unstripped
    // file can thus appear twice, once from each table, with different flags.
    found.dynamic = dynamic && binding != STB_LOCAL && ELF64_ST_VISIBILITY(symbol.st_other) == STV_DEFAULT;
    // An IFUNC symbol names a resolver that picks the function at load time, so it counts as a
    // function.
    found.function = type == STT_FUNC || type == STT_GNU_IFUNC;
    found.gnuUnique = binding == STB_GNU_UNIQUE;
    symbols->push_back(std::move(found));
  }
}

}  // namespace

bool ReadSharedObjectSymbols(const std::string& path, std::vector<SharedObjectSymbol>* symbols, std::string* error) {
  symbols->clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  in.seekg(0, std::ios::end);
  const auto size = static_cast<std::uint64_t>(in.tellg());
  if (size > kLargestFile) {
    *error = path + ": larger than any plug-in should be";
    return false;
  }
  in.seekg(0);
  const CElfImage image(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));

  Elf64_Ehdr header;
  // The section header size must match too, because `section` below computes positions from
  // sizeof(Elf64_Shdr).
  if (!image.Read(0, &header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
      header.e_shentsize != sizeof(Elf64_Shdr)) {
    *error = path + ": not a 64-bit little-endian ELF object";
    return false;
  }
  auto section = [&](std::uint64_t index, Elf64_Shdr* out) {
    return index < header.e_shnum && image.Read(header.e_shoff + index * sizeof(Elf64_Shdr), out);
  };
  for (std::uint64_t i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr table;
    Elf64_Shdr strings;
    if (!section(i, &table) || (table.sh_type != SHT_DYNSYM && table.sh_type != SHT_SYMTAB)) continue;
    // For a symbol table, sh_link is the index of the section holding its names.
    if (section(table.sh_link, &strings)) ReadTable(image, table, strings, symbols);
  }
  return true;
}
