// What the schedule window of vekconfig edits: the jobs of "schedule.vek",
// the conversion of the editor's controls into a job's keys, the numbering
// of new jobs, and the rows of the job list. No window toolkit here.
//
// Each operation loads the file, changes it and writes it back whole (one
// atomic write); nothing is held open between operations.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/regional.h"
#include "platform/status.h"

namespace vek::config {

inline constexpr std::string_view kMsgMixedDays =
    "Can not combine week days && month days. Please clear one of them.";
inline constexpr std::string_view kMsgZeroInterval = "Job cannot be run if \"Run Every\" equal \"00:00\"";
inline constexpr std::string_view kMsgStopBeforeStart =
    "<Stop Time> is early then <Start Time>.\r\nNew <Stop Time> is 23:59.";
inline constexpr std::string_view kMsgSaveSessionFirst = "Save the session first";
inline constexpr std::string_view kMissingSessionText = "ERROR!";

enum class ScheduleType { kOnce, kOncePerDay, kEvery };

// The editor's controls.
struct JobControls {
  std::string session;
  ScheduleType type = ScheduleType::kEvery;
  int start_hour = 8, start_minute = 0;
  int stop_hour = 17, stop_minute = 0;
  int every_hour = 1, every_minute = 0;
  std::array<bool, 7> week{};   // Sun .. Sat
  bool week_all = false;        // "All": no week day means every day anyway
  std::array<bool, 31> month{}; // day 1 .. 31
  bool operator==(const JobControls&) const = default;
};

// The controls after "Cancel", "Add a Job" and an update; `session` is the
// last used one.
JobControls ResetControls(std::string session);
// Choosing a schedule type sets the interval as the editor does.
void ChooseType(JobControls* controls, ScheduleType type);
// Time fields: only digits count (else 0); stepping wraps 0..23 and 0..59.
int ParseTimeField(std::string_view text);
int StepHour(int hour, int delta);
int StepMinute(int minute, int delta);
// "1 h. 30 min." from the interval fields; a part of "00" is left out.
std::string StepText(int hours, int minutes);

enum class AddOutcome {
  kAdded,        // written (possibly as two jobs)
  kDuplicate,    // written and erased again: the same job is there already
  kRefused,      // message, nothing written
  kNothing,      // no session chosen
};
struct AddResult {
  AddOutcome outcome = AddOutcome::kNothing;
  std::string message;           // refusal, or the warning shown before writing
  std::vector<std::string> jobs; // section names written and kept
  JobControls used;              // the controls as written (stop may become 23:59)
};
// "Add" (or "Update" when editing_job names the job being edited).
AddResult AddJob(std::string_view schedule_path, const JobControls& controls,
                 std::optional<std::string> editing_job = std::nullopt);

// "Edit Job": the controls loaded from a job; nullopt when there is no such job.
std::optional<JobControls> LoadJob(std::string_view schedule_path, std::string_view job);
// "&Delete Job": erases the jobs, without asking.
Status DeleteJobs(std::string_view schedule_path, const std::vector<std::string>& jobs);
// "Pause": "Yes" becomes "No", anything else "Yes".
Status TogglePause(std::string_view schedule_path, std::string_view job);

// A row of the job list.
struct JobRow {
  std::string job, session, time, when, next_run;
  bool paused = false;
};
// Rows in the file's order; `now` decides "Today"/"Tomorrow" and "Next run".
std::vector<JobRow> ListJobs(std::string_view schedule_path, const platform::CivilTime& now,
                             const platform::RegionalSettings& regional);
// The start of the next run of a job; exposed for the tests.
struct JobTimes {
  std::int64_t days_of_month = 0, days_of_week = 0;
  std::int64_t start = 0, end = 0, step = 0;  // ms after midnight / ms
  // A once-per-day job runs once inside its window: while the window is open
  // and it has not run today ("LastRun", yyyymmdd) it starts at the
  // service's next check; otherwise at the window's start of its next day.
  bool once_per_day = false;
  std::string last_run;
};
platform::CivilTime NextRun(const JobTimes& job, const platform::CivilTime& now);

// The sessions the editor offers: every [General] Session<N> except the
// template, sorted.
std::vector<std::string> SchedulableSessions(std::string_view sessions_path);

}  // namespace vek::config
