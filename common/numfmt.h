// Columns of the log lines: right-aligned, thousands-separated counts
// ("%7s" of a count) and size texts whose integer part is right-aligned
// ("%5s%s"). The number texts themselves come from the regional formats
// (platform/regional.h: FormatThousands, FormatFloat).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/regional.h"

namespace vek {

// Right-aligns text in width characters (a UTF-8 sequence counts as one
// character). Padding only widens: a longer text is returned whole.
std::string PadLeft(std::string_view text, std::size_t width);

// A count column: thousands-separated, right-aligned in width.
std::string FormatCountField(std::int64_t count, std::size_t width,
                             const platform::RegionalSettings& settings);
std::string FormatCountField(std::int64_t count, std::size_t width);  // system settings

// A size column: the size text of kilobytes (sizetext.h) with its integer
// part thousands-separated and right-aligned in width, followed directly by
// the suffix: 1485 KB in width 5 is "    1.45MB".
std::string FormatSizeField(std::uint64_t kilobytes, std::size_t width,
                            const platform::RegionalSettings& settings);
std::string FormatSizeField(std::uint64_t kilobytes, std::size_t width);  // system settings

}  // namespace vek
