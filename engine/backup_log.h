// The session log of a backup: its header and closing lines, and the run
// history ("histories.vek" in the sessions folder and "Type" / "LastRun" of
// the session in "sessions.vek").
//
// The Build* functions are pure: they turn the facts of a run into the exact
// lines, so the formats are tested against a fixed clock and fixed regional
// settings. The Write* functions gather the facts from the settings files and
// hand each line to the caller's line writer, which appends one line per call
// (creating the log folder when missing).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/file_step.h"
#include "engine/names.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/regional.h"

namespace vek::engine {

using LineWriter = std::function<void(const std::string&)>;

// ---------------------------------------------------------------------------
// Header.

// [General] of "activity.vek", as the drive check of the service left it.
struct DriveCheckReport {
  std::string time = "-=unknown=-";                 // "Time" (the first one)
  std::vector<std::pair<int, std::string>> drives;  // Drive0..Drive127 present, in order
  std::string check_event;                          // "checkevent"

  // Reads the report of the sessions folder (ends with "\").
  static DriveCheckReport Read(std::string_view sessions_folder);
  // The check fails when a drive the check read is not OK (its text has
  // neither "Drive is OK" nor "Drive is not checked", the mark of a drive the
  // user left out) or when the event-log test found something.
  bool Failed() const;
};

// How the run was started ("FlagService" of "activity.vek").
enum class StartKind { kCurrentUser = 0, kSessionAccount = 1, kScheduled = 2 };

struct HeaderFacts {
  std::string file_version;   // "FileVersion" of the engine
  std::string computer_name;
  DriveCheckReport drive_check;
  platform::CivilTime start;  // the log's start time
  StartKind start_kind = StartKind::kScheduled;
  std::string user_name;      // the user the engine runs as
  std::string session_name;
};

// The opening lines every run log shares: the version banner, the computer
// name and the drive check's lines.
std::vector<std::string> BuildHeaderIntro(const HeaderFacts& facts);

// The header lines, from the version banner to "Session name: ...".
std::vector<std::string> BuildBackupHeader(const HeaderFacts& facts, const platform::RegionalSettings& regional);

// Writes the header of a backup run and its side effects: reads the drive
// check, writes "LastRun" of the session and sets "FlagService" back to 2.
// Returns the facts used (the caller needs the start kind and the drive
// check result).
struct HeaderContext {
  std::string sessions_folder;  // ends with "\"
  std::string session_name;
  std::string computer_name;
  std::string file_version;
  std::string user_name;
  platform::CivilTime start;
};
HeaderFacts WriteBackupLogHeader(const HeaderContext& context, const platform::RegionalSettings& regional,
                              const LineWriter& write);

// ---------------------------------------------------------------------------
// Closing lines.

// How the size limit stopped the pass at its start. A backup drive that is
// not there (not mapped, or its folder missing) always looks full; it is
// reported as missing, never as a reached limit.
enum class SizeLimitStop { kNone, kLimitReached, kRemovableUnavailable, kDriveUnavailable };

struct ClosingFacts {
  bool stopped_by_user = false;
  RunCounters run;
  bool add_ftp = false;                // the session's "AddFTP" is 1
  std::vector<std::string> ftp_lines;  // collected by the FTP transfer
  SizeLimitStop size_limit = SizeLimitStop::kNone;
  std::uint64_t skipped = 0;
  platform::CivilTime start;
  platform::CivilTime end;
  double transfer_ms = 0;
  std::optional<platform::VolumeSpace> disk;  // the backup drive; nullopt: cannot be read
};

// "Disk Free Space: <free>kb (<used>% of the disk is used)". A drive that
// cannot be read counts as 1 KB of which nothing is free.
std::string DiskFreeLine(const std::optional<platform::VolumeSpace>& disk,
                         const platform::RegionalSettings& regional);

// End minus start as "hh:nn:ss"; the hours are not cut at 24.
std::string ElapsedText(const platform::CivilTime& start, const platform::CivilTime& end,
                        std::string_view time_separator);

std::vector<std::string> BuildClosingLines(const ClosingFacts& facts, const platform::RegionalSettings& regional);

// ---------------------------------------------------------------------------
// Run history.

enum class RunOutcome { kSuccess, kSuccessWithCopyErrors, kFailed };

struct OutcomeFacts {
  bool success = true;         // the run's success flag
  bool no_copy_errors = true;
  SizeLimitStop size_limit = SizeLimitStop::kNone;
  bool drive_check_failed = false;
  bool removable_drive = false;  // [General] "RemovableDrive"
};

// A stopped size limit or a failed drive check fails the run.
RunOutcome DecideOutcome(const OutcomeFacts& facts);
// "Type": 1 success, 0 errors, 2 success with copy errors, and 2 when the
// size limit stopped the pass on a removable drive without copy errors.
int HistoryType(RunOutcome outcome, const OutcomeFacts& facts);
// "Backup finished successfully!" and its two siblings.
std::string_view FinalLine(RunOutcome outcome);
// "session end successfully" and its two siblings.
std::string_view FinalTrackingEvent(RunOutcome outcome);

// "Total": scanned, new, updated, deleted, size text, elapsed, free KB and
// used percentage, separated by commas. Numbers are written with "." as the
// decimal separator whatever the regional settings say, so that no field
// ever holds a comma.
std::string TotalText(const RunCounters& run, std::string_view elapsed,
                      const std::optional<platform::VolumeSpace>& disk);

// [Names] "Last_Log" and [<run>] "Type" = 2, written when a backup starts.
// RunStage::kClaimed writes "Type" = 0 instead, and only when the run has
// no entry yet: the run is about to claim its log and has no marker in the
// store yet, and a run killed then must read as failed (an entry whose log
// was never made goes with the clean-up's orphaned histories).
enum class RunStage { kClaimed, kStarted };
Status WriteRunStart(std::string_view sessions_folder, std::string_view run_log_name,
                     RunStage stage = RunStage::kStarted);

struct RunHistory {
  std::string sessions_folder;  // ends with "\"
  std::string session_name;
  std::string run_log_name;
  OutcomeFacts outcome;
  std::string total;            // TotalText
};

// Writes the final result line (through `write`), [Names] "Last_Log",
// [<run>] "Type" and "Total" in "histories.vek", and "Type" of the session
// in "sessions.vek"; writes the final tracking entry when a tracking log is
// given. Returns the outcome. A run history that cannot be written is
// logged and fails the run.
RunOutcome WriteRunHistory(const RunHistory& history, const LineWriter& write, TrackingLog* tracking);

}  // namespace vek::engine
