/*
 * Formats and parses dates, times and numbers by the regional settings read from the registry.
 * Settings pictures are first turned by ConvertPicture into the token pattern that AppendFormatted
 * walks, and the composite tokens (c, t, tt, ddddd) re-enter AppendFormatted with a converted
 * picture, bounded by a depth counter. Parsing moves a Scanner cursor through ScanDate and
 * ScanTime, taking the day, month and year order from the short date picture. Numbers go through
 * snprintf and then GroupDigits for the thousands separator. Entry points without a settings
 * argument fetch them through GetRegionalSettings on every call.
 */
#include "platform/regional.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "platform/registry.h"
#include "platform/text.h"

namespace vek::platform {

namespace {

constexpr const char* kShortDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kLongDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                         "Thursday", "Friday", "Saturday"};
constexpr const char* kShortMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kLongMonthNames[] = {"January", "February", "March",     "April",
                                           "May",     "June",     "July",      "August",
                                           "September", "October", "November", "December"};

// Characters pass through unsigned char because handing a negative char to toupper or isalpha is
// undefined behaviour.
char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
bool IsLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
// Only ASCII '0'..'9' count, whatever the C locale says.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the run of `c` (letter case ignored) starting at `pos`.
size_t RunLength(std::string_view s, size_t pos) {
  // The run is matched ignoring case, so "Mm" is one run of 2 here, while ConvertPicture counts
  // runs by exact case.
  size_t end = pos;
  while (end < s.size() && Upper(s[end]) == Upper(s[pos])) ++end;
  return end - pos;
}

void AppendNumber(std::string* out, int value, int digits) {
  char buf[16];
  // "%0*d" pads with zeros to at least `digits` but never cuts: AppendNumber(out, 7, 2) gives
  // "07", and year 12345 with 4 digits gives "12345".
  std::snprintf(buf, sizeof buf, "%0*d", digits, value);
  *out += buf;
}

// A literal for a pattern: double-quoted unless it holds a double quote.
std::string QuoteLiteral(std::string_view text) {
  // Single quotes are used when the text holds a double quote, because AppendFormatted ends a
  // literal at the first copy of its opening quote.
  char quote = text.find('"') == std::string_view::npos ? '"' : '\'';
  std::string out(1, quote);
  out += text;
  out += quote;
  return out;
}

// Converts a system picture (d M y H h m s t, quoted literals in ' ') into a
// pattern of FormatDateTime.
std::string ConvertPicture(std::string_view picture) {
  std::string out;
  size_t i = 0;
  while (i < picture.size()) {
    char c = picture[i];
    // An unterminated quote takes the rest of the picture as literal text, and an empty quoted
    // pair adds nothing to the output.
    if (c == '\'') {
      // Quoted literal; '' inside is one quote.
      std::string literal;
      ++i;
      while (i < picture.size()) {
        if (picture[i] == '\'') {
          if (i + 1 < picture.size() && picture[i + 1] == '\'') {
            literal += '\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        literal += picture[i++];
      }
      if (!literal.empty()) out += QuoteLiteral(literal);
      continue;
    }
    // Non-letters are copied, so "/" and ":" remain separator tokens; a bare double quote is
    // wrapped in single quotes so it is not read as the start of a literal.
    if (!IsLetter(c)) {
      if (c == '"') {
        out += "'\"'";
      } else {
        out += c;
      }
      ++i;
      continue;
    }
    // Runs are counted with letter case: "M" is the month, "m" the minute.
    size_t n = 1;
    while (i + n < picture.size() && picture[i + n] == c) ++n;
    i += n;
    // Examples: "MMM" gives "mmm", "HH" and "hh" both give "hh", "mm" gives "nn", "yyy" gives
    // "yyyy", "t" gives "A/P". Runs are capped, so "ddddd" becomes "dddd" and a picture can never
    // produce the short-date token.
    switch (c) {
      case 'd':
        out.append(std::min<size_t>(n, 4), 'd');
        break;
      case 'M':
        out.append(std::min<size_t>(n, 4), 'm');
        break;
      case 'y':
        out += n <= 2 ? "yy" : "yyyy";
        break;
      case 'H':
      case 'h':
        out.append(std::min<size_t>(n, 2), 'h');
        break;
      case 'm':
        out.append(std::min<size_t>(n, 2), 'n');
        break;
      case 's':
        out.append(std::min<size_t>(n, 2), 's');
        break;
      case 't':
        out += n == 1 ? "A/P" : "ampm";
        break;
      // A run of 'g' produces no output at all.
      case 'g':
        break;  // era: not shown
      // Any other letter becomes a quoted literal so AppendFormatted cannot read it as a token:
      // "x" gives "\"x\"".
      default:
        out += QuoteLiteral(std::string(n, c));
        break;
    }
  }
  return out;
}

// The long time pattern without its seconds.
std::string ShortTimeFormat(const RegionalSettings& settings) {
  std::string pattern = LongTimeFormat(settings);
  // ":ss" must go first; removing ":s" first would turn ":ss" into a stray "s". "hh:nn:ss" becomes
  // "hh:nn"; seconds not preceded by a colon are kept.
  for (std::string_view seconds : {":ss", ":s"}) {
    for (size_t at = pattern.find(seconds); at != std::string::npos; at = pattern.find(seconds)) {
      pattern.erase(at, seconds.size());
    }
  }
  return pattern;
}

// True when a half-day mark follows `pos` before the next hour token (the
// hour is then shown on the 12-hour clock).
bool UsesTwelveHourClock(std::string_view pattern, size_t pos) {
  bool quoted = false;
  char quote = 0;
  // Quoted text is skipped. The first unquoted A decides, and gives true only if a half-day mark
  // starts there; reaching an H first, or finding no A, means the 24-hour clock.
  for (size_t i = pos; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (quoted) {
      if (c == quote) quoted = false;
      continue;
    }
    if (c == '\'' || c == '"') {
      quoted = true;
      quote = c;
    } else if (Upper(c) == 'A') {
      std::string_view rest = pattern.substr(i);
      return StartsWithIgnoreCase(rest, "am/pm") || StartsWithIgnoreCase(rest, "a/p") ||
             StartsWithIgnoreCase(rest, "ampm");
    } else if (Upper(c) == 'H') {
      return false;
    }
  }
  return false;
}

void AppendFormatted(std::string* out, std::string_view pattern, const CivilTime& t,
                     const RegionalSettings& s, int depth) {
  // Each c, t, tt or ddddd expansion adds one level; a nested pattern past level 2 contributes
  // nothing.
  if (depth > 2) return;  // "c" and "ddddd" expand once; a picture cannot loop
  char last_token = 0;
  size_t i = 0;
  while (i < pattern.size()) {
    char c = pattern[i];
    char token = Upper(c);
    if (IsLetter(c)) {
      // An m right after an h token is minutes: "hh:mm" gives hours and minutes, "mm/dd" gives
      // month and day. last_token changes only on letters, so separators in between keep the link.
      if (token == 'M' && last_token == 'H') token = 'N';
      last_token = token;
    }
    switch (token) {
      case 'Y': {
        // "y" and "yy" both give the year mod 100, zero-padded ("24" for 2024); three or more
        // letters give four digits.
        size_t n = RunLength(pattern, i);
        i += n;
        if (n <= 2) {
          AppendNumber(out, t.year % 100, 2);
        } else {
          AppendNumber(out, t.year, 4);
        }
        break;
      }
      case 'M': {
        size_t n = RunLength(pattern, i);
        i += n;
        // "m" and "mm" give the number, "mmm" the short name, and four or more letters the long
        // name; a month outside 1..12 shows no name.
        if (n <= 2) {
          AppendNumber(out, t.month, static_cast<int>(n));
        } else if (t.month >= 1 && t.month <= 12) {
          *out += n == 3 ? kShortMonthNames[t.month - 1] : kLongMonthNames[t.month - 1];
        }
        break;
      }
      case 'D': {
        size_t n = RunLength(pattern, i);
        i += n;
        // DayOfWeek indexes the Sunday-first tables; five or more d's expand to the whole short
        // date.
        if (n <= 2) {
          AppendNumber(out, t.day, static_cast<int>(n));
        } else if (n <= 4) {
          int wd = DayOfWeek(t);
          *out += n == 3 ? kShortDayNames[wd] : kLongDayNames[wd];
        } else {
          AppendFormatted(out, ShortDateFormat(s), t, s, depth + 1);
        }
        break;
      }
      case 'H': {
        size_t n = RunLength(pattern, i);
        int hour = t.hour;
        // The 12-hour check runs on the text after the hour run, before i moves. It maps 0 to 12,
        // 13 to 1 and keeps 12 as 12.
        if (UsesTwelveHourClock(pattern, i + n)) {
          hour %= 12;
          if (hour == 0) hour = 12;
        }
        i += n;
        AppendNumber(out, hour, n >= 2 ? 2 : 1);
        break;
      }
      case 'N': {
        size_t n = RunLength(pattern, i);
        i += n;
        AppendNumber(out, t.minute, n >= 2 ? 2 : 1);
        break;
      }
      case 'S': {
        size_t n = RunLength(pattern, i);
        i += n;
        AppendNumber(out, t.second, n >= 2 ? 2 : 1);
        break;
      }
      case 'Z': {
        size_t n = RunLength(pattern, i);
        i += n;
        // A single z prints the plain value; two or more pad to 3 digits, so 5 ms gives "5" or
        // "005".
        AppendNumber(out, t.millisecond, n >= 2 ? 3 : 1);
        break;
      }
      case 'T': {
        size_t n = RunLength(pattern, i);
        i += n;
        // A single t gives the short time; "tt" or longer gives the long time.
        AppendFormatted(out, n == 1 ? ShortTimeFormat(s) : LongTimeFormat(s), t, s, depth + 1);
        break;
      }
      case 'C': {
        // Only one character is consumed, so "cc" prints the date-time twice. A zero
        // MillisecondsOfDay means exactly midnight, and the time is then left out.
        i += 1;
        AppendFormatted(out, ShortDateFormat(s), t, s, depth + 1);
        if (MillisecondsOfDay(t) != 0) {
          *out += ' ';
          AppendFormatted(out, LongTimeFormat(s), t, s, depth + 1);
        }
        break;
      }
      case 'A': {
        // "am/pm" and "a/p" copy the letters as written in the pattern ("AM/PM" gives "PM", "a/p"
        // gives "p"); "ampm" uses the settings' strings; any other 'a' is copied unchanged.
        std::string_view rest = pattern.substr(i);
        bool pm = t.hour >= 12;
        if (StartsWithIgnoreCase(rest, "am/pm")) {
          *out += pm ? rest.substr(3, 2) : rest.substr(0, 2);
          i += 5;
        } else if (StartsWithIgnoreCase(rest, "a/p")) {
          *out += pm ? rest[2] : rest[0];
          i += 3;
        } else if (StartsWithIgnoreCase(rest, "ampm")) {
          *out += pm ? s.pm : s.am;
          i += 4;
        } else {
          *out += c;
          i += 1;
        }
        break;
      }
      // Separator tokens become the settings' strings, which may be longer than one character.
      case '/':
        *out += s.date_separator;
        ++i;
        break;
      case ':':
        *out += s.time_separator;
        ++i;
        break;
      case '\'':
      case '"': {
        // A literal ends at the next copy of its own quote; if there is none it runs to the end,
        // and i then passes the size, which ends the loop.
        size_t end = pattern.find(c, i + 1);
        if (end == std::string_view::npos) end = pattern.size();
        *out += pattern.substr(i + 1, end - i - 1);
        i = end + 1;
        break;
      }
      default:
        *out += c;
        ++i;
        break;
    }
  }
}

// A cursor over the text being parsed.
class Scanner {
 public:
  // Only a view is held, so the text must outlive the scanner.
  explicit Scanner(std::string_view text) : text_(text) {}

  // Only spaces and tabs count as blanks.
  void SkipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }
  bool AtEnd() const { return pos_ >= text_.size(); }
  size_t pos() const { return pos_; }
  void set_pos(size_t pos) { pos_ = pos; }

  // A run of 1..9 digits.
  bool Number(int* value, int* digits) {
    // At most nine digits are read, so the value fits an int (999,999,999); a tenth digit makes
    // the call fail. `digits` may be null.
    size_t start = pos_;
    int v = 0;
    while (pos_ < text_.size() && IsDigit(text_[pos_])) {
      if (pos_ - start >= 9) return false;
      v = v * 10 + (text_[pos_] - '0');
      ++pos_;
    }
    if (pos_ == start) return false;
    *value = v;
    if (digits != nullptr) *digits = static_cast<int>(pos_ - start);
    return true;
  }

  bool Literal(std::string_view literal) {
    // An empty literal never matches, so a call with an empty separator fails.
    if (literal.empty() || text_.substr(pos_, literal.size()) != literal) return false;
    pos_ += literal.size();
    return true;
  }
  bool LiteralNoCase(std::string_view literal) {
    if (literal.empty() || !StartsWithIgnoreCase(text_.substr(pos_), literal)) return false;
    pos_ += literal.size();
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

enum class DateOrder { kDayMonthYear, kMonthDayYear, kYearMonthDay };

// Each single quote toggles quoting. The first unquoted d, M or y decides: "yyyy-MM-dd" is year
// first, and a picture with none of them reads as month-day-year.
DateOrder OrderOf(std::string_view picture) {
  bool quoted = false;
  for (char c : picture) {
    if (c == '\'') quoted = !quoted;
    if (quoted) continue;
    switch (Upper(c)) {
      case 'D':
        return DateOrder::kDayMonthYear;
      case 'M':
        return DateOrder::kMonthDayYear;
      case 'Y':
        return DateOrder::kYearMonthDay;
      default:
        break;
    }
  }
  return DateOrder::kMonthDayYear;
}

bool ScanDate(Scanner* sc, const RegionalSettings& s, int current_year, CivilTime* out) {
  sc->SkipBlanks();
  // n3 and d3 stay 0 when no third number is present.
  int n1, n2, n3 = 0, d1, d2, d3 = 0;
  if (!sc->Number(&n1, &d1) || !sc->Literal(s.date_separator) || !sc->Number(&n2, &d2)) {
    return false;
  }
  bool has_year = false;
  if (sc->Literal(s.date_separator)) {
    if (!sc->Number(&n3, &d3)) return false;
    has_year = true;
  }
  int year, month, day, year_digits;
  DateOrder order = OrderOf(s.short_date);
  // With two numbers, only day-month-year order reads day first; both other orders read month then
  // day. year_digits is set to 4 so the century pivot is skipped.
  if (!has_year) {
    year = current_year;
    year_digits = 4;
    if (order == DateOrder::kDayMonthYear) {
      day = n1;
      month = n2;
    } else {
      month = n1;
      day = n2;
    }
  } else {
    switch (order) {
      case DateOrder::kDayMonthYear:
        day = n1, month = n2, year = n3, year_digits = d3;
        break;
      case DateOrder::kMonthDayYear:
        month = n1, day = n2, year = n3, year_digits = d3;
        break;
      case DateOrder::kYearMonthDay:
      default:
        year = n1, month = n2, day = n3, year_digits = d1;
        break;
    }
  }
  // For current year 2024 the base is 1974: 30 becomes 1930, which is below 1974, so it moves to
  // 2030; 80 stays 1980. Years land in 1974..2073, and both "5" and "05" are pivoted.
  if (year_digits <= 2) {
    // The hundred years that begin 50 years before the current one.
    int base = current_year - 50;
    year += base / 100 * 100;
    if (year < base) year += 100;
  }
  // IsValidCivilTime rejects impossible dates such as 31/02, and `out` is left untouched in that
  // case.
  CivilTime date = MakeDate(year, month, day);
  if (!IsValidCivilTime(date)) return false;
  *out = date;
  return true;
}

bool ScanTime(Scanner* sc, const RegionalSettings& s, CivilTime* out) {
  sc->SkipBlanks();
  // Milliseconds are read only after seconds plus the decimal separator, and the digits are taken
  // as an integer: ".250" gives 250.
  int hour, minute = 0, second = 0, ms = 0;
  if (!sc->Number(&hour, nullptr)) return false;
  bool has_minutes = false;
  if (sc->Literal(s.time_separator)) {
    if (!sc->Number(&minute, nullptr)) return false;
    has_minutes = true;
    if (sc->Literal(s.time_separator)) {
      if (!sc->Number(&second, nullptr)) return false;
      if (sc->Literal(s.decimal) && !sc->Number(&ms, nullptr)) return false;
    }
  }
  sc->SkipBlanks();
  int half = 0;  // 1 am, 2 pm
  // The settings' mark is tried before the plain "AM" or "PM", ignoring case in both.
  if (sc->LiteralNoCase(s.am) || sc->LiteralNoCase("AM")) {
    half = 1;
  } else if (sc->LiteralNoCase(s.pm) || sc->LiteralNoCase("PM")) {
    half = 2;
  }
  // A bare hour is accepted only with a mark: "3 PM" parses, "3" does not.
  if (!has_minutes && half == 0) return false;
  if (half != 0) {
    // With a mark, 12 AM gives 0, 12 PM gives 12 and 1 PM gives 13; an hour of 0 or above 12 is
    // rejected.
    if (hour < 1 || hour > 12) return false;
    hour %= 12;
    if (half == 2) hour += 12;
  }
  if (hour > 23 || minute > 59 || second > 59 || ms > 999) return false;
  // Only the time fields are written, so a date that ScanDate placed in the same CivilTime is
  // kept.
  out->hour = hour;
  out->minute = minute;
  out->second = second;
  out->millisecond = ms;
  return true;
}

std::string ReadSetting(Registry& registry, std::string_view name, std::string fallback) {
  std::optional<std::string> value =
      registry.ReadString(Hive::kCurrentUser, kInternationalKey, name);
  // A missing value and an empty value both give the fallback.
  if (!value || value->empty()) return fallback;
  return *value;
}

// Groups the digits of a plain decimal text from the right.
std::string GroupDigits(std::string_view digits, std::string_view separator) {
  std::string out;
  // "1234567" gives a lead of 1 and then "1,234,567"; "123456" gives a lead of 0, which becomes 3,
  // and then "123,456". Empty input gives empty output.
  size_t lead = digits.size() % 3;
  if (lead == 0) lead = 3;
  out.append(digits.substr(0, lead));
  for (size_t i = lead; i < digits.size(); i += 3) {
    out += separator;
    out.append(digits.substr(i, 3));
  }
  return out;
}

}  // namespace

RegionalSettings GetRegionalSettings() {
  Registry& registry = Registry::Default();
  // A default-constructed RegionalSettings supplies the fallback for each field that is missing or
  // empty.
  RegionalSettings defaults;
  RegionalSettings s;
  s.short_date = ReadSetting(registry, "sShortDate", defaults.short_date);
  s.time_format = ReadSetting(registry, "sTimeFormat", defaults.time_format);
  s.date_separator = ReadSetting(registry, "sDate", defaults.date_separator);
  s.time_separator = ReadSetting(registry, "sTime", defaults.time_separator);
  s.decimal = ReadSetting(registry, "sDecimal", defaults.decimal);
  s.thousand = ReadSetting(registry, "sThousand", defaults.thousand);
  s.am = ReadSetting(registry, "s1159", defaults.am);
  s.pm = ReadSetting(registry, "s2359", defaults.pm);
  return s;
}

std::string ShortDateFormat(const RegionalSettings& settings) {
  return ConvertPicture(settings.short_date);
}

std::string LongTimeFormat(const RegionalSettings& settings) {
  return ConvertPicture(settings.time_format);
}

std::string FormatDateTime(std::string_view pattern, const CivilTime& t,
                           const RegionalSettings& settings) {
  std::string out;
  AppendFormatted(&out, pattern, t, settings, 0);
  return out;
}

std::string FormatDateTime(std::string_view pattern, const CivilTime& t) {
  // The settings are read again from the registry on every call.
  return FormatDateTime(pattern, t, GetRegionalSettings());
}

std::string FormatShortDate(const CivilTime& t, const RegionalSettings& settings) {
  return FormatDateTime(ShortDateFormat(settings), t, settings);
}

std::string FormatLongTime(const CivilTime& t, const RegionalSettings& settings) {
  return FormatDateTime(LongTimeFormat(settings), t, settings);
}

// Both parts always appear, joined by one space, even at midnight.
std::string FormatShortDateTime(const CivilTime& t, const RegionalSettings& settings) {
  return FormatShortDate(t, settings) + " " + FormatLongTime(t, settings);
}

std::string FormatSystemDateTime(const CivilTime& t, const RegionalSettings& settings) {
  return FormatDateTime("c", t, settings);
}

std::string FormatShortDate(const CivilTime& t) {
  return FormatShortDate(t, GetRegionalSettings());
}

std::string FormatShortDateTime(const CivilTime& t) {
  return FormatShortDateTime(t, GetRegionalSettings());
}

std::string FormatSystemDateTime(const CivilTime& t) {
  return FormatSystemDateTime(t, GetRegionalSettings());
}

std::optional<CivilTime> ParseDateTime(std::string_view text, const RegionalSettings& settings,
                                       int current_year) {
  Scanner sc(text);
  CivilTime result;
  // If the date is followed by text that is not a complete time, parsing falls through and retries
  // the whole text from the start as a time alone.
  if (ScanDate(&sc, settings, current_year, &result)) {
    sc.SkipBlanks();
    if (sc.AtEnd()) return result;
    if (ScanTime(&sc, settings, &result)) {
      sc.SkipBlanks();
      if (sc.AtEnd()) return result;
    }
  }
  // A time alone, on date zero.
  sc.set_pos(0);
  // time_only is default-constructed, so its date is that of a default CivilTime.
  CivilTime time_only;
  if (ScanTime(&sc, settings, &time_only)) {
    sc.SkipBlanks();
    if (sc.AtEnd()) return time_only;
  }
  return std::nullopt;
}

std::optional<CivilTime> ParseDateTime(std::string_view text, const RegionalSettings& settings) {
  // The year comes from the local clock on every call.
  return ParseDateTime(text, settings, SystemClock().NowLocal().year);
}

std::string FormatThousands(std::int64_t value, const RegionalSettings& settings) {
  // Through the unsigned magnitude, so the most negative value works too.
  std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value)
                                      : static_cast<std::uint64_t>(value);
  // to_string of the magnitude gives bare digits with no sign: -1234567 comes out as "-1,234,567".
  std::string out = GroupDigits(std::to_string(magnitude), settings.thousand);
  return value < 0 ? "-" + out : out;
}

std::string FormatFloat(double value, int decimals, const RegionalSettings& settings,
                        Grouping grouping) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  // A negative count becomes 0, and a count above 18 becomes 18.
  decimals = std::max(0, std::min(decimals, 18));
  // Halves round away from zero (57.125 gives 57.13), as the product's
  // figures always did; printf would round an exact half to even.
  double scale = std::pow(10.0, decimals);
  double scaled = value * scale;
  // The test is for an exact half: the scaled fraction is .5 and dividing back recovers the value
  // exactly. Moving one ulp away from zero makes printf round outward, so 0.5 with 0 decimals
  // gives "1", not "0".
  if (std::fabs(scaled - std::trunc(scaled)) == 0.5 && scaled / scale == value) {
    value = std::nextafter(value, value < 0 ? -HUGE_VAL : HUGE_VAL);
  }
  // The largest double has 309 integer digits; 18 decimals fit beside them.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  std::string text(buf);

  // The sign, whole digits and fraction digits are split out of the printf text; with 0 decimals
  // there is no point, so no decimal separator is added.
  bool negative = !text.empty() && text[0] == '-';
  std::string_view body(text);
  if (negative) body.remove_prefix(1);
  size_t point = body.find('.');
  std::string_view whole = body.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? "" : body.substr(point + 1);
  // "-0.00" is shown as "0.00".
  if (negative && body.find_first_not_of("0.") == std::string_view::npos) negative = false;

  std::string out = negative ? "-" : "";
  // Only the whole part is grouped; the fraction is never split.
  out += grouping == Grouping::kThousands ? GroupDigits(whole, settings.thousand)
                                          : std::string(whole);
  if (!fraction.empty()) {
    out += settings.decimal;
    out += fraction;
  }
  return out;
}

std::string FormatFloat2(double value, const RegionalSettings& settings, Grouping grouping) {
  return FormatFloat(value, 2, settings, grouping);
}

}  // namespace vek::platform
