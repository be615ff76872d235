// The symbols a shared object's file holds, read from its ELF symbol tables
// without loading it: those the loader can find (the dynamic table) and, for
// a file that is not stripped, the others (the full table).
#pragma once

#include <string>
#include <vector>

struct SharedObjectSymbol {
  std::string name;
  bool dynamic = false;  // in the dynamic table, bound globally: the loader finds it
  bool function = false;
  bool gnuUnique = false;  // a GNU "unique" symbol: the loader never unloads its object
};

// The defined symbols of the 64-bit little-endian ELF file at `path`. False,
// with the reason in `error`, when it cannot be read or is no such file.
bool ReadSharedObjectSymbols(const std::string& path, std::vector<SharedObjectSymbol>* symbols, std::string* error);
