// What the monitor window shows, computed without any window: the status
// line, which panels are visible, the counter texts of the current run row,
// the row buttons, the tray icon, the next-session texts and the
// "&Last Session" button. The window only copies these into its widgets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/regional.h"
#include "service/run_rows.h"
#include "shared/schedule.h"

namespace vek::service {

// Tray icons, named as the window program's resources.
enum class TrayIcon { kPlay, kPause, kRun };
std::string_view TrayIconName(TrayIcon icon);  // "MONITORPLAY", ...

inline constexpr std::string_view kWaitingStatus = "VEK is waiting";
inline constexpr std::string_view kPausedStatus = "Paused.";
inline constexpr std::string_view kTrayHint = "VEK Monitor Service";
inline constexpr std::string_view kCheckingText = "-=checking=-";
// A desktop window with no scheduler to show (it attaches when one starts).
inline constexpr std::string_view kNoSchedulerStatus = "No scheduler runs";

struct MonitorView {
  std::string status = std::string(kWaitingStatus);
  bool next_panel = true;
  bool backup_panel = false;
  bool restore_panel = false;
  bool path_panel = false;
  bool stop_enabled = false;  // "&Stop VEK" and the tray's "Stop VEK"

  std::string session = "Session:";
  std::string checked = "0 files checked";
  std::string updated = "0 files updated";
  std::string added = "0 new files added";
  std::string deleted = "0 Files deleted";
  std::string errors = "0 Files not backed up (Errors)";
  std::string size = "0 KB Backuped up to VEK";
  std::string rate = "0 kb/sec";
  std::string restored_files = "0 files restored";
  std::string restored_size = "0 KB restored";
  std::string folder;

  std::string row_number = "0";   // the current row's number, "0" when none
  std::string process_id = "0";   // the current row's engine process id
  std::string row_count = "0";    // shown on the next-row button
  bool previous_enabled = false;
  bool next_enabled = false;

  TrayIcon tray = TrayIcon::kPlay;

  bool operator==(const MonitorView&) const = default;
};

// The view of the current row of `rows` (records of other rows are only
// held). Without a current row, or for a row that ended, the window waits
// and shows the next session. Paused, the status line says so and the tray
// shows the pause icon; with no scheduler running, the status line says
// that, the tray shows the pause icon and no run can be stopped.
MonitorView ViewOfRows(const RunRows& rows, bool paused, const platform::RegionalSettings& regional,
                       bool scheduler_running = true);

// What the window's "Stop VEKMonitor Service" does: a window over the
// service of another process asks that service to stop; a window of this
// process stops the systemd unit only when this process is that unit, and
// otherwise ends this program (its scheduler with it).
enum class StopServiceAction { kAskTheService, kStopTheUnit, kEndThisProgram };
StopServiceAction StopServiceActionFor(bool attached, bool systemd_service);

// "1.46MB Backed up to VEK": the size text of the kilobytes (KB, MB or GB
// with two decimals, common/sizetext.h) with the settings' decimal separator.
std::string BackedUpText(std::uint32_t kb, const platform::RegionalSettings& regional);

// The next-session panel: the time in the short date and long time format
// and the name; "No scheduler defined" / "No session defined" when nothing
// is scheduled; when jobs exist but none is due within the search window,
// "Not within 32 days" and the name the search gives.
struct NextSessionTexts {
  std::string time;
  std::string name;
  bool operator==(const NextSessionTexts&) const = default;
};
NextSessionTexts NextSessionView(const NextJob& job, const platform::RegionalSettings& regional);

// The "&Last Session" button: the last entry of the history ("Names" /
// "Last_Log" of "histories.vek"), its type (default 2) as the glyph, and the
// log file it opens. Disabled without a name or with type 3.
struct LastSessionView {
  bool enabled = false;
  int glyph = 2;  // 0 "RED", 1 "BLUE", 2 "YELLOW"
  std::string log_path;  // Windows form
  bool operator==(const LastSessionView&) const = default;
};
// Folders in Windows form with a trailing "\".
LastSessionView ReadLastSession(std::string_view sessions_folder, std::string_view logs_folder);
std::string_view GlyphName(int glyph);  // "RED", "BLUE", "YELLOW"

inline constexpr std::string_view kCannotOpenLog = "VEKMonitor: Cannot open log file: ";

}  // namespace vek::service
