#include "common/sizetext.h"

#include <cstdint>
#include <optional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "common/numfmt.h"

namespace vek {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(SizeTextTest, UnitsAndRounding) {
  const struct {
    std::uint64_t kilobytes;
    std::int64_t integer_part;
    const char* suffix;
  } cases[] = {
      {0, 0, ".00KB"},
      {999, 999, ".00KB"},
      {1000, 0, ".98MB"},        // from 1000 KB on the unit is MB
      {1010, 0, ".99MB"},
      {1024, 1, ".00MB"},
      {1152, 1, ".13MB"},        // 1.125: an exact half rounds up
      {1485, 1, ".45MB"},
      {2047, 2, ".00MB"},        // 1.999 rounds into the integer part
      {1023999, 1000, ".00MB"},  // 1023999 div 1024 = 999: still MB
      {1024000, 0, ".98GB"},     // div 1024 = 1000: GB
      {2500000, 2, ".38GB"},
      {1073741824, 1024, ".00GB"},
      {kMax, 17592186044416, ".00GB"},  // no overflow at the top of the range
  };
  for (const auto& c : cases) {
    const SizeText text = MakeSizeText(c.kilobytes, ".");
    EXPECT_EQ(text.integer_part, c.integer_part) << c.kilobytes;
    EXPECT_EQ(text.suffix, c.suffix) << c.kilobytes;
  }
}

TEST(SizeTextTest, DecimalSeparatorAndPlainText) {
  EXPECT_EQ(MakeSizeText(1485, ",").suffix, ",45MB");
  EXPECT_EQ(MakeSizeText(999, ",").suffix, ",00KB");
  EXPECT_EQ(MakeSizeText(1485, ".").ToString(), "1.45MB");
  EXPECT_EQ(MakeSizeText(12, ".").ToString(), "12.00KB");
}

TEST(SizeTextTest, FolderSizeText) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0.00KB"},
      {512, "0.50KB"},
      {1023, "1.00KB"},  // 0.999 KB rounds up but stays in the below-1-KB form
      {1024, "1.00KB"},
      {1536, "1.00KB"},  // whole kilobytes: truncated
      {1485 * 1024 + 1000, "1.45MB"},
  };
  for (const auto& c : cases) EXPECT_EQ(MakeFolderSizeText(c.bytes, "."), c.text) << c.bytes;
}

TEST(SizeTextTest, FolderSizeTextReadBack) {
  const struct {
    const char* text;
    std::optional<std::uint64_t> bytes;
  } cases[] = {
      {"0.50KB", 512},
      {"1.45MB", 145ull * 1024 * 1024 / 100},
      {"2,38GB", 238ull * 1024 * 1024 * 1024 / 100},  // another decimal separator
      {"999.00KB", 999ull * 1024},
      {"", std::nullopt},
      {"1.45", std::nullopt},
      {"1.45TB", std::nullopt},
      {"145MB", std::nullopt},  // no separator
      {".45MB", std::nullopt},
      {"1.4xMB", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(FolderSizeTextBytes(c.text), c.bytes) << c.text;
  // What the writer wrote reads back within its rounding.
  for (std::uint64_t bytes : {700ull, 5'000'000ull, 3'000'000'000ull}) {
    const std::optional<std::uint64_t> back = FolderSizeTextBytes(MakeFolderSizeText(bytes, "."));
    ASSERT_TRUE(back.has_value()) << bytes;
    EXPECT_LT(static_cast<double>(*back > bytes ? *back - bytes : bytes - *back), 0.01 * static_cast<double>(bytes))
        << bytes;
  }
}

TEST(SizeTextTest, ParseSizeLimits) {
  const struct {
    const char* text;
    std::uint64_t bytes;
  } cases[] = {
      {"", 0},
      {"KB", 0},
      {"100", 100},
      {"100Byte", 100},
      {"100KB", 100 * 1024},
      {"3MB", 3 * 1024 * 1024},
      {"2GB", 2ull * 1024 * 1024 * 1024},
      {"100kb", 100},           // unit letters are compared with case
      {"100 KB", 100},          // the unit starts right after the first d characters
      {"1.5MB", 15},            // digits "15", unit "5MB"
      {"a1b2KB", 12},           // digits "12", unit "b2KB"
      {"100KB ", 100},          // trailing blank: no unit
      {"18446744073709551615", kMax},
      {"99999999999999999999999", kMax},  // too many digits saturate
      {"17179869184GB", kMax},            // 2^34 GB overflows 64 bits
      {"8589934591GB", 8589934591ull * 1024 * 1024 * 1024},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseSizeText(c.text), c.bytes) << '"' << c.text << '"';
}

TEST(NumberFieldTest, PadLeftWidensOnly) {
  EXPECT_EQ(PadLeft("12", 5), "   12");
  EXPECT_EQ(PadLeft("123456", 5), "123456");
  EXPECT_EQ(PadLeft("", 2), "  ");
  // One character of two bytes (a non-breaking space as thousands separator).
  EXPECT_EQ(PadLeft("1\xC2\xA0" "234", 7), "  1\xC2\xA0" "234");
}

TEST(NumberFieldTest, LogColumns) {
  platform::RegionalSettings dot;
  platform::RegionalSettings comma;
  comma.decimal = ",";
  comma.thousand = ".";
  EXPECT_EQ(FormatCountField(1234567, 7, dot), "1,234,567");
  EXPECT_EQ(FormatCountField(12345, 7, dot), " 12,345");
  EXPECT_EQ(FormatCountField(0, 7, dot), "      0");
  EXPECT_EQ(FormatSizeField(1485, 5, dot), "    1.45MB");
  EXPECT_EQ(FormatSizeField(999, 5, dot), "  999.00KB");
  EXPECT_EQ(FormatSizeField(1485, 5, comma), "    1,45MB");
  // 5000 GB: the integer part gets its separator.
  EXPECT_EQ(FormatSizeField(5000ull * 1048576, 5, comma), "5.000,00GB");
}

}  // namespace
}  // namespace vek
