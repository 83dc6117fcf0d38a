/*
 * Google Test checks for the clock code: day numbers and weekdays at calendar edges, calendar-day
 * arithmetic, field validity, local and UTC conversions, OLE dates, and the fixed and system
 * clocks. Tests that read local time first set TZ with ScopedTimeZone to Europe/Berlin or
 * America/New_York, so their expected offsets and daylight-saving changes are those zones' rules.
 * Many tests are table-driven and check each case in both directions, for example a date against
 * its day number and back, or an OLE value against its CivilTime and back.
 */
#include "platform/clock.h"

#include <time.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "testing/scoped_env.h"

namespace vek::platform {
namespace {

// 3600 s times 1e9 ns, 3.6e12; the LL suffixes keep the product in 64 bits.
constexpr std::int64_t kNsPerHour = 3600LL * 1000000000LL;

// Sets TZ for the life of the object.
class ScopedTimeZone : public vek::testing::ScopedEnvironment {
 public:
  explicit ScopedTimeZone(const char* tz) : ScopedEnvironment("TZ", tz) {}
};

TEST(CivilDateTest, DayNumbersAndWeekdays) {
  struct {
    CivilTime date;
    std::int64_t days;
    int weekday;
  } cases[] = {
      {MakeDate(1970, 1, 1), 0, 4},
      {MakeDate(1969, 12, 31), -1, 3},
      {MakeDate(2000, 2, 29), 11016, 2},
      {MakeDate(2000, 3, 1), 11017, 3},
      {MakeDate(1899, 12, 30), -25569, 6},
      {MakeDate(1900, 3, 1), -25508, 4},  // 1900 was no leap year
      {MakeDate(2024, 1, 1), 19723, 1},
      {MakeDate(1, 1, 1), -719162, 1},
      {MakeDate(9999, 12, 31), 2932896, 5},
  };
  // Each row is checked three ways: date to day number, day number to date, and weekday. The rows
  // include the OLE epoch and the 1..9999 year limits.
  for (const auto& c : cases) {
    // Failures are tagged with the row's day number.
    SCOPED_TRACE(c.days);
    EXPECT_EQ(DaysFromCivil(c.date.year, c.date.month, c.date.day), c.days);
    EXPECT_EQ(CivilFromDays(c.days), c.date);
    EXPECT_EQ(DayOfWeek(c.date), c.weekday);
  }
}

TEST(CivilDateTest, AddDaysAndDaysBetween) {
  struct {
    CivilTime from;
    std::int64_t days;
    CivilTime to;
  } cases[] = {
      {MakeDateTime(2024, 2, 28, 22, 30, 5, 7), 1, MakeDateTime(2024, 2, 29, 22, 30, 5, 7)},
      {MakeDate(2023, 2, 28), 1, MakeDate(2023, 3, 1)},
      {MakeDate(2023, 12, 31), 1, MakeDate(2024, 1, 1)},
      {MakeDate(2024, 3, 1), -1, MakeDate(2024, 2, 29)},
      {MakeDate(2024, 2, 1), 31, MakeDate(2024, 3, 3)},
      {MakeDate(2000, 1, 1), 366, MakeDate(2001, 1, 1)},
  };
  // Each row runs forward with AddDays and back with DaysBetween. The first row carries a time of
  // day to show that it is kept. 2024-02-01 plus 31 days lands on March 3 because February 2024
  // has 29 days.
  for (const auto& c : cases) {
    EXPECT_EQ(AddDays(c.from, c.days), c.to);
    EXPECT_EQ(DaysBetween(c.from, c.to), c.days);
  }
  // Times of day do not count: late evening to early morning is a whole day.
  EXPECT_EQ(DaysBetween(MakeDateTime(2024, 5, 1, 23, 59, 0), MakeDateTime(2024, 5, 2, 0, 1, 0)), 1);
  EXPECT_EQ(DaysBetween(MakeDateTime(2024, 5, 2, 0, 1, 0), MakeDateTime(2024, 5, 1, 23, 59, 0)), -1);
}

TEST(CivilDateTest, ValidityAndTimeOfDay) {
  EXPECT_TRUE(IsValidCivilTime(MakeDateTime(2024, 2, 29, 23, 59, 59, 999)));
  // 2023 is not a leap year; the following lines test month 13, hour 24 and year 0, each just out
  // of range.
  EXPECT_FALSE(IsValidCivilTime(MakeDate(2023, 2, 29)));
  EXPECT_FALSE(IsValidCivilTime(MakeDate(2024, 13, 1)));
  EXPECT_FALSE(IsValidCivilTime(MakeDateTime(2024, 1, 1, 24, 0, 0)));
  EXPECT_FALSE(IsValidCivilTime(MakeDate(0, 1, 1)));
  // 4 * 3600 * 1000 = 14400000.
  EXPECT_EQ(MillisecondsOfDay(MakeDateTime(2024, 1, 1, 4, 0, 0)), 14400000);
  // The time of day in the date argument is discarded: 86399000 ms becomes 23:59:59.
  EXPECT_EQ(AtMillisecondsOfDay(MakeDateTime(2024, 1, 1, 9, 9, 9), 86399000),
            MakeDateTime(2024, 1, 1, 23, 59, 59));
}

TEST(LocalTimeTest, DaysBetweenIsCalendarBasedAcrossDaylightSaving) {
  ScopedTimeZone tz("Europe/Berlin");
  // 2024-03-31 has 23 hours in Berlin, 2024-10-27 has 25.
  std::optional<std::int64_t> before_spring = UnixNsFromLocal(MakeDateTime(2024, 3, 30, 12, 0, 0));
  std::optional<std::int64_t> after_spring = UnixNsFromLocal(MakeDateTime(2024, 3, 31, 12, 0, 0));
  ASSERT_TRUE(before_spring && after_spring);
  // Noon to noon across the spring change is 23 real hours...
  EXPECT_EQ(*after_spring - *before_spring, 23 * kNsPerHour);
  // ...yet still exactly one calendar day.
  EXPECT_EQ(DaysBetween(LocalFromUnixNs(*before_spring), LocalFromUnixNs(*after_spring)), 1);

  // The skipped half hour is read on the old clock; the repeated one is its first pass.
  std::optional<std::int64_t> skipped = UnixNsFromLocal(MakeDateTime(2024, 3, 31, 2, 30, 0));
  std::optional<std::int64_t> repeated = UnixNsFromLocal(MakeDateTime(2024, 10, 27, 2, 30, 0));
  ASSERT_TRUE(skipped && repeated);
  // 02:30 does not exist on 2024-03-31; read on the old clock (CET, UTC+1), it is 01:30 UTC.
  EXPECT_EQ(UtcFromUnixNs(*skipped), MakeDateTime(2024, 3, 31, 1, 30, 0));
  // 02:30 occurs twice on 2024-10-27; the first pass is in CEST (UTC+2), which is 00:30 UTC.
  EXPECT_EQ(UtcFromUnixNs(*repeated), MakeDateTime(2024, 10, 27, 0, 30, 0));

  std::optional<std::int64_t> midnight = UnixNsFromLocal(MakeDate(2024, 10, 27));
  ASSERT_TRUE(midnight);
  // 24 hours after midnight of the long day is still that day, 23:00.
  EXPECT_EQ(LocalFromUnixNs(*midnight + 24 * kNsPerHour), MakeDateTime(2024, 10, 27, 23, 0, 0));
  EXPECT_EQ(DaysBetween(MakeDate(2024, 10, 27), LocalFromUnixNs(*midnight + 24 * kNsPerHour)), 0);
}

TEST(LocalTimeTest, RoundTripsAndUtc) {
  ScopedTimeZone tz("America/New_York");
  // Instants cover the epoch, a value with 456789 ns below its millisecond, one nanosecond before
  // 1970, a date about fifty years earlier, and 11016 days, which is 2000-02-29.
  const std::int64_t instants[] = {0, 1700000000123456789LL, -1, -86400LL * 1000000000 * 365 * 50,
                                   951782400000000000LL};
  for (std::int64_t ns : instants) {
    SCOPED_TRACE(ns);
    // Floors ns to whole milliseconds, also for negatives: for -1, (-1 % 1000000 + 1000000) %
    // 1000000 is 999999, giving -1000000.
    std::int64_t whole_ms = ns - (((ns % 1000000) + 1000000) % 1000000);
    EXPECT_EQ(UnixNsFromLocal(LocalFromUnixNs(ns)), whole_ms);
    EXPECT_EQ(UnixNsFromUtc(UtcFromUnixNs(ns)), whole_ms);
  }
  EXPECT_EQ(UtcFromUnixNs(-1), MakeDateTime(1969, 12, 31, 23, 59, 59, 999));
  // The epoch in New York (EST, UTC-5) is 19:00 on the previous day.
  EXPECT_EQ(LocalFromUnixNs(0), MakeDateTime(1969, 12, 31, 19, 0, 0));
  EXPECT_EQ(UnixNsFromLocal(MakeDate(2023, 2, 29)), std::nullopt);
  EXPECT_EQ(UnixNsFromLocal(MakeDate(9999, 1, 1)), std::nullopt);  // beyond int64 nanoseconds
}

TEST(OleDateTest, KnownValuesBothWays) {
  struct {
    CivilTime t;
    double ole;
  } cases[] = {
      {MakeDate(1899, 12, 30), 0.0},
      {MakeDate(1900, 1, 1), 2.0},
      {MakeDateTime(1980, 1, 1, 12, 0, 0), 29221.5},
      {MakeDateTime(2024, 1, 1, 18, 0, 0), 45292.75},
      {MakeDateTime(1899, 12, 29, 6, 0, 0), -1.25},
      {MakeDateTime(1899, 12, 28, 18, 0, 0), -2.75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ole);
    // 1900-01-01 is two days after the epoch, and 12:00 adds 0.5. -2.75 is day -2 plus 18 hours
    // counted forward.
    EXPECT_DOUBLE_EQ(ToOleDate(c.t), c.ole);
    EXPECT_EQ(FromOleDate(c.ole), c.t);
  }
  // Millisecond precision survives the round trip.
  CivilTime precise = MakeDateTime(2031, 7, 15, 23, 59, 59, 999);
  // 23:59:59.999 survives the trip through a double because FromOleDate rounds to the nearest
  // millisecond.
  EXPECT_EQ(FromOleDate(ToOleDate(precise)), precise);
  // A value a hair before midnight rounds to the next day, not to 24:00.
  EXPECT_EQ(FromOleDate(45293.0 - 1e-10), MakeDate(2024, 1, 2));
}

TEST(OleDateTest, UnrepresentableValuesAreRefused) {
  // 2958466.0 is the exclusive upper bound, and -693594.0 is one day before 0001-01-01.
  const double refused[] = {1.7E308, -1.7E308, std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(), 2958466.0, -693594.0};
  for (double value : refused) EXPECT_EQ(FromOleDate(value), std::nullopt) << value;
  // Half a day before the bound is still accepted as noon on the last valid day.
  EXPECT_EQ(FromOleDate(2958465.5), MakeDateTime(9999, 12, 31, 12, 0, 0));
}

TEST(ClockTest, FixedClockIsSettable) {
  ScopedTimeZone tz("Europe/Berlin");
  // June in Berlin is CEST, UTC+2.
  FixedClock clock(MakeDateTime(2024, 6, 1, 21, 59, 50));
  EXPECT_EQ(clock.NowLocal(), MakeDateTime(2024, 6, 1, 21, 59, 50));
  clock.Advance(10LL * 1000000000);
  // Advancing ten seconds rolls 21:59:50 into the next hour.
  EXPECT_EQ(clock.NowLocal(), MakeDateTime(2024, 6, 1, 22, 0, 0));
  clock.Set(0);
  EXPECT_EQ(clock.NowUnixNs(), 0);
  const Clock& as_base = clock;
  // The call goes through a base reference, so NowLocal reaches the overridden NowUnixNs; instant
  // 0 is 01:00 in Berlin in January (CET).
  EXPECT_EQ(as_base.NowLocal(), MakeDateTime(1970, 1, 1, 1, 0, 0));

  CivilTime now = SystemClock().NowLocal();
  EXPECT_TRUE(IsValidCivilTime(now));
  // The real clock is only checked loosely, since its value changes.
  EXPECT_GE(now.year, 2024);
}

}  // namespace
}  // namespace vek::platform
