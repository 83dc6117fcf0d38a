// Time of day and calendar: a replaceable clock, local time conversions,
// civil-date arithmetic and OLE Automation dates.
//
// Instants are Unix times in nanoseconds (as in files.h). Local time follows
// the process's time zone (TZ). Calendar arithmetic works on civil dates
// (proleptic Gregorian), never on "seconds / 86400", so a day that is 23 or
// 25 hours long because of a daylight-saving change still counts as one day.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>

namespace vek::platform {

// A local (wall-clock) date and time. Fields are ordered so that comparing
// two values compares them in time.
struct CivilTime {
  int year = 1899;
  int month = 12;   // 1..12
  int day = 30;     // 1..31
  int hour = 0;     // 0..23
  int minute = 0;   // 0..59
  int second = 0;   // 0..59
  int millisecond = 0;  // 0..999

  auto operator<=>(const CivilTime&) const = default;
};

// The calendar date alone (time of day zero).
inline CivilTime MakeDate(int year, int month, int day) {
  return CivilTime{year, month, day, 0, 0, 0, 0};
}
inline CivilTime MakeDateTime(int year, int month, int day, int hour, int minute, int second,
                              int millisecond = 0) {
  return CivilTime{year, month, day, hour, minute, second, millisecond};
}

bool IsLeapYear(int year);
// 28..31; 0 for a month outside 1..12.
int DaysInMonth(int year, int month);
// True when every field is in range (year 1..9999, a real day of the month).
bool IsValidCivilTime(const CivilTime& t);

// Day number of a civil date: days since 1970-01-01 (negative before).
std::int64_t DaysFromCivil(int year, int month, int day);
// The civil date of a day number (time fields zero).
CivilTime CivilFromDays(std::int64_t days);

// 0 = Sunday .. 6 = Saturday.
int DayOfWeek(const CivilTime& t);

// The same time of day `days` calendar days later (earlier when negative).
CivilTime AddDays(const CivilTime& t, std::int64_t days);
// Whole calendar days from the date of `from` to the date of `to`; the times
// of day are ignored (23:59 to 00:01 of the next day is one day).
std::int64_t DaysBetween(const CivilTime& from, const CivilTime& to);

// Times of day as milliseconds after midnight (the settings' form).
int MillisecondsOfDay(const CivilTime& t);
// The date of `date` at `ms` milliseconds after midnight (0..86399999).
CivilTime AtMillisecondsOfDay(const CivilTime& date, int ms);

// Local time of an instant.
CivilTime LocalFromUnixNs(std::int64_t unix_ns);
// The instant of a local time. A time skipped by a daylight-saving change is
// taken as if the clock had not been changed yet; a repeated hour gives its
// first occurrence. nullopt for an invalid time or one outside the int64
// nanosecond range (about 1677..2262).
std::optional<std::int64_t> UnixNsFromLocal(const CivilTime& t);
// The same for UTC.
CivilTime UtcFromUnixNs(std::int64_t unix_ns);
std::optional<std::int64_t> UnixNsFromUtc(const CivilTime& t);

// OLE Automation dates: days since 1899-12-30 00:00, the time of day being
// the fraction. Before that day the integer part counts back and the fraction
// still counts forward (-1.25 is 1899-12-29 06:00). Millisecond precision.
double ToOleDate(const CivilTime& t);
// nullopt for NaN, infinities and values outside years 1..9999 (the
// schedule's "never" value 1.7E308 among them).
std::optional<CivilTime> FromOleDate(double ole_date);

// The source of "now". The engine and the service receive one from their
// caller so tests can fix the time.
class Clock {
 public:
  virtual ~Clock();
  virtual std::int64_t NowUnixNs() const;
  CivilTime NowLocal() const { return LocalFromUnixNs(NowUnixNs()); }
};

// The real clock (CLOCK_REALTIME).
Clock& SystemClock();

// A clock that stands still until it is set or advanced.
class FixedClock : public Clock {
 public:
  explicit FixedClock(std::int64_t unix_ns = 0) : now_ns_(unix_ns) {}
  // Local time; an invalid or unrepresentable time leaves the clock as it is.
  explicit FixedClock(const CivilTime& local) { SetLocal(local); }

  std::int64_t NowUnixNs() const override { return now_ns_; }
  void Set(std::int64_t unix_ns) { now_ns_ = unix_ns; }
  void SetLocal(const CivilTime& local);
  void Advance(std::int64_t ns) { now_ns_ += ns; }

 private:
  std::int64_t now_ns_ = 0;
};

// A clock that starts at a given instant and runs `rate` times faster than
// real time (for trying a day of schedule in minutes, or a week of runs).
class ScaledClock : public Clock {
 public:
  ScaledClock(std::int64_t start_unix_ns, double rate);
  std::int64_t NowUnixNs() const override;
  double rate() const { return rate_; }
  // Time the clock has run since it was made, in its own nanoseconds.
  std::int64_t ElapsedNs() const;

 private:
  std::int64_t start_ns_;
  std::int64_t real_start_ns_;
  double rate_;
};

// The clock VEK_CLOCK_START ("yyyy-mm-dd hh:nn:ss", local time) asks for,
// running VEK_CLOCK_RATE (default 1) times faster than real time; null when
// the variable is not set or cannot be read.
std::unique_ptr<ScaledClock> ScaledClockFromEnvironment();

}  // namespace vek::platform
