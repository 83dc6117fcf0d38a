/*
 * Reads and writes sessions in the sessions file, an INI file. Its [General] section holds
 * "Sessions Number" and entries Session1..SessionN naming the sessions, and each other section
 * holds one session's keys. LoadSession turns a section into a Session, and SaveSession writes one
 * back through SessionSectionWriter while keeping the LastRun and Type a run stored there.
 * DeleteSession removes the section, renumbers [General] and erases the schedule jobs that name
 * the session. Exclude and force lists fall back to [GeneralExclude] when a session has none of
 * its own. The remaining functions check names, list entries and paths typed in the editor.
 */
#include "config/session_model.h"

#include <algorithm>
#include <cstdio>

#include "common/ini.h"
#include "common/session_keys.h"
#include "platform/text.h"
#include "shared/schedule.h"

namespace vek::config {
namespace {

constexpr std::string_view kGeneral = "General";
constexpr std::string_view kGeneralExclude = "GeneralExclude";

// E.g. ("Session", 3) gives "Session3", the key form of the numbered [General] entries.
std::string Numbered(std::string_view name, std::int64_t n) { return std::string(name) + std::to_string(n); }

// Anything but exactly "No" becomes "Yes", including empty text or a lowercase "no".
std::string YesNo(std::string_view column) { return column == "No" ? "No" : "Yes"; }

// Strips only spaces and tabs, e.g. "  a b \t" gives "a b"; all-blank text gives an empty string.
std::string Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return "";
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// Any name containing "_FTP" anywhere, matched with case, counts as an FTP session.
bool IsFtpSession(std::string_view name) { return name.find("_FTP") != std::string_view::npos; }

const ListKeys kComputersList{kComputersNumberKey, "SendMessageTo", {}};

std::vector<std::string> ReadList(const BigIniFile& file, std::string_view section, std::string_view count_key,
                                  std::string_view entry_key) {
  // Each missing entry reads as kUndefinedEntry rather than being dropped.
  return SessionSectionReader(file, section).List(count_key, entry_key, kUndefinedEntry);
}

// The section a session's list is read from: a session with no list of its
// own that never chose an empty one takes the general list.
std::string_view ListSection(const SessionSectionReader& keys, std::string_view count_key,
                             std::string_view default_key) {
  // E.g. no "Exclude Number" and no DefExcl gives [GeneralExclude]; DefExcl = 1 keeps the
  // session's own section, so an emptied list stays empty.
  if (keys.Integer(count_key, 0) == 0 && keys.Integer(default_key, 0) != 1) return kGeneralExclude;
  return keys.section();
}

}  // namespace

std::string SessionExistsQuestion(std::string_view name) {
  return "Session \"" + std::string(name) + "\" already exists, overwrite it?";
}
std::string DeleteSessionQuestion(std::string_view name) {
  return "Are you sure you want to delete session " + std::string(name) + " and corresponding scheduled jobs?";
}
std::string SaveChangesQuestion(std::string_view name) {
  return "Save changes to session " + std::string(name) + "?";
}

SessionItem SessionItem::Make(std::string path, bool subfolders) {
  SessionItem item;
  item.path = std::move(path);
  item.columns = {subfolders ? "Yes" : "No", std::string(kDefaultAccountName), std::string(kKeepAll),
                  "Yes", "Yes", "Yes", "No", "No", "No", "No", "No", "No", "No", "No"};
  return item;
}

SessionItem SessionItem::ForSession(std::string_view session_name) {
  SessionItem item;
  item.path = std::string(kSessionItemPrefix) + std::string(session_name);
  return item;
}

// Letter case is ignored, so "Session: x" also counts as a session row.
bool SessionItem::IsSessionRow() const { return StartsWithIgnoreCase(path, kSessionItemPrefix); }

// Any other value, such as the 3 that ListSessions uses for a missing Type, shows as blank.
std::string StatusText(std::int64_t type) {
  switch (type) {
    case 0: return "Error";
    case 1: return "Successful";
    case 2: return "Warning";
    default: return "";
  }
}

std::vector<std::string> AllSessionNames(std::string_view sessions_path) {
  const BigIniFile file{std::string(sessions_path)};
  std::vector<std::string> names;
  // Clamped to 0..100000 so a negative or huge count cannot drive the loop; missing entries read
  // as empty names and are kept.
  const std::int64_t count = std::clamp<std::int64_t>(file.ReadInteger(kGeneral, "Sessions Number", 0), 0, 100000);
  for (std::int64_t n = 1; n <= count; ++n) names.push_back(file.ReadString(kGeneral, Numbered("Session", n), ""));
  return names;
}

std::vector<SessionListRow> ListSessions(std::string_view sessions_path) {
  const BigIniFile file{std::string(sessions_path)};
  std::vector<SessionListRow> rows;
  const std::int64_t count = std::clamp<std::int64_t>(file.ReadInteger(kGeneral, "Sessions Number", 0), 0, 100000);
  for (std::int64_t n = 1; n <= count; ++n) {
    const std::string name = file.ReadString(kGeneral, Numbered("Session", n), "");
    // Skips empty names, the untitled session and the template, comparing with case.
    if (name.empty() || name == kUntitledSession || name == kTemplateSession) continue;
    rows.push_back({name, file.ReadString(name, "LastRun", ""), StatusText(file.ReadInteger(name, "Type", 3)),
                    file.ReadString(name, "LastModified", "")});
  }
  return rows;
}

Status LoadSession(std::string_view sessions_path, std::string_view name, Session* session) {
  const std::string section = name.empty() ? std::string(kTemplateSession) : std::string(name);
  const BigIniFile file{std::string(sessions_path)};
  const SessionSectionReader keys(file, section);
  // Checked before anything is built, so *session is left unchanged on failure.
  if (!keys.Exists()) {
    return Status::Error(kErrorFileNotFound, "No session " + section + " in " + std::string(sessions_path));
  }
  Session loaded;
  const std::int64_t count = keys.Count(kItemsNumberKey);
  for (std::int64_t n = 1; n <= count; ++n) {
    SessionItem item;
    item.path = keys.Text("Item", n);
    auto read = [&](std::string_view key, std::string_view fallback) { return keys.Text(key, n, fallback); };
    // Session rows keep only their path; their columns stay empty.
    if (!item.IsSessionRow()) {
      for (int c = 0; c < kColumnCount; ++c) {
        std::string_view fallback = "No";
        // Missing keys default to Yes for Sub, NotUpdate and NotBackup, to the default account for
        // Account, and to No for every other column.
        if (c == kSub || c == kUpdate || c == kBackup) fallback = "Yes";
        if (c == kAccount) fallback = kDefaultAccountName;
        if (c == kKeep) fallback = "";
        item.columns[c] = read(kItemColumnKeys[c], fallback);
      }
      // An empty or missing Keep means keep all, 9999999.
      if (item.columns[kKeep].empty()) item.columns[kKeep] = kKeepAll;
      item.before_date = read("BeforeDate", "");
      item.before_time = read("BeforeTime", "");
      item.after_date = read("AfterDate", "");
      item.after_time = read("AfterTime", "");
      item.size_min = read("SizeMin", "");
      item.size_max = read("SizeMax", "");
      // All and None stay unset when absent, so SaveSession writes them back only if they were
      // present.
      if (keys.Has("All", n)) item.all = file.ReadInteger(section, NumberedKey("All", n), 0);
      if (keys.Has("None", n)) item.none = file.ReadInteger(section, NumberedKey("None", n), 0);
    }
    loaded.items.push_back(std::move(item));
  }
  // The section may be [GeneralExclude], but the key names are the session's own.
  loaded.excludes = ReadList(file, ListSection(keys, kExcludeNumberKey, "DefExcl"), kExcludeNumberKey, "Exclude");
  loaded.forces = ReadList(file, ListSection(keys, kForceNumberKey, "DefForce"), kForceNumberKey, "Force");

  SessionOptions& o = loaded.options;
  auto flag = [&](std::string_view key) { return keys.Flag(key); };
  o.save_log = flag("SaveLog");
  o.save_log_error = flag("SaveLogError");
  o.save_log_to = keys.Text("SaveLogTo");
  o.print_log = flag("PrintLog");
  o.print_log_error = flag("PrintLogError");
  o.send_email = flag("SendEMail");
  o.send_email_error = flag("SendEMailError");
  o.beep = flag("Beep");
  o.beep_error = flag("BeepError");
  o.dont_save_local = flag("DontSaveLocal");
  o.send_to_email = keys.Text("SendToEmail", kPlaceholderEmail);
  o.send_message = flag("SendMessage");
  o.send_message_error = flag("SendMessageError");
  o.send_this_message = keys.Text("SendThisMessage", kDefaultPopupMessage);
  o.run_before = keys.Text("RunBefore");
  o.run_after = keys.Text("RunAfter");
  o.run_as_user = keys.Text("RunAsUser", kSelectAccount);
  o.run_as_user_bool = flag("RunAsUserBool");
  o.disconnect_after = flag("DisconnectAfter");
  o.check_accessed_date = flag("checkAccessedDate");
  o.run_on_error = flag("RunOnError");
  o.multi_instance = flag("MultiInstance");
  o.computers = keys.List(kComputersNumberKey, "SendMessageTo", kUndefinedEntry);
  *session = std::move(loaded);
  return Status::Ok();
}

NameVerdict CheckSessionName(std::string* name) {
  // Checked before the empty and reserved checks: a space or any of these characters lets the user
  // retype the name.
  if (name->find_first_of(" \"\\/:*?<>|") != std::string::npos) {
    return {NameCheck::kRefusedAskAgain, std::string(kMsgBadSessionName)};
  }
  if (name->empty()) return {NameCheck::kRefused, std::string(kMsgEmptySessionName)};
  // Reserved names are matched ignoring case.
  if (EqualsIgnoreCase(*name, kRestoreSession) || EqualsIgnoreCase(*name, kUntitledSession)) {
    return {NameCheck::kRefused, std::string(kMsgReservedSessionName)};
  }
  // Longer names are accepted but cut, e.g. 60 characters become the first 50.
  if (name->size() > kMaxSessionNameLength) name->resize(kMaxSessionNameLength);
  return {};
}

bool SessionNameTaken(std::string_view sessions_path, std::string_view name) {
  const std::vector<std::string> names = AllSessionNames(sessions_path);
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return EqualsIgnoreCase(n, name); });
}

Status SaveSession(std::string_view sessions_path, std::string_view name, const Session& session, SaveKind kind,
                   const platform::CivilTime& now) {
  const std::string section(name);
  const bool ftp = IsFtpSession(name);
  // An FTP session skips this check. Otherwise a row equal to "session: " plus the name, ignoring
  // case, would make the session run itself and is refused.
  if (!ftp) {
    const std::string itself = std::string(kSessionItemPrefix) + section;
    for (const SessionItem& item : session.items) {
      if (EqualsIgnoreCase(item.path, itself)) return Status::Error(kErrorInvalidParameter, std::string(kMsgSessionInItself));
    }
  }
  BigIniFile file{std::string(sessions_path)};
  // Returns before any change when the file could not be loaded.
  if (!file.load_status().ok()) return file.load_status();

  // What the run wrote into the section stays with it.
  std::optional<std::string> last_run, type;
  if (!ftp) {
    // Kept only when non-empty, then written back after the items by the rewrite.
    if (const std::string v = file.ReadString(section, "LastRun", ""); !v.empty()) last_run = v;
    if (const std::string v = file.ReadString(section, "Type", ""); !v.empty()) type = v;
  }
  // The lists keep the keys of their entries from where they were loaded.
  const SessionSectionReader old_keys(file, section);
  // Taken from the section as it is before this save, so a DefExcl or DefForce written now does
  // not change where the old entries came from.
  const std::string exclude_source(ListSection(old_keys, kExcludeNumberKey, "DefExcl"));
  const std::string force_source(ListSection(old_keys, kForceNumberKey, "DefForce"));

  // A new name is appended only when no [General] entry matches it ignoring case; otherwise the
  // existing entry is reused. A negative count counts as 0, so the first session becomes Session1.
  if (kind == SaveKind::kNew && !SessionNameTaken(sessions_path, name)) {
    const std::int64_t count = std::max<std::int64_t>(file.ReadInteger(kGeneral, "Sessions Number", 0), 0) + 1;
    file.WriteInteger(kGeneral, "Sessions Number", count);
    file.WriteString(kGeneral, Numbered("Session", count), section);
  }
  // The section is written anew in the order older tools expect, keeping
  // every key the editor does not show; an FTP session is changed in place.
  SessionSectionWriter out(&file, section, ftp ? SectionRewrite::kInPlace : SectionRewrite::kWhole,
                           {"DefExcl", "DefForce", "LastModified", "SaveLog", "SaveLogError", "SaveLogTo", "PrintLog",
                            "PrintLogError", "SendEMail", "SendEMailError", "Beep", "BeepError", "DontSaveLocal",
                            "SendToEmail", "SendMessage", "SendMessageError", "SendThisMessage", "RunBefore",
                            "RunAfter", "RunAsUser", "RunAsUserBool", "DisconnectAfter", "checkAccessedDate",
                            "RunOnError", "MultiInstance", "LastRun", "Type", "Session Number", kItemsNumberKey},
                           {"Session", "Item", "Sub", "Account", "Keep", "NotUpdate", "NotBackup", "HiddenFiles",
                            "RemoveArchive", "NotAccess", "Dates", "Before", "BeforeDate", "BeforeTime", "After",
                            "AfterDate", "AfterTime", "Size", "Min", "SizeMin", "Max", "SizeMax", "All", "None"});

  out.SetList(kExcludeListKeys, session.excludes, exclude_source);
  // An emptied list the user changed gets DefExcl = 1 so the next load does not fall back to
  // [GeneralExclude]; an untouched empty list keeps the fallback.
  if (session.excludes.empty() && session.excludes_changed) out.SetInteger("DefExcl", 1);
  char stamp[32];
  // Zero-padded as year-month-day hour:minute:second, within the 32-byte buffer.
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", now.year, now.month, now.day, now.hour,
                now.minute, now.second);
  out.Set("LastModified", stamp);
  out.SetList(kForceListKeys, session.forces, force_source);
  if (session.forces.empty() && session.forces_changed) out.SetInteger("DefForce", 1);

  const SessionOptions& o = session.options;
  out.SetFlag("SaveLog", o.save_log);
  out.SetFlag("SaveLogError", o.save_log_error);
  out.Set("SaveLogTo", o.save_log_to);
  out.SetFlag("PrintLog", o.print_log);
  out.SetFlag("PrintLogError", o.print_log_error);
  out.SetFlag("SendEMail", o.send_email);
  out.SetFlag("SendEMailError", o.send_email_error);
  out.SetFlag("Beep", o.beep);
  out.SetFlag("BeepError", o.beep_error);
  out.SetFlag("DontSaveLocal", o.dont_save_local);
  out.Set("SendToEmail", o.send_to_email);
  out.SetFlag("SendMessage", o.send_message);
  out.SetFlag("SendMessageError", o.send_message_error);
  out.Set("SendThisMessage", o.send_this_message);
  out.Set("RunBefore", o.run_before);
  out.Set("RunAfter", o.run_after);
  // The prompt text is never saved: it is replaced by the default account name.
  out.Set("RunAsUser", o.run_as_user == kSelectAccount ? kDefaultAccountName : o.run_as_user);
  out.SetFlag("RunAsUserBool", o.run_as_user_bool);
  out.SetFlag("DisconnectAfter", o.disconnect_after);
  out.SetFlag("checkAccessedDate", o.check_accessed_date);
  out.SetFlag("RunOnError", o.run_on_error);
  out.SetFlag("MultiInstance", o.multi_instance);
  out.SetList(kComputersList, o.computers);

  out.SetInteger(kItemsNumberKey, static_cast<std::int64_t>(session.items.size()));
  int session_rows = 0;
  for (std::size_t i = 0; i < session.items.size(); ++i) {
    const SessionItem& item = session.items[i];
    // Item keys are numbered from 1, so the first item is Item1.
    const std::int64_t n = static_cast<std::int64_t>(i) + 1;
    auto put = [&](std::string_view key, std::string_view value) { out.Set(key, n, value); };
    // FTP rows write only NotUpdate, NotBackup and Item.
    if (ftp) {
      put("NotUpdate", YesNo(item.columns[kUpdate]));
      put("NotBackup", YesNo(item.columns[kBackup]));
      put("Item", item.path);
      continue;
    }
    if (item.IsSessionRow()) {
      ++session_rows;
      // The other session's name runs from after the prefix to the first backslash. Session rows
      // are counted separately, so the second session row writes Session2 whatever its item index.
      std::string other = item.path.substr(kSessionItemPrefix.size());
      other = other.substr(0, other.find('\\'));
      out.Set("Session", session_rows, other);
    }
    put("Item", item.path);
    put("Sub", item.columns[kSub]);
    put("Account", item.columns[kAccount]);
    put("Keep", item.columns[kKeep]);
    for (int c : {kUpdate, kBackup, kHidden, kRemoveArchive, kNotAccess, kDates}) {
      put(kItemColumnKeys[c], YesNo(item.columns[c]));
    }
    put("Before", YesNo(item.columns[kBefore]));
    // Date limits are written only when their column is Yes, so the values of an unchecked limit
    // are not saved.
    if (YesNo(item.columns[kBefore]) == "Yes") {
      put("BeforeDate", item.before_date);
      put("BeforeTime", item.before_time);
    }
    put("After", YesNo(item.columns[kAfter]));
    if (YesNo(item.columns[kAfter]) == "Yes") {
      put("AfterDate", item.after_date);
      put("AfterTime", item.after_time);
    }
    put("Size", YesNo(item.columns[kSize]));
    put("Min", YesNo(item.columns[kMin]));
    if (YesNo(item.columns[kMin]) == "Yes") put("SizeMin", item.size_min);
    put("Max", YesNo(item.columns[kMax]));
    if (YesNo(item.columns[kMax]) == "Yes") put("SizeMax", item.size_max);
    if (item.all) put("All", std::to_string(*item.all));
    if (item.none) put("None", std::to_string(*item.none));
  }
  if (last_run) out.Set("LastRun", *last_run);
  if (type) out.Set("Type", *type);
  // "Session Number" is written only when at least one row runs another session.
  if (session_rows > 0) out.SetInteger("Session Number", session_rows);
  out.Finish();
  // Scratch values of an older editor are of no use once the session is saved.
  file.EraseSection("Temp");
  file.EraseSection("Temp1");
  // Close writes the changed file and reports any failure.
  return file.Close();
}

Status DeleteSession(std::string_view sessions_path, std::string_view schedule_path, std::string_view name) {
  // The template is refused by an exact, case-sensitive match.
  if (name == kTemplateSession) return Status::Error(kErrorAccessDenied, std::string(kMsgCannotDeleteTemplate));
  BigIniFile file{std::string(sessions_path)};
  if (!file.load_status().ok()) return file.load_status();
  file.EraseSection(name);
  const std::int64_t count = std::max<std::int64_t>(file.ReadInteger(kGeneral, "Sessions Number", 0), 0);
  // Removes the first entry equal to the name, searching from Session0 upward.
  for (std::int64_t k = 0; k <= count; ++k) {
    if (file.ValueExists(kGeneral, Numbered("Session", k)) && file.ReadString(kGeneral, Numbered("Session", k), "") == name) {
      file.DeleteKey(kGeneral, Numbered("Session", k));
      break;
    }
  }
  std::int64_t m = 0;
  // Closes the gaps, e.g. Session1=a, Session2=b, Session3=c with b removed becomes Session1=a,
  // Session2=c and a count of 2.
  for (std::int64_t k = 1; k <= count; ++k) {
    const std::string value = file.ReadString(kGeneral, Numbered("Session", k), "");
    file.DeleteKey(kGeneral, Numbered("Session", k));
    if (!value.empty()) file.WriteString(kGeneral, Numbered("Session", ++m), value);
  }
  file.WriteInteger(kGeneral, "Sessions Number", m);
  // The schedule is opened only after the sessions file was written, so a failure here leaves the
  // schedule unchanged.
  if (Status s = file.Close(); !s.ok()) return s;

  BigIniFile schedule{std::string(schedule_path)};
  if (!schedule.load_status().ok()) return schedule.load_status();
  // Every job whose session key equals the name exactly is erased, not just the first.
  for (const std::string& job : schedule.ReadSections()) {
    if (schedule.ValueExists(job, kSessionKey) && schedule.ReadString(job, kSessionKey, "") == name) {
      schedule.EraseSection(job);
    }
  }
  return schedule.Close();
}

void ReadGeneralLists(std::string_view sessions_path, std::vector<std::string>* excludes,
                      std::vector<std::string>* forces) {
  const BigIniFile file{std::string(sessions_path)};
  *excludes = ReadList(file, kGeneralExclude, "Exclude Number", "Exclude");
  *forces = ReadList(file, kGeneralExclude, "Force Number", "Force");
}

Status AddSessionRow(Session* session, std::string_view current_name, std::string_view other) {
  if (other == current_name) return Status::Error(kErrorInvalidParameter, std::string(kMsgAddSessionToItself));
  session->items.push_back(SessionItem::ForSession(other));
  return Status::Ok();
}

Status AddListEntry(std::vector<std::string>* list, std::string_view entry) {
  const std::string trimmed = Trim(entry);
  // Duplicates are found after trimming and with case, so " a" clashes with "a" but "A" does not.
  if (std::find(list->begin(), list->end(), trimmed) != list->end()) {
    return Status::Error(kErrorAlreadyExists, std::string(kMsgEntryExists));
  }
  list->push_back(trimmed);
  return Status::Ok();
}

bool MaskAllowed(std::string_view mask) { return mask.find_first_of("<>|\\/:") == std::string_view::npos; }

std::string AnyPathBefore(std::string_view entry) {
  std::string rest(entry);
  if (rest.starts_with("*\\")) {
    rest.erase(0, 2);
  } else if (rest.starts_with("\\\\")) {
    const auto share = rest.find('\\', 2);
    rest = share == std::string::npos ? "" : rest.substr(share + 1);
  } else if (rest.size() >= 3 && rest[1] == ':' && rest[2] == '\\') {
    rest.erase(0, 3);
  } else if (rest.starts_with("\\")) {
    rest.erase(0, 1);
  }
  return "*\\" + rest;
}

std::string IncludeSubFolders(std::string_view entry) {
  const auto slash = entry.rfind('\\');
  const std::string folder(slash == std::string_view::npos ? "" : entry.substr(0, slash + 1));
  const std::string file(slash == std::string_view::npos ? entry : entry.substr(slash + 1));
  if (folder.ends_with("\\*\\") || folder == "*\\") return std::string(entry);
  return folder + "*\\" + file;
}

SessionItem ItemForPath(std::string_view path, bool is_folder) {
  if (!is_folder) return SessionItem::Make(std::string(path), false);
  std::string folder(path);
  if (folder.ends_with('\\')) folder.pop_back();
  return SessionItem::Make(folder + "\\*.*", true);
}

// Wraps rather than clamps, so stepping past either end of the number box jumps to the other end.
std::int64_t WrapKeepCount(std::int64_t value) {
  if (value > 9999999) return 0;
  if (value < 0) return 9999999;
  return value;
}

}  // namespace vek::config
