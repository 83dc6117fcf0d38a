/*
 * Builds the logs window's data from the run history file: each section is one run, named by its
 * start time and session, whose Type key gives its outcome and whose Total key gives up to eight
 * figures formatted for the regional settings. ListLogs filters these rows and orders them newest
 * first, KeepOutcome narrows them to one outcome, and DeleteLogs removes sections before their log
 * files. StaleSessions uses the same history to find sessions whose last good run is missing or
 * too old, against a limit in days kept in the sessions file.
 */
#include "config/logs_model.h"

#include <algorithm>
#include <map>

#include "common/ini.h"
#include "common/sizetext.h"
#include "config/session_model.h"
#include "engine/ftp_listing.h"
#include "engine/names.h"
#include "platform/files.h"
#include "platform/text.h"

namespace vek::config {
namespace {

constexpr std::string_view kBlanks = " \t\r\n";

// Text made only of blanks gives an empty string.
std::string Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kBlanks);
  return std::string(text.substr(first, last - first + 1));
}

// Characters `from`..`to` (1-based, both included) of the text, trimmed.
std::string Columns(std::string_view text, std::size_t from, std::size_t to) {
  // Text shorter than `from` gives an empty result; text ending before `to` is cut where it ends,
  // since substr clamps the length.
  if (text.size() < from) return {};
  return Trim(text.substr(from - 1, to - from + 1));
}

// A count shown with thousands separators; a text that is no whole number
// is shown as it is.
std::string CountText(std::string_view field, const platform::RegionalSettings& regional) {
  const std::string trimmed = Trim(field);
  if (trimmed.empty()) return {};
  std::int64_t value = 0;
  // A field that is no whole number, such as "n/a", comes back trimmed but otherwise unchanged.
  if (!ParseIniInteger(trimmed, &value)) return trimmed;
  return platform::FormatThousands(value, regional);
}

std::string KilobytesText(std::string_view field, const platform::RegionalSettings& regional) {
  const std::string trimmed = Trim(field);
  std::int64_t value = 0;
  // Empty, non-numeric and negative values are shown as written.
  if (trimmed.empty() || !ParseIniInteger(trimmed, &value) || value < 0) return trimmed;
  return MakeSizeText(static_cast<std::uint64_t>(value), regional.decimal).ToString();
}

// The session part of a run log name: after "yyyy-mm-dd hhnnss ".
std::string_view SessionPart(std::string_view run_log_name) {
  // Eighteen characters: ten of date, a space, six of time and a space. A name no longer than that
  // has no session part.
  return run_log_name.size() > 18 ? run_log_name.substr(18) : std::string_view{};
}

}  // namespace

std::string LogsColumnCaption(std::string_view filter) { return "Logs (Filter: " + std::string(filter) + ")"; }

std::array<std::string, 8> TotalFigures(std::string_view total, const platform::RegionalSettings& regional) {
  std::array<std::string, 8> figures;
  // A value without commas, or with a run of three spaces, is taken as the older fixed-column
  // form.
  if (total.find(',') == std::string_view::npos || total.find("   ") != std::string_view::npos) {
    // The older fixed-column form.
    figures[0] = Columns(total, 1, 9);
    figures[1] = Columns(total, 10, 16);
    figures[2] = Columns(total, 18, 25);
    figures[3] = Columns(total, 26, 34);
    figures[4] = Columns(total, 36, 55);
    return figures;
  }
  // Up to seven fields and the rest of the value.
  std::vector<std::string_view> fields;
  std::string_view rest = total;
  // At most seven splits, so the eighth field keeps any further commas; fewer fields leave the
  // later figures empty.
  while (fields.size() < 7) {
    const std::size_t comma = rest.find(',');
    if (comma == std::string_view::npos) break;
    fields.push_back(rest.substr(0, comma));
    rest.remove_prefix(comma + 1);
  }
  fields.push_back(rest);
  // For "1200,3,0,0,a,b,2048,75" the four counts get thousands separators, "a" and "b" are
  // trimmed, 2048 becomes size text and the last figure is "75%".
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i < 4) {
      figures[i] = CountText(fields[i], regional);
    } else if (i == 4 || i == 5) {
      figures[i] = Trim(fields[i]);
    } else if (i == 6) {
      figures[i] = KilobytesText(fields[i], regional);
    } else {
      // The percent sign is added even to an empty field.
      figures[i] = Trim(fields[i]) + "%";
    }
  }
  return figures;
}

std::vector<LogRow> ListLogs(std::string_view histories_path, std::string_view filter,
                             const platform::RegionalSettings& regional) {
  std::vector<LogRow> rows;
  const Result<std::string> text = platform::ReadWholeFile(histories_path);
  // An unreadable history gives no rows.
  if (!text.ok()) return rows;
  const std::string wanted = Trim(filter);
  const bool all = wanted == kAllLogsFilter;
  const bool monitor = EqualsIgnoreCase(filter, kMonitorMessageFilter);
  bool open = false;
  for (const std::string& raw : engine::SplitListingLines(*text)) {
    const std::string line = Trim(raw);
    if (line.starts_with('[')) {
      const std::size_t close = line.rfind(']');
      // The name lies between the opening bracket and the last closing one; without a closing
      // bracket the rest of the line is taken.
      const std::string name = line.substr(1, close == std::string::npos || close == 0 ? std::string::npos : close - 1);
      // The Names section holds bookkeeping such as Last_Log, not a run.
      if (EqualsIgnoreCase(name, "Names")) continue;
      // A section is open when the filter asks for all logs or names its session, ignoring case;
      // the lines after it belong to it until the next header.
      open = all || EqualsIgnoreCase(SessionPart(name), filter);
      // A row counts as a warning until its Type line says otherwise.
      if (open) rows.push_back({name, {}, LogOutcome::kWarning});
      continue;
    }
    if (!open) continue;
    if (StartsWithIgnoreCase(line, "Type=")) {
      const char type = line.size() > 5 ? line[5] : ' ';
      // Type 0 is an error, 1 a success, and any other or missing character a warning.
      rows.back().outcome = type == '0' ? LogOutcome::kError : type == '1' ? LogOutcome::kSuccess : LogOutcome::kWarning;
    } else if (!monitor && StartsWithIgnoreCase(line, "Total")) {
      // The six characters skipped are "Total" and the one after it.
      rows.back().figures = TotalFigures(line.size() > 6 ? std::string_view(line).substr(6) : "", regional);
    }
  }
  // Run names start with the time, so descending name order puts the newest run first; stable_sort
  // keeps equal names in file order.
  std::stable_sort(rows.begin(), rows.end(), [](const LogRow& a, const LogRow& b) { return a.name > b.name; });
  return rows;
}

std::vector<LogRow> KeepOutcome(const std::vector<LogRow>& rows, LogOutcome outcome) {
  std::vector<LogRow> kept;
  std::copy_if(rows.begin(), rows.end(), std::back_inserter(kept),
               [outcome](const LogRow& row) { return row.outcome == outcome; });
  return kept;
}

std::string LogsFolder(std::string_view sessions_folder, std::string_view program_folder) {
  const std::string value = IniFile(std::string(sessions_folder) + std::string(engine::kPositionFile))
                                .ReadString("ChangeRemote", "ChLogs", program_folder);
  // An empty setting or one equal to the program folder, ignoring case, gives the default logs
  // folder.
  if (value.empty() || EqualsIgnoreCase(value, program_folder)) {
    return engine::WithTrailingBackslash(engine::DefaultLogsFolder(program_folder));
  }
  return engine::WithTrailingBackslash(value);
}

std::string LogPath(std::string_view logs_folder, std::string_view run_log_name) {
  return engine::LogFilePath(logs_folder, run_log_name);
}

std::string MissingLogMessage(std::string_view path) { return "Log file <" + std::string(path) + "> does not exist."; }

std::string DeleteLogsQuestion(const std::vector<std::string>& names) {
  // One name gives "log <name>"; any other count gives the number, such as "<3> logs", also for
  // none.
  const std::string what =
      names.size() == 1 ? "log <" + names.front() + ">" : "<" + std::to_string(names.size()) + "> logs";
  return "Are you really want to delete " + what + " ?";
}

Result<DeleteLogsResult> DeleteLogs(std::string_view histories_path, std::string_view logs_folder,
                                    const std::vector<std::string>& names) {
  DeleteLogsResult result;
  BigIniFile histories{std::string(histories_path)};
  // If the history cannot be loaded, no section is erased and no log file deleted.
  if (!histories.load_status().ok()) return histories.load_status();
  const std::string last = histories.ReadString("Names", "Last_Log", "xx");
  for (const std::string& name : names) {
    // The run named by Last_Log is refused and kept; "xx" is the value used when that key is
    // missing.
    if (name == last) {
      result.refused.push_back(name);
      continue;
    }
    histories.EraseSection(name);
    result.deleted.push_back(name);
  }
  // The history is written first: a log left behind by a failed delete is
  // only a file the clean-up run removes later, while a section without its
  // log would still be listed.
  if (Status closed = histories.Close(); !closed.ok()) return closed;
  for (const std::string& name : result.deleted) platform::DeleteFile(LogPath(logs_folder, name));
  return result;
}

std::vector<std::string> PrintLines(std::string_view text) {
  std::vector<std::string> printed;
  for (const std::string& line : engine::SplitListingLines(text)) {
    // An empty line stays one empty printed line.
    if (line.empty()) {
      printed.emplace_back();
      continue;
    }
    // A line is cut into kPrintLineWidth pieces: with width W, a line of 2W+1 characters gives two
    // full pieces and one of one character.
    for (std::size_t at = 0; at < line.size(); at += kPrintLineWidth) printed.push_back(line.substr(at, kPrintLineWidth));
  }
  return printed;
}

std::vector<StaleSession> StaleSessions(std::string_view sessions_path, std::string_view histories_path,
                                        std::int64_t days, const platform::CivilTime& now) {
  std::vector<StaleSession> stale;
  // A limit of zero or less reports no session as stale.
  if (days < 1) return stale;
  // The newest good run of every session, by upper-cased session part.
  std::map<std::string, std::string> last_good;
  const BigIniFile histories{std::string(histories_path)};
  for (const std::string& section : histories.ReadSections()) {
    // Only runs whose Type is exactly "1" count as good.
    if (EqualsIgnoreCase(section, "Names") || histories.ReadString(section, "Type", "") != "1") continue;
    std::string& newest = last_good[AsciiUpper(SessionPart(section))];
    // Names begin with a fixed-width time, so the greater string is the newer run.
    if (section > newest) newest = section;
  }
  // Only the date of now is used, so the time of day does not change the count.
  const platform::CivilTime today = platform::MakeDate(now.year, now.month, now.day);
  for (const SessionListRow& row : ListSessions(sessions_path)) {
    // -1 days marks a session with no good run or with a run name whose date cannot be read.
    StaleSession entry{row.name, {}, -1};
    if (auto found = last_good.find(AsciiUpper(row.name)); found != last_good.end()) {
      const std::string& run = found->second;
      int year = 0, month = 0, day = 0;
      // The date is read from the start of the run name; anything else leaves the entry without a
      // last good run.
      if (std::sscanf(run.c_str(), "%4d-%2d-%2d", &year, &month, &day) == 3) {
        entry.last_good = run;
        entry.days = platform::DaysBetween(platform::MakeDate(year, month, day), today);
      }
    }
    // A session is stale with no good run or when its last good run is more than `days` days old;
    // a run exactly `days` days old is not stale.
    if (entry.days < 0 || entry.days > days) stale.push_back(std::move(entry));
  }
  return stale;
}

std::int64_t ReadStaleDays(std::string_view sessions_path) {
  return IniFile(std::string(sessions_path)).ReadInteger("General", kStaleDaysKey, kDefaultStaleDays);
}

Status WriteStaleDays(std::string_view sessions_path, std::int64_t days) {
  // A negative limit is stored as 0, which StaleSessions treats as no limit.
  return IniFile(std::string(sessions_path)).WriteInteger("General", kStaleDaysKey, std::max<std::int64_t>(days, 0));
}

}  // namespace vek::config
