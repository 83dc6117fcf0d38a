/*
 * Turns the text of a LIST answer into entries, and converts the size and date texts those entries
 * carry back and forth. SplitListingLines cuts the text into lines. ParseFtpListing judges the
 * whole listing by its first line and hands every line to either ParseDosLine (fixed columns) or
 * ParseUnixLine. ParseUnixLine locates the date through FindUnixDate and DateAt, then takes the
 * name after it and the size from the field before it. Both parsers build the date with Two and
 * the size with FtpSizeText, and FtpDateTime reads such a date back against the same "now".
 */
#include "engine/ftp_listing.h"

#include <array>
#include <cstdio>
#include <limits>

namespace vek::engine {
namespace {

using platform::CivilTime;

// Order matters: FindUnixDate turns index m into month m + 1.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Columns first..last (1-based, inclusive) of a line; the part beyond its
// end is empty.
std::string_view Columns(std::string_view line, std::size_t first, std::size_t last) {
  // `first` must be at least 1. substr clamps an end past the line, so Columns(line, 30, 38) on a
  // 35-character line gives columns 30 to 35.
  if (first > line.size()) return {};
  return line.substr(first - 1, last - first + 1);
}

int TwoDigits(std::string_view text) {
  if (text.size() != 2) return -1;
  // A leading blank reads as zero, so " 7" gives 7, which fits the blank-kept day of Unix lines. A
  // wrong length or any other non-digit gives -1, and callers take that as unreadable.
  const char tens = text[0] == ' ' ? '0' : text[0];
  if (!IsDigit(tens) || !IsDigit(text[1])) return -1;
  return (tens - '0') * 10 + (text[1] - '0');
}

std::string Two(int value) {
  char text[8];
  // The % 100 keeps two digits, so a listed year 2019 prints "19", and %02d turns 7 into "07".
  std::snprintf(text, sizeof text, "%02d", value % 100);
  return text;
}

// More than a day ahead of now.
bool TooFarAhead(const CivilTime& t, const CivilTime& now) { return t > platform::AddDays(now, 1); }

// Non-digits are skipped, so "1,786" reads 1786 and "" reads 0. The test before multiplying
// returns the maximum whenever value * 10 + digit would exceed it.
std::uint64_t SaturatingDigits(std::string_view text) {
  std::uint64_t value = 0;
  for (char c : text) {
    if (!IsDigit(c)) continue;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return std::numeric_limits<std::uint64_t>::max();
    }
    value = value * 10 + digit;
  }
  return value;
}

std::uint64_t SaturatingProduct(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

bool IsDosListing(std::string_view first_line) {
  // "12-25-23" has '1' first and '-' third. A Unix line starts with a type letter such as 'd' or
  // '-', so it never matches.
  return first_line.size() >= 3 && (first_line[0] == '0' || first_line[0] == '1') && first_line[2] == '-';
}

std::optional<FtpListingEntry> ParseDosLine(std::string_view line, const platform::RegionalSettings& regional) {
  FtpListingEntry entry;
  // A line shorter than 39 characters has no name and is dropped.
  entry.name = std::string(Trim(line.size() >= 39 ? line.substr(38) : std::string_view()));
  if (entry.name.empty() || entry.name == "." || entry.name == "..") return std::nullopt;
  const int month = TwoDigits(Columns(line, 1, 2));
  const int day = TwoDigits(Columns(line, 4, 5));
  const int year = TwoDigits(Columns(line, 7, 8));
  int hour = TwoDigits(Columns(line, 11, 12));
  const int minute = TwoDigits(Columns(line, 14, 15));
  if (month < 0 || day < 0 || year < 0 || hour < 0 || minute < 0 || Columns(line, 13, 13) != ":") {
    return std::nullopt;
  }
  // 12 AM is midnight and 12 PM noon; other PM hours are 12 later.
  const std::string_view marker = Columns(line, 16, 17);
  // 12 drops to 0 before PM adds 12, so "12:30PM" gives 12, "12:30AM" gives 0 and "09:05PM" gives
  // 21.
  if (hour == 12) hour = 0;
  if (marker == "PM" || marker == "pm") hour += 12;
  // In the DOS form "<DIR>" stands before column 30, so a folder's size columns are blank and its
  // bytes stay 0.
  const std::string_view size = Trim(Columns(line, 30, 38));
  if (size.empty()) {
    entry.size_text = std::string(kFtpFolderSizeText);
  } else {
    entry.bytes = SaturatingDigits(size);
    entry.size_text = FtpSizeText(entry.bytes, regional);
  }
  // Month-day-year is rewritten day-first, so "12-25-23  09:05PM" becomes "25-12-23  21:05".
  entry.date_text = Two(day) + "-" + Two(month) + "-" + Two(year) + "  " + Two(hour) + ":" + Two(minute);
  return entry;
}

// Where the date of a Unix line stands: "Mmm dd hh:mm name" or
// "Mmm dd  yyyy name" (the day may be one digit after a blank, and the
// fields may be set apart by several blanks).
struct UnixDate {
  // ParseUnixLine walks back from here to find the byte count.
  std::size_t month_at = 0;
  int month = 0;
  std::string day;  // two characters, a blank kept
  bool has_year = false;
  int year = 0;     // four digits as listed
  int hour = 0;
  int minute = 0;
  std::size_t name_at = 0;
};

std::size_t SkipBlanks(std::string_view line, std::size_t i) {
  while (i < line.size() && line[i] == ' ') ++i;
  return i;
}

// Takes "Mar  7 14:05 data.bin" with `at` on "Mar" to day " 7", hour 14 and minute 5, and "Dec 31
// 2019 old" to the year 2019. name_at is the index just after the blank that ends the date.
std::optional<UnixDate> DateAt(std::string_view line, std::size_t at, int month) {
  UnixDate date;
  date.month_at = at;
  date.month = month;
  std::size_t i = at + 3;
  // A blank is required right after the three letters, so "March" or "Janet" is no month field.
  if (i >= line.size() || line[i] != ' ') return std::nullopt;
  i = SkipBlanks(line, i);
  std::size_t digits = 0;
  while (i + digits < line.size() && IsDigit(line[i + digits])) ++digits;
  if (digits == 0 || digits > 2) return std::nullopt;
  date.day = digits == 1 ? " " + std::string(1, line[i]) : std::string(line.substr(i, 2));
  const int day = TwoDigits(date.day);
  if (day < 1 || day > 31) return std::nullopt;
  i += digits;
  if (i >= line.size() || line[i] != ' ') return std::nullopt;
  i = SkipBlanks(line, i);
  // A time "hh:mm" (or "h:mm") or a year "yyyy".
  std::size_t end = i;
  while (end < line.size() && line[end] != ' ') ++end;
  const std::string_view field = line.substr(i, end - i);
  if (field.size() == 4 && IsDigit(field[0]) && IsDigit(field[1]) && IsDigit(field[2]) && IsDigit(field[3])) {
    date.has_year = true;
    date.year = (field[0] - '0') * 1000 + (field[1] - '0') * 100 + (field[2] - '0') * 10 + (field[3] - '0');
  } else if ((field.size() == 5 || field.size() == 4) && field[field.size() - 3] == ':') {
    // A one-digit hour gets a leading blank, so "9:05" reads hour 9. A four-digit all-digit field
    // was already taken as a year above.
    const std::string hour_text = field.size() == 5 ? std::string(field.substr(0, 2)) : " " + std::string(field.substr(0, 1));
    date.hour = TwoDigits(hour_text);
    date.minute = TwoDigits(field.substr(field.size() - 2));
    if (date.hour < 0 || date.hour > 23 || date.minute < 0 || date.minute > 59) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // One blank separates the date from the name; further blanks belong to
  // the name (and are trimmed with it).
  if (end >= line.size() || line[end] != ' ') return std::nullopt;
  date.name_at = end + 1;
  return date;
}

// The earliest month name standing as a field of its own and followed by a
// day and a time or year: a name or an owner that merely contains "Jan"
// does not count.
std::optional<UnixDate> FindUnixDate(std::string_view line) {
  // `at` starts at 1 so that line[at - 1] exists. An owner named "Mar" that has no day and time
  // after it fails DateAt, and the search goes on to later positions.
  for (std::size_t at = 1; at + 3 <= line.size(); ++at) {
    if (line[at - 1] != ' ') continue;
    for (std::size_t m = 0; m < kMonths.size(); ++m) {
      if (line.substr(at, 3) != kMonths[m]) continue;
      if (std::optional<UnixDate> date = DateAt(line, at, static_cast<int>(m) + 1)) return date;
    }
  }
  return std::nullopt;
}

// A plain substring test, looser than FindUnixDate. It only decides whether the listing is read at
// all.
bool HasMonthName(std::string_view line) {
  for (std::string_view month : kMonths) {
    if (line.find(month) != std::string_view::npos) return true;
  }
  return false;
}

std::optional<FtpListingEntry> ParseUnixLine(std::string_view line, const CivilTime& now,
                                             const platform::RegionalSettings& regional) {
  const std::optional<UnixDate> date = FindUnixDate(line);
  if (!date) return std::nullopt;
  FtpListingEntry entry;
  std::string_view name = line.substr(date->name_at);
  // For "www -> /var/www" the name becomes "www" and link_target becomes "-> /var/www", with the
  // arrow kept.
  const bool is_link = !line.empty() && line[0] == 'l';
  if (is_link) {
    const std::size_t arrow = name.find("->");
    if (arrow != std::string_view::npos) {
      entry.link_target = std::string(Trim(name.substr(arrow)));
      name = name.substr(0, arrow);
    }
  }
  entry.name = std::string(Trim(name));
  if (entry.name.empty() || entry.name == "." || entry.name == "..") return std::nullopt;

  // line[0] exists because a date was found in the line.
  if (line[0] == 'd' || is_link) {
    entry.size_text = std::string(kFtpFolderSizeText);
  } else {
    // The field before the month is the byte count.
    std::size_t end = date->month_at;
    while (end > 0 && line[end - 1] == ' ') --end;
    std::size_t begin = end;
    while (begin > 0 && line[begin - 1] != ' ') --begin;
    entry.bytes = SaturatingDigits(line.substr(begin, end - begin));
    entry.size_text = FtpSizeText(entry.bytes, regional);
  }

  int year = 0;
  int hour = 0;
  int minute = 0;
  if (date->has_year) {
    year = date->year;
  } else {
    hour = date->hour;
    minute = date->minute;
    // If `now` is 10 January 2024, "Dec 31 14:05" would be 31 December 2024, more than a day
    // ahead, so it becomes 2023.
    year = now.year;
    const int day = TwoDigits(date->day);
    // A day that this year lacks (29 February) is checked in the year before.
    CivilTime listed = platform::MakeDateTime(year, date->month, day, hour, minute, 0);
    if (!platform::IsValidCivilTime(listed) || TooFarAhead(listed, now)) year -= 1;
  }
  // The day keeps its blank, giving " 7-03-24  14:05". A line that lists a year gets the time
  // 00:00.
  entry.date_text = date->day + "-" + Two(date->month) + "-" + Two(year) + "  " + Two(hour) + ":" + Two(minute);
  return entry;
}

}  // namespace

std::string FtpSizeText(std::uint64_t bytes, const platform::RegionalSettings& regional) {
  struct Unit {
    std::uint64_t below;
    double divisor;
    std::string_view name;
  };
  // The first unit whose bound exceeds the count wins. 204800 is at least 100000 and below 10^8,
  // so it is divided by 1024 and prints "200.00 KB".
  static constexpr std::array<Unit, 5> kUnits = {{
      {100000ULL, 1.0, "Byte"},
      {100000000ULL, 1024.0, "KB"},
      {100000000000ULL, 1048576.0, "MB"},
      {100000000000000ULL, 1073741824.0, "GB"},
      {100000000000000000ULL, 1099511627776.0, "TB"},
  }};
  for (const Unit& unit : kUnits) {
    if (bytes < unit.below) {
      return platform::FormatFloat2(static_cast<double>(bytes) / unit.divisor, regional, platform::Grouping::kThousands) +
             " " + std::string(unit.name);
    }
  }
  // Counts of 10^17 and more are divided by 2^50.
  return platform::FormatFloat2(static_cast<double>(bytes) / 1125899906842624.0, regional,
                                platform::Grouping::kThousands) +
         " PB";
}

std::uint64_t FtpSizeTextBytes(std::string_view text, const platform::RegionalSettings& regional) {
  if (text.find("<DIR>") != std::string_view::npos) return 0;
  text = Trim(text);
  // The unit is the text after the last blank, and the number is everything before it.
  const std::size_t blank = text.rfind(' ');
  if (blank == std::string_view::npos) return 0;
  std::string number(text.substr(0, blank));
  const std::string_view unit = Trim(text.substr(blank + 1));
  // An empty separator would be found at every position and never removed, so it is skipped.
  if (!regional.thousand.empty()) {
    for (std::size_t at = number.find(regional.thousand); at != std::string::npos;
         at = number.find(regional.thousand, at)) {
      number.erase(at, regional.thousand.size());
    }
  }
  if (unit == "Byte") {
    if (!regional.decimal.empty()) number = number.substr(0, number.find(regional.decimal));
    return SaturatingDigits(number);
  }
  std::uint64_t factor = 0;
  if (unit == "KB") factor = 10;
  else if (unit == "MB") factor = 10000;
  else if (unit == "GB") factor = 10000000;
  else if (unit == "TB") factor = 10000000000ULL;
  else if (unit == "PB") factor = 10000000000000ULL;
  else return 0;
  // Without the decimal point the number is the value times 100.
  return SaturatingProduct(SaturatingDigits(number), factor);
}

// A final line without "\n" is kept, a text ending in "\n" adds no empty last line, and "a\r\nb"
// gives "a" and "b".
std::vector<std::string> SplitListingLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

std::vector<FtpListingEntry> ParseFtpListing(const std::vector<std::string>& lines, const CivilTime& now,
                                             const platform::RegionalSettings& regional) {
  std::vector<FtpListingEntry> entries;
  if (lines.empty()) return entries;
  // The first line alone settles the form. Lines that do not fit it are dropped one by one.
  if (IsDosListing(lines.front())) {
    for (const std::string& line : lines) {
      if (std::optional<FtpListingEntry> entry = ParseDosLine(line, regional)) entries.push_back(std::move(*entry));
    }
    return entries;
  }
  std::size_t first = 0;
  // "total" anywhere in the first line, not only at its start, skips that line.
  if (lines.front().find("total") != std::string::npos) first = 1;
  // Only the first kept line is tested. Later lines without a date are dropped by ParseUnixLine.
  if (first >= lines.size() || !HasMonthName(lines[first])) return entries;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (std::optional<FtpListingEntry> entry = ParseUnixLine(lines[i], now, regional)) {
      entries.push_back(std::move(*entry));
    }
  }
  return entries;
}

std::string FtpDateText(const CivilTime& time) {
  return Two(time.day) + "-" + Two(time.month) + "-" + Two(time.year) + "  " + Two(time.hour) + ":" +
         Two(time.minute);
}

std::optional<CivilTime> FtpDateTime(std::string_view date_text, const CivilTime& now) {
  // Fixed positions: in "25-12-23  21:05" the dashes sit at indices 2 and 5, and the colon at 12.
  if (date_text.size() < 15 || date_text[2] != '-' || date_text[5] != '-' || date_text[12] != ':') {
    return std::nullopt;
  }
  const int day = TwoDigits(date_text.substr(0, 2));
  const int month = TwoDigits(date_text.substr(3, 2));
  const int year = TwoDigits(date_text.substr(6, 2));
  const int hour = TwoDigits(date_text.substr(10, 2));
  const int minute = TwoDigits(date_text.substr(13, 2));
  if (day < 0 || month < 0 || year < 0 || hour < 0 || minute < 0) return std::nullopt;
  // If `now` is 10 January 2024, "31-12-99" would be 2099, far ahead, so it becomes 1999, while
  // "10-01-24" stays 2024.
  CivilTime time = platform::MakeDateTime(2000 + year, month, day, hour, minute, 0);
  // A day that 20xx lacks (29 February) is lacking in 19xx as well.
  if (!platform::IsValidCivilTime(time)) return std::nullopt;
  if (TooFarAhead(time, now)) {
    time.year = 1900 + year;
    // 29 February 2000 exists, but 1900 was no leap year.
    if (!platform::IsValidCivilTime(time)) return std::nullopt;  // 29-02-00 of 1900
  }
  return time;
}

}  // namespace vek::engine
