// The schedule file "schedule.vek" and the next-job computation.
//
// Each job is one section named by its job number in decimal. The monitor
// window asks which session runs next (NextScheduledJob); the service decides
// on its own which jobs to start. Reading the file never changes it; "Pause"
// and "LastRun" play no part in the answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace vek {

// Keys of a job section.
inline constexpr std::string_view kScheduleFileName = "schedule.vek";
inline constexpr std::string_view kDaysOfMonthKey = "DaysOfMonth";  // bit d-1 = day d
inline constexpr std::string_view kDaysOfWeekKey = "DaysOfWeek";    // bit 0 = Sunday
inline constexpr std::string_view kJobTimeKey = "JobTime";          // ms after midnight
inline constexpr std::string_view kJobTimeEndKey = "JobTimeEnd";
inline constexpr std::string_view kStepIdKey = "StepId";            // ms
inline constexpr std::string_view kFlagsKey = "Flags";              // bit 0 = periodic
inline constexpr std::string_view kOnceEveryKey = "OnceEvery";      // 1 = once per day
inline constexpr std::string_view kSessionKey = "Session";
inline constexpr std::string_view kStepKey = "Step";
inline constexpr std::string_view kHourKey = "Hour";
inline constexpr std::string_view kMinKey = "Min";
inline constexpr std::string_view kPauseKey = "Pause";
inline constexpr std::string_view kLastRunKey = "LastRun";

// Answers of the next-job computation.
inline constexpr std::string_view kUnknownSession = "-=unknown=-";      // no schedule at all
inline constexpr std::string_view kUndefinedSession = "-=undefined=-";  // nothing due / no name
inline constexpr double kNoScheduleDate = 29221.5;  // 1 January 1980, 12:00:00
inline constexpr double kNeverDate = 1.7E308;

// Size of the slot table: one slot per job plus one per repetition.
inline constexpr int kMaxScheduleSlots = 512;
// The latest job time that can be chosen (23:59:59).
inline constexpr std::int32_t kLatestJobTime = 86399000;

// One job, or one repetition of an Every job.
struct SchRecord {
  std::int32_t days_of_month = 0;
  std::int32_t days_of_week = 0;
  std::int32_t job_time = 0;      // ms after midnight
  std::int32_t flags = 0;
  std::string session;
  std::int32_t job_time_end = 0;  // ms after midnight
  std::int32_t step = 0;          // ms
  std::int32_t once_every = 0;
};

// The jobs of the file in section order, at most kMaxScheduleSlots of them.
// Integer keys that are missing or not 32-bit numbers read as 0, a missing
// "Session" as "-=undefined=-". A missing file gives no jobs.
std::vector<SchRecord> ReadScheduleJobs(std::string_view schedule_path);

// The slot table: each job in order, followed by its repetitions (job time
// plus step, up to and including the end time) unless it is a once-per-day
// job. Jobs and repetitions beyond kMaxScheduleSlots are left out. A
// repetition never goes past the job's end time, so every slot is a start
// the service really makes; a job whose step is not positive fills the
// table with copies.
std::vector<SchRecord> BuildSlotTable(const std::vector<SchRecord>& jobs);

struct NextJob {
  std::string session;
  double date = kNoScheduleDate;  // OLE Automation date
  bool operator==(const NextJob&) const = default;
};

// The job that runs next after `now` (taken to the minute), searching the
// day of `now` and the 31 days after it. With no jobs: "-=unknown=-" at
// kNoScheduleDate; with jobs of which none is due in the window:
// "-=undefined=-" at kNeverDate. Of two slots due at the same minute the
// later one in the table wins. Slots with a job time outside 0..23:59:59 are
// never due.
NextJob FindNextJob(const std::vector<SchRecord>& jobs, const platform::CivilTime& now);

// ReadScheduleJobs + FindNextJob for a now given as an OLE Automation date.
// A now that is no valid date finds nothing due.
NextJob NextScheduledJob(std::string_view schedule_path, double now_ole);

// The date of `now_ole` at the job time of the first job (file order, at
// most kMaxScheduleSlots sections) whose session equals `session` ignoring
// letter case; at 00:00 when no job names it. kNoScheduleDate when the file
// is missing or has no sections; `now_ole` unchanged when it is no valid date.
double SessionJobDate(std::string_view schedule_path, std::string_view session, double now_ole);

// The shortest repeat interval the scheduler takes (one minute).
inline constexpr std::int64_t kShortestStep = 60000;
inline constexpr std::int64_t kLastMillisecondOfDay = 86399999;

// Why the scheduler's check cannot walk a repeating job of these values, or
// empty when it can: a job that repeats (positive step, not once per day)
// needs its start and end within one day and a step of at least a minute,
// so that the walk over its slots ends after at most a day's minutes. Pure.
std::string RepeatingJobProblem(std::int64_t job_time, std::int64_t job_time_end, std::int64_t step,
                                std::int64_t once_every);

// The section name for a new job: the number of the last section plus one,
// "1" for an empty file. When the last section is not a number, or its
// successor is taken already (sections out of order), the highest number in
// use plus one, so a new job never overwrites another.
std::string NewJobNumber(const std::vector<std::string>& sections);

}  // namespace vek
