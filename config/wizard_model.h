// The task wizard's rules that are not windows: how its schedule pages
// become the schedule editor's controls, the items of "What to Backup", and
// the "Documents Filter" dialog's mask types. The wizard keeps no settings of
// its own: sessions and jobs are written by the session and schedule models.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "config/schedule_model.h"
#include "config/session_model.h"
#include "platform/status.h"

namespace vek::config {

inline constexpr std::string_view kWizardCaption = "VEK - Vektorium";
// The working session's name until the user names it.
inline constexpr std::string_view kWizardUntitled = "=-Untitled=-";

inline constexpr std::string_view kMsgSelectSession = "Please select a session.";
inline constexpr std::string_view kMsgSelectItem = "Please select at least one item to back up.";
inline constexpr std::string_view kMsgEnterSessionName = "Enter session name";
inline constexpr std::string_view kMsgSelectSessionToSchedule = "Please select a session to be scheduled.";
inline constexpr std::string_view kMsgSelectTask = "Please select one task to edit.";
inline constexpr std::string_view kMsgAddRestoreItems = "Please add items to restore.";
inline constexpr std::string_view kMsgRestoreNotAvailable = "Restore is not available.\r\nYour backup drive is not found.";
inline constexpr std::string_view kMsgFilterExists = "Filter already exists.";
inline constexpr std::string_view kSelectFilter = "Select filter...";
inline constexpr std::string_view kNewFilterPrompt = "Add new filter...";
inline constexpr std::string_view kOfficeFilter = "-=Office=-";
inline constexpr std::array<std::string_view, 9> kDefaultFilterPatterns = {
    "*.DOC", "*.PPT", "*.XLS", "*.TXT", "*.MDB", "*.PST", "*.DOT", "*.PPS", "*.PDF"};
// "Add items to backup" when a shell "add" has no session chosen.
std::string ShellAddChooseSessionMessage();

// The choices of the schedule type and time pages.
enum class WizardCycle { kOnce, kOnceADay, kInterval };
struct WizardSchedule {
  WizardCycle cycle = WizardCycle::kOnce;
  int start_hour = 8, start_minute = 0;
  int every_hour = 1, every_minute = 0;
  int stop_hour = 17, stop_minute = 0;
  std::array<bool, 7> week{};    // Sun .. Sat
  std::array<bool, 31> month{};  // 1 .. 31
};
// What the pages copy into the schedule editor: "Run only once" is "&Once"
// with run-every and stop 00:00; "Once a day" is "O&nce per day" with
// run-every 00:01; "By interval" is "&Every" with the three times.
JobControls WizardJobControls(std::string_view session, const WizardSchedule& schedule);
// The pages filled from an editor's job (for "Edit schedule job").
WizardSchedule WizardScheduleOf(const JobControls& controls);
// The summary shown under the time page.
std::string WizardScheduleSummary(std::string_view session, const WizardSchedule& schedule);

// "What to Backup": the user's folders in Windows form (empty: not found).
struct UserFolders {
  std::string documents, desktop, favorites;
};
struct WhatToBackUp {
  bool documents = false, desktop = false, favorites = false;
};
// The items to add, in page order, with subfolders: the documents folder
// followed by "\" and the filter name (or "\*.*"), the desktop and the
// favorites followed by "\*.*"; those already among `existing` are left out.
std::vector<SessionItem> WhatToBackUpItems(const WhatToBackUp& choice, const UserFolders& folders,
                                           std::string_view filter_name, const std::vector<SessionItem>& existing);

// "Documents Filter": a typed name wrapped as "-=" + name + "=-" unless it
// already has those ends.
std::string WrapFilterName(std::string_view name);
// The mask types of masks.vek (every section except [Default]), file order.
std::vector<std::string> FilterTypes(std::string_view program_folder);
std::vector<std::string> FilterPatterns(std::string_view program_folder, std::string_view type);
// Writes a changed list as the mask type: deleted, empty description, each
// pattern in list order.
Status WriteFilter(std::string_view program_folder, std::string_view type, const std::vector<std::string>& patterns);

}  // namespace vek::config
