#include "engine/session_reader.h"

#include <algorithm>
#include <memory>

#include "common/ini.h"
#include "common/uMaskClass.h"
#include "engine/names.h"
#include "platform/text.h"

namespace vek::engine {
namespace {

std::string Numbered(std::string_view name, std::int64_t n) { return std::string(name) + std::to_string(n); }

// A list count, bounded by the keys the section actually has.
std::int64_t ListCount(const BigIniFile& file, std::string_view section, std::string_view key,
                       std::int64_t section_keys) {
  return std::clamp<std::int64_t>(file.ReadInteger(section, key, 0), 0, section_keys);
}

class SessionNormaliser {
 public:
  SessionNormaliser(const BigIniFile& file, std::string_view section, WorkList* list)
      : file_(file), section_(section), list_(list) {}

  std::string Read(std::string_view key, std::int64_t n, std::string_view fallback = "") const {
    return file_.ReadString(section_, Numbered(key, n), fallback);
  }
  bool Exists(std::string_view key, std::int64_t n) const {
    return file_.ValueExists(section_, Numbered(key, n));
  }
  void Put(std::string_view key, std::int64_t q, std::string_view value) { list_->Set(Numbered(key, q), value); }

  // The per-item options of source number n, stored under work number q.
  void AddOptions(std::int64_t n, std::int64_t q) {
    for (std::string_view key : {"NotUpdate", "HiddenFiles", "RemoveArchive", "NotAccess"}) {
      Put(key, q, Read(key, n));
    }
    Put("BeforeDate", q,
        Read("Before", n, "No") == "Yes" ? CombineDateAndTime(Read("BeforeDate", n), Read("BeforeTime", n)) : "");
    Put("AfterDate", q,
        Read("After", n, "No") != "No" ? CombineDateAndTime(Read("AfterDate", n), Read("AfterTime", n)) : "");
    AddSizeLimit("Min", "SizeMin", n, q);
    AddSizeLimit("Max", "SizeMax", n, q);
    Put("FtpDate", q, Read("ItemDate", n));
    Put("FtpSize", q, Read("ItemSize", n));
  }

 private:
  void AddSizeLimit(std::string_view flag, std::string_view key, std::int64_t n, std::int64_t q) {
    if (Read(flag, n) == "No" || !Exists(key, n)) return;
    Put(key, q, Read(key, n));
  }

  const BigIniFile& file_;
  std::string section_;
  WorkList* list_;
};

}  // namespace

GeneralSettings ReadGeneralSettings(std::string_view sessions_folder) {
  GeneralSettings general;
  const std::string folder(sessions_folder);
  IniFile sessions(folder + std::string(kSessionsFile));
  const std::string drive = sessions.ReadString("General", "BackupDrive", "c");
  if (!drive.empty()) general.backup_drive = drive[0];
  const std::string shadow = sessions.ReadString("General", "ShadowFolder", "");
  if (!shadow.empty()) general.shadow_folder = shadow;
  general.email_method = sessions.ReadString("General", "EmailMethod", general.email_method);
  general.backup_percent = sessions.ReadInteger("General", "BackupPercent", general.backup_percent);
  general.history_days = sessions.ReadInteger("General", "HistoryDays", general.history_days);
  general.move_to_recycle = sessions.ReadBool("General", "MoveToRecycle", general.move_to_recycle);
  general.close_connections =
      IniFile(folder + std::string(kPositionFile)).ReadBool("General", "CloseConnections", false);
  return general;
}

std::string CombineDateAndTime(std::string_view date_text, std::string_view time_text) {
  const size_t date_blank = date_text.find(' ');
  const std::string_view date = date_blank == std::string_view::npos ? date_text : date_text.substr(0, date_blank);
  const size_t time_blank = time_text.find(' ');
  const std::string_view time = time_blank == std::string_view::npos ? time_text : time_text.substr(time_blank + 1);
  if (date.empty() && time.empty()) return "";
  return std::string(date) + " " + std::string(time);
}

bool ReadSession(std::string_view name, const SessionReadPlaces& places, WorkList* work_list,
                 SessionSettings* settings) {
  work_list->Clear();
  *settings = SessionSettings();

  // The engine's own sessions: the program folder, or its settings folder.
  const bool whole_program = EqualsIgnoreCase(name, kTempSession) || EqualsIgnoreCase(name, kSelfBackupSession);
  if (whole_program || EqualsIgnoreCase(name, kFirstTimeSession)) {
    work_list->Set("Item1", places.program_folder + (whole_program ? "\\*.*" : "\\sessions\\*.*"));
    work_list->Set("Sub1", "Yes");
    work_list->Set("Items Number", "1");
    return true;
  }

  const std::string sessions_path = places.sessions_folder + std::string(kSessionsFile);
  // Whole-file reading: a session with many items costs one read of the file.
  const BigIniFile file(sessions_path);
  const std::string section(name);
  const std::int64_t section_keys = static_cast<std::int64_t>(file.ReadSection(section).size());

  SessionSettings& s = *settings;
  s.disconnect_after = file.ReadBool(section, "DisconnectAfter", false);
  s.save_log = file.ReadBool(section, "SaveLog", false);
  s.save_log_error = file.ReadBool(section, "SaveLogError", false);
  s.send_message = file.ReadBool(section, "SendMessage", false);
  s.send_message_error = file.ReadBool(section, "SendMessageError", false);
  s.send_email = file.ReadBool(section, "SendEMail", false);
  s.send_email_error = file.ReadBool(section, "SendEMailError", false);
  s.check_accessed_date = file.ReadBool(section, "CheckAccessedDate", false);
  s.beep = file.ReadBool(section, "Beep", false);
  s.beep_error = file.ReadBool(section, "BeepError", false);
  s.send_to_email = file.ReadString(section, "SendToEmail", "");
  s.print_log = file.ReadBool(section, "PrintLog", false);
  s.print_log_error = file.ReadBool(section, "PrintLogError", false);
  s.dont_save_local = file.ReadBool(section, "DontSaveLocal", false);
  s.save_log_to = file.ReadString(section, "SaveLogTo", "");
  s.send_this_message = file.ReadString(section, "SendThisMessage", "");
  s.run_before = file.ReadString(section, "RunBefore", "");
  s.run_after = file.ReadString(section, "RunAfter", "");
  s.ftp_host = file.ReadString(section, "FTPHost", "");
  s.add_ftp = file.ReadInteger(section, "AddFTP", 0);

  SessionNormaliser session(file, section, work_list);

  const std::int64_t computers = ListCount(file, section, "ComputersNumber", section_keys);
  for (std::int64_t i = 1; i <= computers; ++i) s.message_recipients.push_back(session.Read("SendMessageTo", i));

  const std::int64_t excludes = ListCount(file, section, "Exclude Number", section_keys);
  work_list->SetInteger("Exclude Number", excludes);
  for (std::int64_t i = 1; i <= excludes; ++i) {
    session.Put("Exclude", i, session.Read("Exclude", i));
    session.Put("ExcludeSub", i, session.Read("ExcludeSub", i, "Yes"));
  }

  // Force entries come first, so they are numbered 1..F in the work list.
  const std::int64_t forces = ListCount(file, section, "Force Number", section_keys);
  work_list->SetInteger("Force Number", forces);
  std::int64_t q = 0;
  for (std::int64_t i = 1; i <= forces; ++i) {
    ++q;
    session.Put("Item", q, session.Read("Force", i));
    session.Put("ItemForce", q, "Yes");
    session.Put("Sub", q, session.Read("ForceSub", i));
    session.Put("Account", q, session.Read("ForceAccount", i));
    session.AddOptions(i, q);  // a force entry keeps every earlier version: no Keep
  }

  const std::int64_t items = ListCount(file, section, "Items Number", section_keys);
  std::unique_ptr<TMaskManage> masks;
  if (items > 0) {
    masks = std::make_unique<TMaskManage>(places.program_folder, MaskFileRecovery::kCopyBack,
                                          AutoRecoveryPlaces{places.sessions_folder, places.host_label, 'c'});
  }
  for (std::int64_t n = 1; n <= items; ++n) {
    std::string item = session.Read("Item", n);
    std::replace(item.begin(), item.end(), '/', '\\');
    if (session.Read("NotBackup", n) == "No") continue;
    // An empty item names nothing to back up.
    if (item.empty()) continue;

    // Keep missing means no earlier version is kept; present but empty keeps all.
    const std::string keep = session.Exists("Keep", n) ? session.Read("Keep", n) : "0";
    const std::string sub = session.Read("Sub", n, "Yes");
    const std::string account = session.Read("Account", n, kDefaultAccount);
    auto add_item = [&](const std::string& path) {
      ++q;
      session.Put("Item", q, path);
      session.Put("ItemForce", q, "No");
      session.Put("Sub", q, sub);
      session.Put("Account", q, account);
      session.Put("Keep", q, keep);
      session.AddOptions(n, q);
    };

    const PathParts parts = SplitAtLastBackslash(item);
    std::vector<std::string> patterns;
    if (masks && masks->MaskExists(parts.name)) {
      masks->Patterns(parts.name, &patterns);
      // A mask without patterns names no file at all, and an empty pattern
      // (a number missing from the mask's list) names none either.
      for (const std::string& pattern : patterns) {
        if (!pattern.empty()) add_item(parts.folder + pattern);
      }
    } else {
      add_item(item);
    }
  }
  masks.reset();  // clears the mask file's lock

  if (q == 0) return false;
  IniFile(sessions_path).WriteInteger("General", "TimesBackup", 1);
  work_list->SetInteger("Items Number", q);
  return true;
}

}  // namespace vek::engine
