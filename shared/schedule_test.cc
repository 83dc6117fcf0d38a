/*
 * Tests the schedule logic at two levels. FindNextJob, BuildSlotTable, RepeatingJobProblem and
 * NewJobNumber run on records built in memory. ReadScheduleJobs, NextScheduledJob and
 * SessionJobDate run on schedule files written to a temporary folder. The helpers Job, Every and
 * OncePerDay set only the fields that decide slot expansion and leave the rest at their defaults.
 * Expected dates are compared as calendar times after converting the OLE date back.
 */
#include "shared/schedule.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/paths.h"
#include "testing/temp_dir.h"

namespace vek {
namespace {

using platform::CivilTime;
using platform::MakeDateTime;

constexpr std::int32_t kHour = 3600000;
constexpr std::int32_t kMinute = 60000;
// These are week-day bits as the file stores them, with Sunday in bit 0.
constexpr std::int32_t kMonday = 1 << 1;
constexpr std::int32_t kSunday = 1 << 0;

// Day-of-month bit: Day(1) is bit 0 and Day(29) is 1 << 28.
constexpr std::int32_t Day(int d) { return 1 << (d - 1); }

// End, step and once_every stay 0, so a job at a non-negative time gets exactly one slot.
SchRecord Job(std::string session, std::int32_t time, std::int32_t days_of_week = 0,
              std::int32_t days_of_month = 0) {
  SchRecord job;
  job.session = std::move(session);
  job.job_time = time;
  job.days_of_week = days_of_week;
  job.days_of_month = days_of_month;
  return job;
}

// once_every stays 0, so BuildSlotTable expands the job from `from` to `to` in steps of `step`.
// The flag bit alone does not cause repetitions.
SchRecord Every(std::string session, std::int32_t from, std::int32_t to, std::int32_t step) {
  SchRecord job = Job(std::move(session), from);
  job.flags = 1;
  job.job_time_end = to;
  job.step = step;
  return job;
}

// A one-minute step with once_every 1 collapses the whole window to its start slot.
SchRecord OncePerDay(std::string session, std::int32_t from, std::int32_t to) {
  SchRecord job = Job(std::move(session), from);
  job.job_time_end = to;
  job.step = kMinute;
  job.once_every = 1;
  return job;
}

std::vector<std::int32_t> SlotTimes(const std::vector<SchRecord>& slots) {
  std::vector<std::int32_t> times;
  for (const SchRecord& slot : slots) times.push_back(slot.job_time);
  return times;
}

struct NextCase {
  const char* name;
  std::vector<SchRecord> jobs;
  CivilTime now;
  std::string session;
  std::optional<CivilTime> at;  // nullopt: the "never" date
};

TEST(FindNextJobTest, Cases) {
  // In "a repetition ties", Plain is at 9:00 and Rep has slots at 8:00, 9:00 and 10:00; both are
  // due at 9:00, and Rep, later in the table, wins. "The 31st day after now" starts on 1 March
  // 2024 after 9:00, so 1 April, at offset 31, is the last day searched. "29th in a common year"
  // searches 1 February to 4 March 2023, which has no 29th.
  const NextCase cases[] = {
      {"seconds of now are ignored", {Job("Daily", 10 * kHour)}, MakeDateTime(2024, 3, 5, 10, 0, 40),
       "Daily", MakeDateTime(2024, 3, 5, 10, 0, 0)},
      {"a minute late waits for tomorrow", {Job("Daily", 10 * kHour)}, MakeDateTime(2024, 3, 5, 10, 1, 0),
       "Daily", MakeDateTime(2024, 3, 6, 10, 0, 0)},
      {"earliest time of the day wins", {Job("Late", 12 * kHour), Job("Early", 11 * kHour)},
       MakeDateTime(2024, 3, 5, 8, 0, 0), "Early", MakeDateTime(2024, 3, 5, 11, 0, 0)},
      {"a tie goes to the later section", {Job("First", 12 * kHour), Job("Second", 12 * kHour)},
       MakeDateTime(2024, 3, 5, 8, 0, 0), "Second", MakeDateTime(2024, 3, 5, 12, 0, 0)},
      {"a repetition ties with a later job", {Job("Plain", 9 * kHour), Every("Rep", 8 * kHour, 10 * kHour, kHour)},
       MakeDateTime(2024, 3, 5, 8, 30, 0), "Rep", MakeDateTime(2024, 3, 5, 9, 0, 0)},
      {"every job: the end is included", {Every("Rep", 8 * kHour, 10 * kHour, 30 * kMinute)},
       MakeDateTime(2024, 3, 5, 9, 31, 0), "Rep", MakeDateTime(2024, 3, 5, 10, 0, 0)},
      {"every job after its end: tomorrow's first", {Every("Rep", 8 * kHour, 10 * kHour, 30 * kMinute)},
       MakeDateTime(2024, 3, 5, 10, 1, 0), "Rep", MakeDateTime(2024, 3, 6, 8, 0, 0)},
      {"every job whose step overshoots the end", {Every("Rep", 8 * kHour, 10 * kHour, 45 * kMinute)},
       MakeDateTime(2024, 3, 5, 9, 31, 0), "Rep", MakeDateTime(2024, 3, 6, 8, 0, 0)},
      {"once per day shows the start of the window", {OncePerDay("Win", 9 * kHour, 17 * kHour)},
       MakeDateTime(2024, 3, 5, 12, 0, 0), "Win", MakeDateTime(2024, 3, 6, 9, 0, 0)},
      {"Monday or the first: next Monday", {Job("Mix", 9 * kHour, kMonday, Day(1))},
       MakeDateTime(2024, 1, 26, 12, 0, 0), "Mix", MakeDateTime(2024, 1, 29, 9, 0, 0)},
      {"Monday or the first: the first", {Job("Mix", 9 * kHour, kMonday, Day(1))},
       MakeDateTime(2024, 1, 30, 12, 0, 0), "Mix", MakeDateTime(2024, 2, 1, 9, 0, 0)},
      {"Sunday is bit 0", {Job("Sun", 23 * kHour + 59 * kMinute, kSunday)},
       MakeDateTime(2024, 3, 9, 23, 59, 30), "Sun", MakeDateTime(2024, 3, 10, 23, 59, 0)},
      {"29th in a leap year", {Job("Leap", 9 * kHour, 0, Day(29))}, MakeDateTime(2024, 2, 1, 0, 0, 0), "Leap",
       MakeDateTime(2024, 2, 29, 9, 0, 0)},
      {"29th in a common year is out of reach", {Job("Leap", 9 * kHour, 0, Day(29))},
       MakeDateTime(2023, 2, 1, 0, 0, 0), std::string(kUndefinedSession), std::nullopt},
      {"31st from 1 February of a common year", {Job("End", 9 * kHour, 0, Day(31))},
       MakeDateTime(2023, 2, 1, 0, 0, 0), std::string(kUndefinedSession), std::nullopt},
      {"31st from 1 March", {Job("End", 9 * kHour, 0, Day(31))}, MakeDateTime(2024, 3, 1, 0, 0, 0), "End",
       MakeDateTime(2024, 3, 31, 9, 0, 0)},
      {"the 31st day after now is still searched", {Job("First", 9 * kHour, 0, Day(1))},
       MakeDateTime(2024, 3, 1, 10, 0, 0), "First", MakeDateTime(2024, 4, 1, 9, 0, 0)},
      {"23:59:59 can be chosen", {Job("Last", kLatestJobTime)}, MakeDateTime(2024, 3, 5, 8, 0, 0), "Last",
       MakeDateTime(2024, 3, 5, 23, 59, 59)},
      {"later than 23:59:59 never", {Job("Never", kLatestJobTime + 500)}, MakeDateTime(2024, 3, 5, 8, 0, 0),
       std::string(kUndefinedSession), std::nullopt},
      {"a negative time never", {Job("Never", -kHour)}, MakeDateTime(2024, 3, 5, 8, 0, 0),
       std::string(kUndefinedSession), std::nullopt},
      {"year end", {Job("NewYear", 0, 0, Day(1))}, MakeDateTime(2024, 12, 31, 23, 0, 0), "NewYear",
       MakeDateTime(2025, 1, 1, 0, 0, 0)},
  };
  // The never date is compared exactly. Other dates go back through FromOleDate, so calendar
  // fields are compared rather than doubles.
  for (const NextCase& c : cases) {
    SCOPED_TRACE(c.name);
    const NextJob next = FindNextJob(c.jobs, c.now);
    EXPECT_EQ(next.session, c.session);
    if (c.at) {
      std::optional<CivilTime> at = platform::FromOleDate(next.date);
      ASSERT_TRUE(at.has_value());
      EXPECT_EQ(*at, *c.at);
    } else {
      EXPECT_EQ(next.date, kNeverDate);
    }
  }
}

TEST(FindNextJobTest, NoJobsIsUnknownAtTheFixedDate) {
  const NextJob next = FindNextJob({}, MakeDateTime(2024, 3, 5, 8, 0, 0));
  EXPECT_EQ(next.session, kUnknownSession);
  EXPECT_EQ(next.date, kNoScheduleDate);
  EXPECT_EQ(platform::FromOleDate(kNoScheduleDate), MakeDateTime(1980, 1, 1, 12, 0, 0));
}

// The last case adds INT32_MAX to 1000: in 32 bits the sum would wrap, but the 64-bit sum passes
// the end at once and leaves one slot.
TEST(BuildSlotTableTest, Repetitions) {
  struct Case {
    const char* name;
    SchRecord job;
    std::vector<std::int32_t> times;
  } cases[] = {
      {"end included", Every("R", 8 * kHour, 10 * kHour, 30 * kMinute),
       {8 * kHour, 8 * kHour + 30 * kMinute, 9 * kHour, 9 * kHour + 30 * kMinute, 10 * kHour}},
      {"never past the end", Every("R", 8 * kHour, 10 * kHour, 45 * kMinute),
       {8 * kHour, 8 * kHour + 45 * kMinute, 9 * kHour + 30 * kMinute}},
      {"once per day: one slot", OncePerDay("W", 9 * kHour, 17 * kHour), {9 * kHour}},
      {"once job: one slot", Job("O", 9 * kHour), {9 * kHour}},
      {"a step beyond the 32-bit range ends the repetitions",
       Every("R", 1000, kLatestJobTime, std::numeric_limits<std::int32_t>::max()), {1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds a table from one job. Every slot must carry the job's session, because
    // repetitions copy the whole record.
    const std::vector<SchRecord> slots = BuildSlotTable({c.job});
    EXPECT_EQ(SlotTimes(slots), c.times);
    for (const SchRecord& slot : slots) EXPECT_EQ(slot.session, c.job.session);
  }
}

TEST(BuildSlotTableTest, TableHoldsAtMost512Slots) {
  // A step of 0 fills the table with copies; the job after it is left out.
  const std::vector<SchRecord> stuck = BuildSlotTable({Every("Stuck", 60000, 120000, 0), Job("After", 1)});
  ASSERT_EQ(stuck.size(), 512u);
  EXPECT_EQ(stuck.back().session, "Stuck");

  // Repetitions that do not fit are cut at the limit.
  std::vector<SchRecord> jobs(500, Job("Once", 3 * kHour));
  jobs.push_back(Every("Rep", 0, 23 * kHour, kHour));  // 24 slots, 12 fit
  const std::vector<SchRecord> slots = BuildSlotTable(jobs);
  ASSERT_EQ(slots.size(), 512u);
  EXPECT_EQ(slots.back().session, "Rep");
  // The 500 single slots plus Rep at 0:00 through 11:00 fill 512 exactly, so the last slot is at
  // 11:00.
  EXPECT_EQ(slots.back().job_time, 11 * kHour);
}

// Times are 64-bit, so values beyond any job field, such as an end of 9e18, can be checked.
// `takes` is true when no problem is reported.
TEST(RepeatingJobProblemTest, Cases) {
  const struct {
    std::int64_t job_time, job_time_end, step, once_every;
    bool takes;
  } cases[] = {
      {36000000, 61200000, 3600000, 0, true},
      {36000000, 61200000, 60000, 0, true},
      {0, 86399999, 60000, 0, true},
      {36000000, 36000000, 0, 0, true},                  // once: no repetition
      {36000000, 9000000000000000000, 0, 0, true},       // no step, no walk
      {36000000, 9000000000000000000, 60000, 1, true},   // once per day: no walk
      {36000000, 9000000000000000000, 60000, 0, false},  // the end is no time of day
      {-9000000000000000000, 61200000, 60000, 0, false},
      {36000000, 61200000, 1, 0, false},  // a step of a millisecond
      {36000000, 61200000, 59999, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RepeatingJobProblem(c.job_time, c.job_time_end, c.step, c.once_every).empty(), c.takes)
        << c.job_time << " " << c.job_time_end << " " << c.step << " " << c.once_every;
  }
}

// For example, with {"1", "7", "3"} the last is 3 and 4 is free, so the answer is "4" even though
// 7 is higher. {"-4"} has no number, so the highest stays 0 and the answer is "1".
TEST(NewJobNumberTest, Cases) {
  struct Case {
    std::vector<std::string> sections;
    std::string number;
  } cases[] = {
      {{}, "1"},
      {{"1", "2"}, "3"},
      {{"1", "7", "3"}, "4"},        // the last section counts, gaps are normal
      {{"3", "4", "2"}, "5"},        // "3" is taken: highest plus one
      {{"1", "abc"}, "2"},           // last is no number: highest plus one
      {{"abc"}, "1"},
      {{"-4"}, "1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NewJobNumber(c.sections), c.number) << ::testing::PrintToString(c.sections);
  }
}

// The schedule file itself, read through the INI facility from a real folder.
class ScheduleFileTest : public ::testing::Test {
 protected:
  std::string Path(const char* name) { return platform::ToWindowsPath(root_.dir().Sub(name)); }
  // Stores the text and returns the path in the form the schedule functions receive it.
  std::string Write(const char* name, const std::string& text) {
    root_.dir().Write(name, text);
    return Path(name);
  }
  testing::TempSystemRoot root_;
};

constexpr double kNow = 45356.5;  // 2024-03-05 12:00 (a Tuesday)

// An empty file and one with only line breaks have no sections, so they answer like a missing
// file. NextScheduledJob gives "-=unknown=-" at kNoScheduleDate, and SessionJobDate gives the
// fixed date.
TEST_F(ScheduleFileTest, MissingAndEmptyFilesAreUnknown) {
  const std::string empty = Write("empty.vek", "");
  const std::string blank = Write("blank.vek", "\r\n\r\n");
  for (const std::string& path : {Path("missing.vek"), empty, blank}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(NextScheduledJob(path, kNow), (NextJob{std::string(kUnknownSession), kNoScheduleDate}));
    EXPECT_EQ(SessionJobDate(path, "Daily", kNow), kNoScheduleDate);
  }
}

TEST_F(ScheduleFileTest, ReadsJobsInFileOrder) {
  // Sections come out in file order [3], [1], [7], not by number. In [7], "abc", 99999999999 and
  // the empty Flags all read as 0, and the missing Session reads as "-=undefined=-". Pause in [1]
  // is ignored.
  const std::string path = Write("schedule.vek",
                                 "[3]\r\nDaysOfMonth=1\r\nDaysOfWeek=2\r\nJobTime=36000000\r\nFlags=0\r\n"
                                 "Session=Daily\r\n"
                                 "[1]\r\nJobTime=28800000\r\nJobTimeEnd=36000000\r\nStepId=1800000\r\nFlags=1\r\n"
                                 "OnceEvery=0\r\nSession=Office Docs\r\nPause=Yes\r\n"
                                 "[7]\r\nJobTime=abc\r\nDaysOfWeek=99999999999\r\nFlags=\r\n");
  const std::vector<SchRecord> jobs = ReadScheduleJobs(path);
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[0].session, "Daily");
  EXPECT_EQ(jobs[0].days_of_month, 1);
  EXPECT_EQ(jobs[0].days_of_week, 2);
  EXPECT_EQ(jobs[0].job_time, 36000000);
  EXPECT_EQ(jobs[1].session, "Office Docs");
  EXPECT_EQ(jobs[1].job_time_end, 36000000);
  EXPECT_EQ(jobs[1].step, 1800000);
  EXPECT_EQ(jobs[1].flags, 1);
  // Not numbers, or too large for the field: 0. No name: "-=undefined=-".
  EXPECT_EQ(jobs[2].job_time, 0);
  EXPECT_EQ(jobs[2].days_of_week, 0);
  EXPECT_EQ(jobs[2].session, kUndefinedSession);
}

TEST_F(ScheduleFileTest, NextJobFromFile) {
  // A paused job is still shown; a job without a name shows "-=undefined=-".
  const std::string path = Write("schedule.vek",
                                 "[1]\r\nJobTime=50400000\r\nSession=Paused\r\nPause=Yes\r\n"
                                 "[2]\r\nJobTime=54000000\r\n");
  NextJob next = NextScheduledJob(path, kNow);
  EXPECT_EQ(next.session, "Paused");
  // 50,400,000 ms is 14:00, after kNow's 12:00, so the paused job comes next.
  EXPECT_EQ(platform::FromOleDate(next.date), MakeDateTime(2024, 3, 5, 14, 0, 0));
  // At 14:30 only the nameless job at 15:00 (54,000,000 ms) is left. Its session is
  // "-=undefined=-", but its date is real, unlike the never date.
  next = NextScheduledJob(path, kNow + 2.5 / 24);  // 14:30
  EXPECT_EQ(next.session, kUndefinedSession);
  EXPECT_EQ(platform::FromOleDate(next.date), MakeDateTime(2024, 3, 5, 15, 0, 0));
}

TEST_F(ScheduleFileTest, AtMost512SectionsAreRead) {
  std::string text;
  for (int i = 1; i <= 520; ++i) {
    // Only the sections past the limit would run before noon.
    const int time = i <= 512 ? 13 * kHour : 9 * kHour;
    text += "[" + std::to_string(i) + "]\r\nJobTime=" + std::to_string(time) + "\r\nSession=S" +
            std::to_string(i) + "\r\n";
  }
  const std::string path = Write("schedule.vek", text);
  EXPECT_EQ(ReadScheduleJobs(path).size(), 512u);
  const NextJob next = NextScheduledJob(path, kNow);
  // All 512 sections that are read tie at 13:00, and the tie goes to the last one, S512.
  EXPECT_EQ(next.session, "S512");
  EXPECT_EQ(platform::FromOleDate(next.date), MakeDateTime(2024, 3, 5, 13, 0, 0));
}

TEST_F(ScheduleFileTest, SessionJobDateTakesTheFirstJobOfTheSession) {
  const std::string path = Write("schedule.vek",
                                 "[1]\r\nJobTime=28800000\r\nSession=Other\r\n"
                                 "[2]\r\nJobTime=79200000\r\nSession=DAILY\r\n"
                                 "[3]\r\nJobTime=3600000\r\nSession=Daily\r\n");
  // The first case-insensitive match is [2] "DAILY" at 22:00, not [3] at 1:00. Now is kNow + 0.3,
  // which is 19:12 the same day, and the date stays that day.
  EXPECT_EQ(platform::FromOleDate(SessionJobDate(path, "daily", kNow + 0.3)),
            MakeDateTime(2024, 3, 5, 22, 0, 0));
  // No job names "Nobody", so the time stays 0, giving midnight of now's day.
  EXPECT_EQ(platform::FromOleDate(SessionJobDate(path, "Nobody", kNow)), MakeDateTime(2024, 3, 5, 0, 0, 0));
}

}  // namespace
}  // namespace vek
