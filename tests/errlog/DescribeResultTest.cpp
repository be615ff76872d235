#include "errlog/DescribeResult.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "errlog/ResultTables.h"

namespace {

// The two texts of one description, copied out so that they outlive the buffer in Describe.
struct Names {
  std::string facility;
  std::string symbol;
};

// Describes into a buffer of `size` bytes inside a larger one, and checks that
// nothing was written outside it.
Names Describe(std::uint32_t code, int size = 2048) {
  constexpr char kGuard = '\x5A';
  // Eight guard bytes on each side make the 16. The usable part is filled with the guard value
  // too, so a NUL found there was written by the call.
  std::string buffer(static_cast<std::size_t>(size) + 16, kGuard);
  DescribeResult(static_cast<HRESULT>(code), size, buffer.data() + 8);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(buffer[i], kGuard);
    EXPECT_EQ(buffer[buffer.size() - 1 - i], kGuard);
  }
  const char* out = buffer.data() + 8;
  // Without a table only the first two bytes are written.
  if (out[0] != '\0') {
    EXPECT_EQ(out[size - 1], '\0');
  }
  // The symbol starts right after the facility's NUL. When the facility fills the buffer, that
  // start is already in the trailing guard, and the copy ends at the string's own terminator; the
  // symbol then means nothing and callers must not compare it.
  return {out, out + std::strlen(out) + 1};
}

// A symbol belongs to the whole code, not just its low bits: 0x80070005 is E_ACCESSDENIED but
// 0x80000005 has no name, and 0xA0040154 keeps its facility while losing the name that 0x80040154
// has. A facility without a table gives two empty texts.
TEST(DescribeResultTest, FacilitiesRowsSubRangesAndGaps) {
  struct Row {
    std::uint32_t code;
    const char* facility;
    const char* symbol;
  } rows[] = {
      {0x00000000, "FACILITY_NULL", "S_OK"},
      {0x00000001, "FACILITY_NULL", "S_FALSE"},
      {0x80004005, "FACILITY_NULL", "E_FAIL"},
      {0x8000FFFF, "FACILITY_NULL", "E_UNEXPECTED"},
      {0x80000005, "FACILITY_NULL", ""},  // E_ACCESSDENIED's code bits in facility 0
      {0x80070057, "FACILITY_NULL", "E_INVALIDARG"},
      {0x80070005, "FACILITY_NULL", "E_ACCESSDENIED"},
      {0x80070002, "FACILITY_NULL", ""},  // facility 7 has only four rows
      {0x80010001, "FACILITY_RPC", "RPC_E_CALL_REJECTED"},
      {0x8001FFFF, "FACILITY_RPC", "RPC_E_UNEXPECTED"},
      {0x80020009, "FACILITY_DISPATCH", "DISP_E_EXCEPTION"},
      {0x80029C84, "FACILITY_DISPATCH", "TYPE_E_CIRCULARTYPE"},
      {0x00030200, "FACILITY_STORAGE", "STG_S_CONVERTED"},
      {0x80030108, "FACILITY_STORAGE", "STG_E_EXTANTMARSHALLINGS"},
      {0x80080005, "FACILITY_WINDOWS", "CO_E_SERVER_EXEC_FAILURE"},
      {0x80080011, "FACILITY_WINDOWS", "MEM_E_INVALID_SIZE"},
      {0x800A0005, "FACILITY_CONTROL", "CTL_E_ILLEGALFUNCTIONCALL"},
      {0x800A02EA, "FACILITY_CONTROL", "CTL_E_REPLACEMENTSTOOLONG"},
      {0x800A0002, "FACILITY_CONTROL", ""},  // the system's own codes have no names
      {0x800A0003, "FACILITY_CONTROL", ""},
      {0x800A0011, "FACILITY_CONTROL", ""},
      {0x800A0015, "FACILITY_CONTROL", ""},
      {0x80040000, "FACILITY_ITF", "OLE_E_OLEVERB"},
      {0x80040064, "FACILITY_ITF", "DV_E_FORMATETC"},
      {0x800400FF, "FACILITY_ITF", "OLE"},
      {0x00040000, "FACILITY_ITF", "OLE_S_USEREG"},
      {0x80040103, "FACILITY_ITF", "DRAGDROP"},
      {0x00040102, "FACILITY_ITF", "DRAGDROP_S_USEDEFAULTCURSORS"},
      {0x80040120, "FACILITY_ITF", "MARSHAL"},
      {0x80040154, "FACILITY_ITF", "REGDB_E_CLASSNOTREG"},
      {0x80040160, "FACILITY_ITF", ""},  // the gap
      {0x8004016F, "FACILITY_ITF", ""},
      {0x000401E0, "FACILITY_ITF", "MK"},
      {0x000401E7, "FACILITY_ITF", "MK_S_MONIKERALREADYREGISTERED"},
      {0x000401F0, "FACILITY_ITF", "CO"},
      {0x800401F3, "FACILITY_ITF", "CO_E_CLASSSTRING"},
      {0x80040200, "FACILITY_ITF", "CONNECT_E_NOCONNECTION"},
      {0x8004020F, "FACILITY_ITF", "CONNECT"},
      {0x80040210, "FACILITY_ITF", ""},
      {0x8004FFFF, "FACILITY_ITF", ""},
      {0xA0040154, "FACILITY_ITF", ""},  // customer bit
      {0xC0040154, "FACILITY_ITF", ""},
      {0x80050001, "", ""},
      {0x80060001, "", ""},
      {0x80090001, "", ""},
      {0x800B0001, "", ""},
      {0x9FFF0001, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << row.code);
    const Names names = Describe(row.code);
    EXPECT_EQ(names.facility, row.facility);
    EXPECT_EQ(names.symbol, row.symbol);
  }
}

// FACILITY_NULL takes 14 bytes with its NUL. Size 16 leaves two bytes, enough for "E" and a NUL;
// size 15 leaves just the NUL; size 13 cuts the facility itself to 12 characters. With
// FACILITY_ITF in 32 bytes, 19 remain, so 18 characters of the symbol survive.
TEST(DescribeResultTest, CutToTheBuffer) {
  struct Row {
    std::uint32_t code;
    int size;
    const char* facility;
    const char* symbol;
  } rows[] = {
      {0x80070057, 16, "FACILITY_NULL", "E"},
      {0x80070057, 15, "FACILITY_NULL", ""},
      {0x80070057, 14, "FACILITY_NULL", ""},
      {0x80070057, 13, "FACILITY_NUL", ""},
      {0x80070057, 2, "F", ""},
      {0x80040154, 32, "FACILITY_ITF", "REGDB_E_CLASSNOTRE"},
      {0x80050001, 2, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    const Names names = Describe(row.code, row.size);
    EXPECT_EQ(names.facility, row.facility);
    // Compares the symbol only if at least one byte of the buffer is left for it. At size 14 the
    // sum is 13 + 1 = 14, so the symbol would be read from the guard bytes.
    if (static_cast<int>(names.facility.size()) + 1 < row.size) {
      EXPECT_EQ(names.symbol, row.symbol);
    }
  }
}

// The published values, copied from the headers into result-codes.tsv beside
// this test: one row per name (table, name, value), then the interface
// sub-ranges (subrange, base name, first-last of the lower 16 bits).
struct Reference {
  std::map<std::string, std::vector<ResultName>> tables;
  std::vector<InterfaceSubRange> subRanges;
  // A deque keeps its elements in place when it grows, and short strings hold their text inside
  // the object, so a vector here would leave dangling pointers. Copying a Reference has the same
  // effect once the original is gone; moving it does not.
  std::deque<std::string> names;  // the texts the rows point to; they never move
};

Reference ReadReference() {
  Reference read;
  std::ifstream in(KOBSRV_RESULT_CODES);
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string table, name, value;
    std::getline(fields, table, '\t');
    std::getline(fields, name, '\t');
    std::getline(fields, value, '\t');
    const char* text = read.names.emplace_back(name).c_str();
    if (table == "subrange") {
      // Both bounds have a fixed width of six characters with one separator between them, hence
      // the offsets 0 and 7. Base 16 accepts a 0x prefix, and text that is no number throws, which
      // fails the test.
      const auto first = static_cast<std::uint16_t>(std::stoul(value.substr(0, 6), nullptr, 16));
      const auto last = static_cast<std::uint16_t>(std::stoul(value.substr(7, 6), nullptr, 16));
      read.subRanges.push_back({first, last, text});
    } else {
      read.tables[table].push_back({static_cast<std::uint32_t>(std::stoul(value, nullptr, 16)), text});
    }
  }
  return read;
}

TEST(DescribeResultTest, TablesMatchThePublishedValues) {
  const Reference reference = ReadReference();
  ASSERT_EQ(reference.tables.size(), 7u) << KOBSRV_RESULT_CODES;
  struct Table {
    const char* reference;
    const ResultTable* table;
    const char* facility;
  } tables[] = {
      {"null", &kNullTable, "FACILITY_NULL"},
      {"rpc", &kRpcTable, "FACILITY_RPC"},
      {"dispatch", &kDispatchTable, "FACILITY_DISPATCH"},
      {"storage", &kStorageTable, "FACILITY_STORAGE"},
      {"windows", &kWindowsTable, "FACILITY_WINDOWS"},
      {"control", &kControlTable, "FACILITY_CONTROL"},
      {"itf", &kInterfaceTable, "FACILITY_ITF"},
  };
  for (const Table& t : tables) {
    SCOPED_TRACE(t.reference);
    const std::vector<ResultName>& rows = reference.tables.at(t.reference);
    ASSERT_EQ(t.table->count, rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(rows[i].name);
      EXPECT_STREQ(t.table->rows[i].name, rows[i].name);
      EXPECT_EQ(t.table->rows[i].value, rows[i].value);
      const Names names = Describe(rows[i].value);
      EXPECT_EQ(names.facility, t.facility);
      EXPECT_EQ(names.symbol, rows[i].name);
    }
  }

  ASSERT_EQ(kInterfaceSubRangeCount, reference.subRanges.size());
  for (std::size_t i = 0; i < kInterfaceSubRangeCount; ++i) {
    SCOPED_TRACE(reference.subRanges[i].baseName);
    EXPECT_STREQ(kInterfaceSubRanges[i].baseName, reference.subRanges[i].baseName);
    EXPECT_EQ(kInterfaceSubRanges[i].first, reference.subRanges[i].first);
    EXPECT_EQ(kInterfaceSubRanges[i].last, reference.subRanges[i].last);
  }
  // Every code of both interface halves: its row's name, else its sub-range's
  // base name, else nothing.
  std::map<std::uint32_t, std::string> itfRows;
  for (const ResultName& row : reference.tables.at("itf")) itfRows[row.value] = row.name;
  for (std::uint32_t high : {0x80040000u, 0x00040000u}) {
    for (std::uint32_t low = 0; low <= 0xFFFF; ++low) {
      const std::uint32_t code = high | low;
      std::string expected;
      if (const auto row = itfRows.find(code); row != itfRows.end()) {
        expected = row->second;
      } else {
        for (const InterfaceSubRange& range : reference.subRanges) {
          if (low >= range.first && low <= range.last) expected = range.baseName;
        }
      }
      const Names names = Describe(code);
      ASSERT_EQ(names.symbol, expected) << std::hex << code;
    }
  }
}

}  // namespace
