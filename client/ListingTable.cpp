/*
 * Lays out a folder listing in two passes: the first parses every line and finds the widest size,
 * the second pads each size to that width. A line that fails to parse at any field is carried
 * through as plain text. Rows hold views into the caller's listing, so they last only as long as
 * that text; the size is an owned string because it may be reformatted.
 */
#include "client/ListingTable.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace {

constexpr char kUnits[] = "KMGTPE";
constexpr unsigned kUnitStep = 1024;

struct ListingRow {
  std::string_view type;
  std::string size;  // as it is to be shown
  std::string_view modified;
  std::string_view name;
};

// Splits off the text up to the next space; nullopt when there is none.
std::optional<std::string_view> TakeField(std::string_view& rest) {
  const std::size_t space = rest.find(' ');
  // An empty field counts as missing, so a leading space, or a doubled one before the third field,
  // rejects the line.
  if (space == std::string_view::npos || space == 0) return std::nullopt;
  std::string_view field = rest.substr(0, space);
  rest.remove_prefix(space + 1);
  return field;
}

std::optional<std::uint64_t> ParseSize(std::string_view text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, as the product could wrap: after 1844674407370955161 a 5 still
    // fits, giving the largest 64-bit value, while a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<ListingRow> ParseRow(std::string_view line, bool humanSizes) {
  std::string_view rest = line;
  const auto type = TakeField(rest);
  const auto size = TakeField(rest);
  const auto modified = TakeField(rest);
  if (!type || type->size() != 1 || !size || !modified || rest.empty()) return std::nullopt;
  const auto bytes = ParseSize(*size);
  if (!bytes) return std::nullopt;
  return ListingRow{*type, humanSizes ? FormatHumanSize(*bytes) : std::string(*size), *modified, rest};
}

}  // namespace

std::string FormatHumanSize(std::uint64_t bytes) {
  if (bytes < kUnitStep) return std::to_string(bytes);
  // Long double keeps a 64-bit size whole and divides it by powers of two
  // exactly, so rounding up adds no tenth that is not there.
  long double scale = kUnitStep;
  for (const char* unit = kUnits; *unit != '\0'; ++unit, scale *= kUnitStep) {
    const long double tenths = std::ceil(static_cast<long double>(bytes) * 10 / scale);
    // Rounding can carry into the next form: 10200 bytes make 99.6 tenths, rounded up to 100, so
    // they print as "10K", not "10.0K".
    if (tenths < 100) {
      const auto whole = static_cast<unsigned>(tenths);
      return std::to_string(whole / 10) + "." + std::to_string(whole % 10) + *unit;
    }
    const long double units = std::ceil(static_cast<long double>(bytes) / scale);
    // 1048575 bytes round up to 1024 of the first unit, so the loop moves on and prints "1.0M";
    // the last unit has no next one and takes what comes.
    if (units < kUnitStep || unit[1] == '\0') return std::to_string(static_cast<std::uint64_t>(units)) + *unit;
  }
  return std::to_string(bytes);
}

std::string FormatListing(std::string_view listing, bool humanSizes) {
  struct Line {
    std::optional<ListingRow> row;
    std::string_view text;
  };
  std::vector<Line> lines;
  std::size_t sizeWidth = 0;
  while (!listing.empty()) {
    const std::size_t end = listing.find('\n');
    const std::string_view text = listing.substr(0, end);
    listing.remove_prefix(end == std::string_view::npos ? listing.size() : end + 1);
    Line line{ParseRow(text, humanSizes), text};
    if (line.row) sizeWidth = std::max(sizeWidth, line.row->size.size());
    lines.push_back(line);
  }
  std::string table;
  for (const Line& line : lines) {
    if (!line.row) {
      table.append(line.text).push_back('\n');
      continue;
    }
    const ListingRow& row = *line.row;
    table.append(row.type).push_back(' ');
    // sizeWidth is the maximum over all parsed rows, so this unsigned subtraction cannot wrap.
    table.append(sizeWidth - row.size.size(), ' ').append(row.size).push_back(' ');
    table.append(row.modified).push_back(' ');
    table.append(row.name).push_back('\n');
  }
  return table;
}
