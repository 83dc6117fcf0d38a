/*
 * Implements the FTP editor's windowless rules: the hand-over of a task and a running flag through
 * position.vek, building and sorting the remote listing, turning chosen listing entries into
 * selected items, loading and saving FTP sessions in sessions.vek, and recording a picked restore
 * location in restore.vek. Reads go through IniFile, while edits go through a BigIniFile whose
 * Close returns the write status. StartFtpEditor writes [Temp], launches the editor, waits until
 * the editor has set its own flag, and then erases [Temp]. Item options use the same six numbered
 * keys in sessions and in [FTPTemp], written by PutOptions and read back by ReadOptions.
 */
#include "ftpedit/ftp_editor_model.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "common/ini.h"
#include "common/security.h"
#include "config/session_model.h"
#include "platform/process.h"
#include "platform/text.h"

namespace vek::ftpedit {
namespace {

constexpr std::string_view kGeneral = "General";
constexpr std::string_view kTemp = "Temp";
constexpr std::size_t kLogLimit = 200;
constexpr std::size_t kLogCut = 50;
constexpr std::size_t kLongFolder = 60;
constexpr std::size_t kFolderTail = 21;

// Builds the numbered key of a row or item; for example "Sub" and 3 give "Sub3".
std::string Numbered(std::string_view key, std::size_t n) { return std::string(key) + std::to_string(n); }
std::string YesNo(bool value) { return value ? "Yes" : "No"; }
bool IsYes(std::string_view text) { return EqualsIgnoreCase(text, "Yes"); }

// Only spaces and tabs are stripped, at both ends; an all-blank text becomes empty.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The option keys of one row, in the order they are written.
template <typename Put>
void PutOptions(const ItemOptions& o, std::size_t n, Put&& put) {
  put(Numbered("Sub", n), YesNo(o.subfolders));
  put(Numbered("NotUpdate", n), YesNo(o.update));
  put(Numbered("NotBackup", n), YesNo(o.backup));
  // The transfer mode is spread over three Yes/No keys, and exactly one of them is "Yes".
  put(Numbered("Auto", n), YesNo(o.mode == TransferMode::kAuto));
  put(Numbered("Binary", n), YesNo(o.mode == TransferMode::kBinary));
  put(Numbered("ASCII", n), YesNo(o.mode == TransferMode::kAscii));
}

// Missing keys fall back to defaults, so an item stored without options reads as subfolders,
// update, backup and binary.
ItemOptions ReadOptions(const BigIniFile& file, std::string_view section, std::size_t n) {
  ItemOptions o;
  auto flag = [&](std::string_view key, bool fallback) {
    return IsYes(file.ReadString(section, Numbered(key, n), fallback ? "Yes" : "No"));
  };
  o.subfolders = flag("Sub", true);
  o.update = flag("NotUpdate", true);
  o.backup = flag("NotBackup", true);
  // The order matters: Binary falls back to "Yes" and is checked last, so Auto or ASCII survives
  // only when Binary reads "No", as PutOptions writes it.
  if (flag("ASCII", false)) o.mode = TransferMode::kAscii;
  if (flag("Auto", false)) o.mode = TransferMode::kAuto;
  if (flag("Binary", true)) o.mode = TransferMode::kBinary;
  return o;
}

}  // namespace

// ---------------------------------------------------------------------------

EditorTask ReadEditorTask(const std::string& position_path) {
  const IniFile position(position_path);
  EditorTask task;
  task.session = position.ReadString(kTemp, "Sesname", kNewSession);
  // An empty "Sesname" value falls back to "New" too, not only a missing key.
  if (task.session.empty()) task.session = std::string(kNewSession);
  task.mode = IsYes(position.ReadString(kTemp, "Restore", "")) ? EditorMode::kRestorePick : EditorMode::kSession;
  const std::string path = position.ReadString(kTemp, "FTPpath", "");
  // When there is no '/', find returns npos and substr keeps the whole text; for example
  // "ftp.host:21/pub/x" gives "ftp.host:21".
  task.host = path.substr(0, path.find('/'));
  return task;
}

Status MarkEditorRunning(const std::string& position_path, int pid) {
  BigIniFile position(position_path);
  // The pid is written next to the flag so FtpEditorRunning can check that the process still
  // exists.
  position.WriteInteger(kGeneral, "ftp", 1);
  position.WriteInteger(kGeneral, "ftpPID", pid);
  return position.Close();
}

Status MarkEditorClosed(const std::string& position_path) {
  BigIniFile position(position_path);
  position.WriteInteger(kGeneral, "ftp", 0);
  position.DeleteKey(kGeneral, "ftpPID");
  return position.Close();
}

bool FtpEditorRunning(const std::string& position_path) {
  const IniFile position(position_path);
  // A missing pid, or one that does not fit a positive int, counts as not running, as does a pid
  // whose process is gone.
  if (position.ReadInteger(kGeneral, "ftp", 0) == 0) return false;
  const std::int64_t pid = position.ReadInteger(kGeneral, "ftpPID", 0);
  return pid > 0 && pid <= 0x7fffffff && platform::ProcessExists(static_cast<int>(pid));
}

Result<int> StartFtpEditor(const std::string& program_folder, const std::string& sessions_folder,
                           const EditorStart& start, int wait_ms) {
  // The folder is concatenated as is, so it must end with a separator.
  const std::string position_path = sessions_folder + "position.vek";
  // This check comes before [Temp] is rewritten, so a refused start leaves position.vek unchanged.
  if (FtpEditorRunning(position_path)) return Status::Error(kErrorAlreadyExists, "The FTP editor is running already.");
  Result<platform::ResolvedCommand> editor = platform::ResolveCommandLine(program_folder + "\\VekFtp.exe");
  if (!editor.ok()) return editor.status();
  {
    BigIniFile position(position_path);
    // Erasing first drops the keys of an earlier task; in session mode with an empty session no
    // key is written, and the editor then reads "New".
    position.EraseSection(kTemp);
    if (start.restore) {
      position.WriteString(kTemp, "Restore", "Yes");
      position.WriteString(kTemp, "FTPpath", start.ftp_path);
    } else if (!start.session.empty()) {
      position.WriteString(kTemp, "Sesname", start.session);
    }
    // A write failure returns before any program starts, and the scope closes the file before the
    // editor can read it.
    if (const Status written = position.Close(); !written.ok()) return written;
  }
  Result<platform::StartedProcess> started = platform::StartProgram(*editor);
  if (started.ok()) {
    // The editor reads [Temp] before it sets its flag.
    for (int waited = 0; waited < wait_ms && platform::ProcessExists(started->pid); waited += 50) {
      const IniFile position(position_path);
      // Requiring the pid of the process just started keeps an earlier editor's stale flag from
      // counting. The loop checks every 50 ms, stops early if the process ends, and gives up after
      // wait_ms (about 200 rounds at the default 10000).
      if (position.ReadInteger(kGeneral, "ftp", 0) != 0 && position.ReadInteger(kGeneral, "ftpPID", 0) == started->pid) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // [Temp] is erased whether the wait succeeded, timed out or the start failed; the status of this
  // Close is not returned.
  BigIniFile position(position_path);
  position.EraseSection(kTemp);
  position.Close();
  if (!started.ok()) return started.status();
  return started->pid;
}

// ---------------------------------------------------------------------------

void FtpLog::Add(std::string line) {
  // Trimming happens only once the size exceeds 200, so the deque can reach 201 lines; the next
  // Add drops 50 of them and then appends, leaving 152.
  if (lines_.size() > kLogLimit) lines_.erase(lines_.begin(), lines_.begin() + kLogCut);
  lines_.push_back(std::move(line));
}

std::string ShortCurrentDirectory(std::string_view folder) {
  if (folder.size() <= kLongFolder) return std::string(folder);
  // For example, in a 70-character folder the last 21 characters are kept; if they contain '/',
  // the text starts at the first one, so the result reads "../name".
  std::string_view tail = folder.substr(folder.size() - kFolderTail);
  if (const std::size_t slash = tail.find('/'); slash != std::string_view::npos) tail.remove_prefix(slash);
  return ".." + std::string(tail);
}

// ---------------------------------------------------------------------------

std::vector<RemoteRow> RemoteRows(const std::vector<engine::FtpListingEntry>& entries, EditorMode mode) {
  std::vector<RemoteRow> rows;
  // The up row, with an empty entry, is always present, even for an empty listing.
  rows.push_back({true, {}});
  for (const engine::FtpListingEntry& entry : entries) {
    if (mode == EditorMode::kRestorePick && !entry.IsFolder()) continue;
    rows.push_back({false, entry});
  }
  return rows;
}

void SortRemoteRows(std::vector<RemoteRow>* rows, RemoteColumn column, bool ascending,
                    const platform::CivilTime& now, const platform::RegionalSettings& regional) {
  if (rows->empty()) return;
  auto first = rows->begin();
  // The first row is left out of the sort only when it is flagged up.
  if (first->up) ++first;
  auto less = [&](const RemoteRow& a, const RemoteRow& b) {
    switch (column) {
      case RemoteColumn::kName:
        return a.entry.name < b.entry.name;
      case RemoteColumn::kSize:
        // Between a folder and a file, the folder counts as smaller; two folders or two files
        // compare by the bytes parsed from their size text using the regional settings.
        if (a.entry.IsFolder() != b.entry.IsFolder()) return a.entry.IsFolder();
        return engine::FtpSizeTextBytes(a.entry.size_text, regional) <
               engine::FtpSizeTextBytes(b.entry.size_text, regional);
      case RemoteColumn::kTime:
        // A date that cannot be parsed compares as a default-constructed CivilTime, so all such
        // rows tie.
        return engine::FtpDateTime(a.entry.date_text, now).value_or(platform::CivilTime{}) <
               engine::FtpDateTime(b.entry.date_text, now).value_or(platform::CivilTime{});
      case RemoteColumn::kType:
        // Rows without a link target have empty text and tie with each other.
        return a.entry.link_target < b.entry.link_target;
    }
    return false;
  };
  // stable_sort keeps the listing order among equal keys, and descending order swaps the arguments
  // instead of negating, which keeps the ordering strict.
  std::stable_sort(first, rows->end(), [&](const RemoteRow& a, const RemoteRow& b) {
    return ascending ? less(a, b) : less(b, a);
  });
}

std::string JoinRemote(std::string_view folder, std::string_view name) {
  std::string path(folder);
  // A '/' is added only when it is missing, so an empty folder gives "/name".
  if (path.empty() || path.back() != '/') path += '/';
  return path + std::string(name);
}

std::string FolderOfRow(const RemoteRow& row, std::string_view current) {
  if (row.entry.IsLink()) {
    std::string_view target = row.entry.link_target;
    // For example "-> /srv" gives "/srv", while "-> ../x" from "/a" gives "/a/../x".
    if (target.starts_with("->")) target.remove_prefix(2);
    target = TrimBlanks(target);
    if (target.starts_with("/")) return std::string(target);
    return JoinRemote(current, target);
  }
  return JoinRemote(current, TrimBlanks(row.entry.name));
}

// ---------------------------------------------------------------------------

std::string ItemPathOf(std::string_view pwd, const engine::FtpListingEntry& entry) {
  std::string path = std::string(pwd) + "/" + std::string(TrimBlanks(entry.name));
  if (entry.IsFolder()) path += "/*.*";
  if (path.starts_with("//")) path.erase(0, 1);
  return path;
}

bool IsFolderItem(const SelectedItem& item) {
  return item.size_text.find("<DIR>") != std::string::npos || item.path.ends_with("/*.*");
}

std::string AddEntries(std::vector<SelectedItem>* items, std::string_view pwd,
                       const std::vector<engine::FtpListingEntry>& chosen, EditorMode mode) {
  // The whole batch is refused before anything is added; a non-empty return value tells the caller
  // to show it.
  if (mode == EditorMode::kRestorePick && (!items->empty() || chosen.size() > 1)) {
    return std::string(kMsgOneFolder);
  }
  for (const engine::FtpListingEntry& entry : chosen) {
    // A single chosen file in restore-pick mode is skipped silently and the function returns an
    // empty message.
    if (mode == EditorMode::kRestorePick && !entry.IsFolder()) continue;
    SelectedItem item{ItemPathOf(pwd, entry), entry.size_text, entry.date_text, {}};
    // Duplicates are found by exact path comparison; a new item gets default options.
    const bool known = std::any_of(items->begin(), items->end(),
                                   [&](const SelectedItem& other) { return other.path == item.path; });
    if (!known) items->push_back(std::move(item));
  }
  return {};
}

std::string PathWithMask(std::string_view path, std::string_view mask) {
  const std::size_t slash = path.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
  return std::string(folder) + std::string(mask);
}

Status WriteItemTemp(const std::string& sessions_path, const std::vector<int>& rows, const ItemOptions& options,
                     std::string_view path) {
  BigIniFile file(sessions_path);
  for (int row : rows) {
    // Every listed row gets the same options, and a repeated row only rewrites its own keys.
    PutOptions(options, static_cast<std::size_t>(row),
               [&](const std::string& key, const std::string& value) { file.WriteString(kItemTempSection, key, value); });
  }
  file.WriteString(kItemTempSection, "Mask", path);
  return file.Close();
}

Status EraseItemTemp(const std::string& sessions_path) {
  BigIniFile file(sessions_path);
  file.EraseSection(kItemTempSection);
  return file.Close();
}

// ---------------------------------------------------------------------------

std::vector<std::string> SessionChoices(const std::string& sessions_path) {
  std::vector<std::string> names{std::string(kNewSession)};
  for (std::string& name : config::AllSessionNames(sessions_path)) {
    // The match is on "_FTP" anywhere in the name, in the order AllSessionNames returns; "New"
    // always comes first.
    if (name.find(kFtpSuffix) != std::string::npos) names.push_back(std::move(name));
  }
  return names;
}

Status LoadFtpSession(const std::string& sessions_path, std::string_view name, FtpSessionData* session) {
  const BigIniFile file(sessions_path);
  if (!file.SectionExists(name)) return Status::Error(kErrorFileNotFound, "no session " + std::string(name));
  FtpSessionData loaded;
  const std::string host = file.ReadString(name, "FTPHost", "");
  const std::size_t colon = host.find(':');
  loaded.host = host.substr(0, colon);
  // The port is kept too: a session of another port would be saved back
  // with the default one otherwise.
  if (colon != std::string::npos && colon + 1 < host.size()) loaded.port = host.substr(colon + 1);
  loaded.user = file.ReadString(name, "Account1", "");
  // PlainSettingValue is the counterpart of the EncipheredSettingValue call that WriteFtpSession
  // uses.
  loaded.password = PlainSettingValue(file.ReadString(name, "FTPpassword", ""));
  loaded.add_ftp = file.ReadInteger(name, "AddFTP", 0) == 1;
  // The count is clamped to the range 0 to 100000, and an item with missing keys reads as empty
  // text with default options.
  const std::int64_t count = std::clamp<std::int64_t>(file.ReadInteger(name, "Items Number", 0), 0, 100000);
  for (std::int64_t n = 1; n <= count; ++n) {
    const std::size_t k = static_cast<std::size_t>(n);
    SelectedItem item;
    item.path = file.ReadString(name, Numbered("Item", k), "");
    item.size_text = file.ReadString(name, Numbered("ItemSize", k), "");
    item.date_text = file.ReadString(name, Numbered("ItemDate", k), "");
    item.options = ReadOptions(file, name, k);
    loaded.items.push_back(std::move(item));
  }
  *session = std::move(loaded);
  return Status::Ok();
}

Status WriteFtpSession(const std::string& sessions_path, std::string_view name, const FtpSessionData& session) {
  BigIniFile file(sessions_path);
  // An unreadable file is not written back, since Close would otherwise replace it with little
  // more than this session.
  if (!file.load_status().ok()) return file.load_status();
  const std::int64_t count = std::max<std::int64_t>(file.ReadInteger(kGeneral, "Sessions Number", 0), 0);
  bool listed = false;
  // Session names are compared case-insensitively; a new name is appended as Session<count+1>, and
  // the count is raised.
  for (std::int64_t n = 1; n <= count && !listed; ++n) {
    listed = EqualsIgnoreCase(file.ReadString(kGeneral, Numbered("Session", static_cast<std::size_t>(n)), ""), name);
  }
  if (!listed) {
    file.WriteInteger(kGeneral, "Sessions Number", count + 1);
    file.WriteString(kGeneral, Numbered("Session", static_cast<std::size_t>(count + 1)), name);
  }
  // Erasing the section drops the keys of items beyond the new count.
  file.EraseSection(name);
  auto put = [&](const std::string& key, const std::string& value) { file.WriteString(name, key, value); };
  put("FTPHost", session.host + ":" + session.port);
  // An empty password is stored as an empty value, not enciphered.
  put("FTPpassword", session.password.empty() ? std::string() : EncipheredSettingValue(session.password));
  put("Items Number", std::to_string(session.items.size()));
  put("AddFTP", session.add_ftp ? "1" : "0");
  put("Account1", session.user);
  for (std::size_t i = 0; i < session.items.size(); ++i) {
    const SelectedItem& item = session.items[i];
    const std::size_t n = i + 1;
    put(Numbered("Account", n), session.user);
    put(Numbered("Item", n), item.path);
    put(Numbered("ItemSize", n), item.size_text);
    put(Numbered("ItemDate", n), item.date_text);
    PutOptions(item.options, n, put);
  }
  return file.Close();
}

std::string OverwriteQuestion(std::string_view name) {
  return "Session \"" + std::string(name) + "\" already exists, overwrite it?";
}

std::optional<std::string> ChooseSessionName(const std::string& sessions_path, const SaveAsPrompts& prompts) {
  for (;;) {
    std::optional<std::string> typed = prompts.ask_name();
    if (!typed) return std::nullopt;
    std::string name = *typed;
    const config::NameVerdict verdict = config::CheckSessionName(&name);
    if (verdict.check == config::NameCheck::kRefusedAskAgain) {
      prompts.tell(verdict.message);
      continue;
    }
    if (verdict.check == config::NameCheck::kRefused) {
      prompts.tell(verdict.message);
      return std::nullopt;
    }
    // For example a typed name of 60 characters is cut to 46, and adding "_FTP" brings it to 50.
    if (name.size() > kMaxSessionNameLength - kFtpSuffix.size()) name.resize(kMaxSessionNameLength - kFtpSuffix.size());
    name += kFtpSuffix;
    // The taken-name check uses the final, cut and suffixed name; answering No asks for another
    // name, and Cancel ends the prompt.
    if (!config::SessionNameTaken(sessions_path, name)) return name;
    switch (prompts.ask_overwrite(OverwriteQuestion(name))) {
      case Answer::kYes: return name;
      case Answer::kNo: continue;
      case Answer::kCancel: return std::nullopt;
    }
  }
}

// ---------------------------------------------------------------------------

std::string PickedLocation(std::string_view host_text, std::string_view item_path) {
  std::string location = std::string(host_text) + std::string(item_path);
  while (location.ends_with('/')) location.pop_back();
  const std::size_t slash = location.rfind('/');
  if (slash != std::string::npos) location.resize(slash);
  return location;
}

Status ApplyRestorePick(const std::string& restore_path, std::string_view host_text,
                        const std::vector<SelectedItem>& items, bool add_ftp,
                        const std::vector<engine::FtpListingEntry>& files_of_pick) {
  // Both checks come before the file is opened, so nothing is written on failure.
  if (host_text.empty() || items.empty()) return Status::Error(kErrorInvalidParameter, "no location picked");
  const std::string location = PickedLocation(host_text, items.front().path);
  BigIniFile file(restore_path);
  if (!file.load_status().ok()) return file.load_status();
  constexpr std::string_view kLocations = "FTPRestoreLocations";
  constexpr std::string_view kDates = "FTPDate";
  file.WriteInteger(kLocations, "AddFTP", add_ftp ? 1 : 0);
  std::size_t n = 0;
  for (const engine::FtpListingEntry& entry : files_of_pick) {
    if (entry.IsFolder()) continue;
    // Only files are numbered, from 1 upward, so skipped folders leave no gaps.
    ++n;
    file.WriteString(kDates, Numbered("Item", n), entry.name);
    file.WriteString(kDates, Numbered("ItemDate", n), entry.date_text);
  }
  file.WriteInteger(kDates, "ItemCount", static_cast<std::int64_t>(n));
  // Earlier locations are kept; a negative count is treated as 0, and the new location becomes
  // FTPLocation<k+1>.
  const std::int64_t k = std::max<std::int64_t>(file.ReadInteger(kLocations, "FTPLocationsNumber", 0), 0);
  file.WriteString(kLocations, "FTPCurLocation", location);
  file.WriteString(kLocations, Numbered("FTPLocation", static_cast<std::size_t>(k + 1)), location);
  file.WriteInteger(kLocations, "FTPLocationsNumber", k + 1);
  return file.Close();
}

}  // namespace vek::ftpedit
