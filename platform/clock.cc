/*
 * Converts between Unix instants in nanoseconds, civil (proleptic Gregorian) date-times in UTC or
 * the process's local zone, and OLE Automation dates, and supplies the clocks that report "now".
 * Calendar arithmetic goes through day numbers: DaysFromCivil maps a date to days since
 * 1970-01-01, CivilFromDays inverts it, and FloorDiv keeps dates before 1970 rounding down. Local
 * conversions go through localtime_r and mktime, while UTC conversions are done by hand from day
 * numbers. Instants are split into whole seconds plus milliseconds and rejoined with a range
 * check, so nanoseconds below a millisecond are dropped. FixedClock, ScaledClock and
 * ScaledClockFromEnvironment build on UnixNsFromLocal and the base Clock's CLOCK_REALTIME reading.
 */
#include "platform/clock.h"

#include <time.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace vek::platform {

namespace {

constexpr std::int64_t kNsPerMs = 1000000;
constexpr std::int64_t kNsPerSecond = 1000000000;
constexpr std::int64_t kMsPerDay = 86400000;

// Day number of 1899-12-30, the zero of OLE dates.
constexpr std::int64_t kOleEpochDays = -25569;

// Division rounding toward negative infinity, unlike C++'s truncating `/`: FloorDiv(-1,
// 1000000000) is -1, where -1 / 1000000000 is 0. Instants and day numbers before 1970 need this to
// land on the earlier second, day or era. b must not be zero.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// struct tm counts years from 1900 and months from 0; both are shifted back to CivilTime's
// calendar year and 1..12 month.
CivilTime FromTm(const struct tm& tm, int millisecond) {
  return CivilTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                   tm.tm_min,          tm.tm_sec,     millisecond};
}

// Splits an instant into whole seconds and the milliseconds after them
// (rounded down, also before 1970).
void SplitNs(std::int64_t unix_ns, time_t* seconds, int* millisecond) {
  // For example, unix_ns = -1 gives s = -1 and a remainder of 999999999 ns, so the result is the
  // second before 1970 at millisecond 999, not second 0 at a negative millisecond.
  std::int64_t s = FloorDiv(unix_ns, kNsPerSecond);
  *seconds = static_cast<time_t>(s);
  *millisecond = static_cast<int>((unix_ns - s * kNsPerSecond) / kNsPerMs);
}

std::optional<std::int64_t> CombineNs(std::int64_t seconds, int millisecond) {
  // kMax is INT64_MAX / 1e9 less one, 9223372035 seconds, leaving room for up to 999 ms:
  // 9223372035999000000 still fits in int64. That is roughly 292 years on either side of 1970.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / kNsPerSecond - 1;
  if (seconds > kMax || seconds < -kMax) return std::nullopt;
  return seconds * kNsPerSecond + static_cast<std::int64_t>(millisecond) * kNsPerMs;
}

}  // namespace

// The Gregorian rule: 1900 is not a leap year, 2000 is.
bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  if (month == 2 && IsLeapYear(year)) return 29;
  return kDays[month - 1];
}

bool IsValidCivilTime(const CivilTime& t) {
  return t.year >= 1 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= DaysInMonth(t.year, t.month) && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 &&
         t.minute <= 59 && t.second >= 0 && t.second <= 59 && t.millisecond >= 0 &&
         t.millisecond <= 999;
}

// Howard Hinnant's days_from_civil / civil_from_days.
std::int64_t DaysFromCivil(int year, int month, int day) {
  // The year is shifted to start in March so that February 29 falls at its end. mp counts March as
  // 0 and February as 11, doe is the day within a 400-year era of 146097 days, and 719468 is the
  // distance from 0000-03-01 to 1970-01-01. For 1970-01-01: y 1969, era 4, yoe 369, mp 10, doy
  // 306, doe 135080; 4 * 146097 + 135080 - 719468 = 0.
  std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
  std::int64_t era = FloorDiv(y, 400);
  std::int64_t yoe = y - era * 400;
  std::int64_t mp = (month + 9) % 12;
  std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil. The yoe expression removes the leap days at the 4-, 100- and
// 400-year marks before dividing by 365. Building the result with MakeDate leaves the time fields
// zero.
CivilTime CivilFromDays(std::int64_t days) {
  days += 719468;
  std::int64_t era = FloorDiv(days, 146097);
  std::int64_t doe = days - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  return MakeDate(year, month, day);
}

int DayOfWeek(const CivilTime& t) {
  // 1970-01-01 was a Thursday.
  std::int64_t days = DaysFromCivil(t.year, t.month, t.day);
  // In C++, days % 7 is negative for days before 1970, so 7 is added; the further 4 makes day 0 a
  // Thursday. For days = -1: -1 + 7 + 4 = 10, and 10 % 7 = 3, Wednesday.
  return static_cast<int>(((days % 7) + 7 + 4) % 7);
}

CivilTime AddDays(const CivilTime& t, std::int64_t days) {
  // Going through day numbers handles month and year lengths. The time fields are copied back
  // because CivilFromDays zeroes them; no time zone is involved, so the wall-clock time is kept.
  CivilTime out = CivilFromDays(DaysFromCivil(t.year, t.month, t.day) + days);
  out.hour = t.hour;
  out.minute = t.minute;
  out.second = t.second;
  out.millisecond = t.millisecond;
  return out;
}

std::int64_t DaysBetween(const CivilTime& from, const CivilTime& to) {
  return DaysFromCivil(to.year, to.month, to.day) - DaysFromCivil(from.year, from.month, from.day);
}

int MillisecondsOfDay(const CivilTime& t) {
  // No range check is made; 23:59:59.999 gives 86399999.
  return ((t.hour * 60 + t.minute) * 60 + t.second) * 1000 + t.millisecond;
}

// ms must be in 0..86399999: larger values are not carried into the date and would give an hour of
// 24 or more. Both callers in this file stay within that range.
CivilTime AtMillisecondsOfDay(const CivilTime& date, int ms) {
  CivilTime out = MakeDate(date.year, date.month, date.day);
  out.millisecond = ms % 1000;
  ms /= 1000;
  out.second = ms % 60;
  ms /= 60;
  out.minute = ms % 60;
  out.hour = ms / 60;
  return out;
}

CivilTime LocalFromUnixNs(std::int64_t unix_ns) {
  time_t seconds;
  int millisecond;
  SplitNs(unix_ns, &seconds, &millisecond);
  struct tm tm {};
  // When the library cannot convert the seconds, the UTC fields are returned instead.
  if (localtime_r(&seconds, &tm) == nullptr) return UtcFromUnixNs(unix_ns);
  return FromTm(tm, millisecond);
}

std::optional<std::int64_t> UnixNsFromLocal(const CivilTime& t) {
  if (!IsValidCivilTime(t)) return std::nullopt;
  // A repeated hour has two answers: ask for each daylight-saving state and
  // keep the earliest that really shows this wall-clock time. A skipped time
  // has none; the library's own answer (standard time) is taken then.
  std::optional<std::int64_t> earliest;
  // Holds mktime's own answer (tm_isdst -1), used when no candidate reads back as the requested
  // wall-clock time.
  std::optional<std::int64_t> fallback;
  // With -1 the library picks the daylight-saving state; 0 and 1 force standard and daylight time,
  // which yields both instants of a repeated hour.
  for (int isdst : {-1, 0, 1}) {
    struct tm tm {};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    tm.tm_isdst = isdst;
    // mktime sets errno only on failure, so it is cleared first for the check after the call to
    // mean anything.
    errno = 0;
    time_t seconds = mktime(&tm);
    // -1 is also the real answer for 1969-12-31 23:59:59 UTC; errno tells.
    if (seconds == static_cast<time_t>(-1) && errno != 0) continue;
    if (isdst == -1) fallback = seconds;
    struct tm back {};
    if (localtime_r(&seconds, &back) == nullptr) continue;
    // Each candidate is converted back and must equal t exactly. Inside a skipped interval no
    // candidate does, so the fallback is used.
    if (FromTm(back, t.millisecond) == t && (!earliest || seconds < *earliest)) earliest = seconds;
  }
  if (!earliest) earliest = fallback;
  if (!earliest) return std::nullopt;
  return CombineNs(*earliest, t.millisecond);
}

CivilTime UtcFromUnixNs(std::int64_t unix_ns) {
  time_t seconds;
  int millisecond;
  SplitNs(unix_ns, &seconds, &millisecond);
  // Floor division puts a negative second count in the previous day, with rest always in 0..86399.
  std::int64_t days = FloorDiv(seconds, 86400);
  std::int64_t rest = seconds - days * 86400;
  return AtMillisecondsOfDay(CivilFromDays(days),
                             static_cast<int>(rest * 1000 + millisecond));
}

std::optional<std::int64_t> UnixNsFromUtc(const CivilTime& t) {
  if (!IsValidCivilTime(t)) return std::nullopt;
  // Years 1..9999 keep this product far inside int64; CombineNs then refuses dates past about
  // 2262.
  std::int64_t seconds = DaysFromCivil(t.year, t.month, t.day) * 86400 +
                         (t.hour * 60 + t.minute) * 60 + t.second;
  return CombineNs(seconds, t.millisecond);
}

double ToOleDate(const CivilTime& t) {
  double days = static_cast<double>(DaysFromCivil(t.year, t.month, t.day) - kOleEpochDays);
  double fraction = static_cast<double>(MillisecondsOfDay(t)) / kMsPerDay;
  // The fraction counts forward even before the epoch: 1899-12-29 06:00 has days -1 and fraction
  // 0.25, which gives -1.25, not -0.75.
  return days >= 0 ? days + fraction : days - fraction;
}

std::optional<CivilTime> FromOleDate(double ole_date) {
  // 0001-01-01 and the end of 9999-12-31.
  constexpr double kMin = -693593.0;
  // kMin is DaysFromCivil(1, 1, 1) + 25569 = -693593. kMax is 2932896 + 25569 + 1, one day past
  // the day of 9999-12-31, and is exclusive.
  constexpr double kMax = 2958466.0;
  if (!std::isfinite(ole_date) || ole_date < kMin || ole_date >= kMax) return std::nullopt;
  double whole = std::trunc(ole_date);
  // trunc takes the day toward zero, and fabs turns a negative value's fraction back into a
  // forward time: -1.25 gives whole -1 and 0.25 * 86400000 = 21600000 ms, which is 06:00.
  std::int64_t ms = std::llround(std::fabs(ole_date - whole) * kMsPerDay);
  std::int64_t days = static_cast<std::int64_t>(whole) + kOleEpochDays;
  // For example, 45293.0 - 1e-10 has whole 45292 and a fraction that rounds to 86400000 ms, so the
  // result becomes 00:00 of the following day.
  if (ms >= kMsPerDay) {  // rounded up to the next midnight
    ms -= kMsPerDay;
    ++days;
  }
  CivilTime out = AtMillisecondsOfDay(CivilFromDays(days), static_cast<int>(ms));
  // Rounding up past the last valid value can reach year 10000, which this check refuses.
  if (!IsValidCivilTime(out)) return std::nullopt;
  return out;
}

Clock::~Clock() = default;

std::int64_t Clock::NowUnixNs() const {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  // Nanoseconds are kept in full here; only the civil conversions drop below-millisecond
  // precision.
  return static_cast<std::int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

Clock& SystemClock() {
  // A function-local static, built once on first call; C++ makes that initialization thread-safe.
  static Clock clock;
  return clock;
}

void FixedClock::SetLocal(const CivilTime& local) {
  // An unrepresentable time leaves now_ns_ as it was, which is 0 when called from the CivilTime
  // constructor.
  if (std::optional<std::int64_t> ns = UnixNsFromLocal(local)) now_ns_ = *ns;
}

ScaledClock::ScaledClock(std::int64_t start_unix_ns, double rate)
    : start_ns_(start_unix_ns), real_start_ns_(Clock().NowUnixNs()), rate_(rate) {}

std::int64_t ScaledClock::ElapsedNs() const {
  // Real elapsed time is multiplied by rate_ and truncated: at rate 60, ten real seconds give 600
  // seconds of clock time.
  return static_cast<std::int64_t>(static_cast<double>(Clock().NowUnixNs() - real_start_ns_) * rate_);
}

std::int64_t ScaledClock::NowUnixNs() const { return start_ns_ + ElapsedNs(); }

std::unique_ptr<ScaledClock> ScaledClockFromEnvironment() {
  const char* start = std::getenv("VEK_CLOCK_START");
  if (start == nullptr || *start == '\0') return nullptr;
  CivilTime t;
  // All six fields must be read or nothing is returned. millisecond keeps its default of 0, and
  // any text after the seconds is not examined.
  if (std::sscanf(start, "%d-%d-%d %d:%d:%d", &t.year, &t.month, &t.day, &t.hour, &t.minute, &t.second) != 6) {
    return nullptr;
  }
  // UnixNsFromLocal also rejects out-of-range fields such as month 13.
  std::optional<std::int64_t> ns = UnixNsFromLocal(t);
  if (!ns) return nullptr;
  const char* rate_text = std::getenv("VEK_CLOCK_RATE");
  // atof returns 0 for text it cannot read; that, or a negative rate, falls back to 1 on the next
  // line.
  const double rate = rate_text != nullptr ? std::atof(rate_text) : 1.0;
  return std::make_unique<ScaledClock>(*ns, rate > 0 ? rate : 1.0);
}

}  // namespace vek::platform
