// A folder listing as `kobsrv-client ls` shows it: the server's lines
// ("<type> <size> <modified> <name>") in columns, sizes aligned on the right,
// in bytes or, on request, in the units `ls -h` uses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// "1023", "1.0K", "9.8M", "10G": powers of 1024, one decimal under ten,
// rounded up so that a size is never shown smaller than it is.
std::string FormatHumanSize(std::uint64_t bytes);

// The listing in columns. A line that is not in the listing's form is kept as
// it stands, so that nothing the server sent is lost.
std::string FormatListing(std::string_view listing, bool humanSizes);
