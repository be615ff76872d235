// The fixed tables of result-code names, one per known facility, and the
// sub-ranges of the interface facility with their base names.
#pragma once

#include <cstddef>
#include <cstdint>

struct ResultName {
  std::uint32_t value;  // the whole 32-bit code
  const char* name;
};

struct ResultTable {
  const ResultName* rows;
  std::size_t count;
};

// A run of interface-facility codes (by their lower 16 bits) that shares a
// base name; codes without a row of their own are named by it.
struct InterfaceSubRange {
  std::uint16_t first;
  std::uint16_t last;
  const char* baseName;
};

extern const ResultTable kNullTable;
extern const ResultTable kRpcTable;
extern const ResultTable kDispatchTable;
extern const ResultTable kStorageTable;
extern const ResultTable kWindowsTable;
extern const ResultTable kControlTable;
// Rows of every interface sub-range, both halves.
extern const ResultTable kInterfaceTable;

extern const InterfaceSubRange kInterfaceSubRanges[];
extern const std::size_t kInterfaceSubRangeCount;
