/*
 * Turns the facts of a backup run into the session log's header and closing lines, and records the
 * run's result in the settings files of the sessions folder. WriteBackupLogHeader reads the drive
 * check from the activity file, records the start and resets the start flag, then hands the lines
 * of BuildBackupHeader to the caller's writer. At the end, BuildClosingLines renders the counters,
 * warnings, times and disk figures. DecideOutcome and HistoryType turn the run's flags into its
 * result, which WriteRunHistory writes to the histories and sessions files before the final line.
 * WriteRunStart records the run's entry when it begins.
 */
#include "engine/backup_log.h"

#include <cstdio>

#include "common/ini.h"
#include "common/numfmt.h"
#include "common/sizetext.h"

namespace vek::engine {
namespace {

// Only keys Drive0 to Drive127 are probed; a drive numbered outside that range is never read.
constexpr int kMaxDrives = 128;

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Right-aligns a counter in a 7-character column with regional thousands grouping, as in the
// closing row " 12,345        2    1,000".
std::string Count(std::uint64_t value, const platform::RegionalSettings& regional) {
  return FormatCountField(static_cast<std::int64_t>(value), 7, regional);
}

// Free and total kilobytes of the backup drive; a drive that cannot be read
// counts as 1 KB with nothing free.
struct DiskFigures {
  std::uint64_t free_kb = 0;
  double used_percent = 100.0;
};

// A missing volume, or one reporting zero total bytes, keeps the defaults of 0 KB free and 100 %
// used, so the division below never sees a zero total. Example: 1 GiB free of 4 GiB gives
// 1,048,576 KB free and 100 - 25 = 75 % used.
DiskFigures Figures(const std::optional<platform::VolumeSpace>& disk) {
  DiskFigures figures;
  if (!disk || disk->total_bytes == 0) return figures;
  figures.free_kb = disk->free_bytes / 1024;
  figures.used_percent =
      100.0 - static_cast<double>(disk->free_bytes) / static_cast<double>(disk->total_bytes) * 100.0;
  return figures;
}

}  // namespace

DriveCheckReport DriveCheckReport::Read(std::string_view sessions_folder) {
  DriveCheckReport report;
  // Read once: the drive check appends a "Time" and a "Drive<n>" line per
  // result, and the first of each counts.
  BigIniFile activity(std::string(sessions_folder) + std::string(kActivityFile));
  report.time = activity.ReadString("General", "Time", kUnknownText);
  // Every numbered key is read, not just up to the first gap, so drives 0 and 3 are both found
  // when 1 and 2 are absent. A value equal to the unknown text counts as absent.
  for (int n = 0; n < kMaxDrives; ++n) {
    std::string text = activity.ReadString("General", "Drive" + std::to_string(n), kUnknownText);
    if (text != kUnknownText) report.drives.emplace_back(n, std::move(text));
  }
  // An empty checkevent means the event-log test found nothing; Failed and BuildHeaderIntro both
  // treat any non-empty text as a finding.
  report.check_event = activity.ReadString("General", "checkevent", "");
  return report;
}

bool DriveCheckReport::Failed() const {
  // Any one failing drive is enough, wherever it stands in the list; an empty list with no event
  // passes.
  if (!check_event.empty()) return true;
  for (const auto& [number, text] : drives) {
    if (!Contains(text, "Drive is OK") && !Contains(text, "Drive is not checked")) return true;
  }
  return false;
}

std::vector<std::string> BuildHeaderIntro(const HeaderFacts& facts) {
  std::vector<std::string> lines;
  // The banner keeps its trailing blank, and the tests compare it character for character.
  lines.push_back("Quorvane VEK - Vektorium ver. " + facts.file_version + " ");
  lines.push_back("Computer name: " + facts.computer_name);
  const DriveCheckReport& check = facts.drive_check;
  lines.push_back("Disk Alive Status. Last checked at: " + check.time);
  for (const auto& [number, text] : check.drives) {
    lines.push_back("Physical Drive #" + std::to_string(number) + " " + text);
  }
  // The event text is split into a lead line up to "EventID:" and one line per '.'-separated piece
  // after it, framed by blank lines. Example: "Log:EventID: 7.Source : disk." gives "Log:", then
  // "EventID: 7" and "Source : disk"; the empty tail after the last dot adds nothing. Without
  // "EventID:" the whole text is the lead line and no pieces follow.
  if (!check.check_event.empty()) {
    std::string_view event = check.check_event;
    std::size_t at = event.find("EventID:");
    if (at == std::string_view::npos) at = event.size();
    lines.emplace_back();
    lines.emplace_back(event.substr(0, at));
    lines.emplace_back();
    std::string_view rest = event.substr(at);
    while (!rest.empty()) {
      std::size_t dot = rest.find('.');
      lines.emplace_back(rest.substr(0, dot));
      rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    }
    lines.emplace_back();
  }
  return lines;
}

std::vector<std::string> BuildBackupHeader(const HeaderFacts& facts, const platform::RegionalSettings& regional) {
  std::vector<std::string> lines = BuildHeaderIntro(facts);
  lines.push_back("The backup started at: " + platform::FormatSystemDateTime(facts.start, regional));
  // A scheduled start adds no "Manually run by" line.
  if (facts.start_kind == StartKind::kCurrentUser) {
    lines.push_back("Manually run by: Current user Login (" + facts.user_name + ")");
  } else if (facts.start_kind == StartKind::kSessionAccount) {
    lines.push_back("Manually run by: Session account");
  }
  lines.push_back("Session name: " + facts.session_name);
  return lines;
}

HeaderFacts WriteBackupLogHeader(const HeaderContext& context, const platform::RegionalSettings& regional,
                              const LineWriter& write) {
  HeaderFacts facts;
  facts.file_version = context.file_version;
  facts.computer_name = context.computer_name;
  facts.drive_check = DriveCheckReport::Read(context.sessions_folder);
  facts.start = context.start;
  facts.user_name = context.user_name;
  facts.session_name = context.session_name;

  // LastRun records the log's start time as settings text, for example "2003-06-01 12:00:00" for
  // noon on 1 June 2003.
  IniFile sessions(context.sessions_folder + std::string(kSessionsFile));
  sessions.WriteString(context.session_name, "LastRun", SettingsTimeText(context.start));

  // Any later start counts as scheduled until the configuration application
  // says otherwise.
  IniFile activity(context.sessions_folder + std::string(kActivityFile));
  // A missing key reads as 2, and any value other than 0 or 1 also maps to kScheduled.
  std::int64_t kind = activity.ReadInteger("General", "FlagService", 2);
  activity.WriteInteger("General", "FlagService", 2);
  facts.start_kind = kind == 0   ? StartKind::kCurrentUser
                     : kind == 1 ? StartKind::kSessionAccount
                                 : StartKind::kScheduled;

  for (const std::string& line : BuildBackupHeader(facts, regional)) write(line);
  return facts;
}

std::string DiskFreeLine(const std::optional<platform::VolumeSpace>& disk,
                         const platform::RegionalSettings& regional) {
  DiskFigures figures = Figures(disk);
  // The free KB are grouped regionally and the percentage keeps two decimals, for example
  // "1,048,576kb (75.00% of the disk is used)" with default settings.
  return "Disk Free Space: " + platform::FormatThousands(static_cast<std::int64_t>(figures.free_kb), regional) +
         "kb (" + platform::FormatFloat2(figures.used_percent, regional) + "% of the disk is used)";
}

std::string ElapsedText(const platform::CivilTime& start, const platform::CivilTime& end,
                        std::string_view time_separator) {
  std::optional<std::int64_t> from = platform::UnixNsFromLocal(start);
  std::optional<std::int64_t> to = platform::UnixNsFromLocal(end);
  // A start or end that cannot be converted, or an end that is not after the start, gives zero
  // seconds, "00:00:00". Example: 12:00:00 to 13:02:03 the next day is 90,123 s, which is 25 h,
  // 90,123/60 % 60 = 2 min and 3 s, giving "25:02:03".
  std::int64_t seconds = (from && to && *to > *from) ? (*to - *from) / 1'000'000'000 : 0;
  // The hours are unbounded, so their buffer is wider; minutes and seconds stay below 60 and
  // always fit two digits.
  char hours[32];
  std::snprintf(hours, sizeof hours, "%02lld", static_cast<long long>(seconds / 3600));
  char rest[8];
  std::snprintf(rest, sizeof rest, "%02d", static_cast<int>(seconds / 60 % 60));
  char secs[8];
  std::snprintf(secs, sizeof secs, "%02d", static_cast<int>(seconds % 60));
  return std::string(hours) + std::string(time_separator) + rest + std::string(time_separator) + secs;
}

std::vector<std::string> BuildClosingLines(const ClosingFacts& facts, const platform::RegionalSettings& regional) {
  std::vector<std::string> lines;
  if (facts.stopped_by_user) lines.push_back("Backup stopped by user!");
  lines.push_back("=======  =======  =======  =======  ===========");
  // Four 7-wide counters and a 5-wide size, two blanks apart, line up under the ruler above.
  lines.push_back(Count(facts.run.scanned, regional) + "  " + Count(facts.run.new_files, regional) + "  " +
                  Count(facts.run.updated, regional) + "  " + Count(facts.run.deleted, regional) + "  " +
                  FormatSizeField(facts.run.size_kb, 5, regional));
  lines.emplace_back();
  // Both blank lines are written even when no FTP lines are added, so two empty lines then
  // separate the counters from what follows.
  if (facts.add_ftp) lines.insert(lines.end(), facts.ftp_lines.begin(), facts.ftp_lines.end());
  lines.emplace_back();
  // A missing drive is reported as missing, with the extra removable line only for
  // kRemovableUnavailable. kLimitReached gets its own advice block, and kNone adds nothing.
  if (facts.size_limit == SizeLimitStop::kRemovableUnavailable ||
      facts.size_limit == SizeLimitStop::kDriveUnavailable) {
    if (facts.size_limit == SizeLimitStop::kRemovableUnavailable) {
      lines.push_back("(!!!) Backup drive is a removable disk.");
    }
    lines.push_back("(!!!) Backup not started because backup drive is not available.");
    lines.emplace_back();
  } else if (facts.size_limit == SizeLimitStop::kLimitReached) {
    lines.push_back("(!!!) Backup not started because Backup Size Limit was reached");
    lines.push_back("(!!!) Max days to keep history will reduce during the <VEK_Delete> session.");
    lines.push_back(" Suggestions:");
    lines.push_back("      1.Increase <VEK Config><Options><General><Enter backup size (in percent)> Value");
    lines.push_back("      2.Delete some files from backup:");
    lines.push_back(
        "       <VEK Config><Restore> point to the required object in the upper right window and with the right "
        "mouse click press <Delete item>");
    lines.emplace_back();
  }
  if (facts.skipped != 0) {
    lines.push_back("Files skipped by Limitations - " + std::to_string(facts.skipped));
    lines.emplace_back();
  }
  // The end time uses a fixed day/month/year pattern, while the header's start time follows the
  // regional short date.
  lines.push_back("The backup ended at: " + platform::FormatDateTime("dd/mm/yyyy hh:nn:ss", facts.end, regional));
  lines.push_back("Elapsed time: " + ElapsedText(facts.start, facts.end, regional.time_separator));
  std::string rate = "0";
  // The rate is KB per second of transfer time, not of elapsed time. With no data or no transfer
  // time it stays "0". Example: 10,000,000 KB in 2,000 ms gives 5,000,000.
  if (facts.run.size_kb != 0 && facts.transfer_ms > 0) {
    double per_second = static_cast<double>(facts.run.size_kb) / (facts.transfer_ms / 1000.0);
    rate = platform::FormatFloat(per_second, 0, regional, platform::Grouping::kThousands);
  }
  lines.push_back("Actual Backup approximate rate: " + rate + " kb/second");
  lines.push_back(DiskFreeLine(facts.disk, regional));
  lines.emplace_back();
  return lines;
}

RunOutcome DecideOutcome(const OutcomeFacts& facts) {
  // Success needs all three: the success flag, no size-limit stop and a passing drive check. Copy
  // errors only turn a success into kSuccessWithCopyErrors.
  bool success = facts.success && facts.size_limit == SizeLimitStop::kNone && !facts.drive_check_failed;
  if (!success) return RunOutcome::kFailed;
  return facts.no_copy_errors ? RunOutcome::kSuccess : RunOutcome::kSuccessWithCopyErrors;
}

int HistoryType(RunOutcome outcome, const OutcomeFacts& facts) {
  if (outcome == RunOutcome::kSuccessWithCopyErrors) return 2;
  // A pass that the size limit stopped on a removable drive is still kFailed, yet its Type is 2 as
  // long as there were no copy errors.
  if (facts.size_limit != SizeLimitStop::kNone && facts.removable_drive && facts.no_copy_errors) return 2;
  return outcome == RunOutcome::kSuccess ? 1 : 0;
}

std::string_view FinalLine(RunOutcome outcome) {
  // kFailed breaks to the shared return below, which also covers any value outside the enum.
  switch (outcome) {
    case RunOutcome::kSuccess:
      return "Backup finished successfully!";
    case RunOutcome::kSuccessWithCopyErrors:
      return "Backup finished successfully, but with some Error copying";
    case RunOutcome::kFailed:
      break;
  }
  return "Backup finished with errors!";
}

std::string_view FinalTrackingEvent(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::kSuccess:
      return kTrackEndSuccess;
    case RunOutcome::kSuccessWithCopyErrors:
      return kTrackEndCopyErrors;
    case RunOutcome::kFailed:
      break;
  }
  return kTrackEndErrors;
}

std::string TotalText(const RunCounters& run, std::string_view elapsed,
                      const std::optional<platform::VolumeSpace>& disk) {
  DiskFigures figures = Figures(disk);
  char used[32];
  // The percentage uses "%.2f" and the size text a literal ".", without the regional settings the
  // log lines use.
  std::snprintf(used, sizeof used, "%.2f", figures.used_percent);
  // Example: 12345 scanned, 2 new, 3 updated, 1 deleted, 1485 KB, elapsed "01:02:03", and 1 GiB
  // free of 4 gives "12345,2,3,1,1.45MB,01:02:03,1048576,75.00". The counters are written without
  // grouping.
  return std::to_string(run.scanned) + "," + std::to_string(run.new_files) + "," + std::to_string(run.updated) +
         "," + std::to_string(run.deleted) + "," + MakeSizeText(run.size_kb, ".").ToString() + "," +
         std::string(elapsed) + "," + std::to_string(figures.free_kb) + "," + used;
}

Status WriteRunStart(std::string_view sessions_folder, std::string_view run_log_name, RunStage stage) {
  BigIniFile histories(std::string(sessions_folder) + std::string(kHistoriesFile));
  // Another run's entry of that name is never written over with a claim.
  if (stage == RunStage::kClaimed && histories.SectionExists(run_log_name)) return Status::Ok();
  histories.WriteString("Names", "Last_Log", run_log_name);
  // kStarted always writes Type 2, which replaces a claim's 0.
  histories.WriteInteger(run_log_name, "Type", stage == RunStage::kStarted ? 2 : 0);
  return histories.Close();
}

RunOutcome WriteRunHistory(const RunHistory& history, const LineWriter& write, TrackingLog* tracking) {
  RunOutcome outcome = DecideOutcome(history.outcome);
  int type = HistoryType(outcome, history.outcome);
  BigIniFile histories(history.sessions_folder + std::string(kHistoriesFile));
  histories.WriteString("Names", "Last_Log", history.run_log_name);
  // Type and Total go under the run's own section, so each run keeps its result beside the
  // others'.
  histories.WriteInteger(history.run_log_name, "Type", type);
  histories.WriteString(history.run_log_name, "Total", history.total);
  // A run whose result cannot be recorded did not succeed: the log says so
  // before its final line.
  if (Status closed = histories.Close(); !closed.ok()) {
    write("Cannot write the run history " + histories.path() + " (" + closed.message() + ")");
    outcome = RunOutcome::kFailed;
    type = 0;
  }
  // The final line always follows any history error line, and the tracking entry follows the final
  // line.
  write(std::string(FinalLine(outcome)));
  if (tracking != nullptr) tracking->Write(FinalTrackingEvent(outcome), "", 0, "");
  IniFile sessions(history.sessions_folder + std::string(kSessionsFile));
  // The session's Type takes `type`, which a failed close above may have set to 0. A failure here
  // is logged but changes neither the outcome nor the line already written.
  if (Status written = sessions.WriteInteger(history.session_name, "Type", type); !written.ok()) {
    write("Cannot write the run history " + sessions.path() + " (" + written.message() + ")");
  }
  return outcome;
}

}  // namespace vek::engine
