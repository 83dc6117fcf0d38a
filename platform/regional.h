// Regional formats: the system's date, time and number conventions, kept in
// the registry under HKEY_CURRENT_USER "Control Panel\International", and the
// formatting and parsing the programs do with them.
//
// Format patterns (FormatDateTime) use the tokens of the product's original
// runtime library, letter case ignored:
//   yyyy  four-digit year       yy / y  two-digit year
//   m / mm   month (minutes right after an hour token)   mmm / mmmm  month name
//   d / dd   day                 ddd / dddd  day name     ddddd  short date
//   h / hh   hour (12-hour when the pattern has am/pm, a/p or ampm)
//   n / nn   minute              s / ss  second           z / zzz  millisecond
//   c   short date, then a space and the long time unless the time is 00:00:00.000
//   t   short time (long time without seconds)            tt  long time
//   am/pm  a/p  ampm   half-day marks
//   /   the date separator       :  the time separator
//   'text' or "text"   literal text; any other character stands for itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace vek::platform {

inline constexpr std::string_view kInternationalKey = "Control Panel\\International";

// The values of kInternationalKey. The pictures are in the system's own
// notation (d dd M MM yy yyyy, H HH h hh m mm s ss tt); an empty or missing
// value reads as the default.
struct RegionalSettings {
  std::string short_date = "dd/MM/yyyy";  // "sShortDate"
  std::string time_format = "HH:mm:ss";   // "sTimeFormat"
  std::string date_separator = "/";       // "sDate"
  std::string time_separator = ":";       // "sTime"
  std::string decimal = ".";              // "sDecimal"
  std::string thousand = ",";             // "sThousand"
  std::string am = "AM";                  // "s1159"
  std::string pm = "PM";                  // "s2359"
};

// The settings of the current registry (Registry::Default()). Cheap: the
// registry answers from its cache while its file is unchanged.
RegionalSettings GetRegionalSettings();

// The system picture converted into a FormatDateTime pattern: "dd/MM/yyyy"
// gives "dd/mm/yyyy", "HH:mm:ss" gives "hh:nn:ss", "h:mm tt" gives "h:nn ampm".
// Separator characters "/" and ":" stay separator tokens.
std::string ShortDateFormat(const RegionalSettings& settings);
std::string LongTimeFormat(const RegionalSettings& settings);

// Formats `t` by `pattern` (tokens above).
std::string FormatDateTime(std::string_view pattern, const CivilTime& t,
                           const RegionalSettings& settings);
// With the settings of the current registry.
std::string FormatDateTime(std::string_view pattern, const CivilTime& t);

// The date in the short date format; the time in the long time format.
std::string FormatShortDate(const CivilTime& t, const RegionalSettings& settings);
std::string FormatLongTime(const CivilTime& t, const RegionalSettings& settings);
// Date, a space and time, always both (the form written into settings and
// read back by ParseDateTime).
std::string FormatShortDateTime(const CivilTime& t, const RegionalSettings& settings);
// The system's date-time text: as FormatShortDateTime, but the time is left
// out at exactly midnight (pattern "c").
std::string FormatSystemDateTime(const CivilTime& t, const RegionalSettings& settings);
std::string FormatShortDate(const CivilTime& t);
std::string FormatShortDateTime(const CivilTime& t);
std::string FormatSystemDateTime(const CivilTime& t);

// Reads a date in the short date format, optionally followed by blanks and a
// time: the order of day, month and year comes from the short date picture
// (its first d, M or y), the separators from the settings. Two numbers are
// day and month of the current year; a year of one or two digits is placed in
// the hundred years that start 50 years before the current year; the time is
// hour and minute with optional seconds and milliseconds (after the decimal
// separator), and an optional AM/PM mark. A time alone gives that time on
// 1899-12-30 (date zero). Blanks around the text are ignored. nullopt for
// anything else, including impossible dates and times.
std::optional<CivilTime> ParseDateTime(std::string_view text, const RegionalSettings& settings,
                                       int current_year);
// The current year taken from the system clock.
std::optional<CivilTime> ParseDateTime(std::string_view text, const RegionalSettings& settings);

enum class Grouping { kNone, kThousands };

// "1,234,567" (thousands separator of the settings); negative values keep
// their sign.
std::string FormatThousands(std::int64_t value, const RegionalSettings& settings);
// A fixed number of decimals (0..18) with the settings' decimal separator and,
// when asked, thousands separators: FormatFloat(1234.5, 2, s, kThousands) is
// "1,234.50". Halves round away from zero.
std::string FormatFloat(double value, int decimals, const RegionalSettings& settings,
                        Grouping grouping = Grouping::kNone);
// Two decimals: "12.50".
std::string FormatFloat2(double value, const RegionalSettings& settings,
                         Grouping grouping = Grouping::kNone);

}  // namespace vek::platform
