/*
 * Exercises the schedule model on a real schedule file in a temporary directory. The fixture
 * builds controls as the editor does, and the tests call AddJob, LoadJob, TogglePause, DeleteJobs
 * and ListJobs. They then compare the file's text, or single values read back through BigIniFile.
 * NextRun and the time-field helpers are checked directly against fixed dates and times.
 */
#include "config/schedule_model.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/ini.h"
#include "platform/paths.h"
#include "shared/schedule.h"
#include "testing/temp_dir.h"

namespace vek::config {
namespace {

using platform::MakeDateTime;

class ScheduleModelTest : public ::testing::Test {
 protected:
  // The model receives the path in Windows form. Text strips '\r' so the expectations can be
  // written with '\n' alone.
  std::string Schedule() const { return platform::ToWindowsPath(dir_.Sub("schedule.vek")); }
  std::string Text() const {
    std::string text = dir_.Read("schedule.vek");
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
  }
  // ChooseType runs before the times are set, so the interval is the type's own default: 0 for
  // once, one minute for once-per-day and one hour for every.
  JobControls Controls(ScheduleType type, int start_h, int start_m, int stop_h, int stop_m) const {
    JobControls c = ResetControls("Daily");
    ChooseType(&c, type);
    c.start_hour = start_h;
    c.start_minute = start_m;
    c.stop_hour = stop_h;
    c.stop_minute = stop_m;
    return c;
  }

  testing::TempSystemRoot root_;
  testing::TempDir dir_;
};

TEST_F(ScheduleModelTest, EachTypeWritesItsKeysInOrder) {
  // Worked values: 08:30 = 30600000, 08:00 = 28800000 and 17:00 = 61200000. StepId 60000 comes
  // from the once-per-day minute, and 3600000 from the one-hour "every" interval.
  const struct {
    JobControls controls;
    std::string_view section;
  } cases[] = {
      {Controls(ScheduleType::kOnce, 8, 30, 17, 0),
       "DaysOfMonth=0\nDaysOfWeek=0\nJobTime=30600000\nFlags=0\nSession=Daily\n"},
      {Controls(ScheduleType::kOncePerDay, 8, 0, 17, 0),
       "DaysOfMonth=0\nDaysOfWeek=0\nJobTime=28800000\nFlags=0\nSession=Daily\nOnceEvery=1\n"
       "JobTimeEnd=61200000\nStepId=60000\n"},
      {Controls(ScheduleType::kEvery, 8, 0, 17, 0),
       "DaysOfMonth=0\nDaysOfWeek=0\nJobTime=28800000\nFlags=1\nSession=Daily\nJobTimeEnd=61200000\n"
       "StepId=3600000\nStep=1 h.\nHour=01\nMin=00\n"},
  };
  for (const auto& c : cases) {
    // The file is removed before each case, so every case is numbered [1] and compared against the
    // whole text.
    std::filesystem::remove(dir_.Sub("schedule.vek"));
    const AddResult result = AddJob(Schedule(), c.controls);
    EXPECT_EQ(result.outcome, AddOutcome::kAdded);
    EXPECT_EQ(Text(), "[1]\n" + std::string(c.section));
  }
}

TEST_F(ScheduleModelTest, DaysBecomeMasksAndWeekAndMonthDoNotMix) {
  JobControls c = Controls(ScheduleType::kOnce, 8, 0, 17, 0);
  c.week[1] = c.week[6] = true;  // Monday, Saturday
  // Bit values: Monday (bit 1) and Saturday (bit 6) give 2 + 64 = 66.
  ASSERT_EQ(AddJob(Schedule(), c).outcome, AddOutcome::kAdded);
  JobControls m = Controls(ScheduleType::kOnce, 9, 0, 17, 0);
  m.month[0] = m.month[30] = true;  // 1st and 31st
  ASSERT_EQ(AddJob(Schedule(), m).outcome, AddOutcome::kAdded);
  const BigIniFile file(Schedule());
  // 66 = 2 + 64, and 1073741825 = 2^30 + 1 for the 31st and the 1st.
  EXPECT_EQ(file.ReadString("1", "DaysOfWeek", ""), "66");
  EXPECT_EQ(file.ReadString("2", "DaysOfMonth", ""), "1073741825");

  // Each of the three refusals below must leave this text unchanged.
  const std::string before = Text();
  // c still has Monday and Saturday ticked, so adding day 5 mixes week days with month days.
  c.month[4] = true;
  const AddResult mixed = AddJob(Schedule(), c);
  EXPECT_EQ(mixed.outcome, AddOutcome::kRefused);
  EXPECT_EQ(mixed.message, "Can not combine week days && month days. Please clear one of them.");
  JobControls zero = Controls(ScheduleType::kEvery, 8, 0, 17, 0);
  // every_minute is already 0 from ChooseType, so the interval becomes 00:00.
  zero.every_hour = 0;
  EXPECT_EQ(AddJob(Schedule(), zero).message, "Job cannot be run if \"Run Every\" equal \"00:00\"");
  JobControls nobody = Controls(ScheduleType::kOnce, 8, 0, 17, 0);
  nobody.session.clear();
  // An empty session returns kNothing without opening the file.
  EXPECT_EQ(AddJob(Schedule(), nobody).outcome, AddOutcome::kNothing);
  EXPECT_EQ(Text(), before);
}

TEST_F(ScheduleModelTest, JobNumbersFollowTheLastSection) {
  EXPECT_EQ(AddJob(Schedule(), Controls(ScheduleType::kOnce, 8, 0, 17, 0)).jobs, std::vector<std::string>{"1"});
  // Existing sections are 1, 2 and 7, so the next number is 8; the gap is not reused.
  dir_.Write("schedule.vek", "[1]\r\nSession=A\r\n[2]\r\nSession=B\r\n[7]\r\nSession=C\r\n");
  EXPECT_EQ(AddJob(Schedule(), Controls(ScheduleType::kOnce, 8, 0, 17, 0)).jobs, std::vector<std::string>{"8"});
}

TEST_F(ScheduleModelTest, EveryAcrossMidnightBecomesTwoJobs) {
  dir_.Write("schedule.vek", "[1]\r\nSession=Other\r\n");
  // Section 1 already exists, so the two halves become 2 and 3.
  const AddResult result = AddJob(Schedule(), Controls(ScheduleType::kEvery, 22, 0, 2, 0));
  EXPECT_EQ(result.jobs, (std::vector<std::string>{"2", "3"}));
  // In the expected text, 79200000 = 22:00, 82800000 = 23:00, and 7200000 = 02:00 for the half
  // after midnight.
  EXPECT_EQ(Text(),
            "[1]\nSession=Other\n"
            "[2]\nDaysOfMonth=0\nDaysOfWeek=0\nJobTime=79200000\nFlags=1\nSession=Daily\nJobTimeEnd=82800000\n"
            "StepId=3600000\nStep=1 h.\nHour=01\nMin=00\n"
            "[3]\nDaysOfMonth=0\nDaysOfWeek=0\nJobTime=0\nFlags=1\nSession=Daily\nJobTimeEnd=7200000\n"
            "StepId=3600000\nStep=1 h.\nHour=01\nMin=00\n");
  // With a 45-minute step from 22:10 the last start before 23:59 is 23:40.
  JobControls odd = Controls(ScheduleType::kEvery, 22, 10, 1, 0);
  // 22:10 = 79800000, and the step is 2700000. Starts go 82500000 (22:55) and 85200000 (23:40);
  // the next one, 87900000, passes 86340000.
  odd.every_hour = 0;
  odd.every_minute = 45;
  const AddResult second = AddJob(Schedule(), odd);
  ASSERT_EQ(second.jobs.size(), 2u);
  EXPECT_EQ(BigIniFile(Schedule()).ReadString(second.jobs[0], "JobTimeEnd", ""), "85200000");
  EXPECT_EQ(BigIniFile(Schedule()).ReadString(second.jobs[0], "Step", ""), "45 min.");
  // A start that lands on 23:59 itself is the last one.
  const AddResult third = AddJob(Schedule(), Controls(ScheduleType::kEvery, 21, 59, 1, 0));
  ASSERT_EQ(third.jobs.size(), 2u);
  // 21:59 = 79140000. One-hour steps give 82740000 and then 86340000, which equals kLastMinute and
  // so is kept.
  EXPECT_EQ(BigIniFile(Schedule()).ReadString(third.jobs[0], "JobTimeEnd", ""), "86340000");
}

TEST_F(ScheduleModelTest, TheSameJobTwiceLeavesOne) {
  for (ScheduleType type : {ScheduleType::kOnce, ScheduleType::kOncePerDay, ScheduleType::kEvery}) {
    std::filesystem::remove(dir_.Sub("schedule.vek"));
    const JobControls c = Controls(type, 8, 0, 17, 0);
    ASSERT_EQ(AddJob(Schedule(), c).outcome, AddOutcome::kAdded);
    const std::string once = Text();
    // The second copy matches the section numbered just below it and is erased before Close, so
    // the text stays as it was.
    EXPECT_EQ(AddJob(Schedule(), c).outcome, AddOutcome::kDuplicate);
    EXPECT_EQ(Text(), once);
    // Another session at the same time is another job.
    JobControls other = c;
    other.session = "Weekly";
    // The session is one of the identity keys, so only the session differs and the job is kept.
    EXPECT_EQ(AddJob(Schedule(), other).outcome, AddOutcome::kAdded);
  }
  std::filesystem::remove(dir_.Sub("schedule.vek"));
  const JobControls night = Controls(ScheduleType::kEvery, 22, 0, 2, 0);
  ASSERT_EQ(AddJob(Schedule(), night).jobs.size(), 2u);
  const std::string once = Text();
  // Both halves of the second night job match the two sections below them, so both are erased.
  EXPECT_EQ(AddJob(Schedule(), night).outcome, AddOutcome::kDuplicate);
  EXPECT_EQ(Text(), once);
}

TEST_F(ScheduleModelTest, OncePerDayStepAndStopRules) {
  // The once-per-day start of 20:00 is later than the 06:00 stop, and the interval is set to zero.
  JobControls c = Controls(ScheduleType::kOncePerDay, 20, 0, 6, 0);
  c.every_minute = 0;  // interval 0
  const AddResult result = AddJob(Schedule(), c);
  EXPECT_EQ(result.message, "<Stop Time> is early then <Start Time>.\r\nNew <Stop Time> is 23:59.");
  // The stop warning does not stop the write. The stop becomes 23:59 (86340000), and the zero
  // interval is stored as 60000.
  EXPECT_EQ(result.outcome, AddOutcome::kAdded);
  EXPECT_EQ(result.used.stop_hour, 23);
  EXPECT_EQ(result.used.stop_minute, 59);
  const BigIniFile file(Schedule());
  EXPECT_EQ(file.ReadString("1", "StepId", ""), "60000");
  EXPECT_EQ(file.ReadString("1", "JobTimeEnd", ""), "86340000");
}

TEST_F(ScheduleModelTest, EditLoadsTheJobAndUpdateRenumbersIt) {
  JobControls c = Controls(ScheduleType::kEvery, 7, 15, 19, 45);
  c.every_hour = 2;
  c.every_minute = 30;
  c.week[3] = true;
  ASSERT_EQ(AddJob(Schedule(), c).jobs, std::vector<std::string>{"1"});
  ASSERT_EQ(AddJob(Schedule(), Controls(ScheduleType::kOnce, 9, 0, 17, 0)).jobs, std::vector<std::string>{"2"});
  std::optional<JobControls> loaded = LoadJob(Schedule(), "1");
  ASSERT_TRUE(loaded);
  // The round trip is exact: week[3] keeps week_all false, and 07:15, 19:45 and the 2 h 30 min
  // interval decode from the stored values.
  EXPECT_EQ(*loaded, c);
  EXPECT_EQ(BigIniFile(Schedule()).ReadString("1", "Step", ""), "2 h. 30 min.");

  loaded->session = "Weekly";
  // Section 1 is erased before numbering, so after [2] the update becomes [3].
  EXPECT_EQ(AddJob(Schedule(), *loaded, "1").jobs, std::vector<std::string>{"3"});
  const BigIniFile file(Schedule());
  EXPECT_EQ(file.ReadSections(), (std::vector<std::string>{"2", "3"}));
  EXPECT_EQ(file.ReadString("3", "Session", ""), "Weekly");

  const std::optional<JobControls> once = LoadJob(Schedule(), "2");
  EXPECT_EQ(once->type, ScheduleType::kOnce);
  // No week bits were stored for job 2, so week_all loads as true.
  EXPECT_TRUE(once->week_all);
  EXPECT_FALSE(LoadJob(Schedule(), "9"));
}

TEST_F(ScheduleModelTest, PauseDeleteAndTheList) {
  // Job 3 has no Session key and has DaysOfWeek 34 (Monday and Friday); job 4 is a "once" job at
  // 10:00 without days.
  dir_.Write("schedule.vek",
             "[1]\r\nDaysOfMonth=0\r\nDaysOfWeek=0\r\nJobTime=28800000\r\nFlags=1\r\nSession=Daily\r\n"
             "JobTimeEnd=61200000\r\nStepId=3600000\r\nStep=1 h. \r\n"
             "[2]\r\nJobTime=72000000\r\nFlags=0\r\nOnceEvery=1\r\nJobTimeEnd=79200000\r\nSession=Night\r\n"
             "[3]\r\nJobTime=36000000\r\nDaysOfWeek=34\r\n"
             "[4]\r\nJobTime=36000000\r\nSession=Once\r\n");
  ASSERT_TRUE(TogglePause(Schedule(), "1").ok());
  const std::vector<JobRow> rows =
      ListJobs(Schedule(), MakeDateTime(2026, 12, 13, 9, 30, 0), platform::RegionalSettings{});  // a Sunday
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_TRUE(rows[0].paused);
  EXPECT_EQ(rows[0].time, "08:00:00 - 17:00:00; every 1 h.");
  EXPECT_EQ(rows[0].when, "Each");
  // The hourly job inside 08:00 to 17:00 steps from 08:00 to 10:00.
  EXPECT_EQ(rows[0].next_run, "13/12/2026 10:00:00");
  EXPECT_EQ(rows[1].time, "20:00:00 - 22:00:00");
  EXPECT_EQ(rows[1].when, "Once per Day");
  EXPECT_EQ(rows[2].session, "ERROR!");
  EXPECT_EQ(rows[2].when, "Next M F");
  // Mask 34 skips Sunday and lands on Monday the 14th, at the job's 10:00 start.
  EXPECT_EQ(rows[2].next_run, "14/12/2026 10:00:00");
  // Job 4 has no days and a 10:00 start, and at 09:30 that start is still ahead.
  EXPECT_EQ(rows[3].when, "Today");
  ASSERT_TRUE(TogglePause(Schedule(), "1").ok());
  // The second toggle turns "Yes" back into "No".
  EXPECT_EQ(BigIniFile(Schedule()).ReadString("1", "Pause", ""), "No");

  // Both sections go in one write; 2 and 4 remain in file order.
  ASSERT_TRUE(DeleteJobs(Schedule(), {"1", "3"}).ok());
  EXPECT_EQ(BigIniFile(Schedule()).ReadSections(), (std::vector<std::string>{"2", "4"}));
}

TEST(NextRun, Days) {
  const struct {
    JobTimes job;
    platform::CivilTime now, expected;
  } cases[] = {
      // Monday only, seen on a Sunday.
      {{0, 2, 36000000, 0, 0, false, ""}, MakeDateTime(2026, 12, 13, 12, 0, 0), MakeDateTime(2026, 12, 14, 10, 0, 0)},
      // The 31st, seen on 30 April: April has no 31st.
      {{1 << 30, 0, 36000000, 0, 0, false, ""}, MakeDateTime(2026, 4, 30, 12, 0, 0), MakeDateTime(2026, 5, 31, 10, 0, 0)},
      // Every day, start 20 seconds past: still today.
      {{0, 0, 36000000, 36000000, 0, false, ""}, MakeDateTime(2026, 4, 30, 10, 0, 20), MakeDateTime(2026, 4, 30, 10, 0, 0)},
      // Every day, start gone: tomorrow.
      {{0, 0, 36000000, 36000000, 0, false, ""}, MakeDateTime(2026, 4, 30, 10, 0, 21), MakeDateTime(2026, 5, 1, 10, 0, 0)},
      // Every hour from 08:00 to 17:00, at 09:30: the 10:00 start.
      {{0, 0, 28800000, 61200000, 3600000, false, ""}, MakeDateTime(2026, 4, 30, 9, 30, 0), MakeDateTime(2026, 4, 30, 10, 0, 0)},
      // The same after 17:00: tomorrow at 08:00.
      {{0, 0, 28800000, 61200000, 3600000, false, ""}, MakeDateTime(2026, 4, 30, 18, 0, 0), MakeDateTime(2026, 5, 1, 8, 0, 0)},
      // Once per day from 08:00 to 17:00: before the window, at its start;
      {{0, 0, 28800000, 61200000, 60000, true, ""}, MakeDateTime(2026, 4, 30, 7, 0, 0),
       MakeDateTime(2026, 4, 30, 8, 0, 0)},
      // inside it and not run today, at the service's next check;
      {{0, 0, 28800000, 61200000, 60000, true, "20260429"}, MakeDateTime(2026, 4, 30, 9, 30, 10),
       MakeDateTime(2026, 4, 30, 9, 31, 0)},
      // run today already, or the window gone: the next day's start;
      {{0, 0, 28800000, 61200000, 60000, true, "20260430"}, MakeDateTime(2026, 4, 30, 9, 30, 0),
       MakeDateTime(2026, 5, 1, 8, 0, 0)},
      {{0, 0, 28800000, 61200000, 60000, true, ""}, MakeDateTime(2026, 4, 30, 18, 0, 0),
       MakeDateTime(2026, 5, 1, 8, 0, 0)},
      // on Mondays only, seen on a Thursday inside the window: next Monday.
      {{0, 2, 28800000, 61200000, 60000, true, ""}, MakeDateTime(2026, 4, 30, 9, 30, 0),
       MakeDateTime(2026, 5, 4, 8, 0, 0)},
  };
  for (const auto& c : cases) {
    const platform::CivilTime next = NextRun(c.job, c.now);
    // Only the date and hour are printed on a mismatch.
    EXPECT_EQ(next, c.expected) << next.year << "-" << next.month << "-" << next.day << " " << next.hour;
  }
}

TEST(TimeFields, DigitsAndWrapping) {
  EXPECT_EQ(ParseTimeField("07"), 7);
  // The leading space is skipped, and "x1" fails on its first character.
  EXPECT_EQ(ParseTimeField(" 7"), 7);
  EXPECT_EQ(ParseTimeField("x1"), 0);
  EXPECT_EQ(StepHour(23, 1), 0);
  EXPECT_EQ(StepHour(0, -1), 23);
  EXPECT_EQ(StepMinute(59, 1), 0);
  EXPECT_EQ(StepMinute(0, -1), 59);
  // The hour part keeps its trailing space even when no minute part follows.
  EXPECT_EQ(StepText(1, 0), "1 h. ");
  EXPECT_EQ(StepText(0, 5), "5 min.");
  EXPECT_EQ(StepText(12, 30), "12 h. 30 min.");
}

}  // namespace
}  // namespace vek::config
