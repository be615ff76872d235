/*
 * Splits a result code into its facility and looks up a name for the whole code, then writes both
 * as two consecutive NUL-terminated texts in one buffer. A reader finds the second text just past
 * the first one's NUL, as LogError does, so both must be terminated on every path that has room
 * for them.
 */
#include "errlog/DescribeResult.h"

#include <cstring>

#include "errlog/ResultTables.h"

namespace {

constexpr std::uint32_t kFacilityShift = 16;
// Keeps 13 bits and drops the severity bit: 0x80040005 gives facility 4.
constexpr std::uint32_t kFacilityMask = 0x1FFF;
constexpr std::uint32_t kInterfaceFacility = 4;
// Only plain failure and success codes of the interface facility have names.
constexpr std::uint32_t kInterfaceFailureHigh = 0x8004;
constexpr std::uint32_t kInterfaceSuccessHigh = 0x0004;

struct Facility {
  std::uint32_t number;
  const char* text;
  const ResultTable* table;  // null: the interface sub-ranges
};

// Facility 7 carries the four null-table codes whose values lie in it, and is
// named like the null facility.
const Facility kFacilities[] = {
    {0, "FACILITY_NULL", &kNullTable},
    {1, "FACILITY_RPC", &kRpcTable},
    {2, "FACILITY_DISPATCH", &kDispatchTable},
    {3, "FACILITY_STORAGE", &kStorageTable},
    {4, "FACILITY_ITF", nullptr},
    {7, "FACILITY_NULL", &kNullTable},
    {8, "FACILITY_WINDOWS", &kWindowsTable},
    {10, "FACILITY_CONTROL", &kControlTable},
};

// Matches the full code, severity included. A miss gives "" and not null, so the result can be
// copied unchecked.
const char* FindRow(const ResultTable& table, std::uint32_t code) {
  for (std::size_t i = 0; i < table.count; ++i) {
    if (table.rows[i].value == code) return table.rows[i].name;
  }
  return "";
}

const char* InterfaceName(std::uint32_t code) {
  const std::uint32_t high = code >> 16;
  // The facility mask ignores the top bits, so a code such as 0xC0040005 gets this far and is left
  // unnamed here.
  if (high != kInterfaceFailureHigh && high != kInterfaceSuccessHigh) return "";
  const std::uint32_t low = code & 0xFFFF;
  for (std::size_t i = 0; i < kInterfaceSubRangeCount; ++i) {
    const InterfaceSubRange& range = kInterfaceSubRanges[i];
    if (low < range.first || low > range.last) continue;
    const char* row = FindRow(kInterfaceTable, code);
    // A row of its own wins over the base name of the range.
    return row[0] != '\0' ? row : range.baseName;
  }
  return "";
}

// strncpy into `room` bytes, whose last byte the caller sets to NUL.
void CopyCut(char* to, std::size_t room, const char* text) { std::strncpy(to, text, room); }

}  // namespace

void DescribeResult(HRESULT result, int outSize, char* out) {
  if (out == nullptr || outSize < 2) {
    if (out != nullptr && outSize == 1) out[0] = '\0';
    return;
  }
  // Two NULs make both texts empty if no facility matches.
  out[0] = '\0';
  out[1] = '\0';
  const auto code = static_cast<std::uint32_t>(result);
  const std::uint32_t number = (code >> kFacilityShift) & kFacilityMask;
  const Facility* facility = nullptr;
  for (const Facility& candidate : kFacilities) {
    if (candidate.number == number) facility = &candidate;
  }
  if (facility == nullptr) return;

  const auto size = static_cast<std::size_t>(outSize);
  CopyCut(out, size, facility->text);
  out[size - 1] = '\0';
  // Measured on the uncut text, so a facility name that was cut leaves no room for a symbol.
  // "FACILITY_ITF" has 12 characters, so the name starts at 13; a 16-byte buffer then holds two of
  // its characters and the NUL.
  const std::size_t nameStart = std::strlen(facility->text) + 1;
  if (nameStart < size) {
    // The interface facility has a null table, so it must not reach FindRow through it.
    const char* name = facility->number == kInterfaceFacility ? InterfaceName(code) : FindRow(*facility->table, code);
    CopyCut(out + nameStart, size - nameStart, name);
  }
  // Needed again, as strncpy writes no NUL when the name fills the remaining room.
  out[size - 1] = '\0';
}
