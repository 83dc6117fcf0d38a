/*
 * Maintains a backup store from the configuration application: sizes of stored folders, search of
 * the Current tree, renaming and deleting stored entries, and deleting History runs. Each store
 * folder has an index in its Database folder, located by the folder's map with ghost prefixes
 * removed. Its sections hold per-entry keys such as DirSize, HistSize and the History run list.
 * Every change needs a held MaintenanceLock. Acquiring the lock repairs unfinished runs and
 * completes any rename that a note file left behind, because each rename is written to that note
 * before its first step.
 */
#include "config/store_maintenance.h"

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "common/ini.h"
#include "common/sizetext.h"
#include "common/uMaskClass.h"
#include "engine/cleanup.h"
#include "engine/names.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/text.h"

namespace vek::config {
namespace {

using engine::StoreLayout;
using platform::FileInfo;

// The rename note lies in the store's root and is the only record of a rename in progress.
constexpr std::string_view kRenameNote = "vek.rename";
constexpr std::string_view kRenameSection = "Rename";

// History runs are numbered from 1: History1, History2, and so on.
std::string HistoryKey(std::int64_t k) { return "History" + std::to_string(k); }

// Only spaces and tabs are trimmed, and text made of nothing but these gives "".
std::string Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return "";
  const std::size_t last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

std::vector<FileInfo> Entries(std::string_view folder) {
  Result<std::vector<FileInfo>> entries = platform::ListFolder(folder, platform::ListDetail::kBasic);
  // A folder that cannot be listed counts as empty.
  return entries.ok() ? std::move(*entries) : std::vector<FileInfo>();
}

std::vector<std::string> HistoryList(const BigIniFile& index, std::string_view section) {
  std::vector<std::string> runs;
  // VersionCount sets how many History keys are read. Empty values stay in the list, and callers
  // skip them.
  const std::int64_t n = engine::VersionCount(index, section);
  for (std::int64_t k = 1; k <= n; ++k) runs.push_back(index.ReadString(section, HistoryKey(k), ""));
  return runs;
}

// Pads on the left with spaces to 8 characters, so "12KB" becomes "    12KB". Longer text is kept
// whole.
std::string PadTo8(const std::string& text) { return text.size() >= 8 ? text : std::string(8 - text.size(), ' ') + text; }

// Deletes an index that holds nothing any more, and its Database folder
// when that is empty then.
void DropEmptyIndex(const StoreLayout& layout, const std::string& db_map) {
  const std::string path = layout.IndexPath(db_map);
  Result<FileInfo> info = platform::GetFileInfo(path);
  // An index under 2 bytes counts as holding nothing. Removing the Database folder is tried only
  // once the index file is gone, whether it was deleted here or was already missing.
  if (info.ok() && info->size < 2) platform::DeleteFile(path);
  if (!platform::FileExists(path)) platform::RemoveFolder(layout.DatabaseFolder(db_map));
}

// Erases the sections of entries that left the Current folder `map`, in one
// write of its index.
void EraseSections(const StoreLayout& layout, const std::string& map, const std::vector<std::string>& names) {
  const std::string db_map = WithoutGhostPrefixes(map);
  const std::string path = layout.IndexPath(db_map);
  // Without an index there are no sections to erase, so only the Database folder is removed.
  if (!platform::FileExists(path)) {
    platform::RemoveFolder(layout.DatabaseFolder(db_map));
    return;
  }
  // When nothing went, the index is not touched.
  if (names.empty()) return;
  BigIniFile index(path);
  // An index that failed to load is left as it is.
  if (!index.load_status().ok()) return;
  // Sections are named without ghost prefixes, so a ghost entry and its plain name share one
  // section.
  for (const std::string& name : names) index.EraseSection(WithoutGhostPrefixes(name));
  index.Close();
  DropEmptyIndex(layout, db_map);
}

// Deletes the entries `infos` of the Current folder `map` (folders with all
// they hold) and erases the sections of what went, one write per index.
void DeleteEntries(const StoreLayout& layout, const std::string& map, const std::vector<FileInfo>& infos,
                   DeleteReport& report) {
  const std::string folder = layout.CurrentFolder(map);
  std::vector<std::string> gone;
  for (const FileInfo& info : infos) {
    const std::string path = folder + info.name;
    Status removed;
    // Subfolders are emptied depth first, so each one's index is updated before its folder is
    // removed. Reparse points are deleted as entries and not followed.
    if (info.is_directory() && (info.attributes & platform::kAttrReparsePoint) == 0) {
      const std::string sub = map + info.name + "\\";
      DeleteEntries(layout, sub, Entries(layout.CurrentFolder(sub)), report);
      removed = platform::RemoveFolder(path);
      if (removed.ok()) ++report.folders_removed;
    } else {
      // Attributes are set to normal before the delete, which clears a read-only mark.
      platform::SetAttributes(path, platform::kAttrNormal);
      removed = platform::DeleteFile(path);
      if (removed.ok()) ++report.files_removed;
    }
    // Only entries that were really removed lose their index section. A failure keeps its section
    // and is counted.
    if (removed.ok()) gone.push_back(info.name);
    else ++report.failures;
  }
  EraseSections(layout, map, gone);
}

// Moves a folder unless that was done; true when it is where it should be
// (or was never there).
bool MoveOnce(const std::string& from, const std::string& to) {
  // A source already gone means the step was done, so a rerun counts it as finished. An existing
  // target stops the move instead of being overwritten.
  if (!platform::FolderExists(from)) return true;
  if (platform::GetFileInfo(to).ok()) return false;
  return platform::MoveFile(from, to).ok();
}

// The steps of a noted rename; each is skipped once done, so the rename can
// be done again from its note until it is whole. True when it is.
bool CarryOutRename(const StoreLayout& layout, const std::string& parent_map, const std::string& old_name,
                    const std::string& new_name, const std::vector<std::string>& runs) {
  const std::string db_parent = WithoutGhostPrefixes(parent_map);
  const std::string old_base = WithoutGhostPrefixes(old_name);
  const std::string new_base = WithoutGhostPrefixes(new_name);
  // The index first: its section moves whole, with every key it had.
  BigIniFile index(layout.IndexPath(db_parent));
  // Each key=value line is copied to the new section before the old section is erased; a line
  // without '=' becomes a key with an empty value. An old section already gone means an earlier
  // try did this step.
  if (index.load_status().ok() && index.SectionExists(old_base)) {
    for (const std::string& line : index.ReadSectionValues(old_base)) {
      const std::size_t eq = line.find('=');
      index.WriteString(new_base, line.substr(0, eq), eq == std::string::npos ? "" : line.substr(eq + 1));
    }
    index.EraseSection(old_base);
    // The index must be written before any folder moves. If that fails, nothing is moved and the
    // rename stays unfinished.
    if (!index.Close().ok()) return false;
  } else if (!index.load_status().ok()) {
    return false;
  }
  bool whole = true;
  for (const std::string& run : runs) {
    if (run.empty()) continue;
    // Every move is tried even after one fails, and `whole` reports whether all of them succeeded.
    // History and Database paths use base names without ghost prefixes.
    whole &= MoveOnce(layout.HistoryPath(run, db_parent, old_base), layout.HistoryPath(run, db_parent, new_base));
  }
  whole &= MoveOnce(layout.DatabaseFolder(db_parent + old_base + "\\"), layout.DatabaseFolder(db_parent + new_base + "\\"));
  // The Current entry moves last, under its full name with any ghost mark.
  whole &= MoveOnce(layout.CurrentPath(parent_map, old_name), layout.CurrentPath(parent_map, new_name));
  return whole;
}

std::string RenameNotePath(const StoreLayout& layout) { return layout.root() + std::string(kRenameNote); }

}  // namespace

// Every occurrence is removed, not only a leading one. The search resumes where the erase
// happened, so adjacent prefixes also go.
std::string WithoutGhostPrefixes(std::string_view text) {
  std::string out(text);
  for (std::size_t at = out.find(engine::kGhostPrefix); at != std::string::npos;
       at = out.find(engine::kGhostPrefix, at)) {
    out.erase(at, engine::kGhostPrefix.size());
  }
  return out;
}

std::uint64_t StoredFolderBytes(const std::string& folder) {
  std::uint64_t bytes = 0;
  for (const FileInfo& info : Entries(folder)) {
    // Reparse points and temporary names are skipped, so links are not followed and those files
    // are not counted. Subfolders add their bytes recursively.
    if ((info.attributes & platform::kAttrReparsePoint) != 0 || platform::IsTemporaryName(info.name)) continue;
    bytes += info.is_directory() ? StoredFolderBytes(folder + info.name + "\\") : info.size;
  }
  return bytes;
}

std::string DeleteItemsQuestion(std::size_t count) {
  return "Are you really want do delete " + std::to_string(count) + " item(s)?";
}

std::string DeleteFolderQuestion(std::string_view caption) {
  return "Are you really going to delete folder <" + std::string(caption) + "> and all its contents?";
}

std::string FoldersDeletedQuestion(std::size_t count) {
  return std::to_string(count) + " folder(s) were deleted! Do you want to reread CURRENT directory?";
}

MaintenanceLock::Outcome MaintenanceLock::Acquire(const StoreLayout& layout) {
  // A second Acquire on a held lock returns kHeld without repeating the repair.
  if (lock_.held()) return Outcome::kHeld;
  // The lock is never what makes a store: a missing one stays missing.
  if (!platform::FolderExists(layout.root())) return Outcome::kNoStore;
  engine::StoreLockHolder holder;
  holder.computer = platform::ComputerName();
  holder.session = "Backup store maintenance";
  holder.process_id = platform::CurrentProcessId();
  // The wait is zero, so a store locked elsewhere gives kBusy at once instead of blocking.
  switch (lock_.Acquire(layout.root(), holder, nullptr, nullptr, std::chrono::seconds(0))) {
    case engine::StoreLock::Outcome::kHeld:
      break;
    case engine::StoreLock::Outcome::kNoStore:
      return Outcome::kNoStore;
    case engine::StoreLock::Outcome::kTimedOut:
    case engine::StoreLock::Outcome::kStopped:
    case engine::StoreLock::Outcome::kRefused:  // the store cannot be had now either way
      return Outcome::kBusy;
  }
  // With the lock held, this computer's unfinished runs are repaired and a noted rename is
  // completed before the caller reads or changes the store.
  engine::RepairUnfinishedRuns(layout, engine::HostLabelOf(platform::ComputerName()), nullptr);
  FinishPendingRename(layout);
  return Outcome::kHeld;
}

std::string_view LockRefusal(MaintenanceLock::Outcome outcome) {
  switch (outcome) {
    case MaintenanceLock::Outcome::kHeld:
      return "";
    case MaintenanceLock::Outcome::kBusy:
      return kStoreBusyMessage;
    case MaintenanceLock::Outcome::kNoStore:
      return kNoStoreMessage;
  }
  // Reached only by a value outside the listed enumerators.
  return "";
}

std::string StripSizeAnnotations(std::string_view caption) {
  std::string out(caption);
  for (;;) {
    // Removes each " [" up to the next "}", which strips the prefix that AnnotatedCaption adds: "
    // [    12KB] {     3MB}docs" becomes "docs". With no later "}", the rest is kept.
    const std::size_t open = out.find(" [");
    if (open == std::string::npos) break;
    const std::size_t close = out.find('}', open);
    if (close == std::string::npos) break;
    out.erase(open, close - open + 1);
  }
  return out;
}

std::string AnnotatedCaption(const FolderSizes& sizes, std::string_view name) {
  return " [" + PadTo8(sizes.current) + "]" + " {" + PadTo8(sizes.history) + "}" + std::string(name);
}

FolderSizes StoredFolderSizes(const StoreLayout& layout, std::string_view parent_map, std::string_view name,
                              const MaintenanceLock& lock) {
  const std::string db_parent = WithoutGhostPrefixes(parent_map);
  const std::string section = WithoutGhostPrefixes(name);
  BigIniFile index(layout.IndexPath(db_parent));
  FolderSizes sizes;
  // Sizes cached in the index are used without walking any folder. A HistSize that is a plain
  // integer (bytes, as written below) is turned into size text; one holding "." or "B" is taken as
  // text already.
  if (index.ValueExists(section, "DirSize")) {
    sizes.current = index.ReadString(section, "DirSize", "0KB");
    sizes.history = index.ReadString(section, "HistSize", "0");
    std::int64_t bytes = 0;
    if (sizes.history.find_first_of(".B") == std::string::npos && ParseIniInteger(sizes.history, &bytes) &&
        bytes >= 0) {
      sizes.history = MakeFolderSizeText(static_cast<std::uint64_t>(bytes));
    }
    return sizes;
  }
  std::uint64_t history = 0;
  std::unordered_set<std::string> counted;
  for (const std::string& run : HistoryList(index, section)) {
    // Run names repeated in the list, ignoring case, are counted once.
    if (run.empty() || !counted.insert(AsciiLower(run)).second) continue;
    // History paths use the map without ghost prefixes, while the Current folder below uses the
    // names as stored.
    history += StoredFolderBytes(layout.HistoryPath(run, db_parent + section + "\\", ""));
  }
  const std::uint64_t current = StoredFolderBytes(layout.CurrentFolder(std::string(parent_map) + std::string(name) + "\\"));
  sizes.current = MakeFolderSizeText(current);
  sizes.history = MakeFolderSizeText(history);
  // Sizes are cached only under the lock and only into an index file that already exists, so a
  // read never creates one. HistSize is stored in bytes, DirSize as text.
  if (lock.held() && index.load_status().ok() && platform::FileExists(index.path())) {
    index.WriteString(section, "DirSize", sizes.current);
    index.WriteInteger(section, "HistSize", static_cast<std::int64_t>(history));
    index.Close();
  }
  return sizes;
}

FolderSizes StoredRootSizes(const StoreLayout& layout, const MaintenanceLock& lock) {
  BigIniFile index(layout.IndexPath(""));
  // Under the lock, a HistSize in the Current section is deleted before the sum over all sections.
  if (lock.held() && index.ValueExists(engine::kCurrentSection, "HistSize")) {
    index.DeleteKey(engine::kCurrentSection, "HistSize");
    index.Flush();
  }
  std::uint64_t history = 0;
  for (const std::string& section : index.ReadSections()) {
    std::int64_t bytes = 0;
    // Only values that parse as a positive integer are added.
    if (ParseIniInteger(index.ReadString(section, "HistSize", ""), &bytes) && bytes > 0) {
      history += static_cast<std::uint64_t>(bytes);
    }
  }
  FolderSizes sizes;
  sizes.current = index.ReadString(engine::kCurrentSection, "DirSize", "0KB");
  sizes.history = MakeFolderSizeText(history);
  index.Close();
  return sizes;
}

std::vector<std::string> FindStoredFiles(const StoreLayout& layout, std::string_view start_map,
                                         std::string_view pattern, const std::function<bool()>& keep_going) {
  // The pattern and the names are upper-cased and trimmed, so matching ignores ASCII case and
  // surrounding spaces.
  const std::string mask = AsciiUpper(Trimmed(pattern));
  std::vector<std::string> found;
  bool going = true;
  std::function<void(const std::string&)> walk = [&](const std::string& map) {
    const std::string folder = layout.CurrentFolder(map);
    for (const FileInfo& info : Entries(folder)) {
      if (!going) return;
      if (info.is_directory()) {
        if ((info.attributes & platform::kAttrReparsePoint) == 0) walk(map + info.name + "\\");
      } else if (FileMaskMatch(mask, AsciiUpper(Trimmed(info.name)))) {
        // A match adds its folder's map unless that map is the last one recorded.
        if (found.empty() || found.back() != map) found.push_back(map);
      }
      // keep_going is polled after each entry. Once it returns false, every level of the walk
      // stops at its next entry.
      if (keep_going && !keep_going()) going = false;
    }
  };
  walk(std::string(start_map));
  return found;
}

RenameOutcome RenameStoredFolder(const StoreLayout& layout, std::string_view parent_map, std::string_view old_name,
                                 std::string_view new_name, const MaintenanceLock& lock) {
  if (!lock.held()) return RenameOutcome::kNotHeld;
  const std::string typed = Trimmed(new_name);
  // An empty name or the current name means there is nothing to do.
  if (typed.empty() || typed == old_name) return RenameOutcome::kNothingToDo;
  if (typed.find_first_of("\\/:*?\"<>|") != std::string::npos || typed == "." || typed == "..") {
    return RenameOutcome::kBadName;
  }
  // A folder that was deleted at the source keeps its mark under the new name.
  const bool ghost = engine::IsGhostName(old_name);
  // The typed name is turned into its store form and given the ghost mark if the old entry had
  // one. Because the old entry itself is skipped, renaming "docs" to "Docs" is not a duplicate.
  std::string target = engine::StoreName(WithoutGhostPrefixes(typed), engine::CaseTwin::kNo);
  if (ghost) target = engine::GhostName(target);
  const std::string target_base = WithoutGhostPrefixes(target);
  for (const FileInfo& info : Entries(layout.CurrentFolder(parent_map))) {
    if (info.name == old_name) continue;
    if (EqualsIgnoreCase(WithoutGhostPrefixes(info.name), target_base)) return RenameOutcome::kDuplicate;
  }
  const std::string db_parent = WithoutGhostPrefixes(parent_map);
  BigIniFile index(layout.IndexPath(db_parent));
  const std::string old_base = WithoutGhostPrefixes(old_name);
  // An index section under the new base name also blocks the rename, unless it differs from the
  // old base only in case.
  if (!EqualsIgnoreCase(old_base, target_base) && index.SectionExists(target_base)) return RenameOutcome::kDuplicate;
  const std::vector<std::string> runs = HistoryList(index, old_base);

  // The note holds the parent, the old and new names and the run list, so FinishPendingRename can
  // repeat the same steps. It is written atomically before any step.
  std::string note = "[" + std::string(kRenameSection) + "]\r\nParent=" + std::string(parent_map) +
                     "\r\nFrom=" + std::string(old_name) + "\r\nTo=" + target + "\r\nRuns Number=" +
                     std::to_string(runs.size()) + "\r\n";
  for (std::size_t k = 0; k < runs.size(); ++k) note += "Run" + std::to_string(k + 1) + "=" + runs[k] + "\r\n";
  // Without the note, no step is taken.
  if (!platform::WriteFileAtomic(RenameNotePath(layout), note).ok()) return RenameOutcome::kNothingToDo;
  if (!CarryOutRename(layout, std::string(parent_map), std::string(old_name), target, runs)) {
    // The note stays, so the next Acquire tries to finish the rename.
    return RenameOutcome::kUnfinished;
  }
  platform::DeleteFile(RenameNotePath(layout));
  return RenameOutcome::kRenamed;
}

void FinishPendingRename(const StoreLayout& layout) {
  const std::string path = RenameNotePath(layout);
  if (!platform::FileExists(path)) return;
  const BigIniFile note(path);
  bool whole = true;
  if (note.load_status().ok()) {
    std::vector<std::string> runs;
    // Runs are read back in their recorded order, Run1 to Run<n>.
    const std::int64_t n = note.ReadInteger(kRenameSection, "Runs Number", 0);
    for (std::int64_t k = 1; k <= n; ++k) runs.push_back(note.ReadString(kRenameSection, "Run" + std::to_string(k), ""));
    const std::string from = note.ReadString(kRenameSection, "From", "");
    const std::string to = note.ReadString(kRenameSection, "To", "");
    // A note that does not load, or lacks From or To, is deleted without any step.
    if (!from.empty() && !to.empty()) {
      whole = CarryOutRename(layout, note.ReadString(kRenameSection, "Parent", ""), from, to, runs);
    }
  }
  if (whole) platform::DeleteFile(path);
}

DeleteReport DeleteStoredItems(const StoreLayout& layout, std::string_view map, const std::vector<std::string>& names,
                               const MaintenanceLock& lock) {
  DeleteReport report;
  if (!lock.held()) {
    // Without the lock nothing is touched, and every name counts as a failure.
    report.failures = names.size();
    return report;
  }
  std::vector<FileInfo> infos;
  for (const std::string& name : names) {
    Result<FileInfo> info = platform::GetFileInfo(layout.CurrentPath(map, name));
    // Names that no longer exist are skipped without being counted. The stored name replaces
    // whatever name GetFileInfo returned.
    if (!info.ok()) continue;
    info->name = name;
    infos.push_back(std::move(*info));
  }
  DeleteEntries(layout, std::string(map), infos, report);
  return report;
}

std::vector<std::string> DeleteHistoryRuns(const StoreLayout& layout, const std::vector<std::string>& runs,
                                           const MaintenanceLock& lock) {
  // Without the lock, all runs are returned as failed.
  if (!lock.held()) return runs;
  std::vector<std::string> failed;
  // The run folders are listed once and the set is kept current as runs go, for
  // RemoveRunFromIndexes to use.
  engine::RunFolderSet existing = engine::ListRunFolders(layout);
  engine::StoreFileOps ops;
  for (const std::string& run : runs) {
    const std::string folder = layout.HistoryFolder(run);
    // Empty names and runs without a History folder are skipped and not reported.
    if (run.empty() || !platform::FolderExists(folder)) continue;
    // The records go first: a History folder no index names is left at
    // worst, and it goes when its run expires.
    engine::RemoveRunFromIndexes(layout, run, existing, ops);
    platform::ShellDelete(folder);
    // Success is judged by whether the folder is gone, not by what ShellDelete returns.
    if (platform::FolderExists(folder)) {
      failed.push_back(run);
    } else {
      existing.erase(AsciiLower(run));
    }
  }
  return failed;
}

}  // namespace vek::config
