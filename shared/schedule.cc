/*
 * Reads job sections from the schedule INI file into SchRecord values and expands each job's
 * repetitions into a slot table. FindNextJob then searches that table day by day for the earliest
 * due slot, giving its session and an OLE Automation date. NextScheduledJob chains
 * ReadScheduleJobs, the conversion of the OLE now and FindNextJob. SessionJobDate works on the
 * jobs as read, without repetitions. RepeatingJobProblem and NewJobNumber are pure helpers;
 * nothing is kept between calls, and every call rereads the file.
 */
#include "shared/schedule.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "common/ini.h"
#include "platform/files.h"

namespace vek {
namespace {

using platform::CivilTime;

constexpr std::int64_t kMsPerDay = 86400000;
// The search covers the day of "now" and this many days after it.
constexpr int kSearchDays = 31;

// ReadInteger yields 64 bits, with 0 for a missing or non-numeric value. Values outside the 32-bit
// range also become 0, for example 99999999999.
std::int32_t ReadInt32(const BigIniFile& ini, std::string_view section, std::string_view key) {
  const std::int64_t value = ini.ReadInteger(section, key, 0);
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    return 0;  // not a number a job field can hold
  }
  return static_cast<std::int32_t>(value);
}

std::vector<std::string> FirstSections(const BigIniFile& ini) {
  std::vector<std::string> sections = ini.ReadSections();
  if (sections.size() > static_cast<std::size_t>(kMaxScheduleSlots)) sections.resize(kMaxScheduleSlots);
  return sections;
}

// Shifts the mask as unsigned, so bit 31 of a negative value is read like any other bit.
bool HasBit(std::int32_t mask, int bit) {
  return ((static_cast<std::uint32_t>(mask) >> bit) & 1U) != 0;
}

// The two masks are alternatives, not both required: a job on Monday or the 1st is due on either
// day. With both masks zero the job is due every day. Day 29 tests bit 28.
bool DayMatches(const SchRecord& slot, const CivilTime& day) {
  if (slot.days_of_week == 0 && slot.days_of_month == 0) return true;
  return HasBit(slot.days_of_week, platform::DayOfWeek(day)) || HasBit(slot.days_of_month, day.day - 1);
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Signs are refused by hand because from_chars would accept a minus. The whole name must be digits
// that fit in 64 bits, so "-4", "12a" and an overlong number give no number, while "07" gives 7.
std::optional<std::int64_t> JobNumber(std::string_view name) {
  std::int64_t number = 0;
  if (name.empty() || name.front() == '+' || name.front() == '-') return std::nullopt;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), number);
  if (ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return number;
}

}  // namespace

std::vector<SchRecord> ReadScheduleJobs(std::string_view schedule_path) {
  std::vector<SchRecord> jobs;
  if (!platform::FileExists(schedule_path)) return jobs;
  const BigIniFile ini{std::string(schedule_path)};
  for (const std::string& section : FirstSections(ini)) {
    SchRecord job;
    job.days_of_month = ReadInt32(ini, section, kDaysOfMonthKey);
    job.days_of_week = ReadInt32(ini, section, kDaysOfWeekKey);
    job.job_time = ReadInt32(ini, section, kJobTimeKey);
    job.job_time_end = ReadInt32(ini, section, kJobTimeEndKey);
    job.step = ReadInt32(ini, section, kStepIdKey);
    job.flags = ReadInt32(ini, section, kFlagsKey);
    job.once_every = ReadInt32(ini, section, kOnceEveryKey);
    job.session = ini.ReadString(section, kSessionKey, kUndefinedSession);
    jobs.push_back(std::move(job));
  }
  return jobs;
}

// The loop always extends the last slot pushed, so it stops as soon as a repetition reaches the
// end exactly. For example, 8:00 to 10:00 every 45 minutes gives 8:00, 8:45 and 9:30, because
// 10:15 passes the end. The default end of 0 leaves a job at any non-negative time with one slot,
// and flags are not consulted.
std::vector<SchRecord> BuildSlotTable(const std::vector<SchRecord>& jobs) {
  std::vector<SchRecord> slots;
  slots.reserve(kMaxScheduleSlots);
  for (const SchRecord& job : jobs) {
    // Once the table is full, later jobs get no slot at all.
    if (slots.size() >= static_cast<std::size_t>(kMaxScheduleSlots)) break;
    slots.push_back(job);
    while (slots.back().job_time < slots.back().job_time_end && slots.back().once_every != 1 &&
           slots.size() < static_cast<std::size_t>(kMaxScheduleSlots)) {
      // 64-bit sum: a huge step must end the repetitions, not wrap around.
      const std::int64_t next = std::int64_t{slots.back().job_time} + slots.back().step;
      if (next > slots.back().job_time_end) break;
      SchRecord repeat = slots.back();
      repeat.job_time = static_cast<std::int32_t>(next);
      slots.push_back(std::move(repeat));
    }
  }
  return slots;
}

// For each day from today to 31 days on, picks the matching slot with the smallest time, skipping
// on day 0 any slot before the current minute; the first day with a hit wins. Now is cut to the
// minute, so at 10:00:40 a job at 10:00 is still due.
NextJob FindNextJob(const std::vector<SchRecord>& jobs, const CivilTime& now) {
  if (jobs.empty()) return {std::string(kUnknownSession), kNoScheduleDate};
  const std::vector<SchRecord> slots = BuildSlotTable(jobs);
  CivilTime today = now;
  today.second = 0;
  today.millisecond = 0;
  const int now_ms = platform::MillisecondsOfDay(today);

  for (int offset = 0; offset <= kSearchDays; ++offset) {
    const CivilTime day = platform::AddDays(today, offset);
    // Starting at kLatestJobTime makes any later time, such as 23:59:59.500, unreachable.
    std::int32_t best = kLatestJobTime;
    const SchRecord* chosen = nullptr;
    for (const SchRecord& slot : slots) {
      // "<=" hands a tie to the later slot, i.e. the later section.
      if (slot.job_time < 0 || slot.job_time > best) continue;
      if (!DayMatches(slot, day)) continue;
      if (offset == 0 && slot.job_time < now_ms) continue;
      best = slot.job_time;
      chosen = &slot;
    }
    if (chosen != nullptr) {
      return {chosen->session, platform::ToOleDate(platform::AtMillisecondsOfDay(day, chosen->job_time))};
    }
  }
  return {std::string(kUndefinedSession), kNeverDate};
}

// The file is read before now is converted, so a missing or empty file answers "-=unknown=-" even
// when now is invalid.
NextJob NextScheduledJob(std::string_view schedule_path, double now_ole) {
  const std::vector<SchRecord> jobs = ReadScheduleJobs(schedule_path);
  if (jobs.empty()) return {std::string(kUnknownSession), kNoScheduleDate};
  const std::optional<CivilTime> now = platform::FromOleDate(now_ole);
  if (!now) return {std::string(kUndefinedSession), kNeverDate};
  return FindNextJob(jobs, *now);
}

double SessionJobDate(std::string_view schedule_path, std::string_view session, double now_ole) {
  const std::vector<SchRecord> jobs = ReadScheduleJobs(schedule_path);
  if (jobs.empty()) return kNoScheduleDate;
  const std::optional<CivilTime> now = platform::FromOleDate(now_ole);
  if (!now) return now_ole;
  // Uses the jobs as read, not their repetitions. A session that no job names keeps 0 and so gives
  // midnight.
  std::int64_t job_time = 0;
  for (const SchRecord& job : jobs) {
    if (EqualsIgnoringCase(job.session, session)) {
      job_time = job.job_time;
      break;
    }
  }
  const CivilTime date = platform::MakeDate(now->year, now->month, now->day);
  // For example, 79,200,000 ms gives 22:00 of now's day, whether or not that time has passed.
  // Outside the range, -3,600,000 gives 23:00 of the day before.
  if (job_time >= 0 && job_time < kMsPerDay) {
    return platform::ToOleDate(platform::AtMillisecondsOfDay(date, static_cast<int>(job_time)));
  }
  // A time of day out of range still counts from midnight of that date.
  return platform::ToOleDate(date) + static_cast<double>(job_time) / kMsPerDay;
}

std::string RepeatingJobProblem(std::int64_t job_time, std::int64_t job_time_end, std::int64_t step,
                                std::int64_t once_every) {
  // Once-per-day jobs and jobs with no positive step are never walked, so any times pass. The
  // range test comes before the step test.
  if (once_every == 1 || step <= 0) return "";
  auto in_day = [](std::int64_t ms) { return ms >= 0 && ms <= kLastMillisecondOfDay; };
  if (!in_day(job_time) || !in_day(job_time_end)) return "its start or end is no time of day";
  if (step < kShortestStep) return "it repeats more often than once a minute";
  return "";
}

// The highest number starts at 0, so names that are all non-numeric give "1". For example, with
// {"3", "4", "2"} the last is 2 and its successor 3 is taken, so the answer is 4 + 1 = "5".
std::string NewJobNumber(const std::vector<std::string>& sections) {
  if (sections.empty()) return "1";
  std::int64_t highest = 0;
  for (const std::string& name : sections) {
    if (std::optional<std::int64_t> number = JobNumber(name)) highest = std::max(highest, *number);
  }
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  std::optional<std::int64_t> last = JobNumber(sections.back());
  if (last && *last < kLargest) {
    const std::int64_t candidate = *last + 1;
    const bool taken = std::any_of(sections.begin(), sections.end(), [&](const std::string& name) {
      std::optional<std::int64_t> number = JobNumber(name);
      return number && *number == candidate;
    });
    if (!taken) return std::to_string(candidate);
  }
  return std::to_string(highest < kLargest ? highest + 1 : highest);
}

}  // namespace vek
