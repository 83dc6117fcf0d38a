/*
 * Tests the regional layer against fixed settings. It checks that Windows-style date and time
 * pictures turn into the product's pattern syntax, and that FormatDateTime expands patterns with
 * the separators from the settings. It also checks that ParseDateTime accepts the short date and
 * time formats, refuses malformed text, and reads back what the formatters write. Number
 * formatting is tested with grouping and rounding, and the last test writes settings into a
 * temporary registry to show GetRegionalSettings and the settings-free overloads follow them.
 */
#include "platform/regional.h"

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "testing/temp_dir.h"

namespace vek::platform {
namespace {

// As the cases below show, the default settings give day-first dates with "/", 24-hour "hh:nn:ss"
// times, "." as decimal and "," as thousands separator.
RegionalSettings Defaults() { return RegionalSettings{}; }

// Only the date picture and separator change; the time keeps the defaults, so "c" yields
// "2024-03-05 07:08:09".
RegionalSettings Iso() {
  RegionalSettings s;
  s.short_date = "yyyy-MM-dd";
  s.date_separator = "-";
  return s;
}

// Swaps decimal and thousands marks and uses "." between date parts, so text with "/" is refused
// when parsed under these settings.
RegionalSettings German() {
  RegionalSettings s;
  s.short_date = "dd.MM.yyyy";
  s.date_separator = ".";
  s.decimal = ",";
  s.thousand = ".";
  return s;
}

// Month-first dates and a 12-hour clock; "tt" in the picture becomes an upper-case AM/PM marker
// when formatting.
RegionalSettings American() {
  RegionalSettings s;
  s.short_date = "M/d/yyyy";
  s.time_format = "h:mm:ss tt";
  return s;
}

// System pictures use MM for month, mm for minutes, tt/t for the day-half mark and single quotes
// for literals; patterns use mm/nn, ampm or A/P, and double quotes. H and HH map to h and hh
// alike.
TEST(RegionalPictureTest, SystemPicturesBecomePatterns) {
  struct {
    const char* short_date;
    const char* time_format;
    const char* date_pattern;
    const char* time_pattern;
  } cases[] = {
      {"dd/MM/yyyy", "HH:mm:ss", "dd/mm/yyyy", "hh:nn:ss"},
      {"M/d/yy", "h:mm:ss tt", "m/d/yy", "h:nn:ss ampm"},
      {"yyyy-MM-dd", "H.mm", "yyyy-mm-dd", "h.nn"},
      {"d. MMMM yyyy", "tt hh:mm", "d. mmmm yyyy", "ampm hh:nn"},
      {"dd 'de' MMM", "HH'h'mm", "dd \"de\" mmm", "hh\"h\"nn"},
      {"ddd d/M", "h:mm t", "ddd d/m", "h:nn A/P"},
  };
  for (const auto& c : cases) {
    RegionalSettings s;
    s.short_date = c.short_date;
    s.time_format = c.time_format;
    // Streaming the input picture names the failing case in the test output.
    EXPECT_EQ(ShortDateFormat(s), c.date_pattern) << c.short_date;
    EXPECT_EQ(LongTimeFormat(s), c.time_pattern) << c.time_format;
  }
}

// mm means minutes only right after an hour token, so "mm hh:mm yyyy-mm" gives month, hour:minute,
// month. zzz pads milliseconds to three digits and z does not. "c" leaves the time out at
// midnight, "ddddd" is the short date from the settings, "t" drops seconds, and "/" and ":" are
// replaced by the settings' separators.
TEST(FormatDateTimeTest, PatternsOfTheProduct) {
  // The seventh argument is the millisecond part, 45 here, shown as ".045" by zzz.
  const CivilTime t = MakeDateTime(2024, 3, 5, 7, 8, 9, 45);
  const CivilTime evening = MakeDateTime(2024, 12, 31, 19, 0, 0);
  const CivilTime midnight = MakeDate(2024, 3, 5);
  struct {
    const char* pattern;
    CivilTime time;
    RegionalSettings settings;
    const char* expected;
  } cases[] = {
      {"yyyy-mm-dd hhnnss", t, Defaults(), "2024-03-05 070809"},
      {"yyyy-mm-dd hhnn", t, Defaults(), "2024-03-05 0708"},
      {"yyyy-mm-dd hh:nn:ss", t, Defaults(), "2024-03-05 07:08:09"},
      {"dd/mm/yyyy hh:nn:ss", t, Defaults(), "05/03/2024 07:08:09"},
      {"yyyymmdd", t, Defaults(), "20240305"},
      {"hh:nn:ss", t, Defaults(), "07:08:09"},
      {"d/m/yy h:n:s", t, Defaults(), "5/3/24 7:8:9"},
      {"hh:mm", t, Defaults(), "07:08"},          // minutes right after the hour
      {"mm hh:mm yyyy-mm", t, Defaults(), "03 07:08 2024-03"},
      {"HH:NN:SS.zzz z", t, Defaults(), "07:08:09.045 45"},
      {"h:nn am/pm", evening, Defaults(), "7:00 pm"},
      {"hh:nn AMPM", evening, Defaults(), "07:00 PM"},
      {"h A/P", t, Defaults(), "7 A"},
      {"hh", evening, Defaults(), "19"},
      {"ddd dddd mmm mmmm", t, Defaults(), "Tue Tuesday Mar March"},
      {"'yyyy' \"mm\" yyyy", t, Defaults(), "yyyy mm 2024"},
      {"c", t, Defaults(), "05/03/2024 07:08:09"},
      {"c", midnight, Defaults(), "05/03/2024"},
      {"ddddd", t, German(), "05.03.2024"},
      {"dd/mm/yyyy hh:nn:ss", t, German(), "05.03.2024 07:08:09"},
      {"c", t, Iso(), "2024-03-05 07:08:09"},
      {"c", evening, American(), "12/31/2024 7:00:00 PM"},
      {"t", evening, American(), "7:00 PM"},
      {"tt", t, Defaults(), "07:08:09"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDateTime(c.pattern, c.time, c.settings), c.expected) << c.pattern;
  }
}

// At midnight FormatShortDateTime still prints "00:00:00", while FormatSystemDateTime prints the
// date alone.
TEST(FormatDateTimeTest, SeparatorsComeFromTheSettings) {
  RegionalSettings s;
  s.date_separator = "-";
  s.time_separator = ".";
  EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn", MakeDateTime(2024, 3, 5, 7, 8, 0), s),
            "05-03-2024 07.08");
  EXPECT_EQ(FormatShortDate(MakeDate(2024, 3, 5), s), "05-03-2024");
  EXPECT_EQ(FormatShortDateTime(MakeDate(2024, 3, 5), Iso()), "2024-03-05 00:00:00");
  EXPECT_EQ(FormatSystemDateTime(MakeDate(2024, 3, 5), Iso()), "2024-03-05");
}

TEST(ParseDateTimeTest, ShortDateAndTimeFormats) {
  // Passed as the current year: it fills a missing year ("05/03") and decides the century of
  // two-digit years.
  const int kYear = 2024;
  struct {
    const char* text;
    RegionalSettings settings;
    CivilTime expected;
  } cases[] = {
      {"05/03/2024 07:08:09", Defaults(), MakeDateTime(2024, 3, 5, 7, 8, 9)},
      {"05/03/2024", Defaults(), MakeDate(2024, 3, 5)},
      {"  5/3/2024   7:08  ", Defaults(), MakeDateTime(2024, 3, 5, 7, 8, 0)},
      {"05/03/2024 07:08:09.250", Defaults(), MakeDateTime(2024, 3, 5, 7, 8, 9, 250)},
      {"05/03", Defaults(), MakeDate(kYear, 3, 5)},
      {"05/03/80", Defaults(), MakeDate(1980, 3, 5)},
      {"05/03/74", Defaults(), MakeDate(1974, 3, 5)},
      {"05/03/73", Defaults(), MakeDate(2073, 3, 5)},
      {"05/03/0024", Defaults(), MakeDate(24, 3, 5)},
      {"29/02/2024 23:59:59", Defaults(), MakeDateTime(2024, 2, 29, 23, 59, 59)},
      {"05/03/2024 7:08 pm", Defaults(), MakeDateTime(2024, 3, 5, 19, 8, 0)},
      {"05/03/2024 12:00 AM", Defaults(), MakeDateTime(2024, 3, 5, 0, 0, 0)},
      {"10:30", Defaults(), MakeDateTime(1899, 12, 30, 10, 30, 0)},
      {"2024-03-05 07:08:09", Iso(), MakeDateTime(2024, 3, 5, 7, 8, 9)},
      {"24-3-5", Iso(), MakeDate(2024, 3, 5)},
      {"3-5", Iso(), MakeDate(kYear, 3, 5)},
      {"05.03.2024 07:08", German(), MakeDateTime(2024, 3, 5, 7, 8, 0)},
      {"05.03.2024 07:08:09,5", German(), MakeDateTime(2024, 3, 5, 7, 8, 9, 5)},
      {"3/5/2024 7:08:09 PM", American(), MakeDateTime(2024, 3, 5, 19, 8, 9)},
      {"12/31/2024 12:15:00 PM", American(), MakeDateTime(2024, 12, 31, 12, 15, 0)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseDateTime(c.text, c.settings, kYear), c.expected) << c.text;
  }
}

// Each text must give nullopt: impossible days or months, hour 24, minute or second 60, an hour
// without minutes, trailing text, separators foreign to the settings, four date fields, oversized
// numbers, 13 PM and a four-digit fraction.
TEST(ParseDateTimeTest, BadInputIsRefused) {
  struct {
    const char* text;
    RegionalSettings settings;
  } cases[] = {
      {"", Defaults()},
      {"   ", Defaults()},
      {"abc", Defaults()},
      {"31/02/2024", Defaults()},
      {"05/13/2024", Defaults()},
      {"00/03/2024", Defaults()},
      {"05/03/2024 24:00", Defaults()},
      {"05/03/2024 07:60", Defaults()},
      {"05/03/2024 07:08:60", Defaults()},
      {"05/03/2024 07", Defaults()},
      {"05/03/2024 x", Defaults()},
      {"05/03/2024 07:08 junk", Defaults()},
      {"05/03/", Defaults()},
      {"05-03-2024", Defaults()},
      {"1/2/3/4", Defaults()},
      {"05/03/99999", Defaults()},
      {"9999999999/1/2024", Defaults()},
      {"05/03/2024 13:00 PM", Defaults()},
      {"05/03/2024 07:08:09.1000", Defaults()},
      {"2024.03.05", Iso()},
      {"05/03/2024", German()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseDateTime(c.text, c.settings, 2024), std::nullopt) << c.text;
  }
}

// Every time is formatted with each of the five settings and must parse back exactly; the short
// date alone must parse back as that day's midnight.
TEST(ParseDateTimeTest, FormattedTextsReadBack) {
  const CivilTime times[] = {MakeDateTime(2024, 3, 5, 7, 8, 9), MakeDateTime(1999, 12, 31, 23, 59, 59),
                             MakeDateTime(2031, 1, 1, 0, 0, 0), MakeDateTime(2024, 6, 30, 12, 30, 0)};
  // Year-first dates with "/" and a "." time separator, while decimal and thousands marks stay as
  // in German.
  RegionalSettings odd = German();
  odd.short_date = "yyyy/MM/dd";
  odd.date_separator = "/";
  odd.time_separator = ".";
  odd.time_format = "HH.mm.ss";
  const RegionalSettings all[] = {Defaults(), Iso(), German(), American(), odd};
  for (const RegionalSettings& s : all) {
    for (const CivilTime& t : times) {
      std::string text = FormatShortDateTime(t, s);
      EXPECT_EQ(ParseDateTime(text, s, 2024), t) << text;
      // The engine joins the date part of one text with the time part of another.
      std::string date = FormatShortDate(t, s);
      EXPECT_EQ(ParseDateTime(date, s, 2024), MakeDate(t.year, t.month, t.day)) << date;
    }
  }
}

// Digits are grouped in threes from the right with the sign ahead; the int64 minimum is printed
// whole.
TEST(NumberFormatTest, Thousands) {
  RegionalSettings spaced;
  spaced.thousand = " ";
  struct {
    std::int64_t value;
    RegionalSettings settings;
    const char* expected;
  } cases[] = {
      {0, Defaults(), "0"},
      {999, Defaults(), "999"},
      {1000, Defaults(), "1,000"},
      {1234567, Defaults(), "1,234,567"},
      {-1234567, Defaults(), "-1,234,567"},
      {-999, Defaults(), "-999"},
      {1234567, German(), "1.234.567"},
      {100000, spaced, "100 000"},
      {std::numeric_limits<std::int64_t>::min(), Defaults(), "-9,223,372,036,854,775,808"},
      {std::numeric_limits<std::int64_t>::max(), Defaults(), "9,223,372,036,854,775,807"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatThousands(c.value, c.settings), c.expected);
}

// Values round to the given decimals with the carry into the integer part (99.999 to "100.00");
// -0.001 prints without a sign. Grouping applies only with kThousands.
TEST(NumberFormatTest, FixedDecimals) {
  struct {
    double value;
    int decimals;
    RegionalSettings settings;
    Grouping grouping;
    const char* expected;
  } cases[] = {
      {12.5, 2, Defaults(), Grouping::kNone, "12.50"},
      {1234.567, 2, Defaults(), Grouping::kNone, "1234.57"},
      {1234.567, 2, Defaults(), Grouping::kThousands, "1,234.57"},
      {1234.567, 2, German(), Grouping::kThousands, "1.234,57"},
      {-1234567.891, 2, Defaults(), Grouping::kThousands, "-1,234,567.89"},
      {-0.001, 2, Defaults(), Grouping::kNone, "0.00"},
      {1234567.4, 0, Defaults(), Grouping::kThousands, "1,234,567"},
      {99.999, 2, Defaults(), Grouping::kNone, "100.00"},
      {0, 2, German(), Grouping::kNone, "0,00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatFloat(c.value, c.decimals, c.settings, c.grouping), c.expected) << c.value;
  }
  // 57.125 is exact in binary, so this is a true tie, and it rounds up to 57,13.
  EXPECT_EQ(FormatFloat2(57.125, German()), "57,13");
}

TEST(RegionalSettingsTest, ReadFromTheRegistryAndFollowItsChanges) {
  // An empty temporary system root, so the first read shows the defaults.
  testing::TempSystemRoot root;
  RegionalSettings fresh = GetRegionalSettings();
  EXPECT_EQ(fresh.short_date, "dd/MM/yyyy");
  EXPECT_EQ(fresh.time_format, "HH:mm:ss");
  EXPECT_EQ(fresh.date_separator, "/");
  EXPECT_EQ(fresh.time_separator, ":");
  EXPECT_EQ(fresh.decimal, ".");
  EXPECT_EQ(fresh.thousand, ",");

  Registry& reg = Registry::Default();
  ASSERT_TRUE(reg.WriteString(Hive::kCurrentUser, kInternationalKey, "sShortDate", "dd.MM.yyyy").ok());
  ASSERT_TRUE(reg.WriteString(Hive::kCurrentUser, kInternationalKey, "sDate", ".").ok());
  ASSERT_TRUE(reg.WriteString(Hive::kCurrentUser, kInternationalKey, "sDecimal", ",").ok());
  // An empty text is stored as written, yet reads back as the default separator.
  ASSERT_TRUE(reg.WriteString(Hive::kCurrentUser, kInternationalKey, "sThousand", "").ok());
  RegionalSettings s = GetRegionalSettings();
  EXPECT_EQ(s.short_date, "dd.MM.yyyy");
  EXPECT_EQ(s.date_separator, ".");
  EXPECT_EQ(s.decimal, ",");
  EXPECT_EQ(s.thousand, ",");  // empty reads as the default
  // These overloads take no settings and read the current ones from the registry written just
  // above.
  EXPECT_EQ(FormatShortDateTime(MakeDateTime(2024, 3, 5, 7, 8, 9)), "05.03.2024 07:08:09");
  EXPECT_EQ(FormatSystemDateTime(MakeDate(2024, 3, 5)), "05.03.2024");
  EXPECT_EQ(ParseDateTime("05.03.2024 07:08", GetRegionalSettings()),
            MakeDateTime(2024, 3, 5, 7, 8, 0));
}

}  // namespace
}  // namespace vek::platform
