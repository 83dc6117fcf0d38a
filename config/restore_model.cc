/*
 * Builds the restore browser's model over a backup store whose root holds current, history and
 * database trees. StoreBrowser lists store folders and reads each folder's index from the database
 * tree to attach history run names and a copies-to-keep count. Versions turns one entry into a
 * Current row plus one row per history run. RestoreList collects full store paths, and the Add
 * helpers feed it from the file list, the version list and the tree. RollBack walks an entry's
 * copies, records their file names in a scratch INI file, then picks for each file the first copy
 * not newer than the chosen moment.
 */
#include "config/restore_model.h"

#include <algorithm>
#include <unordered_set>

#include "common/ini.h"
#include "engine/store.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text.h"

namespace vek::config {
namespace {

using engine::kGhostPrefix;


constexpr std::string_view kCurrentRow = "Current";
constexpr std::string_view kDateFormat = "dd/mm/yyyy hh:nn";

// A name counts as a ghost only when the mark stands at its very start.
bool IsGhost(std::string_view name) { return name.starts_with(kGhostPrefix); }

std::string WithoutGhost(std::string_view name) {
  // Only one leading mark is removed.
  return std::string(IsGhost(name) ? name.substr(kGhostPrefix.size()) : name);
}

// The source form of a store name; a ghost keeps its mark.
std::string DisplayName(std::string_view store_name) {
  // Only the part after the mark goes through engine::SourceName, so the mark itself is kept
  // unchanged in front.
  if (IsGhost(store_name)) return std::string(kGhostPrefix) + engine::SourceName(store_name.substr(kGhostPrefix.size()));
  return engine::SourceName(store_name);
}

bool LessByName(const StoreEntry& a, const StoreEntry& b) {
  // When exactly one side is a folder, this returns true only when a is that folder, so folders
  // sort first.
  if (a.folder != b.folder) return a.folder;
  const std::string la = AsciiLower(a.display_name);
  const std::string lb = AsciiLower(b.display_name);
  // Names that differ only in letter case end up next to each other, and the exact comparison
  // makes the order strict. For example, "Apple" and "apple" lower to the same text, and "Apple"
  // sorts first because ASCII upper case precedes lower case.
  return la != lb ? la < lb : a.display_name < b.display_name;
}

StoreEntry EntryOf(const platform::FileInfo& info) {
  StoreEntry entry;
  entry.store_name = info.name;
  entry.display_name = DisplayName(info.name);
  entry.folder = info.is_directory();
  // The deleted flag comes from the ghost mark in the name, not from any attribute.
  entry.deleted = IsGhost(info.name);
  entry.size = info.size;
  entry.last_write_ns = info.last_write_ns;
  return entry;
}

// Entries a listing shows: no half-written leftovers, no links.
bool Shown(const platform::FileInfo& info) {
  return !platform::IsTemporaryName(info.name) && (info.attributes & platform::kAttrReparsePoint) == 0;
}

bool SkippedHistory(std::string_view name) {
  // History names that are empty or start with DirSize or HistSize (letter case ignored) are not
  // run folders; both Versions and RollBack pass over them.
  return name.empty() || StartsWithIgnoreCase(name, "DirSize") || StartsWithIgnoreCase(name, "HistSize");
}

std::string DateText(std::int64_t ns, const platform::RegionalSettings& settings) {
  return platform::FormatDateTime(kDateFormat, platform::LocalFromUnixNs(ns), settings);
}

}  // namespace

std::string CannotConvertDateMessage(std::string_view text) {
  return "Cannot convert <" + std::string(text) + "> to DateTime. Try again!";
}

std::string OpenCopyQuestion(std::string_view temporary_folder) {
  return "Selected file will be copied to \"" + std::string(temporary_folder) + "\"\r\nAnd will be opened.";
}

std::string StripSizeAnnotation(std::string_view caption) {
  std::string text(caption);
  for (;;) {
    const std::size_t open = text.find(" [");
    if (open == std::string::npos) break;
    const std::size_t close = text.find('}', open);
    if (close == std::string::npos) break;
    text.erase(open, close - open + 1);
  }
  return text;
}

std::string StoreEntry::section() const { return WithoutGhost(store_name); }

StoreBrowser::StoreBrowser(std::string root) : root_(std::move(root)) {
  // The trailing backslash lets current_root() and the other roots be formed by concatenation. An
  // empty root stays empty, so Available() reports false.
  if (!root_.empty() && !root_.ends_with('\\')) root_ += '\\';
}

bool StoreBrowser::Available() const { return !root_.empty() && platform::FolderExists(current_root()); }

std::vector<StoreEntry> StoreBrowser::Folders(std::string_view relative) const {
  std::vector<StoreEntry> folders;
  Result<std::vector<platform::FileInfo>> listed =
      platform::ListFolder(current_root() + std::string(relative), platform::ListDetail::kNames);
  // A failed listing gives an empty list, so the tree simply shows no children.
  if (!listed.ok()) return folders;
  for (const platform::FileInfo& info : *listed) {
    if (info.is_directory() && Shown(info)) folders.push_back(EntryOf(info));
  }
  std::sort(folders.begin(), folders.end(), LessByName);
  return folders;
}

Result<std::vector<StoreEntry>> StoreBrowser::List(std::string_view relative) const {
  Result<std::vector<platform::FileInfo>> listed =
      platform::ListFolder(current_root() + std::string(relative), platform::ListDetail::kBasic);
  // Unlike Folders, a failed listing is returned to the caller as an error.
  if (!listed.ok()) return listed.status();
  // The folder's index is opened once for the whole listing; its sections are keyed by each
  // entry's name without the ghost mark.
  const BigIniFile index(database_root() + std::string(relative) + std::string(engine::kIndexFileName));
  std::vector<StoreEntry> entries;
  entries.reserve(listed->size());
  for (const platform::FileInfo& info : *listed) {
    if (!Shown(info)) continue;
    StoreEntry entry = EntryOf(info);
    const std::string section = entry.section();
    const std::int64_t n = index.ReadInteger(section, engine::kHistoriesNumberKey, 0);
    // The cap bounds the loop against a huge count. Missing HistoryN keys read as "" and are later
    // skipped by SkippedHistory.
    for (std::int64_t i = 1; i <= n && i <= 1'000'000; ++i) {
      entry.histories.push_back(index.ReadString(section, "History" + std::to_string(i), ""));
    }
    entry.copies_to_keep = index.ReadInteger(section, "CopiesToKeep", 0);
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end(), LessByName);
  return entries;
}

std::string StoreBrowser::CurrentPath(std::string_view relative, const StoreEntry& entry) const {
  // The trailing backslash on a folder makes RestoreList::Add test the path with FolderExists.
  return current_root() + std::string(relative) + entry.store_name + (entry.folder ? "\\" : "");
}

std::vector<VersionRow> StoreBrowser::Versions(std::string_view relative, const StoreEntry& entry,
                                               const platform::RegionalSettings& settings) const {
  std::vector<VersionRow> rows;
  // tail uses section(), so for a ghost both the Current row and the history rows point at the
  // real name rather than at the marked one.
  const std::string tail = std::string(relative) + entry.section() + (entry.folder ? "\\" : "");
  // The current copy: for a ghost the copy under the real name is gone.
  VersionRow current;
  current.location = kCurrentRow;
  current.path = current_root() + tail;
  // A copies-to-keep value of 0 is shown as "Max:-".
  current.keep = entry.copies_to_keep != 0 ? "Max:" + std::to_string(entry.copies_to_keep) : "Max:-";
  Result<platform::FileInfo> info = platform::GetFileInfo(current.path);
  if (info.ok()) {
    current.exists = true;
    if (!entry.folder) current.size = platform::FormatThousands(static_cast<std::int64_t>(info->size), settings);
    current.date = DateText(info->last_write_ns, settings);
  } else if (entry.deleted) {
    current.size = "Deleted";
    current.date = DateText(entry.last_write_ns, settings);
  }
  rows.push_back(std::move(current));
  const std::int64_t n = static_cast<std::int64_t>(entry.histories.size());
  for (std::int64_t i = 1; i <= n; ++i) {
    const std::string& run = entry.histories[static_cast<std::size_t>(i - 1)];
    if (SkippedHistory(run)) continue;
    VersionRow row;
    row.location = run;
    row.path = history_root() + run + "\\" + tail;
    // Numbering counts from the end: with three histories the rows read "#3", "#2", "#1". Skipped
    // names still count in n.
    row.keep = "#" + std::to_string(n - i + 1);
    Result<platform::FileInfo> version = platform::GetFileInfo(row.path);
    if (version.ok()) {
      row.exists = true;
      if (!entry.folder) row.size = platform::FormatThousands(static_cast<std::int64_t>(version->size), settings);
      row.date = DateText(version->last_write_ns, settings);
    } else if (entry.deleted) {
      row.size = "Deleted";
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

void SortEntries(std::vector<StoreEntry>& entries, EntryOrder order) {
  // The extension is the text after the last dot, in lower case, or "" when there is none;
  // "a.TAR.GZ" gives "gz".
  const auto type_of = [](const StoreEntry& e) {
    const std::size_t dot = e.display_name.rfind('.');
    return dot == std::string::npos ? std::string() : AsciiLower(e.display_name.substr(dot + 1));
  };
  // The sort is stable, and every order falls back to LessByName, so equal keys keep a name order.
  std::stable_sort(entries.begin(), entries.end(), [&](const StoreEntry& a, const StoreEntry& b) {
    if (a.folder != b.folder) return a.folder;
    switch (order) {
      case EntryOrder::kType:
        if (type_of(a) != type_of(b)) return type_of(a) < type_of(b);
        break;
      case EntryOrder::kSize:
        if (a.size != b.size) return a.size < b.size;
        break;
      case EntryOrder::kDate:
        if (a.last_write_ns != b.last_write_ns) return a.last_write_ns < b.last_write_ns;
        break;
      case EntryOrder::kName:
        break;
    }
    return LessByName(a, b);
  });
}

NodeKind KindOfFolder(std::string_view relative) {
  std::string_view path = relative;
  // The trailing backslash is dropped first, so "PC1\C\" splits into the parts "PC1" and "C".
  if (path.ends_with('\\')) path.remove_suffix(1);
  const std::size_t first = path.find('\\');
  const std::string_view top = path.substr(0, first);
  const std::string_view last = path.substr(path.rfind('\\') == std::string_view::npos ? 0 : path.rfind('\\') + 1);
  // A single part is a top-level node: one of the fixed labels, otherwise a computer.
  if (first == std::string_view::npos) {
    if (top == kLocalDrivesLabel) return NodeKind::kLocalDrives;
    if (top == engine::kOutlookShadowLabel) return NodeKind::kOutlook;
    if (top == engine::kFtpLabel) return NodeKind::kFtp;
    return NodeKind::kComputer;
  }
  // Only a ghost mark in the last part makes the node a deleted folder.
  if (IsGhost(last)) return NodeKind::kDeletedFolder;
  // The second level below a computer is a drive letter (or a share).
  const bool second = path.find('\\', first + 1) == std::string_view::npos;
  // For exactly two parts with a one-letter last part outside Outlook and FTP: "PC1\C\" gives
  // kDrive, while "PC1\Data\" and "PC1\C\X\" give kFolder.
  if (second && last.size() == 1 && top != engine::kOutlookShadowLabel && top != engine::kFtpLabel) {
    return NodeKind::kDrive;
  }
  return NodeKind::kFolder;
}

// ---------------------------------------------------------------------------

RowKind KindOfRow(std::string_view path) {
  // The FTP label is matched with letter case and is checked first, so a path holding both labels
  // is FTP; the Outlook label ignores case.
  if (path.find(engine::kFtpLabel) != std::string_view::npos) return RowKind::kFtp;
  if (FindIgnoreCase(path, engine::kOutlookShadowLabel) != std::string_view::npos) return RowKind::kOutlook;
  return RowKind::kFile;
}

std::string_view ListAddMessage(ListAddResult result) {
  switch (result) {
    case ListAddResult::kAlreadyListed:
      return kMsgAlreadyInList;
    case ListAddResult::kDeleted:
      return kMsgCurrentDeleted;
    default:
      return {};
  }
}

bool RestoreList::Contains(std::string_view path) const {
  // This is a linear scan with letter case ignored.
  return std::any_of(rows_.begin(), rows_.end(),
                     [&](const RestoreRow& row) { return EqualsIgnoreCase(row.path, path); });
}

ListAddResult RestoreList::Add(std::string_view path, std::string_view account) {
  std::string_view last = path;
  if (last.ends_with('\\')) last.remove_suffix(1);
  // The last part of the path is taken after dropping a trailing backslash, so a folder's own name
  // is tested.
  last = last.substr(last.rfind('\\') == std::string_view::npos ? 0 : last.rfind('\\') + 1);
  // The ghost test comes before the duplicate and existence tests, so a ghost path gives kDeleted
  // even when it is already listed.
  if (IsGhost(last)) return ListAddResult::kDeleted;
  if (Contains(path)) return ListAddResult::kAlreadyListed;
  // A trailing backslash decides whether the path is tested as a folder or as a file.
  const bool exists = path.ends_with('\\') ? platform::FolderExists(path) : platform::FileExists(path);
  if (!exists) return ListAddResult::kMissing;
  rows_.push_back({std::string(path), std::string(account)});
  return ListAddResult::kAdded;
}

void RestoreList::Remove(std::vector<std::size_t> positions) {
  // Positions are sorted, deduplicated and erased from the highest down, so no erase shifts a
  // position still to come. For example, {1,3,1} on four rows erases row 3, then row 1.
  // Out-of-range positions are ignored.
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  for (auto at = positions.rbegin(); at != positions.rend(); ++at) {
    if (*at < rows_.size()) rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(*at));
  }
}

ListAddResult AddEntry(RestoreList& list, const StoreBrowser& browser, std::string_view relative,
                   const StoreEntry& entry) {
  // Ghost entries are refused here, because CurrentPath would build the path from the marked store
  // name.
  if (entry.deleted) return ListAddResult::kDeleted;
  return list.Add(browser.CurrentPath(relative, entry));
}

ListAddResult AddVersion(RestoreList& list, const VersionRow& row) { return list.Add(row.path); }

ListAddResult AddTreeFolder(RestoreList& list, const StoreBrowser& browser, std::string_view relative) {
  // The top level cannot be added; kMissing shows no message.
  if (relative.empty()) return ListAddResult::kMissing;
  // The mark anywhere in the path refuses the folder, unlike Add, which checks only the last part.
  if (relative.find(kGhostPrefix) != std::string_view::npos) return ListAddResult::kDeleted;
  std::string path = browser.current_root() + std::string(relative);
  if (!path.ends_with('\\')) path += '\\';
  return list.Add(path);
}

namespace {

// The place of a store path below its tree: after "current\", or after
// "history\" and the run's folder; nothing for a path outside the store.
std::optional<std::string_view> BelowTree(const StoreBrowser& browser, std::string_view path) {
  const std::string current = browser.current_root();
  // The current tree is tried first.
  if (StartsWithIgnoreCase(path, current)) return path.substr(current.size());
  const std::string history = browser.history_root();
  if (!StartsWithIgnoreCase(path, history)) return std::nullopt;
  // For example, with root "E:\b\", the path "E:\b\history\Run1\PC1\C\a.txt" gives
  // "Run1\PC1\C\a.txt", and then "PC1\C\a.txt".
  std::string_view rest = path.substr(history.size());
  const std::size_t run_end = rest.find('\\');
  // A path lying directly in the history folder, with no run folder, is outside any tree.
  if (run_end == std::string_view::npos) return std::nullopt;
  return rest.substr(run_end + 1);
}

}  // namespace

std::optional<std::size_t> OtherVersionRow(const RestoreList& list, const StoreBrowser& browser,
                                           std::string_view path) {
  const std::optional<std::string_view> item = BelowTree(browser, path);
  if (!item) return std::nullopt;
  for (std::size_t i = 0; i < list.rows().size(); ++i) {
    const std::string& listed = list.rows()[i].path;
    // The row holding this very path is not another version of it.
    if (EqualsIgnoreCase(listed, path)) continue;
    const std::optional<std::string_view> other = BelowTree(browser, listed);
    // Ghost marks are not removed here, so a ghost copy and a live copy of an item do not match.
    if (other && EqualsIgnoreCase(*other, *item)) return i;
  }
  return std::nullopt;
}

std::string ReplaceEntryQuestion(std::string_view entry) {
  return "Do you want to replace \"" + std::string(entry) + "\"?";
}

// ---------------------------------------------------------------------------

namespace {

// One recorded copy of the roll-back walk.
struct Recorded {
  std::string path;  // full store path of the file
  std::string key;   // its path below the tree, ghost marks removed, lower case
  // The file name carries the ghost mark.
  bool ghost = false;
  // The copy was taken from the current tree rather than from a history run.
  bool current = false;
};

// The path below its tree as a comparison key: every ghost mark removed.
std::string KeyOf(std::string_view below_tree) {
  std::string key;
  std::size_t start = 0;
  // Every part, including an empty last part after a trailing backslash, loses its ghost mark. A
  // ghost copy and a live copy of one file therefore share a key.
  while (start <= below_tree.size()) {
    std::size_t end = below_tree.find('\\', start);
    if (end == std::string_view::npos) end = below_tree.size();
    if (!key.empty()) key += '\\';
    key += WithoutGhost(below_tree.substr(start, end - start));
    start = end + 1;
  }
  return AsciiLower(key);
}

class Recorder {
 public:
  Recorder(BigIniFile& scratch, std::vector<Recorded>& out) : scratch_(scratch), out_(out) {}

  // Every file below `folder` (a full path ending in "\"); `below` is the
  // part of it below its tree.
  void Folder(const std::string& folder, const std::string& below, bool current) {
    Result<std::vector<platform::FileInfo>> listed = platform::ListFolder(folder, platform::ListDetail::kNames);
    if (!listed.ok()) return;
    // Sorting by name (with letter case) makes the walk order fixed. Files of a folder are
    // recorded before its subfolders, depth first.
    std::sort(listed->begin(), listed->end(),
              [](const platform::FileInfo& a, const platform::FileInfo& b) { return a.name < b.name; });
    std::int64_t k = 0;
    for (const platform::FileInfo& info : *listed) {
      if (!Shown(info) || info.is_directory()) continue;
      // Each folder gets a scratch section named by its full path, numbered File1, File2, and so
      // on.
      scratch_.WriteString(folder, "File" + std::to_string(++k), info.name);
      out_.push_back({folder + info.name, KeyOf(below + info.name), IsGhost(info.name), current});
    }
    for (const platform::FileInfo& info : *listed) {
      // Shown() excludes reparse points, so links are not followed into.
      if (Shown(info) && info.is_directory()) Folder(folder + info.name + "\\", below + info.name + "\\", current);
    }
  }

  void File(const std::string& folder, const std::string& below, const std::string& name, bool current) {
    // A missing copy records nothing.
    if (!platform::FileExists(folder + name)) return;
    // The number follows the count of what ReadSection returns for this folder, so a later file in
    // the same section gets the next number.
    const std::int64_t k = static_cast<std::int64_t>(scratch_.ReadSection(folder).size()) + 1;
    scratch_.WriteString(folder, "File" + std::to_string(k), name);
    out_.push_back({folder + name, KeyOf(below + name), IsGhost(name), current});
  }

 private:
  BigIniFile& scratch_;
  std::vector<Recorded>& out_;
};

std::int64_t MinuteOf(std::int64_t ns) {
  platform::CivilTime t = platform::LocalFromUnixNs(ns);
  // This gives a whole local minute number, days times 1440 plus minutes, so two instants compare
  // equal exactly when they fall in the same local minute.
  return platform::DaysFromCivil(t.year, t.month, t.day) * 1440 + t.hour * 60 + t.minute;
}

}  // namespace

std::vector<std::string> RollBack(const StoreBrowser& browser, const RollBackRequest& request,
                                  const RestoreList& list) {
  BigIniFile scratch(request.scratch_path);
  // Sections left by an earlier roll-back are erased first.
  for (const std::string& section : scratch.ReadSections()) scratch.EraseSection(section);

  std::vector<Recorded> recorded;
  Recorder recorder(scratch, recorded);
  const StoreEntry& entry = request.entry;
  const std::string name = entry.section();
  const std::string below_folder = request.relative;
  if (entry.folder) {
    // The folder as it stands now, or its ghost.
    const std::string current_name = platform::FolderExists(browser.current_root() + below_folder + name)
                                         ? name
                                         : engine::GhostName(name);
    recorder.Folder(browser.current_root() + below_folder + current_name + "\\", below_folder + current_name + "\\",
                    true);
  } else {
    const std::string folder = browser.current_root() + below_folder;
    // The real name is used when the file is present, otherwise the ghost name; when neither
    // exists, File records nothing.
    recorder.File(folder, below_folder, platform::FileExists(folder + name) ? name : engine::GhostName(name), true);
  }
  // After the current copies, the runs are walked from the last listed history back to History1.
  // History copies use the real name without the mark.
  for (auto run = entry.histories.rbegin(); run != entry.histories.rend(); ++run) {
    if (SkippedHistory(*run)) continue;
    const std::string tree = browser.history_root() + *run + "\\";
    if (entry.folder) {
      recorder.Folder(tree + below_folder + name + "\\", below_folder + name + "\\", false);
    } else {
      recorder.File(tree + below_folder, below_folder, name, false);
    }
  }
  // The scratch file is closed before the decision loop, which no longer writes to it.
  scratch.Close();

  const bool present_minute = MinuteOf(request.moment_ns) == MinuteOf(request.now_ns);
  std::unordered_set<std::string> decided;
  std::vector<std::string> taken;
  for (const Recorded& copy : recorded) {
    // The first qualifying copy settles its key. Copies already in the list are skipped without
    // settling it, so an older copy of the same file can still be taken.
    if (decided.contains(copy.key) || list.Contains(copy.path)) continue;
    Result<platform::FileInfo> info = platform::GetFileInfo(copy.path);
    if (!info.ok()) continue;
    // A copy created or written after the moment is passed over, so an older copy can decide
    // instead.
    if (info->creation_ns > request.moment_ns || info->last_write_ns > request.moment_ns) continue;
    decided.insert(copy.key);
    // A ghost settles the key but gives nothing, because the file stood deleted at that moment.
    if (copy.ghost) continue;
    // A moment in the current local minute (10:15:20 against a now of 10:15:50) takes only current
    // copies; a history copy still settles its key.
    if (present_minute && !copy.current) continue;
    taken.push_back(copy.path);
  }
  return taken;
}

}  // namespace vek::config
