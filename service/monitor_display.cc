/*
 * Turns run rows, schedule results and the histories file into the texts and flags the monitor
 * window copies. ViewOfRows starts from MonitorView's defaults and fills them from the current run
 * row, with ShowCounters giving the counter texts. It then applies the paused override, then the
 * no-scheduler reset, so the reset wins. NextSessionView and ReadLastSession fill the next-session
 * panel and the "&Last Session" button on their own.
 */
#include "service/monitor_display.h"

#include <cmath>

#include "common/ini.h"
#include "common/sizetext.h"
#include "engine/names.h"
#include "platform/clock.h"

namespace vek::service {

// kPlay, and any value outside the enum, gives "MONITORPLAY".
std::string_view TrayIconName(TrayIcon icon) {
  switch (icon) {
    case TrayIcon::kPause: return "MONITORPAUSE";
    case TrayIcon::kRun: return "MONITORRUN";
    case TrayIcon::kPlay: break;
  }
  return "MONITORPLAY";
}

// Only 0 and 1 have their own glyph; every other value, negative ones included, is "YELLOW".
std::string_view GlyphName(int glyph) {
  switch (glyph) {
    case 0: return "RED";
    case 1: return "BLUE";
    default: return "YELLOW";
  }
}

// With "." as the decimal separator, 1500 KB gives "1.46MB Backed up to VEK", because 1500/1024 is
// 1.46 to two decimals; with "," it gives "1,46MB".
std::string BackedUpText(std::uint32_t kb, const platform::RegionalSettings& regional) {
  return MakeSizeText(kb, regional.decimal).ToString() + " Backed up to VEK";
}

namespace {

std::string Count(std::uint32_t value, std::string_view text) { return std::to_string(value) + std::string(text); }

// Used by the backup, clean-up and retry states. The restore state fills its own two texts and the
// folder instead.
void ShowCounters(const engine::t_run_status& r, const platform::RegionalSettings& regional, MonitorView& v) {
  v.checked = Count(r.scanned, " Files checked");
  v.updated = Count(r.updated, " Files updated");
  v.added = Count(r.new_files, " New files added");
  v.deleted = Count(r.deleted, " Files deleted");
  v.errors = Count(r.retry_entries, " Files not backed up (Errors)");
  v.rate = Count(r.rate_kb_per_second, " Rate KB/sec");
  v.size = BackedUpText(r.size_kb, regional);
  v.folder = r.folder;
}

}  // namespace

// An attached window always asks the service to stop, whether or not this process is a systemd
// unit.
StopServiceAction StopServiceActionFor(bool attached, bool systemd_service) {
  if (attached) return StopServiceAction::kAskTheService;
  return systemd_service ? StopServiceAction::kStopTheUnit : StopServiceAction::kEndThisProgram;
}

// The row number and process id are shown even for a finished row, but the panels, stop button and
// run icon are set only while the row's state is not kFinished.
MonitorView ViewOfRows(const RunRows& rows, bool paused, const platform::RegionalSettings& regional,
                       bool scheduler_running) {
  MonitorView v;
  v.row_count = std::to_string(rows.size());
  v.previous_enabled = rows.HasPrevious();
  v.next_enabled = rows.HasNext();
  const RunRow* row = rows.current();
  if (row != nullptr) {
    v.row_number = std::to_string(row->number);
    v.process_id = std::to_string(row->record.process_id);
  }
  if (row != nullptr && row->record.state != engine::RunState::kFinished) {
    const engine::t_run_status& r = row->record;
    v.next_panel = false;
    v.stop_enabled = true;
    v.tray = TrayIcon::kRun;
    // kRetryPass and any state not listed here show the second-phase texts, with the same panels
    // as a backup.
    switch (r.state) {
      case engine::RunState::kBackup:
        v.status = "VEK is in backup mode";
        v.backup_panel = v.path_panel = true;
        v.session = "Session: " + r.session_name;
        ShowCounters(r, regional, v);
        break;
      case engine::RunState::kCleanUp:
        v.status = "VEK is deleting old histories and logs";
        v.path_panel = true;
        ShowCounters(r, regional, v);
        break;
      case engine::RunState::kRestore:
        v.status = "VEK is in restore mode";
        v.restore_panel = v.path_panel = true;
        v.restored_files = Count(r.scanned, " Files restored");
        v.restored_size = Count(r.size_kb, " KB Restored");
        v.folder = r.folder;
        break;
      case engine::RunState::kRetryPass:
      default:
        v.status = "VEK is doing the second phase on files with error";
        v.backup_panel = v.path_panel = true;
        v.session = "Session: " + r.session_name;
        ShowCounters(r, regional, v);
        break;
    }
  }
  // Pausing changes only the status and the tray icon, so a running row keeps its panels and stop
  // button.
  if (paused) {
    v.status = std::string(kPausedStatus);
    v.tray = TrayIcon::kPause;
  }
  // This resets the whole view to its defaults, so the rows, counters and stop button disappear,
  // and the pause status set just above is replaced.
  if (!scheduler_running) {
    v = MonitorView();
    v.status = std::string(kNoSchedulerStatus);
    v.tray = TrayIcon::kPause;
  }
  return v;
}

NextSessionTexts NextSessionView(const NextJob& job, const platform::RegionalSettings& regional) {
  // This is checked before any conversion, so kNoScheduleDate never reaches FromOleDate.
  if (job.date == kNoScheduleDate) return {"No scheduler defined", "No session defined"};
  // A NaN, an infinite value, or a date at or above this bound gives no time, and the panel shows
  // "Not within 32 days".
  const std::optional<platform::CivilTime> at =
      std::isfinite(job.date) && job.date < 2958466.0 ? platform::FromOleDate(job.date) : std::nullopt;
  // No job is due within the days searched: the date cannot be shown.
  if (!at) return {"Not within 32 days", job.session};
  return {platform::FormatSystemDateTime(*at, regional), job.session};
}

// "Last_Log" names a section in "histories.vek". A missing "Type" counts as 2, so the glyph is
// yellow. The log path is the logs folder plus the name plus ".log", so the folder must end with a
// separator: "Run A" gives logs + "Run A.log".
LastSessionView ReadLastSession(std::string_view sessions_folder, std::string_view logs_folder) {
  LastSessionView view;
  const IniFile histories(std::string(sessions_folder) + std::string(engine::kHistoriesFile));
  const std::string name = histories.ReadString("Names", "Last_Log", "");
  const std::int64_t type = histories.ReadInteger(name, "Type", 2);
  if (name.empty() || type == 3) return view;
  view.enabled = true;
  view.glyph = type == 0 || type == 1 ? static_cast<int>(type) : 2;
  view.log_path = std::string(logs_folder) + name + ".log";
  return view;
}

}  // namespace vek::service
