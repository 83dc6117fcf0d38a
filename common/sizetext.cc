/*
 * Turns kilobyte and byte counts into two-decimal size texts with a KB, MB or GB unit, and reads
 * such texts and the session size limits back into bytes. MakeSizeText picks the unit and rounds
 * through RoundedHundredths, and Suffix builds the separator, the two decimals and the unit;
 * MakeFolderSizeText truncates bytes to kilobytes and reuses it, or, below one kilobyte, rounds
 * the bytes themselves. The overloads without a separator take it from the regional settings.
 * FolderSizeTextBytes reads back only the exact shape the folder text has, while ParseSizeText
 * gathers every digit and saturates instead of wrapping.
 */
#include "common/sizetext.h"

#include <limits>

#include "platform/regional.h"

namespace vek {
namespace {

// The value ParseSizeText saturates at, and the bound its overflow checks divide.
constexpr std::uint64_t kMaxUint64 = std::numeric_limits<std::uint64_t>::max();

// Two decimals and the unit after the separator: ".45MB".
std::string Suffix(std::uint64_t hundredths, std::string_view decimal_separator, std::string_view unit) {
  // Only the two lowest decimal digits of hundredths are written, so callers pass the remainder
  // below 100.
  std::string out(decimal_separator);
  out += static_cast<char>('0' + (hundredths / 10) % 10);
  out += static_cast<char>('0' + hundredths % 10);
  out += unit;
  return out;
}

// value / divisor in hundredths, rounded half up. 128 bits keep
// value * 100 exact for every 64-bit value.
std::uint64_t RoundedHundredths(std::uint64_t value, std::uint64_t divisor) {
  // Adding half the divisor before dividing rounds half up: 1152 KB over 1024 gives (115200 + 512)
  // / 1024 = 113, shown as 1.13.
  unsigned __int128 scaled = static_cast<unsigned __int128>(value) * 100 + divisor / 2;
  return static_cast<std::uint64_t>(scaled / divisor);
}

}  // namespace

std::string SizeText::ToString() const { return std::to_string(integer_part) + suffix; }

SizeText MakeSizeText(std::uint64_t kilobytes, std::string_view decimal_separator) {
  SizeText text;
  if (kilobytes < 1000) {
    text.integer_part = static_cast<std::int64_t>(kilobytes);
    text.suffix = Suffix(0, decimal_separator, "KB");
    return text;
  }
  // The unit follows the truncated whole part, not the rounded value: 1023999 / 1024 = 999 stays
  // MB and prints "1000.00MB", while 1024000 / 1024 = 1000 switches to GB, "0.98GB".
  const bool megabytes = kilobytes / 1024 < 1000;
  const std::uint64_t hundredths = RoundedHundredths(kilobytes, megabytes ? 1024 : 1048576);
  // A rounding carry moves into the integer part: 2047 KB gives (204700 + 512) / 1024 = 200
  // hundredths, so 2 and ".00MB".
  text.integer_part = static_cast<std::int64_t>(hundredths / 100);
  text.suffix = Suffix(hundredths % 100, decimal_separator, megabytes ? "MB" : "GB");
  return text;
}

std::string MakeFolderSizeText(std::uint64_t bytes, std::string_view decimal_separator) {
  const std::uint64_t kilobytes = bytes / 1024;
  if (kilobytes != 0) return MakeSizeText(kilobytes, decimal_separator).ToString();
  // Below one kilobyte; 1023 bytes round up to "1.00KB".
  const std::uint64_t hundredths = RoundedHundredths(bytes, 1024);
  return std::to_string(hundredths / 100) + Suffix(hundredths % 100, decimal_separator, "KB");
}

SizeText MakeSizeText(std::uint64_t kilobytes) {
  return MakeSizeText(kilobytes, platform::GetRegionalSettings().decimal);
}

std::string MakeFolderSizeText(std::uint64_t bytes) {
  return MakeFolderSizeText(bytes, platform::GetRegionalSettings().decimal);
}

std::optional<std::uint64_t> FolderSizeTextBytes(std::string_view text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  // The whole part, a separator of at least one character, two decimals and
  // the unit.
  if (digits == 0 || digits > 12 || text.size() < digits + 5) return std::nullopt;
  const std::string_view unit = text.substr(text.size() - 2);
  const std::string_view decimals = text.substr(text.size() - 4, 2);
  for (char c : decimals) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Everything between the whole part and the decimals is taken as the separator, whatever its
  // length, as long as it holds no digit.
  for (char c : text.substr(digits, text.size() - 4 - digits)) {
    if (c >= '0' && c <= '9') return std::nullopt;
  }
  std::uint64_t factor = 0;
  if (unit == "KB") factor = 1024;
  else if (unit == "MB") factor = 1024 * 1024;
  else if (unit == "GB") factor = 1024 * 1024 * 1024;
  else return std::nullopt;
  std::uint64_t hundredths = 0;
  for (char c : text.substr(0, digits)) hundredths = hundredths * 10 + static_cast<std::uint64_t>(c - '0');
  hundredths = hundredths * 100 + static_cast<std::uint64_t>((decimals[0] - '0') * 10 + (decimals[1] - '0'));
  // "1.45MB" gives 145 x 1048576 / 100 = 1520435 bytes, the fraction truncated.
  return hundredths * factor / 100;
}

std::uint64_t ParseSizeText(std::string_view text) {
  std::uint64_t number = 0;
  std::size_t digits = 0;
  for (char c : text) {
    if (c < '0' || c > '9') continue;
    ++digits;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Once number * 10 + digit would pass the maximum, number is pinned there and later digits
    // leave it unchanged; they are still counted.
    if (number > (kMaxUint64 - digit) / 10) {
      number = kMaxUint64;
    } else if (number != kMaxUint64) {
      number = number * 10 + digit;
    }
  }
  // The unit starts after as many characters as there were digits, not after the last digit:
  // "1.5MB" has two digits, so the unit is "5MB" and the result is 15 bytes.
  const std::string_view unit = text.substr(digits);
  std::uint64_t factor = 1;
  if (unit == "KB") factor = 1024;
  else if (unit == "MB") factor = 1024 * 1024;
  else if (unit == "GB") factor = 1024 * 1024 * 1024;
  // A product past 64 bits saturates too: 2^34 GB returns the maximum.
  if (number > kMaxUint64 / factor) return kMaxUint64;
  return number * factor;
}

}  // namespace vek
