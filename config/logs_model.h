// What the logs viewer of vekconfig shows: the runs recorded in
// "histories.vek" with their figures, the session and outcome filters, the
// chosen run's log, deleting old logs, the printed form of a log, and the
// sessions whose last good run lies too far back. No window toolkit here.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/regional.h"
#include "platform/status.h"

namespace vek::config {

inline constexpr std::string_view kHistoriesFileName = "histories.vek";
inline constexpr std::string_view kAllLogsFilter = "-= All =-";
inline constexpr std::string_view kMonitorMessageFilter = "MonitorMessage";
// The filters offered before the session names.
inline constexpr std::array<std::string_view, 4> kFixedLogFilters = {kAllLogsFilter, "VEK_Delete", "Restore",
                                                                     kMonitorMessageFilter};
inline constexpr std::array<std::string_view, 9> kLogColumnCaptions = {
    "Logs", "Scanned", "New", "Updated", "Deleted", "Size", "Time", "FreeSpace", "Percent"};

inline constexpr std::string_view kMsgDeleteLastLog = "You cannot delete last log in the history!";
inline constexpr std::string_view kMsgNoDefaultPrinter = "There is no default printer currently selected.";

// [General] key of sessions.vek: a session whose last good run is older than
// this many days is flagged by the logs viewer; 0 flags nothing.
inline constexpr std::string_view kStaleDaysKey = "LogsFlagDays";
inline constexpr std::int64_t kDefaultStaleDays = 7;

// Printed lines are cut into pieces of this many characters.
inline constexpr std::size_t kPrintLineWidth = 84;

// A run's outcome from its "Type": 0 errors, 1 success, anything else
// (copy errors, still running, damaged) a warning.
enum class LogOutcome { kError, kSuccess, kWarning };

struct LogRow {
  std::string name;                    // the run log name (section of histories.vek)
  std::array<std::string, 8> figures;  // Scanned .. Percent, as shown
  LogOutcome outcome = LogOutcome::kWarning;
  bool operator==(const LogRow&) const = default;
};

// "Logs (Filter: <filter>)", the first column's caption.
std::string LogsColumnCaption(std::string_view filter);

// The runs of histories.vek that pass the filter ("-= All =-", or a name
// compared without regard to letter case with the session part of the run
// log name), newest first. "MonitorMessage" rows carry no figures. A missing
// file gives no rows.
std::vector<LogRow> ListLogs(std::string_view histories_path, std::string_view filter,
                             const platform::RegionalSettings& regional);
// The figures of a "Total" value (both the comma form and the older
// fixed-column form).
std::array<std::string, 8> TotalFigures(std::string_view total, const platform::RegionalSettings& regional);
// The rows with that outcome only (the "only errors" / "only warnings" filters).
std::vector<LogRow> KeepOutcome(const std::vector<LogRow>& rows, LogOutcome outcome);

// The logs folder with its trailing "\": position.vek [ChangeRemote]
// "ChLogs"; the program folder itself (the default) means its "Logs" folder.
std::string LogsFolder(std::string_view sessions_folder, std::string_view program_folder);
// Logs folder + run log name + ".log".
std::string LogPath(std::string_view logs_folder, std::string_view run_log_name);
// "Log file <path> does not exist."
std::string MissingLogMessage(std::string_view path);

// "Are you really want to delete log <x> ?" / "... <n> logs ?".
std::string DeleteLogsQuestion(const std::vector<std::string>& names);

struct DeleteLogsResult {
  std::vector<std::string> deleted;  // runs whose section was erased
  std::vector<std::string> refused;  // the most recent run: kept
};
// Deletes the runs' log files and erases their sections of histories.vek
// in one atomic write; the most recent run ([Names] "Last_Log") is kept. A
// log file that cannot be deleted does not keep its section.
Result<DeleteLogsResult> DeleteLogs(std::string_view histories_path, std::string_view logs_folder,
                                    const std::vector<std::string>& names);

// The lines as printed: each line of the log, a line longer than 84
// characters in pieces of 84.
std::vector<std::string> PrintLines(std::string_view text);

// A session without a recent good run (Type 1).
struct StaleSession {
  std::string name;
  std::string last_good;  // run log name of its last good run; empty: none recorded
  std::int64_t days = -1; // days since that run; -1 when there is none
  bool operator==(const StaleSession&) const = default;
};
// The listed sessions of sessions.vek whose last good run in histories.vek
// started more than `days` days before `now` (or never ran well). `days` < 1
// flags nothing.
std::vector<StaleSession> StaleSessions(std::string_view sessions_path, std::string_view histories_path,
                                        std::int64_t days, const platform::CivilTime& now);
// The setting, and writing it (one atomic write of sessions.vek).
std::int64_t ReadStaleDays(std::string_view sessions_path);
Status WriteStaleDays(std::string_view sessions_path, std::int64_t days);

}  // namespace vek::config
