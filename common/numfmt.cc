/*
 * Builds right-aligned column texts for counts and sizes from the regional number formats; the
 * overloads without settings read the system settings on each call.
 */
#include "common/numfmt.h"

#include "common/sizetext.h"

namespace vek {

std::string PadLeft(std::string_view text, std::size_t width) {
  std::size_t characters = 0;
  for (unsigned char c : text) {
    // Continuation bytes have the form 10xxxxxx, so "1é2" (four bytes) counts three characters and
    // gets two spaces in width 5.
    if ((c & 0xC0) != 0x80) ++characters;  // continuation bytes belong to the character before
  }
  std::string out;
  if (characters < width) out.assign(width - characters, ' ');
  out += text;
  return out;
}

std::string FormatCountField(std::int64_t count, std::size_t width,
                             const platform::RegionalSettings& settings) {
  return PadLeft(platform::FormatThousands(count, settings), width);
}

std::string FormatCountField(std::int64_t count, std::size_t width) {
  return FormatCountField(count, width, platform::GetRegionalSettings());
}

std::string FormatSizeField(std::uint64_t kilobytes, std::size_t width,
                            const platform::RegionalSettings& settings) {
  const SizeText text = MakeSizeText(kilobytes, settings.decimal);
  // Only the integer part is padded; the suffix follows it unpadded, so a column lines up on the
  // integer part.
  return PadLeft(platform::FormatThousands(text.integer_part, settings), width) + text.suffix;
}

std::string FormatSizeField(std::uint64_t kilobytes, std::size_t width) {
  return FormatSizeField(kilobytes, width, platform::GetRegionalSettings());
}

}  // namespace vek
