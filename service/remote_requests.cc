/*
 * Takes request files from the remote folder and applies them to the sessions and schedule files.
 * Import first checks the folder's owner, type and mode. It then reads each .SES or .SCH file
 * together with its owner, refuses files not owned by an administrator, and passes the parsed
 * name=value lines to ImportSession or ImportSchedule. Refusals are kept in refused_ as
 * "path\nreason" and rebuilt on each pass, so a lasting refusal is reported once and one that went
 * away is forgotten. A remove-mode schedule request that finds no job adds it and stays in the
 * folder until a later import removes that job; its job time is kept in added_ and in the file
 * meanwhile.
 */
#include "service/remote_requests.h"

#include "common/ini.h"
#include "engine/names.h"
#include "platform/accounts.h"
#include "platform/files.h"
#include "platform/regional.h"
#include "platform/system.h"
#include "platform/text.h"
#include "shared/schedule.h"

namespace vek::service {
namespace {

// Request files are a few lines; anything larger is no request.
constexpr std::size_t kMaxRequestBytes = 64 * 1024;

// Strips only spaces and tabs; carriage returns are already cut off by ParseRequestLines.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Returns the value of the first line whose name matches ignoring case, so of two "Session" lines
// the first wins; nullopt when none matches.
std::optional<std::string> Lookup(const std::vector<std::pair<std::string, std::string>>& lines,
                                  std::string_view name) {
  for (const auto& [key, value] : lines) {
    if (EqualsIgnoreCase(key, name)) return value;
  }
  return std::nullopt;
}

// True when the text has any character other than CR or LF; a file of only line breaks counts as
// empty, and Import leaves it in the folder.
bool HasAnyLine(std::string_view text) {
  return text.find_first_not_of("\r\n") != std::string_view::npos;
}

// Cuts every trailing backslash, e.g. "P\Remote\" becomes "P\Remote", so GetFileOwner is given the
// folder's name without a separator at its end.
std::string TrimmedFolder(std::string_view folder) {
  while (!folder.empty() && folder.back() == '\\') folder.remove_suffix(1);
  return std::string(folder);
}

}  // namespace

// Each blank-separated part must be all digits. A number n from 1 to 32 sets bit n-1; other
// numbers such as 0 or 40 are accepted but set nothing. Example: "2 6" sets bits 1 and 5, giving 2
// + 32 = 34. An empty or blank list gives 0, not nullopt.
std::optional<std::uint32_t> DayListToMask(std::string_view list) {
  std::uint32_t mask = 0;
  auto add = [&mask](std::string_view part) {
    std::int64_t n = 0;
    if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos ||
        !ParseIniInteger(part, &n)) {
      return false;
    }
    if (n >= 1 && n <= 32) mask |= 1u << (n - 1);
    return true;
  };
  std::string_view rest = TrimBlanks(list);
  size_t space;
  // Parts are split at each single space, so two spaces in a row give an empty part, and then the
  // whole list is nullopt.
  while ((space = rest.find(' ')) != std::string_view::npos) {
    if (!add(rest.substr(0, space))) return std::nullopt;
    rest.remove_prefix(space + 1);
  }
  // The last part; a lone "0" is passed over, which gives the same mask as adding it would.
  if (!rest.empty() && rest != "0" && !add(rest)) return std::nullopt;
  return mask;
}

// Splits at LF, drops one trailing CR, and splits each line at its first '=', so a value may
// itself contain '='. Names and values stay untrimmed and in file order, duplicates included; a
// last line without LF is still read.
std::vector<std::pair<std::string, std::string>> ParseRequestLines(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    lines.emplace_back(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
  }
  return lines;
}

// The setting is read from the ChangeRemote section of the position file in the sessions folder.
// Example: with no setting the result is the program folder + "\Remote\"; a setting exactly equal
// to the program folder gives + "\remote\" instead.
std::string RemoteRequestFolder(std::string_view program_folder, std::string_view sessions_folder) {
  const std::string fallback = std::string(program_folder) + "\\Remote";
  const std::string setting = IniFile(std::string(sessions_folder) + std::string(engine::kPositionFile))
                                  .ReadString("ChangeRemote", "ChRem", fallback);
  if (setting == program_folder) return std::string(program_folder) + "\\remote\\";
  return engine::WithTrailingBackslash(setting);
}

RemoteRequests::RemoteRequests(Settings settings) : settings_(std::move(settings)) {}

// The set's insert succeeds only for a path and reason not yet held, so the report callback, when
// set, runs once per refusal until Import forgets it.
void RemoteRequests::Refuse(const std::string& path, const std::string& reason) {
  if (refused_.insert(path + "\n" + reason).second && settings_.report) {
    settings_.report("Remote request not imported: " + path + "\r\n" + reason);
  }
}

void RemoteRequests::Import() {
  const std::string folder = RemoteRequestFolder(settings_.program_folder, settings_.sessions_folder);
  std::set<std::string> still_refused;
  // Each refusal of this pass also goes into still_refused. Replacing refused_ with it at the end
  // forgets refusals that no longer happen, so they are reported again if they come back.
  auto refuse = [&](const std::string& path, const std::string& reason) {
    Refuse(path, reason);
    still_refused.insert(path + "\n" + reason);
  };
  const std::optional<gid_t> admin_gid = platform::AdministratorsGroupId();

  Result<platform::FileOwner> owner = platform::GetFileOwner(TrimmedFolder(folder));
  // A folder whose owner cannot be read counts as absent: all refusals are forgotten and nothing
  // is imported.
  if (!owner.ok()) {
    refused_.clear();
    return;  // no remote folder: nothing to import
  }
  std::string folder_problem;
  // The folder must be a real folder, not a link, and owned by uid 0. It must not be writable by
  // others (bit 0002, so 0777 and 01777 fail). If it is writable by its group (0020), that group
  // must be gid 0 or the administrators group. Any failure refuses the whole folder and reads no
  // file.
  if (!owner->is_directory || owner->is_link) {
    folder_problem = "The remote folder is not a folder.";
  } else if (owner->uid != 0) {
    folder_problem = "The remote folder is not owned by root.";
  } else if ((owner->mode & 0002) != 0 ||
             ((owner->mode & 0020) != 0 && owner->gid != 0 && (!admin_gid || owner->gid != *admin_gid))) {
    folder_problem = "The remote folder can be written by users other than root and the administrators.";
  }
  if (!folder_problem.empty()) {
    refuse(folder, folder_problem);
    refused_ = still_refused;
    return;
  }

  Result<std::vector<platform::FileInfo>> entries = platform::ListFolder(folder, platform::ListDetail::kNames);
  // A failed listing returns before refused_ is replaced, so the refusals of the last pass are
  // kept.
  if (!entries.ok()) return;
  for (const platform::FileInfo& entry : *entries) {
    // The extension is compared ignoring case, so "b.sch" counts as a schedule request.
    const bool session = EndsWithIgnoreCase(entry.name, ".SES");
    const bool schedule = EndsWithIgnoreCase(entry.name, ".SCH");
    if (!session && !schedule) continue;
    const std::string path = folder + entry.name;
    Result<platform::OwnedBytes> file = platform::ReadFileWithOwner(path, kMaxRequestBytes);
    if (!file.ok()) {
      // A file that went away meanwhile is no request; anything else that
      // cannot be read as a plain file (a link, a device, a huge file) is
      // refused.
      const std::uint32_t code = file.status().code();
      if (code != kErrorFileNotFound && code != kErrorPathNotFound) {
        refuse(path, "It is not a regular file of at most 64 KB.");
      }
      continue;
    }
    const unsigned uid = file->owner.uid;
    // Refused files stay in the folder and are checked again at every import.
    if (!platform::IsAdministrator(uid)) {
      refuse(path, "Its owner " + platform::UserNameOf(uid) + " is neither root nor a member of the group " +
                       platform::AdministratorsGroup() + ".");
      continue;
    }
    if (!HasAnyLine(file->bytes)) continue;  // empty requests stay
    const auto lines = ParseRequestLines(file->bytes);
    if (session) {
      ImportSession(path, lines);
    } else {
      ImportSchedule(path, lines);
    }
  }
  refused_ = still_refused;
}

// A request without a Session value, or with an empty one, changes nothing but is still deleted at
// the end.
void RemoteRequests::ImportSession(const std::string& path,
                                   const std::vector<std::pair<std::string, std::string>>& lines) {
  const std::optional<std::string> session = Lookup(lines, "Session");
  if (session && !session->empty()) {
    IniFile sessions(settings_.sessions_folder + std::string(engine::kSessionsFile));
    const std::int64_t count = sessions.ReadInteger("General", "Sessions Number", 0);
    // Adding merges: every line but Session is written into the session's section, and keys the
    // request does not name keep their old values.
    if (Lookup(lines, "Delete").value_or("") != "1") {
      for (const auto& [key, value] : lines) {
        if (!EqualsIgnoreCase(key, "Session")) sessions.WriteString(*session, key, value);
      }
      // A session already listed keeps its one entry in the list.
      bool listed = false;
      // Compares Session1 to Session<count> with the session name, ignoring case.
      for (std::int64_t i = 1; i <= count && !listed; ++i) {
        listed = EqualsIgnoreCase(sessions.ReadString("General", "Session" + std::to_string(i), ""), *session);
      }
      if (!listed) {
        sessions.WriteInteger("General", "Sessions Number", count + 1);
        sessions.WriteString("General", "Session" + std::to_string(count + 1), *session);
      }
    } else {
      // Removal erases the section, then deletes the first key from Session0 to Session<count>
      // whose value matches exactly.
      sessions.EraseSection(*session);
      bool found = false;
      for (std::int64_t i = 0; i <= count && !found; ++i) {
        const std::string key = "Session" + std::to_string(i);
        if (sessions.ValueExists("General", key) && sessions.ReadString("General", key, "") == *session) {
          sessions.DeleteKey("General", key);
          found = true;
        }
      }
      // Renumbers the remaining list, skipping the freed key. Example: A, Docs, B, New with Docs
      // removed becomes Session1=A, Session2=B, Session3=New, with a count of 3.
      if (found) {
        std::int64_t c = 0;
        for (std::int64_t i = 1; i <= count; ++i) {
          const std::string key = "Session" + std::to_string(i);
          const std::string value = sessions.ReadString("General", key, "");
          sessions.DeleteKey("General", key);
          if (!value.empty()) sessions.WriteString("General", "Session" + std::to_string(++c), value);
        }
        sessions.WriteInteger("General", "Sessions Number", c);
      }
    }
  }
  // The request file is deleted in every case; the result of the delete is not checked.
  platform::DeleteFile(path);
}

namespace {
// Name of the request line that records the job time a remove request added, so a restarted
// service can still find that job.
constexpr std::string_view kAddedJobTimeKey = "AddedJobTime";
}  // namespace

// Builds the job from the request and works out its time. It then either erases the matching job
// from schedule.vek or adds one.
void RemoteRequests::ImportSchedule(const std::string& path,
                                    const std::vector<std::pair<std::string, std::string>>& lines) {
  auto value = [&lines](std::string_view name) {
    return std::string(TrimBlanks(Lookup(lines, name).value_or("")));
  };
  t_job_info job;
  job.session = value("Session");
  const bool remove = value("Delete") == "1";
  // RunOnce=1 gives flags 0; anything else gives 1.
  job.flags = value("RunOnce") == "1" ? 0 : 1;
  const std::optional<std::uint32_t> month_days = DayListToMask(value("DaysOfMonth"));
  const std::optional<std::uint32_t> week_days = DayListToMask(value("DaysOfWeek"));
  job.days_of_month = month_days.value_or(0);
  // The week mask keeps only its low 8 bits, so a day from 9 on is lost. If either day list is not
  // numbers, both masks are 0 and flags become 0, as for RunOnce.
  job.days_of_week = static_cast<std::uint8_t>(week_days.value_or(0));
  if (!month_days || !week_days) job.flags = 0;
  std::int64_t run_in = 0;
  // The name "Runin" matches in any case, e.g. "RunIn"; an unreadable value counts as 0.
  if (!ParseIniInteger(value("Runin"), &run_in)) run_in = 0;
  // The job this request added at an earlier import, if any.
  std::optional<std::int32_t> added;
  // The in-memory record wins; otherwise an AddedJobTime line written at an earlier import is
  // used.
  if (auto known = added_.find(path); known != added_.end()) {
    added = known->second;
  } else if (std::int64_t recorded = 0; ParseIniInteger(value(kAddedJobTimeKey), &recorded)) {
    added = static_cast<std::int32_t>(recorded);
  }
  bool have_time = true;
  // Order of choice: first the recorded time for a remove request that added a job, then a time
  // derived from the clock's local time and Runin, then the Time value read with the regional
  // settings. Example: Time=22:30 gives 22 * 3600000 + 30 * 60000 = 81000000.
  if (remove && added) {
    job.job_time = *added;
  } else if (run_in != 0) {
    job.job_time = static_cast<std::int32_t>(platform::MillisecondsOfDay(settings_.clock->NowLocal()) + 60 * run_in);
  } else if (auto time = platform::ParseDateTime(value("Time"), platform::GetRegionalSettings())) {
    job.job_time = platform::MillisecondsOfDay(*time);
  } else {
    have_time = false;
  }
  // Without a time, a remove request stays and sets pending_ so it is tried again; an add request
  // is deleted unapplied.
  if (!have_time) {
    if (remove) {
      pending_ = true;  // tried again every minute
    } else {
      platform::DeleteFile(path);
    }
    return;
  }

  const std::string schedule_path = settings_.sessions_folder + std::string(kScheduleFileName);
  BigIniFile schedule(schedule_path);
  // If the schedule cannot be loaded, nothing changes and the request stays for the next import.
  if (!schedule.load_status().ok()) return;
  bool keep_file = false;
  bool removed = false;
  // A run-now request matches only the job it added: its time is now plus
  // a delay, so without the recorded time it would take any job of the
  // session.
  if (remove && (run_in == 0 || added)) {
    // Only the first section matching all five values is erased; the session name is compared
    // exactly.
    for (const std::string& section : schedule.ReadSections()) {
      if (schedule.ReadInteger(section, kDaysOfMonthKey, 0) == job.days_of_month &&
          schedule.ReadInteger(section, kDaysOfWeekKey, 0) == job.days_of_week &&
          schedule.ReadInteger(section, kFlagsKey, 0) == job.flags &&
          schedule.ReadString(section, kSessionKey, "") == job.session &&
          schedule.ReadInteger(section, kJobTimeKey, 0) == job.job_time) {
        schedule.EraseSection(section);
        removed = true;
        break;
      }
    }
  }
  if (!removed) {
    // A remove request for a job not there yet adds it, lets it run, and
    // removes it at the next import.
    const std::string number = NewJobNumber(schedule.ReadSections());
    schedule.WriteInteger(number, kDaysOfMonthKey, job.days_of_month);
    schedule.WriteInteger(number, kDaysOfWeekKey, job.days_of_week);
    schedule.WriteInteger(number, kJobTimeKey, job.job_time);
    schedule.WriteInteger(number, kFlagsKey, job.flags);
    schedule.WriteString(number, kSessionKey, job.session);
    // keep_file is true only for a remove request that found no job to erase.
    keep_file = remove;
  }
  // If the schedule cannot be written, the request stays and nothing is recorded.
  if (!schedule.Close().ok()) return;
  if (keep_file) {
    pending_ = true;
    // Only on the first add, the file is rewritten with its lines minus any old AddedJobTime, plus
    // the new one appended, CRLF-ended, with mode 0640. A failed write is ignored, which leaves
    // only the in-memory record.
    if (!added) {
      // Remembered here and in the file (a restart of the service between
      // the two imports still finds the job this request made).
      added_[path] = job.job_time;
      std::string text;
      for (const auto& [key, val] : lines) {
        if (!EqualsIgnoreCase(key, kAddedJobTimeKey)) text += key + "=" + val + "\r\n";
      }
      text += std::string(kAddedJobTimeKey) + "=" + std::to_string(job.job_time) + "\r\n";
      (void)platform::WriteFileAtomic(path, text, 0640);
    }
  } else {
    // The job was added or removed, so the request is finished: the file is deleted, its record
    // forgotten, and pending_ cleared.
    platform::DeleteFile(path);
    added_.erase(path);
    pending_ = false;
  }
}

}  // namespace vek::service
