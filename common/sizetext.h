// Size texts: kilobyte counts shown with two decimals and a unit, and the
// size limits of the session settings read back into bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vek {

// A size text in its two pieces. Callers usually print the integer part with
// thousands separators and padding, immediately followed by the suffix
// (FormatSizeField in numfmt.h); ToString() is the plain form ("1.45MB")
// written into indexes and run histories.
struct SizeText {
  std::int64_t integer_part = 0;
  std::string suffix;  // decimal separator, two decimals, unit: ".45MB"

  std::string ToString() const;
  bool operator==(const SizeText&) const = default;
};

// Below 1000 KB: the count itself with ".00KB". From 1000 KB while
// kilobytes / 1024 (whole part) stays below 1000: megabytes. Beyond: gigabytes.
// The value is rounded to two decimals, an exact half rounding up
// (1152 KB is 1.13MB); the integer part is the whole part of the rounded
// value, so 2047 KB is 2 and ".00MB" and 1010 KB is 0 and ".99MB".
// decimal_separator is the system's (usually "."); it is used for every unit.
SizeText MakeSizeText(std::uint64_t kilobytes, std::string_view decimal_separator);
// With the decimal separator of the system's regional settings.
SizeText MakeSizeText(std::uint64_t kilobytes);

// The folder size text of the index: the size text of bytes / 1024
// (truncated), or, when that is 0, the two-decimal kilobyte value and "KB"
// (512 bytes give "0.50KB").
std::string MakeFolderSizeText(std::uint64_t bytes, std::string_view decimal_separator);
std::string MakeFolderSizeText(std::uint64_t bytes);  // system settings

// The bytes a folder size text stands for, read back as the writer above
// rounded them ("1.45MB" is 1.45 x 1024^2 bytes, whatever the decimal
// separator): the whole part, one separator, two decimals and "KB", "MB"
// or "GB". nullopt for any other text.
std::optional<std::uint64_t> FolderSizeTextBytes(std::string_view text);

// Reads a size limit of the session settings ("100KB", "3MB", "512Byte")
// into bytes. The number is every digit of the text in order (other
// characters dropped); the unit is the text after the first d characters, d
// being the number of digits: exactly "KB", "MB" or "GB" (letter case
// matters) multiply by 1024, 1024^2, 1024^3; anything else means bytes
// ("100 KB" is 100 bytes). No digits read as 0. A number too large for 64
// bits saturates at UINT64_MAX rather than wrapping round to a small limit.
std::uint64_t ParseSizeText(std::string_view text);

}  // namespace vek
