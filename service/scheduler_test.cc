// The scheduling check, driven minute by minute by the service's own timers
// on a clock the test moves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ini.h"
#include "service/testing/service_fixture.h"

namespace vek::service {
namespace {

using testing::At;

// One scheduling case. It holds the contents of schedule.vek and sessions.vek (written only when
// not empty), the clock's start and end, the up time at the start, the runs expected as "day HH:MM
// session" (some with an "idle" suffix), and schedule.vek as expected afterwards.
struct ScheduleCase {
  const char* name;
  const char* schedule;
  const char* sessions;
  // Times in the cases are milliseconds after midnight: 36000000 is 10:00, 86340000 is 23:59,
  // 1800000 is a half-hour step. Day masks follow DayListToMask: DaysOfWeek=2 is the Monday bit,
  // 34 adds day 6 and leaves 32 after the Monday run, and DaysOfMonth=8192 is bit 13, day 14.
  platform::CivilTime from;
  platform::CivilTime to;
  std::int64_t uptime_ms;  // at `from`
  std::vector<std::string> starts;
  // nullptr skips the check; an empty string expects schedule.vek to be empty afterwards.
  const char* schedule_after;  // nullptr: not checked
};

// 14 December 2026 is a Monday.
const ScheduleCase kScheduleCases[] = {
    {"TenOClockOnceInItsMinute", "[1]\r\nJobTime=36000000\r\nFlags=1\r\nSession=Daily\r\n", "",
     At(14, 9, 58), At(14, 10, 5), 86400000, {"14 10:00 Daily"}, nullptr},
    {"LastMinuteOfTheDay", "[1]\r\nJobTime=86340000\r\nFlags=1\r\nSession=Daily\r\n", "",
     At(14, 23, 57), At(15, 0, 3), 86400000, {"14 23:59 Daily"}, nullptr},
    {"LastMinuteNotCaughtUpAfterMidnight", "[1]\r\nJobTime=86340000\r\nFlags=1\r\nSession=Daily\r\n", "",
     At(15, 0, 0, 30), At(15, 0, 5), 86400000, {}, nullptr},
    {"EveryHalfHourFromEightToNine",
     "[1]\r\nJobTime=28800000\r\nJobTimeEnd=32400000\r\nStepId=1800000\r\nFlags=1\r\nSession=Daily\r\n",
     "[Daily]\r\nMultiInstance=1\r\n", At(14, 7, 58), At(14, 9, 5), 86400000,
     {"14 08:00 Daily", "14 08:30 Daily", "14 09:00 Daily"}, nullptr},
    {"OnceOnMondayLosesItsDayAndIsErased",
     "[1]\r\nDaysOfMonth=0\r\nDaysOfWeek=2\r\nJobTime=36000000\r\nFlags=0\r\nSession=Daily\r\n", "",
     At(14, 9, 58), At(14, 10, 3), 86400000, {"14 10:00 Daily"}, ""},
    {"OnceOnMondayAndFridayKeepsFriday",
     "[1]\r\nDaysOfMonth=0\r\nDaysOfWeek=34\r\nJobTime=36000000\r\nFlags=0\r\nSession=Daily\r\n", "",
     At(14, 9, 58), At(14, 10, 3), 86400000, {"14 10:00 Daily"},
     "[1]\r\nDaysOfMonth=0\r\nDaysOfWeek=32\r\nJobTime=36000000\r\nFlags=0\r\nSession=Daily\r\n"},
    {"OnceWithoutDaysRunsAtItsNextTimeAndIsErased",
     "[1]\r\nDaysOfMonth=0\r\nDaysOfWeek=0\r\nJobTime=36000000\r\nFlags=0\r\nSession=Daily\r\n",
     "[General]\r\nLastDeleteStart=20261215\r\n", At(14, 10, 30), At(15, 10, 3), 86400000, {"15 10:00 Daily"}, ""},
    {"WrongWeekdayNotStarted",
     "[1]\r\nDaysOfMonth=0\r\nDaysOfWeek=4\r\nJobTime=36000000\r\nFlags=1\r\nSession=Daily\r\n", "",
     At(14, 9, 58), At(14, 10, 3), 86400000, {}, nullptr},
    {"DayOfMonthStarts",
     "[1]\r\nDaysOfMonth=8192\r\nDaysOfWeek=4\r\nJobTime=36000000\r\nFlags=1\r\nSession=Daily\r\n", "",
     At(14, 9, 58), At(14, 10, 3), 86400000, {"14 10:00 Daily"}, nullptr},
    {"OncePerDayInItsWindowOnlyOnce",
     "[1]\r\nJobTime=32400000\r\nJobTimeEnd=61200000\r\nStepId=60000\r\nFlags=0\r\nOnceEvery=1\r\n"
     "LastRun=20261213\r\nSession=Daily\r\n",
     "[Daily]\r\nMultiInstance=1\r\n", At(14, 8, 58), At(14, 17, 5), 86400000, {"14 09:00 Daily idle"}, nullptr},
    {"OncePerDayWaitsForFiveMinutesOfUpTime",
     "[1]\r\nJobTime=32400000\r\nJobTimeEnd=61200000\r\nStepId=60000\r\nFlags=0\r\nOnceEvery=1\r\n"
     "LastRun=20261213\r\nSession=Daily\r\n",
     "", At(14, 9, 58), At(14, 10, 30), 0, {"14 10:03 Daily idle"}, nullptr},
    {"OncePerDayAlreadyRunToday",
     "[1]\r\nJobTime=32400000\r\nJobTimeEnd=61200000\r\nFlags=0\r\nOnceEvery=1\r\nLastRun=20261214\r\nSession=Daily\r\n",
     "", At(14, 8, 58), At(14, 10, 5), 86400000, {}, nullptr},
    {"OncePerDayWithDamagedLastRun",
     "[1]\r\nJobTime=32400000\r\nJobTimeEnd=61200000\r\nFlags=0\r\nOnceEvery=1\r\nLastRun=yesterday\r\nSession=Daily\r\n",
     "", At(14, 8, 58), At(14, 9, 5), 86400000, {"14 09:00 Daily idle"}, nullptr},
    {"SingleInstanceWaitsForTheRunToEnd",
     "[1]\r\nJobTime=36000000\r\nJobTimeEnd=36120000\r\nStepId=60000\r\nFlags=1\r\nSession=Daily\r\n", "",
     At(14, 9, 58), At(14, 10, 5), 86400000, {"14 10:00 Daily"}, nullptr},
    {"MultiInstanceStartsEveryTime",
     "[1]\r\nJobTime=36000000\r\nJobTimeEnd=36120000\r\nStepId=60000\r\nFlags=1\r\nSession=Daily\r\n",
     "[Daily]\r\nMultiInstance=1\r\n", At(14, 9, 58), At(14, 10, 5), 86400000,
     {"14 10:00 Daily", "14 10:01 Daily", "14 10:02 Daily"}, nullptr},
    {"PausedJobNeverStarts", "[1]\r\nJobTime=36000000\r\nFlags=1\r\nSession=Daily\r\nPause=Yes\r\n", "",
     At(14, 9, 58), At(14, 10, 5), 86400000, {}, nullptr},
    {"NegativeStepStartsOnce",
     "[1]\r\nJobTime=36000000\r\nJobTimeEnd=36120000\r\nStepId=-60000\r\nFlags=1\r\nSession=Daily\r\n",
     "[Daily]\r\nMultiInstance=1\r\n", At(14, 9, 58), At(14, 10, 3), 86400000, {"14 10:00 Daily"}, nullptr},
    {"DeleteRunAtFourEveryDay", "", "", At(14, 3, 58), At(15, 4, 5), 86400000,
     {"14 04:00 VEK_Delete", "15 04:00 VEK_Delete"}, nullptr},
    {"DeleteRunAtItsSetTime", "", "[General]\r\nDeleteSessionTime=3600000\r\n", At(14, 0, 58), At(14, 4, 5),
     86400000, {"14 01:00 VEK_Delete"}, nullptr},
    {"DeleteRunNotTwiceADay", "", "[General]\r\nLastDeleteStart=20261214\r\n", At(14, 3, 58), At(14, 4, 5),
     86400000, {}, nullptr},
};

// Lets gtest print a failing case by its name.
void PrintTo(const ScheduleCase& c, std::ostream* os) { *os << c.name; }

class ScheduleTest : public testing::ServiceFixture, public ::testing::WithParamInterface<ScheduleCase> {};

// The service starts on the test clock at `from` with the given up time. RunTo moves the clock to
// `to` so the service's timers fire, and Starts() lists every run launched.
TEST_P(ScheduleTest, StartsWhatIsDue) {
  const ScheduleCase& c = GetParam();
  if (*c.schedule) WriteSessionsFile("schedule.vek", c.schedule);
  if (*c.sessions) WriteSessionsFile("sessions.vek", c.sessions);
  StartAt(c.from, c.uptime_ms);
  RunTo(c.to);
  EXPECT_EQ(Starts(), c.starts);
  if (c.schedule_after != nullptr) EXPECT_EQ(ReadSessionsFile("schedule.vek"), c.schedule_after);
}

// Each instance is named after its case's `name` field.
INSTANTIATE_TEST_SUITE_P(Cases, ScheduleTest, ::testing::ValuesIn(kScheduleCases),
                         [](const auto& info) { return std::string(info.param.name); });

class SchedulerTest : public testing::ServiceFixture {};

// The 10:00 slot of job 1 is recorded as "36000000_1". A check called directly at 10:00:40 starts
// nothing more, even though Daily allows several instances. The slot list is empty by 10:25, after
// the ten-minute purge.
TEST_F(SchedulerTest, SecondCheckInTheSameMinuteStartsNothingUntilThePurge) {
  WriteSessionsFile("schedule.vek", "[1]\r\nJobTime=36000000\r\nFlags=1\r\nSession=Daily\r\n");
  WriteSessionsFile("sessions.vek", "[Daily]\r\nMultiInstance=1\r\n");
  StartAt(At(14, 9, 59, 30));
  RunTo(At(14, 10, 0, 20));
  ASSERT_EQ(Starts(), std::vector<std::string>{"14 10:00 Daily"});
  EXPECT_EQ(service_->started(), std::vector<std::string>{"36000000_1"});
  service_->RunSchedulingCheck(At(14, 10, 0, 40));
  EXPECT_EQ(Starts().size(), 1u);
  // The purge drops slots more than ten minutes old (every ten minutes).
  RunTo(At(14, 10, 25));
  EXPECT_TRUE(service_->started().empty());
}

// Daily is single-instance, so its 10:01 slot would wait. A finished status for Daily takes it off
// the running list and lets 10:01 start.
TEST_F(SchedulerTest, EndedRunLeavesTheRunningListSoTheNextSlotStarts) {
  WriteSessionsFile("schedule.vek",
                    "[1]\r\nJobTime=36000000\r\nJobTimeEnd=36120000\r\nStepId=60000\r\nFlags=1\r\nSession=Daily\r\n");
  StartAt(At(14, 9, 59));
  RunTo(At(14, 10, 0, 30));
  ASSERT_EQ(service_->running(), std::vector<std::string>{"Daily"});
  engine::t_run_status end;
  end.session_name = "Daily";
  end.state = engine::RunState::kFinished;
  end.process_id = 4242;
  service_->HandleStatus(end);
  EXPECT_TRUE(service_->running().empty());
  RunTo(At(14, 10, 1, 30));
  EXPECT_EQ(Starts(), (std::vector<std::string>{"14 10:00 Daily", "14 10:01 Daily"}));
}

// The finished status names a session that is not running, so the running list keeps Daily.
TEST_F(SchedulerTest, EndOfASessionNotRunningChangesNothing) {
  StartAt(At(14, 9, 0));
  service_->StartSession("Daily", platform::ProcessPriority::kNormal);
  engine::t_run_status end;
  end.session_name = "Weekly";
  end.state = engine::RunState::kFinished;
  end.process_id = 7;
  service_->HandleStatus(end);
  EXPECT_EQ(service_->running(), std::vector<std::string>{"Daily"});
}

// The job runs every minute from 10:00 to 10:05 (36300000). The 10:00 check was armed at 9:59:55,
// before Pause, so it still starts; 10:01 to 10:03 do not. After Continue, the 10:04 slot starts.
TEST_F(SchedulerTest, PauseStopsTheChecksButAnArmedMinuteStillRuns) {
  WriteSessionsFile("schedule.vek",
                    "[1]\r\nJobTime=36000000\r\nJobTimeEnd=36300000\r\nStepId=60000\r\nFlags=1\r\nSession=Daily\r\n");
  WriteSessionsFile("sessions.vek", "[Daily]\r\nMultiInstance=1\r\n");
  StartAt(At(14, 9, 59));
  RunTo(At(14, 9, 59, 55));  // the 10:00 check is armed
  service_->Pause();
  RunTo(At(14, 10, 3, 30));
  EXPECT_EQ(Starts(), std::vector<std::string>{"14 10:00 Daily"});
  service_->Continue();
  RunTo(At(14, 10, 4, 30));
  EXPECT_EQ(Starts(), (std::vector<std::string>{"14 10:00 Daily", "14 10:04 Daily"}));
}

// A job whose values would keep the check walking its slots for ever (or
// start a run every millisecond) is passed over with one message; the
// other jobs keep their times.
TEST_F(SchedulerTest, JobsThatCannotBeWalkedAreRefusedOnce) {
  // Endless ends far beyond any day, and Rapid steps by 1 ms; Daily at 36060000 (10:01) must still
  // start. The log named by Last_Log in histories.vek must hold each refusal exactly once.
  WriteSessionsFile("schedule.vek",
                    "[1]\r\nJobTime=36000000\r\nJobTimeEnd=9000000000000000000\r\nStepId=60000\r\nFlags=1\r\n"
                    "Session=Endless\r\n"
                    "[2]\r\nJobTime=36000000\r\nJobTimeEnd=36005000\r\nStepId=1\r\nFlags=1\r\nSession=Rapid\r\n"
                    "[3]\r\nJobTime=36060000\r\nFlags=1\r\nSession=Daily\r\n");
  WriteSessionsFile("sessions.vek", "[Rapid]\r\nMultiInstance=1\r\n");
  StartAt(At(14, 9, 58));
  RunTo(At(14, 10, 3));
  EXPECT_EQ(Starts(), std::vector<std::string>{"14 10:01 Daily"});
  const std::string last = BigIniFile(Sessions() + "histories.vek").ReadString("Names", "Last_Log", "");
  const std::string log = program_.Read("logs/" + last + ".log");
  for (const char* refused : {"The job 1 of schedule.vek (session Endless) is not run: its start or end is no time of day.",
                              "The job 2 of schedule.vek (session Rapid) is not run: it repeats more often than once a minute."}) {
    const std::size_t at = log.find(refused);
    EXPECT_NE(at, std::string::npos) << refused << "\n" << log;
    EXPECT_EQ(log.find(refused, at + 1), std::string::npos) << refused << "\n" << log;
  }
}

// The launcher fails with file not found. The attempt is still counted, Daily leaves the running
// list, and a monitor message log named after the start time holds both the error line and the
// launcher's message.
TEST_F(SchedulerTest, FailedStartIsLoggedAndFreesTheSession) {
  WriteSessionsFile("schedule.vek", "[1]\r\nJobTime=36000000\r\nFlags=1\r\nSession=Daily\r\n");
  launcher_.result = Status::Error(kErrorFileNotFound, "program not found: vek.exe");
  StartAt(At(14, 9, 59));
  RunTo(At(14, 10, 0, 30));
  EXPECT_EQ(Starts().size(), 1u);
  EXPECT_TRUE(service_->running().empty());
  const std::string last = BigIniFile(Sessions() + "histories.vek").ReadString("Names", "Last_Log", "");
  EXPECT_EQ(last, "2026-12-14 100000 MonitorMessage");
  const std::string log = program_.Read("logs/" + last + ".log");
  EXPECT_NE(log.find("Error!!!  Backup Session not started! 14/12/2026 10:00:00\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("program not found: vek.exe"), std::string::npos) << log;
}

}  // namespace
}  // namespace vek::service
