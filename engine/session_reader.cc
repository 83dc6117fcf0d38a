/*
 * Turns the settings files into what a run needs. ReadGeneralSettings takes the global options
 * from [General] of sessions.vek and position.vek. ReadSession clears its outputs, answers the
 * reserved sessions directly, and otherwise reads one session section through a
 * SessionSectionReader over a whole-file BigIniFile. It fills SessionSettings and then writes the
 * work list in order: excludes, then force entries, then items. Each item whose last path part
 * names a mask is expanded into one entry per pattern. SessionNormaliser copies keys from source
 * number n to work number q, and q runs on from the force entries into the items.
 */
#include "engine/session_reader.h"

#include <algorithm>
#include <memory>

#include "common/ini.h"
#include "common/session_keys.h"
#include "common/uMaskClass.h"
#include "engine/names.h"
#include "platform/text.h"

namespace vek::engine {
namespace {

// Reads per-entry keys of the session under their source number and writes them to the work list
// under a new work number. It holds a reference to the reader and a pointer to the list, so it
// must not outlive either.
class SessionNormaliser {
 public:
  SessionNormaliser(const SessionSectionReader& keys, WorkList* list) : keys_(keys), list_(list) {}

  std::string Read(std::string_view key, std::int64_t n, std::string_view fallback = "") const {
    return keys_.Text(key, n, fallback);
  }
  bool Exists(std::string_view key, std::int64_t n) const { return keys_.Has(key, n); }
  void Put(std::string_view key, std::int64_t q, std::string_view value) { list_->Set(NumberedKey(key, q), value); }

  // The per-item options of source number n, stored under work number q.
  void AddOptions(std::int64_t n, std::int64_t q) {
    // These four are copied as text, empty when the key is absent.
    for (std::string_view key : {"NotUpdate", "HiddenFiles", "RemoveArchive", "NotAccess"}) {
      Put(key, q, Read(key, n));
    }
    // BeforeDate is set only when "Before" reads exactly "Yes". AfterDate is set when "After"
    // reads anything but "No", and an absent key reads "No". Otherwise an empty string is stored.
    Put("BeforeDate", q,
        Read("Before", n, "No") == "Yes" ? CombineDateAndTime(Read("BeforeDate", n), Read("BeforeTime", n)) : "");
    Put("AfterDate", q,
        Read("After", n, "No") != "No" ? CombineDateAndTime(Read("AfterDate", n), Read("AfterTime", n)) : "");
    AddSizeLimit("Min", "SizeMin", n, q);
    AddSizeLimit("Max", "SizeMax", n, q);
    // The item's date and size are stored under the names FtpDate and FtpSize.
    Put("FtpDate", q, Read("ItemDate", n));
    Put("FtpSize", q, Read("ItemSize", n));
  }

 private:
  void AddSizeLimit(std::string_view flag, std::string_view key, std::int64_t n, std::int64_t q) {
    // Skipped when the flag reads "No" or the limit key is absent, and then nothing is written
    // under q at all. An absent flag reads "", so a present limit is still copied.
    if (Read(flag, n) == "No" || !Exists(key, n)) return;
    Put(key, q, Read(key, n));
  }

  const SessionSectionReader& keys_;
  WorkList* list_;
};

}  // namespace

GeneralSettings ReadGeneralSettings(std::string_view sessions_folder) {
  GeneralSettings general;
  const std::string folder(sessions_folder);
  IniFile sessions(folder + std::string(kSessionsFile));
  // Only the first character is used, so "d:" gives 'd'; an empty value keeps the default 'c'.
  const std::string drive = sessions.ReadString("General", "BackupDrive", "c");
  if (!drive.empty()) general.backup_drive = drive[0];
  const std::string shadow = sessions.ReadString("General", "ShadowFolder", "");
  // An empty ShadowFolder keeps the default folder.
  if (!shadow.empty()) general.shadow_folder = shadow;
  general.email_method = sessions.ReadString("General", "EmailMethod", general.email_method);
  general.backup_percent = sessions.ReadInteger("General", "BackupPercent", general.backup_percent);
  general.history_days = sessions.ReadInteger("General", "HistoryDays", general.history_days);
  general.move_to_recycle = sessions.ReadBool("General", "MoveToRecycle", general.move_to_recycle);
  // This one value comes from position.vek, not sessions.vek.
  general.close_connections =
      IniFile(folder + std::string(kPositionFile)).ReadBool("General", "CloseConnections", false);
  return general;
}

std::string CombineDateAndTime(std::string_view date_text, std::string_view time_text) {
  const size_t date_blank = date_text.find(' ');
  const std::string_view date = date_blank == std::string_view::npos ? date_text : date_text.substr(0, date_blank);
  const size_t time_blank = time_text.find(' ');
  // The time keeps what follows its first blank. For example, date "D X" with time "Y T" gives "D
  // T".
  const std::string_view time = time_blank == std::string_view::npos ? time_text : time_text.substr(time_blank + 1);
  // When only one side is empty the blank still joins them, so an empty date with time "T" gives "
  // T".
  if (date.empty() && time.empty()) return "";
  return std::string(date) + " " + std::string(time);
}

bool ReadSession(std::string_view name, const SessionReadPlaces& places, WorkList* work_list,
                 SessionSettings* settings) {
  // Both outputs are reset first, so a false return still leaves them cleared or partly filled,
  // never holding the previous session.
  work_list->Clear();
  *settings = SessionSettings();

  // The engine's own sessions: the program folder, or its settings folder.
  const bool whole_program = EqualsIgnoreCase(name, kTempSession) || EqualsIgnoreCase(name, kSelfBackupSession);
  // For the reserved sessions, the temp and self-backup sessions take the whole program folder and
  // the first-time session takes its sessions subfolder. The settings stay all off, and the file
  // is not read.
  if (whole_program || EqualsIgnoreCase(name, kFirstTimeSession)) {
    work_list->Set("Item1", places.program_folder + (whole_program ? "\\*.*" : "\\sessions\\*.*"));
    work_list->Set("Sub1", "Yes");
    work_list->Set("Items Number", "1");
    return true;
  }

  const std::string sessions_path = places.sessions_folder + std::string(kSessionsFile);
  // Whole-file reading: a session with many items costs one read of the file.
  const BigIniFile file(sessions_path);
  const SessionSectionReader keys(file, name);

  SessionSettings& s = *settings;
  // Each flag is read from the session's own section, named by name.
  s.disconnect_after = keys.Flag("DisconnectAfter");
  s.save_log = keys.Flag("SaveLog");
  s.save_log_error = keys.Flag("SaveLogError");
  s.send_message = keys.Flag("SendMessage");
  s.send_message_error = keys.Flag("SendMessageError");
  s.send_email = keys.Flag("SendEMail");
  s.send_email_error = keys.Flag("SendEMailError");
  s.check_accessed_date = keys.Flag("CheckAccessedDate");
  s.beep = keys.Flag("Beep");
  s.beep_error = keys.Flag("BeepError");
  s.send_to_email = keys.Text("SendToEmail");
  s.print_log = keys.Flag("PrintLog");
  s.print_log_error = keys.Flag("PrintLogError");
  s.dont_save_local = keys.Flag("DontSaveLocal");
  s.save_log_to = keys.Text("SaveLogTo");
  s.send_this_message = keys.Text("SendThisMessage");
  s.run_before = keys.Text("RunBefore");
  s.run_after = keys.Text("RunAfter");
  s.ftp_host = keys.Text("FTPHost");
  s.add_ftp = keys.Integer("AddFTP", 0);

  SessionNormaliser session(keys, work_list);
  s.message_recipients = keys.List(kComputersNumberKey, "SendMessageTo");

  // Excludes keep their own numbers, and ExcludeSub defaults to "Yes".
  const std::int64_t excludes = keys.Count(kExcludeNumberKey);
  work_list->SetInteger(kExcludeNumberKey, excludes);
  for (std::int64_t i = 1; i <= excludes; ++i) {
    session.Put("Exclude", i, session.Read("Exclude", i));
    session.Put("ExcludeSub", i, session.Read("ExcludeSub", i, "Yes"));
  }

  // Force entries come first, so they are numbered 1..F in the work list.
  const std::int64_t forces = keys.Count(kForceNumberKey);
  work_list->SetInteger(kForceNumberKey, forces);
  // The next work number, shared by force entries and items, so items start after the last force
  // entry.
  std::int64_t q = 0;
  for (std::int64_t i = 1; i <= forces; ++i) {
    ++q;
    session.Put("Item", q, session.Read("Force", i));
    session.Put("ItemForce", q, "Yes");
    session.Put("Sub", q, session.Read("ForceSub", i));
    session.Put("Account", q, session.Read("ForceAccount", i));
    // The options of force i are read under number i, that is, from the same keys as item i.
    session.AddOptions(i, q);  // a force entry keeps every earlier version: no Keep
  }

  const std::int64_t items = keys.Count(kItemsNumberKey);
  std::unique_ptr<TMaskManage> masks;
  // The mask manager is made only when there are items to expand.
  if (items > 0) {
    masks = std::make_unique<TMaskManage>(places.program_folder, MaskFileRecovery::kCopyBack,
                                          AutoRecoveryPlaces{places.sessions_folder, places.host_label, 'c'});
  }
  for (std::int64_t n = 1; n <= items; ++n) {
    std::string item = session.Read("Item", n);
    // Forward slashes become backslashes before the mask lookup and before the item is stored.
    std::replace(item.begin(), item.end(), '/', '\\');
    // An item is left out only when NotBackup reads exactly "No"; an absent key reads "" and keeps
    // it.
    if (session.Read("NotBackup", n) == "No") continue;
    // An empty item names nothing to back up.
    if (item.empty()) continue;

    // Keep missing means no earlier version is kept; present but empty keeps all.
    const std::string keep = session.Exists("Keep", n) ? session.Read("Keep", n) : "0";
    const std::string sub = session.Read("Sub", n, "Yes");
    const std::string account = session.Read("Account", n, kDefaultAccount);
    // Each call takes the next work number; every pattern of one item shares its Sub, Account,
    // Keep and options from number n.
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
    // Only the part after the last backslash is looked up as a mask name, and each pattern is
    // appended to the folder part.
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

  // With no entries nothing is written back, and "Items Number" is not set, though the exclude and
  // force counts already are.
  if (q == 0) return false;
  // Written through a separate IniFile after the BigIniFile read has finished.
  IniFile(sessions_path).WriteInteger("General", "TimesBackup", 1);
  // The count covers force entries and items together, numbered 1..q.
  work_list->SetInteger(kItemsNumberKey, q);
  return true;
}

}  // namespace vek::engine
