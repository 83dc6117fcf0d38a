/*
 * Converts the schedule editor's controls into job sections of the schedule INI file and back, and
 * builds the job list's rows and next run times. AddJob checks the controls and opens the file. It
 * numbers the new job after the existing sections and writes one or two sections. If these repeat
 * the jobs numbered just below, it erases them again. Every writing operation loads the file,
 * changes it in memory and ends with Close, whose status decides the result. LoadJob and ListJobs
 * only read; ListJobs builds a JobTimes for each section and passes it to NextRun. Times are kept
 * as milliseconds after midnight, and day choices as bit masks.
 */
#include "config/schedule_model.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "common/ini.h"
#include "config/session_model.h"
#include "shared/schedule.h"

namespace vek::config {
namespace {

constexpr std::int64_t kMsPerMinute = 60000;
constexpr std::int64_t kMsPerHour = 3600000;
// 86340000 ms. It is the latest start written for the first half of a split "every" job, and the
// stop used when a once-per-day stop is earlier than its start.
constexpr std::int64_t kLastMinute = 23 * kMsPerHour + 59 * kMsPerMinute;  // 23:59
// A start counts as not yet past until 20 seconds after it, in NextRun and for the
// "Today"/"Tomorrow" label.
constexpr std::int64_t kGraceMs = 20000;

// Zero-padded to two places, so 1 gives "01"; these texts are stored under the Hour and Min keys.
std::string TwoDigits(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

// For example, Ms(8, 30) = 8 * 3600000 + 30 * 60000 = 30600000.
std::int64_t Ms(int hours, int minutes) { return hours * kMsPerHour + minutes * kMsPerMinute; }

// A field text with one leading "0" removed.
std::string WithoutLeadingZero(int value) {
  // 5 gives "05", which becomes "5"; 12 stays "12".
  std::string text = TwoDigits(value);
  if (text.starts_with('0')) text.erase(0, 1);
  return text;
}

// The keys a job's identity is made of, for the duplicate rule.
std::vector<std::string> JobIdentity(const BigIniFile& file, std::string_view job) {
  std::vector<std::string> values;
  // Pause, LastRun, StepId and Step are not part of the identity, so a paused copy of a job still
  // counts as the same job.
  for (std::string_view key : {kJobTimeKey, kDaysOfWeekKey, kDaysOfMonthKey, kFlagsKey, kSessionKey,
                               kOnceEveryKey, kJobTimeEndKey, kHourKey, kMinKey}) {
    // A missing key reads as "", so a key absent from both jobs compares equal.
    values.push_back(file.ReadString(job, key, ""));
  }
  return values;
}

// True only when section b exists and each of the identity values of a and b is equal; requiring b
// >= 1 keeps job numbers below 1 out.
bool SameJob(const BigIniFile& file, std::int64_t a, std::int64_t b) {
  const std::string sa = std::to_string(a), sb = std::to_string(b);
  return b >= 1 && file.SectionExists(sb) && JobIdentity(file, sa) == JobIdentity(file, sb);
}

}  // namespace

// All other fields keep the JobControls defaults: "every" type, 08:00 to 17:00, a one-hour
// interval and no days.
JobControls ResetControls(std::string session) {
  JobControls controls;
  controls.session = std::move(session);
  return controls;
}

// The once-per-day interval of 0 h 1 min makes AddJob write StepId 60000; "every" starts at one
// hour.
void ChooseType(JobControls* controls, ScheduleType type) {
  controls->type = type;
  switch (type) {
    case ScheduleType::kOnce: controls->every_hour = controls->every_minute = 0; break;
    case ScheduleType::kOncePerDay: controls->every_hour = 0; controls->every_minute = 1; break;
    case ScheduleType::kEvery: controls->every_hour = 1; controls->every_minute = 0; break;
  }
}

// Spaces are skipped. Any other non-digit, or a value above 99, gives 0: "123" fails at its third
// digit (123 > 99). Empty text also gives 0.
int ParseTimeField(std::string_view text) {
  if (text.empty()) return 0;
  int value = 0;
  for (char c : text) {
    if (c == ' ') continue;
    if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
    value = value * 10 + (c - '0');
    if (value > 99) return 0;
  }
  return value;
}

// Taking the remainder twice is needed because C++ % keeps the sign: StepHour(0, -1) gives -1 % 24
// = -1, then (-1 + 24) % 24 = 23.
int StepHour(int hour, int delta) { return ((hour + delta) % 24 + 24) % 24; }
int StepMinute(int minute, int delta) { return ((minute + delta) % 60 + 60) % 60; }

// The hour part keeps a trailing space, as in "1 h. ", and zero hours and zero minutes give an
// empty string.
std::string StepText(int hours, int minutes) {
  std::string text;
  if (hours != 0) text += WithoutLeadingZero(hours) + " h. ";
  if (minutes != 0) text += WithoutLeadingZero(minutes) + " min.";
  return text;
}

AddResult AddJob(std::string_view schedule_path, const JobControls& controls, std::optional<std::string> editing_job) {
  AddResult result;
  // c refers into result.used, so the 23:59 stop correction below reaches the caller.
  result.used = controls;
  JobControls& c = result.used;
  // Ticking "All" counts as choosing week days even when no day box is ticked.
  const bool any_week = std::any_of(c.week.begin(), c.week.end(), [](bool b) { return b; }) || c.week_all;
  const bool any_month = std::any_of(c.month.begin(), c.month.end(), [](bool b) { return b; });
  if (any_week && any_month) {
    result.outcome = AddOutcome::kRefused;
    result.message = kMsgMixedDays;
    return result;
  }
  // With no session, the outcome stays kNothing and the file is never opened. The mixed-days
  // refusal above still takes precedence over this.
  if (c.session.empty()) return result;
  // Only kEvery refuses a zero interval; kOnce never writes it, and kOncePerDay replaces it with
  // one minute.
  const std::int64_t interval = Ms(c.every_hour, c.every_minute);
  if (c.type == ScheduleType::kEvery && interval == 0) {
    result.outcome = AddOutcome::kRefused;
    result.message = kMsgZeroInterval;
    return result;
  }

  BigIniFile file{std::string(schedule_path)};
  if (!file.load_status().ok()) {
    result.outcome = AddOutcome::kRefused;
    result.message = file.load_status().message();
    return result;
  }
  // The edited job's section is erased before numbering, so an update receives a new number after
  // the remaining sections, not its old one.
  if (editing_job) file.EraseSection(*editing_job);
  // The number must parse as an integer: the second half of a split job and the duplicate checks
  // both use its neighbours.
  const std::string first = NewJobNumber(file.ReadSections());
  const std::int64_t number = std::stoll(first);

  std::int64_t start = Ms(c.start_hour, c.start_minute);
  std::int64_t stop = Ms(c.stop_hour, c.stop_minute);
  // Only once-per-day corrects its stop time. kEvery splits at midnight below, and kOnce never
  // reads the stop. The warning is set, but the job is still written.
  if (c.type == ScheduleType::kOncePerDay && stop < start) {
    result.message = kMsgStopBeforeStart;
    c.stop_hour = 23;
    c.stop_minute = 59;
    stop = kLastMinute;
  }
  // Bit d is set for week[d] (bit 0 is Sunday) and for month[d] (bit 0 is day 1). For example,
  // Monday and Saturday give 2 + 64 = 66.
  std::int64_t week = 0, month = 0;
  for (int d = 0; d < 7; ++d) {
    if (c.week[d]) week |= std::int64_t{1} << d;
  }
  for (int d = 0; d < 31; ++d) {
    if (c.month[d]) month |= std::int64_t{1} << d;
  }

  // The keys are written in this order, and a new section's text lists them in that order.
  auto write_common = [&](const std::string& job, std::int64_t job_time, int flags) {
    file.WriteInteger(job, kDaysOfMonthKey, month);
    file.WriteInteger(job, kDaysOfWeekKey, week);
    file.WriteInteger(job, kJobTimeKey, job_time);
    file.WriteInteger(job, kFlagsKey, flags);
    file.WriteString(job, kSessionKey, c.session);
  };
  // Flags 1 marks an "every" job; LoadJob and ListJobs test bit 0 of Flags to recognise it.
  auto write_every = [&](const std::string& job, std::int64_t job_time, std::int64_t end) {
    write_common(job, job_time, 1);
    file.WriteInteger(job, kJobTimeEndKey, end);
    file.WriteInteger(job, kStepIdKey, interval);
    file.WriteString(job, kStepKey, StepText(c.every_hour, c.every_minute));
    file.WriteString(job, kHourKey, TwoDigits(c.every_hour));
    file.WriteString(job, kMinKey, TwoDigits(c.every_minute));
  };

  bool split = false;
  switch (c.type) {
    case ScheduleType::kOnce:
      write_common(first, start, 0);
      break;
    case ScheduleType::kOncePerDay:
      write_common(first, start, 0);
      file.WriteInteger(first, kJobTimeKey, start);
      file.WriteInteger(first, kOnceEveryKey, 1);
      file.WriteInteger(first, kJobTimeEndKey, stop);
      // A zero interval is stored as one minute.
      file.WriteInteger(first, kStepIdKey, interval == 0 ? kMsPerMinute : interval);
      break;
    case ScheduleType::kEvery:
      // When stop equals start, one section is written whose window holds a single start.
      if (stop >= start) {
        write_every(first, start, stop);
      } else {
        // The period crosses midnight: up to the last start before 23:59,
        // then from midnight to the stop time.
        std::int64_t last = start;
        while (last + interval <= kLastMinute) last += interval;
        // Example: 22:00 to 02:00, hourly. last goes from 79200000 to 82800000 (23:00); the next
        // step, 86400000, exceeds 86340000. The first section runs 22:00–23:00, and section
        // number+1 runs 00:00–02:00.
        write_every(first, start, last);
        // The second half takes the next number and shares the interval, session and day masks.
        write_every(std::to_string(number + 1), 0, stop);
        split = true;
      }
      break;
  }
  // result.jobs lists the first section, then the second half if there is one.
  result.jobs.push_back(first);
  if (split) result.jobs.push_back(std::to_string(number + 1));

  // No duplicate jobs: a job equal to the one numbered just below it goes
  // again; a split job goes when both halves equal the two jobs below them.
  if (!split && number > 1 && SameJob(file, number, number - 1)) {
    // The erase is done in memory before Close, so the file is written back without the copy.
    file.EraseSection(first);
    result.jobs.clear();
    result.outcome = AddOutcome::kDuplicate;
  } else if (split && number > 2 && SameJob(file, number, number - 2) && SameJob(file, number + 1, number - 1)) {
    file.EraseSection(first);
    file.EraseSection(std::to_string(number + 1));
    result.jobs.clear();
    result.outcome = AddOutcome::kDuplicate;
  } else {
    // kAdded also applies when message holds the 23:59 stop warning.
    result.outcome = AddOutcome::kAdded;
  }
  // Close writes the file. A failure here overrides any earlier outcome, kDuplicate included, and
  // clears the job list.
  if (Status s = file.Close(); !s.ok()) {
    result.outcome = AddOutcome::kRefused;
    result.message = s.message();
    result.jobs.clear();
  }
  return result;
}

// Reverses what AddJob writes. It returns nullopt only when the section is missing; the file's
// load status is not checked here.
std::optional<JobControls> LoadJob(std::string_view schedule_path, std::string_view job) {
  const BigIniFile file{std::string(schedule_path)};
  if (!file.SectionExists(job)) return std::nullopt;
  JobControls c;
  const std::int64_t start = file.ReadInteger(job, kJobTimeKey, 0);
  const std::int64_t end = file.ReadInteger(job, kJobTimeEndKey, 0);
  // Hours wrap at 24 and minutes at 60. For example, 07:15 = 26100000 ms: 26100000 / 3600000 = 7,
  // and 26100000 / 60000 = 435, with 435 % 60 = 15.
  c.start_hour = static_cast<int>(start / kMsPerHour % 24);
  c.start_minute = static_cast<int>(start / kMsPerMinute % 60);
  c.stop_hour = static_cast<int>(end / kMsPerHour % 24);
  c.stop_minute = static_cast<int>(end / kMsPerMinute % 60);
  // The type is decided by bit 0 of Flags first, then by OnceEvery = 1, and otherwise it is
  // "once". This matches the keys AddJob writes for each type.
  if (file.ReadInteger(job, kFlagsKey, 0) & 1) {
    c.type = ScheduleType::kEvery;
  } else if (file.ReadInteger(job, kOnceEveryKey, 0) == 1) {
    c.type = ScheduleType::kOncePerDay;
  } else {
    c.type = ScheduleType::kOnce;
  }
  const std::int64_t week = file.ReadInteger(job, kDaysOfWeekKey, 0);
  const std::int64_t month = file.ReadInteger(job, kDaysOfMonthKey, 0);
  for (int d = 0; d < 7; ++d) c.week[d] = (week >> d) & 1;
  // week_all is set whenever no week bit is stored, including for jobs saved with month days.
  c.week_all = week == 0;
  for (int d = 0; d < 31; ++d) c.month[d] = (month >> d) & 1;
  // Once and once-per-day jobs have no Hour or Min keys, so "00" is used and the interval loads as
  // 0.
  c.every_hour = ParseTimeField(file.ReadString(job, kHourKey, "00"));
  c.every_minute = ParseTimeField(file.ReadString(job, kMinKey, "00"));
  c.session = file.ReadString(job, kSessionKey, "");
  return c;
}

// A load failure is returned before anything is erased; all the erasures are written by one Close.
Status DeleteJobs(std::string_view schedule_path, const std::vector<std::string>& jobs) {
  BigIniFile file{std::string(schedule_path)};
  if (!file.load_status().ok()) return file.load_status();
  for (const std::string& job : jobs) file.EraseSection(job);
  return file.Close();
}

Status TogglePause(std::string_view schedule_path, std::string_view job) {
  BigIniFile file{std::string(schedule_path)};
  if (!file.load_status().ok()) return file.load_status();
  // Any value other than "Yes", including a missing key, becomes "Yes".
  file.WriteString(job, kPauseKey, file.ReadString(job, kPauseKey, "") == "Yes" ? "No" : "Yes");
  return file.Close();
}

// Once-per-day jobs take the first branch; all other jobs take the second, where only jobs without
// days step through their interval.
platform::CivilTime NextRun(const JobTimes& job, const platform::CivilTime& now) {
  const std::int64_t now_ms = platform::MillisecondsOfDay(now);
  if (job.once_per_day) {
    char today_text[16];
    // The yyyymmdd form makes plain string comparison follow date order: "20260429" < "20260430",
    // so a LastRun of today or later means the job has run today.
    std::snprintf(today_text, sizeof today_text, "%04d%02d%02d", now.year, now.month, now.day);
    const bool ran_today = !job.last_run.empty() && job.last_run >= today_text;
    const platform::CivilTime today = platform::MakeDate(now.year, now.month, now.day);
    platform::CivilTime day = today;
    // The window counts as gone only 20 s after its later bound. max covers an end stored before
    // the start.
    if (ran_today || now_ms > std::max(job.end, job.start) + kGraceMs) day = platform::AddDays(day, 1);
    // Searches up to 400 days ahead for the first day whose week or month bit is set. A job with
    // neither mask keeps the day chosen above.
    for (int i = 0; i < 400; ++i, day = platform::AddDays(day, 1)) {
      if (job.days_of_week == 0 && job.days_of_month == 0) break;
      if (job.days_of_week != 0 && ((job.days_of_week >> platform::DayOfWeek(day)) & 1)) break;
      if (job.days_of_month != 0 && ((job.days_of_month >> (day.day - 1)) & 1)) break;
    }
    // The time stays at the window's start when the day moved forward or the window has not opened
    // yet.
    std::int64_t time = job.start;
    // Inside today's open window: the next minute's check.
    if (day == today && now_ms > job.start) time = std::min<std::int64_t>((now_ms / kMsPerMinute + 1) * kMsPerMinute, 86399999);
    // Example: at 09:30:10 inside the window, now_ms = 34210000, 34210000 / 60000 = 570, and (570
    // + 1) * 60000 = 34260000, which is 09:31. 86399999, the last millisecond of the day, caps the
    // result.
    return platform::AtMillisecondsOfDay(day, static_cast<int>(time));
  }
  const bool no_days = job.days_of_week == 0 && job.days_of_month == 0;
  std::int64_t time = job.start;
  // Only jobs without days step within today's open window. With a start of 08:00 and a one-hour
  // step at 09:30, time goes 08:00, 09:00, 10:00. Jobs with days keep their start time.
  if (no_days && now_ms > job.start + kGraceMs && now_ms <= job.end + kGraceMs) {
    if (job.step > 0) {
      while (time < now_ms) time += job.step;
    }
  }
  // Today counts while its start (for a job without days, its end) is at
  // most 20 seconds past.
  const std::int64_t today_limit = no_days ? std::max(job.end, job.start) : job.start;
  // For example, with a 10:00 start, today counts up to 10:00:20; at 10:00:21 the search begins
  // tomorrow.
  const bool today_counts = now_ms <= today_limit + kGraceMs;
  platform::CivilTime day = platform::MakeDate(now.year, now.month, now.day);
  if (!today_counts) day = platform::AddDays(day, 1);
  // Same search as the once-per-day branch; a job without days breaks out at once and keeps the
  // day chosen above.
  for (int i = 0; i < 400; ++i, day = platform::AddDays(day, 1)) {
    if (no_days) break;
    if (job.days_of_week != 0 && ((job.days_of_week >> platform::DayOfWeek(day)) & 1)) break;
    if (job.days_of_month != 0 && ((job.days_of_month >> (day.day - 1)) & 1)) break;
  }
  return platform::AtMillisecondsOfDay(day, static_cast<int>(time));
}

// One row per section, with session, pause flag, time text, "when" label and next run, built from
// the keys AddJob writes.
std::vector<JobRow> ListJobs(std::string_view schedule_path, const platform::CivilTime& now,
                             const platform::RegionalSettings& regional) {
  const BigIniFile file{std::string(schedule_path)};
  std::vector<JobRow> rows;
  const std::string time_format = platform::LongTimeFormat(regional);
  // The fixed date only carries the time of day into FormatDateTime; only time_format decides what
  // is shown.
  auto clock_text = [&](std::int64_t ms) {
    return platform::FormatDateTime(time_format, platform::AtMillisecondsOfDay(platform::MakeDate(2000, 1, 1),
                                                                               static_cast<int>(ms)), regional);
  };
  for (const std::string& job : file.ReadSections()) {
    JobRow row;
    row.job = job;
    row.session = file.ReadString(job, kSessionKey, kMissingSessionText);
    row.paused = file.ReadString(job, kPauseKey, "") == "Yes";
    JobTimes t;
    t.days_of_month = file.ReadInteger(job, kDaysOfMonthKey, 0);
    t.days_of_week = file.ReadInteger(job, kDaysOfWeekKey, 0);
    // Clamping keeps the values within one day, so the int casts passed to AtMillisecondsOfDay
    // stay in range.
    t.start = std::clamp<std::int64_t>(file.ReadInteger(job, kJobTimeKey, 0), 0, 86399999);
    t.end = std::clamp<std::int64_t>(file.ReadInteger(job, kJobTimeEndKey, 0), 0, 86399999);
    const bool every = file.ReadInteger(job, kFlagsKey, 0) & 1;
    const bool once_per_day = file.ReadInteger(job, kOnceEveryKey, 0) == 1;
    // Only "every" jobs step. A negative StepId becomes 0, which stops NextRun from stepping.
    t.step = every ? std::max<std::int64_t>(file.ReadInteger(job, kStepIdKey, 0), 0) : 0;
    t.once_per_day = once_per_day;
    // LastRun is only read here; AddJob never writes it.
    t.last_run = file.ReadString(job, "LastRun", "");

    row.time = clock_text(t.start);
    if (every || once_per_day) {
      const std::string step = file.ReadString(job, kStepKey, "");
      // "Every" jobs show their range and step only when start differs from end and a Step text
      // exists. Once-per-day jobs, which have no Step written by AddJob, get only the range from
      // the next line.
      if (t.start != t.end && !step.empty()) row.time += " - " + clock_text(t.end) + "; every " + step;
      if (once_per_day) row.time += " - " + clock_text(t.end);
    }
    if (once_per_day) {
      row.when = "Once per Day";
    } else if (every) {
      row.when = "Each";
    } else if (t.days_of_week != 0 || t.days_of_month != 0) {
      row.when = "Next";
    } else {
      // Only "once" jobs without days get this label: "Today" until 20 s after their start, then
      // "Tomorrow".
      row.when = platform::MillisecondsOfDay(now) <= t.start + kGraceMs ? "Today" : "Tomorrow";
    }
    // The index is the bit number, with Sunday first, matching JobControls::week. For example,
    // mask 34 = 2 + 32 appends " M F".
    static constexpr std::array<std::string_view, 7> kDayMarks = {" Su", " M", " T", " W", " Th", " F", " S"};
    for (int d = 0; d < 7; ++d) {
      if ((t.days_of_week >> d) & 1) row.when += kDayMarks[d];
    }
    for (int d = 0; d < 31; ++d) {
      // Month bits are listed as day numbers: bit 30 appends " 31".
      if ((t.days_of_month >> d) & 1) row.when += " " + std::to_string(d + 1);
    }
    const platform::CivilTime next = NextRun(t, now);
    row.next_run = platform::FormatShortDate(next, regional) + " " + platform::FormatLongTime(next, regional);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<std::string> SchedulableSessions(std::string_view sessions_path) {
  std::vector<std::string> names;
  for (std::string& name : AllSessionNames(sessions_path)) {
    // The template session and empty names are left out; duplicates are kept.
    if (name != kTemplateSession && !name.empty()) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vek::config
