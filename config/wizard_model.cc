/*
 * Turns the task wizard's page choices into the schedule editor's JobControls and back, writes the
 * summary text shown under the time page, builds session items for the ticked user folders, and
 * reads and rewrites mask types in the masks file of the program folder. The schedule functions
 * are pure conversions. WizardJobControls starts from ResetControls for the session and sets only
 * the start time, the weekdays, the month days and the fields the cycle uses. WizardScheduleOf
 * copies back only the fields the job's type uses, so the others keep WizardSchedule's defaults.
 * The filter functions read section names through IniFile and patterns through TMaskManage.
 */
#include "config/wizard_model.h"

#include <algorithm>
#include <cstdio>

#include "common/ini.h"
#include "common/uMaskClass.h"
#include "platform/text.h"

namespace vek::config {
namespace {

// Zero-pads both parts, so 8 and 5 give "08:05". The 8-byte buffer holds "HH:MM" and the
// terminator, and snprintf truncates a longer result rather than writing past the buffer.
std::string TwoDigits(int hour, int minute) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", hour, minute);
  return text;
}

// Joins with a backslash because program_folder is in Windows form.
std::string MasksPath(std::string_view program_folder) {
  return std::string(program_folder) + "\\sessions\\masks.vek";
}

}  // namespace

std::string ShellAddChooseSessionMessage() {
  return "You selected \"Add to existing session\" in Windows\xE2\x84\xA2 shell, please choose a session";
}

// Fields not set here come from ResetControls. For kOnceADay the page's run-every is ignored and
// fixed at 0 h 1 min. For kOnce the page's stop time is dropped as well.
JobControls WizardJobControls(std::string_view session, const WizardSchedule& s) {
  JobControls c = ResetControls(std::string(session));
  c.start_hour = s.start_hour;
  c.start_minute = s.start_minute;
  c.week = s.week;
  c.month = s.month;
  switch (s.cycle) {
    case WizardCycle::kOnce:
      c.type = ScheduleType::kOnce;
      c.every_hour = c.every_minute = 0;
      c.stop_hour = c.stop_minute = 0;
      break;
    case WizardCycle::kOnceADay:
      c.type = ScheduleType::kOncePerDay;
      c.every_hour = 0;
      c.every_minute = 1;
      c.stop_hour = s.stop_hour;
      c.stop_minute = s.stop_minute;
      break;
    case WizardCycle::kInterval:
      c.type = ScheduleType::kEvery;
      c.every_hour = s.every_hour;
      c.every_minute = s.every_minute;
      c.stop_hour = s.stop_hour;
      c.stop_minute = s.stop_minute;
      break;
  }
  return c;
}

// Any type other than kOnce and kOncePerDay becomes kInterval. Unused fields keep WizardSchedule's
// defaults. A once-per-day job therefore comes back with every 1:00 rather than 0:01, and
// WizardJobControls sets 0:01 again when it is converted back.
WizardSchedule WizardScheduleOf(const JobControls& c) {
  WizardSchedule s;
  s.cycle = c.type == ScheduleType::kOnce         ? WizardCycle::kOnce
            : c.type == ScheduleType::kOncePerDay ? WizardCycle::kOnceADay
                                                  : WizardCycle::kInterval;
  s.start_hour = c.start_hour;
  s.start_minute = c.start_minute;
  if (c.type == ScheduleType::kEvery) {
    s.every_hour = c.every_hour;
    s.every_minute = c.every_minute;
  }
  if (c.type != ScheduleType::kOnce) {
    s.stop_hour = c.stop_hour;
    s.stop_minute = c.stop_minute;
  }
  s.week = c.week;
  s.month = c.month;
  return s;
}

std::string WizardScheduleSummary(std::string_view session, const WizardSchedule& s) {
  // The index order matches week, Sun at 0 through Sat at 6.
  static constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::string text = "Session: " + std::string(session) + "\r\n";
  switch (s.cycle) {
    case WizardCycle::kOnce: text += "Runs once at " + TwoDigits(s.start_hour, s.start_minute); break;
    case WizardCycle::kOnceADay:
      text += "Runs once a day between " + TwoDigits(s.start_hour, s.start_minute) + " and " +
              TwoDigits(s.stop_hour, s.stop_minute);
      break;
    case WizardCycle::kInterval:
      text += "Runs every " + StepText(s.every_hour, s.every_minute) + " from " +
              TwoDigits(s.start_hour, s.start_minute) + " to " + TwoDigits(s.stop_hour, s.stop_minute);
      break;
  }
  // Weekdays are listed first, then month days, and "day " is put only before a first month day
  // that has no weekday ahead of it. Mon with the 1st and 15th gives "On Mon, 1, 15". The 1st and
  // 15th alone give "On day 1, 15".
  std::string days;
  for (std::size_t d = 0; d < 7; ++d) {
    if (s.week[d]) days += (days.empty() ? "" : ", ") + std::string(kDays[d]);
  }
  for (std::size_t d = 0; d < 31; ++d) {
    if (s.month[d]) days += (days.empty() ? "day " : ", ") + std::to_string(d + 1);
  }
  // A schedule with no weekday and no month day reads as "Every day".
  text += "\r\n" + (days.empty() ? std::string("Every day") : "On " + days);
  return text;
}

std::vector<SessionItem> WhatToBackUpItems(const WhatToBackUp& choice, const UserFolders& folders,
                                           std::string_view filter_name, const std::vector<SessionItem>& existing) {
  std::vector<SessionItem> items;
  // A choice whose folder was not found (empty string) is skipped, so fewer items than ticked
  // boxes can come back.
  auto add = [&](bool chosen, const std::string& folder, std::string_view last) {
    if (!chosen || folder.empty()) return;
    const std::string path = folder + "\\" + std::string(last);
    const auto same = [&](const SessionItem& item) { return item.path == path; };
    // Paths are compared exactly and case-sensitively, both against the session's items and
    // against items already added in this call.
    if (std::any_of(existing.begin(), existing.end(), same) || std::any_of(items.begin(), items.end(), same)) return;
    items.push_back(SessionItem::Make(path, true));
  };
  // Only the documents folder takes the filter name as its last part, and an empty name falls back
  // to "*.*".
  add(choice.documents, folders.documents, filter_name.empty() ? "*.*" : filter_name);
  add(choice.desktop, folders.desktop, "*.*");
  add(choice.favorites, folders.favorites, "*.*");
  return items;
}

std::string WrapFilterName(std::string_view name) {
  // The size check keeps "-=" from passing as already wrapped, since it both starts and ends with
  // those marks. It is wrapped into "-=-==-".
  if (name.starts_with("-=") && name.ends_with("=-") && name.size() >= 4) return std::string(name);
  return "-=" + std::string(name) + "=-";
}

std::vector<std::string> FilterTypes(std::string_view program_folder) {
  std::vector<std::string> types;
  for (const std::string& section : IniFile(MasksPath(program_folder)).ReadSections()) {
    // [Default] is left out in any letter case.
    if (!EqualsIgnoreCase(section, "Default")) types.push_back(section);
  }
  return types;
}

std::vector<std::string> FilterPatterns(std::string_view program_folder, std::string_view type) {
  std::vector<std::string> patterns;
  TMaskManage masks(program_folder, MaskFileRecovery::kNone, AutoRecoveryPlaces{});
  masks.Patterns(type, &patterns);
  return patterns;
}

Status WriteFilter(std::string_view program_folder, std::string_view type, const std::vector<std::string>& patterns) {
  {
    // The inner block ends the manager's lifetime before Ok is returned.
    TMaskManage masks(program_folder, MaskFileRecovery::kNone, AutoRecoveryPlaces{});
    // A locked mask file returns before any change, so the type stays as it was.
    if (masks.Locked()) return Status::Error(kErrorAccessDenied, "The filter list is being changed by another program.");
    // Deleting first replaces the whole type: old patterns not in `patterns` disappear and the
    // description becomes empty.
    masks.Delete(type);
    masks.SetDescription(type, "");
    for (const std::string& pattern : patterns) masks.AddPattern(type, pattern);
  }  // written back when closed
  return Status::Ok();
}

}  // namespace vek::config
