/*
 * Repairs a backup store from its trees by two walks, both started only while the maintenance lock
 * is held and both reporting progress to an optional observer that can cancel. Ghost recovery goes
 * through every History run in name order and, for each entry whose matching Current folder exists
 * but holds neither the entry nor its ghost, creates a ghost file or folder there; Current
 * listings are cached per run by lower-case map. The rebuild walks the Current tree depth-first
 * from a start map, matches each entry to the runs whose History folder at the ghost-free Database
 * map holds its name, and drops ghosts that have no versions. Each folder's index is rewritten
 * after its subfolders, and byte totals are summed upward.
 */
#include "config/store_rebuild.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/ini.h"
#include "common/sizetext.h"
#include "engine/cleanup.h"
#include "platform/files.h"
#include "platform/text.h"

namespace vek::config {
namespace {

using engine::StoreLayout;
using platform::FileInfo;

// How many entries pass between two reports to the observer.
constexpr std::uint64_t kReportEvery = 10;

// Keys are numbered from 1, so the first run listed for an entry is "History1".
std::string HistoryKey(std::size_t k) { return "History" + std::to_string(k); }

bool IsLink(const FileInfo& info) { return (info.attributes & platform::kAttrReparsePoint) != 0; }

// Entries the walks look at: never a link, nor a half-written temporary file.
std::vector<FileInfo> Entries(const std::string& folder, bool* exists = nullptr) {
  // exists is set from whether the folder could be listed, so callers can tell a folder that is
  // missing or cannot be read from one that is empty.
  Result<std::vector<FileInfo>> listed = platform::ListFolder(folder, platform::ListDetail::kBasic);
  if (exists != nullptr) *exists = listed.ok();
  std::vector<FileInfo> out;
  if (!listed.ok()) return out;
  out.reserve(listed->size());
  for (FileInfo& info : *listed) {
    if (IsLink(info) || platform::IsTemporaryName(info.name)) continue;
    out.push_back(std::move(info));
  }
  return out;
}

// The run folders of the History tree, in the order of their names: a run
// log name starts with its date and time, so this is the order of the runs.
std::vector<std::string> SortedRuns(const StoreLayout& layout) {
  std::vector<std::string> runs;
  for (const FileInfo& info : Entries(layout.history_root())) {
    if (info.is_directory()) runs.push_back(info.name);
  }
  std::sort(runs.begin(), runs.end());
  return runs;
}

// ---------------------------------------------------------------------------
// Ghost recovery.

class GhostRecovery {
 public:
  GhostRecovery(const StoreLayout& layout, const RebuildObserver& observer) : layout_(layout), observer_(observer) {}

  GhostRecoveryResult Run() {
    // The listing cache starts empty for each run, so every run sees the Current folders listed
    // afresh, including ghosts an earlier run created.
    for (const std::string& run : SortedRuns(layout_)) {
      listings_.clear();
      // The top of a run's History folder matches the top of the Current tree, whose map is empty.
      if (!Walk(layout_.HistoryFolder(run), {})) {
        result_.end = WalkEnd::kCancelled;
        break;
      }
    }
    return result_;
  }

 private:
  struct Listing {
    bool exists = false;
    std::unordered_set<std::string> names;  // lower case
  };

  // A folder that cannot be listed is cached too, with exists false, so it is not listed again
  // while this run is walked.
  const Listing& ListingOf(const std::string& map) {
    const std::string key = AsciiLower(map);
    auto it = listings_.find(key);
    if (it != listings_.end()) return it->second;
    Listing listing;
    for (const FileInfo& info : Entries(layout_.CurrentFolder(map), &listing.exists)) {
      listing.names.insert(AsciiLower(info.name));
    }
    return listings_.emplace(key, std::move(listing)).first->second;
  }

  // The Current folder that takes the ghost of an entry of the History
  // folder whose components are `parts`: the first of the folder itself and
  // the folders with ghost marks before its last one, two, ... components
  // that exists. nullopt when none exists or the one that does already holds
  // the entry or its ghost.
  std::optional<std::string> GhostFolder(const std::vector<std::string>& parts, const std::string& name) {
    // Marks accumulate because candidate is edited in place: for parts {PC1,S,Data} the maps tried
    // are PC1\S\Data\, then with Data ghost-marked, then with S and Data ghost-marked, and so on
    // up to all three marked.
    std::vector<std::string> candidate = parts;
    for (std::size_t marked = 0; marked <= parts.size(); ++marked) {
      if (marked > 0) {
        std::string& part = candidate[parts.size() - marked];
        part = engine::GhostName(part);
      }
      std::string map;
      for (const std::string& part : candidate) map += part + "\\";
      const Listing& listing = ListingOf(map);
      if (!listing.exists) continue;
      const bool held = listing.names.count(AsciiLower(name)) != 0 ||
                        listing.names.count(AsciiLower(engine::GhostName(name))) != 0;
      // Only the first existing candidate is consulted; if it already has the entry or its ghost,
      // no later candidate is tried.
      if (held) return std::nullopt;
      return map;
    }
    return std::nullopt;
  }

  bool Walk(const std::string& folder, const std::vector<std::string>& parts) {
    for (const FileInfo& info : Entries(folder)) {
      ++result_.scanned;
      if (std::optional<std::string> map = GhostFolder(parts, info.name)) {
        // A History folder gets a ghost folder and a History file gets an empty ghost file, placed
        // in the Current folder that GhostFolder chose.
        const std::string ghost = layout_.CurrentPath(*map, engine::GhostName(info.name));
        const Status made = info.is_directory() ? platform::CreateFolders(ghost) : platform::CreateEmptyFile(ghost);
        if (made.ok()) {
          ++result_.created;
          // The new ghost joins the cached listing, and any cached listing of the new ghost folder
          // is dropped, so the walk below lists it afresh instead of trusting an older "does not
          // exist".
          Listing& listing = listings_[AsciiLower(*map)];
          listing.names.insert(AsciiLower(engine::GhostName(info.name)));
          if (info.is_directory()) listings_.erase(AsciiLower(*map + engine::GhostName(info.name) + "\\"));
        }
      }
      // The observer is asked every tenth entry; false cancels the whole recovery.
      if (result_.scanned % kReportEvery == 0 && !Report(folder)) return false;
      if (info.is_directory()) {
        std::vector<std::string> sub = parts;
        sub.push_back(info.name);
        // Subfolders extend parts with the History name, without ghost marks; GhostFolder adds the
        // marks when it needs them.
        if (!Walk(folder + info.name + "\\", sub)) return false;
      }
    }
    // Each finished folder is reported too, so a cancel is also noticed there.
    return Report(folder);
  }

  bool Report(const std::string& folder) {
    if (!observer_) return true;
    return observer_(RebuildProgress{result_.scanned, result_.created, folder});
  }

  const StoreLayout& layout_;
  const RebuildObserver& observer_;
  GhostRecoveryResult result_;
  std::unordered_map<std::string, Listing> listings_;  // by lower-case map
};

// ---------------------------------------------------------------------------
// Rebuild.

class Rebuild {
 public:
  Rebuild(const StoreLayout& layout, const RebuildObserver& observer) : layout_(layout), observer_(observer) {}

  RebuildResult Run(const std::string& start_map) {
    std::vector<std::string> runs = SortedRuns(layout_);
    // Database and History name entries without ghost marks, so the start folder is looked up
    // there by its ghost-free map.
    const std::string start_db = WithoutGhostPrefixes(start_map);
    if (!start_db.empty()) {
      // For a partial rebuild, only runs that hold the start folder can hold anything below it.
      std::erase_if(runs, [&](const std::string& run) {
        return !platform::FolderExists(layout_.HistoryPath(run, start_db, ""));
      });
    }
    FolderTotals totals;
    if (!Folder(start_map, start_db, runs, totals)) {
      result_.end = WalkEnd::kCancelled;
      return result_;
    }
    // Root totals are written only when the whole tree was rebuilt.
    if (start_map.empty()) WriteRootTotals(totals);
    return result_;
  }

 private:
  struct FolderTotals {
    std::uint64_t current_bytes = 0;
    // Keyed by run name, so the totals of subfolders add up into their parent run by run.
    std::unordered_map<std::string, std::uint64_t> history_bytes;  // by run
  };

  // One History folder of one run for the folder being rebuilt: its entries
  // by lower-case name.
  struct RunListing {
    std::string run;
    std::unordered_map<std::string, FileInfo> entries;
  };

  // Rebuilds the index of the Current folder `map` (whose Database map,
  // without ghost marks, is `db_map`) from the runs `runs` that hold it, and
  // the folders below it. False when cancelled.
  bool Folder(const std::string& map, const std::string& db_map, const std::vector<std::string>& runs,
              FolderTotals& totals) {
    if (!Report(map)) return false;
    std::vector<RunListing> histories;
    histories.reserve(runs.size());
    for (const std::string& run : runs) {
      RunListing listing{run, {}};
      for (FileInfo& info : Entries(layout_.HistoryPath(run, db_map, ""))) {
        listing.entries.emplace(AsciiLower(info.name), std::move(info));
      }
      histories.push_back(std::move(listing));
    }

    struct Section {
      std::string name;
      std::vector<std::string> runs;
      std::string dir_size;
      std::optional<std::uint64_t> hist_size;
    };
    std::vector<Section> sections;
    // Subfolders of the history folders that the walk below sized.
    std::unordered_set<std::string> sized;  // run + "\" + lower-case name

    // Runs keep the order of SortedRuns, so an entry's History1, History2, ... list its versions
    // from the earliest run onward.
    for (const FileInfo& entry : Entries(layout_.CurrentFolder(map))) {
      ++result_.scanned;
      if (result_.scanned % kReportEvery == 0 && !Report(map)) return false;
      const bool ghost = engine::IsGhostName(entry.name);
      Section section;
      section.name = WithoutGhostPrefixes(entry.name);
      const std::string key = AsciiLower(section.name);
      for (const RunListing& listing : histories) {
        if (listing.entries.count(key) != 0) section.runs.push_back(listing.run);
      }
      // A ghost found in no run is deleted and gets no section; for a folder, its Database folder
      // goes too, but only once the Current folder is really gone.
      if (ghost && section.runs.empty()) {
        // A ghost stands for versions; one without any goes.
        const std::string path = layout_.CurrentPath(map, entry.name);
        if (entry.is_directory()) {
          platform::ShellDelete(path);
          if (!platform::FolderExists(path)) {
            platform::ShellDelete(layout_.DatabaseFolder(db_map + section.name + "\\"));
          }
        } else {
          platform::DeleteFile(path);
        }
        ++result_.ghosts_removed;
        continue;
      }
      if (entry.is_directory()) {
        FolderTotals sub;
        // Only the runs that hold this folder are passed down, since a run without the folder
        // cannot hold anything below it.
        if (!Folder(map + entry.name + "\\", db_map + section.name + "\\", section.runs, sub)) return false;
        totals.current_bytes += sub.current_bytes;
        section.dir_size = MakeFolderSizeText(sub.current_bytes);
        std::uint64_t history = 0;
        for (const auto& [run, bytes] : sub.history_bytes) {
          history += bytes;
          totals.history_bytes[run] += bytes;
          // Marks the subfolders whose history bytes came from the recursion, so the per-run pass
          // below does not count them a second time.
          sized.insert(run + "\\" + key);
        }
        section.hist_size = history;
      } else {
        // Files get a DirSize text of zero; ghost files are placeholders, so they add neither
        // bytes nor objects.
        section.dir_size = MakeFolderSizeText(0);
        if (!ghost) {
          totals.current_bytes += entry.size;
          result_.current_bytes += entry.size;
          ++result_.objects;
        }
      }
      sections.push_back(std::move(section));
    }

    // The history bytes of this folder in each run: its files, the
    // subfolders sized above and those that only the run still holds.
    for (const RunListing& listing : histories) {
      std::uint64_t& bytes = totals.history_bytes[listing.run];
      for (const auto& [key, info] : listing.entries) {
        if (!info.is_directory()) {
          bytes += info.size;
        } else if (sized.count(listing.run + "\\" + key) == 0) {
          bytes += StoredFolderBytes(layout_.HistoryPath(listing.run, db_map, info.name) + "\\");
        }
      }
    }
    // Subfolder indexes are written before this one, since the recursion above has already
    // finished them.
    WriteIndex(db_map, sections);
    return true;
  }

  template <typename Sections>
  void WriteIndex(const std::string& db_map, const Sections& sections) {
    const std::string path = layout_.IndexPath(db_map);
    const std::string db_folder = layout_.DatabaseFolder(db_map);
    // Half-written indexes of a process that was killed are of no use.
    if (Result<std::vector<FileInfo>> listed = platform::ListFolder(db_folder, platform::ListDetail::kNames);
        listed.ok()) {
      for (const FileInfo& info : *listed) {
        if (!info.is_directory() && platform::IsTemporaryName(info.name)) platform::DeleteFile(db_folder + info.name);
      }
    } else if (sections.empty()) {
      return;  // no folder, no index, nothing to write
    }
    if (!platform::CreateFolders(db_folder).ok()) return;
    BigIniFile index(path);
    // An index that cannot be read is moved to ".unreadable", replacing any earlier one there, and
    // a fresh index is started.
    if (!index.load_status().ok()) {
      // An index that cannot be read is set aside rather than lost.
      platform::MoveFile(path, path + ".unreadable", platform::Overwrite::kYes);
      index = BigIniFile(path);
    }
    // What an administrator set by hand stays.
    std::unordered_map<std::string, std::string> copies_to_keep;
    // Every section is erased except [Current] in the root index, which holds the tree totals;
    // CopiesToKeep values are saved first by lower-case name.
    for (const std::string& name : index.ReadSections()) {
      if (index.ValueExists(name, "CopiesToKeep")) {
        copies_to_keep[AsciiLower(name)] = index.ReadString(name, "CopiesToKeep", "");
      }
      if (!(db_map.empty() && EqualsIgnoreCase(name, engine::kCurrentSection))) index.EraseSection(name);
    }
    for (const auto& section : sections) {
      for (std::size_t k = 0; k < section.runs.size(); ++k) {
        index.WriteString(section.name, HistoryKey(k + 1), section.runs[k]);
      }
      index.WriteInteger(section.name, engine::kHistoriesNumberKey, static_cast<std::int64_t>(section.runs.size()));
      index.WriteString(section.name, "DirSize", section.dir_size);
      // Only folder sections get HistSize; file sections have none.
      if (section.hist_size) index.WriteInteger(section.name, "HistSize", static_cast<std::int64_t>(*section.hist_size));
      auto kept = copies_to_keep.find(AsciiLower(section.name));
      // A saved CopiesToKeep goes back to the section whose name matches, letter case ignored.
      if (kept != copies_to_keep.end()) index.WriteString(section.name, "CopiesToKeep", kept->second);
    }
    index.Close();
  }

  void WriteRootTotals(const FolderTotals& totals) {
    // Reads the root index just written by Folder(""); if it cannot be loaded, no totals are
    // written.
    BigIniFile root(layout_.IndexPath(""));
    if (!root.load_status().ok()) return;
    std::uint64_t history = 0;
    for (const std::string& name : root.ReadSections()) {
      std::int64_t bytes = 0;
      // Only values that parse as positive integers are added; other values count as nothing.
      if (ParseIniInteger(root.ReadString(name, "HistSize", ""), &bytes) && bytes > 0) {
        history += static_cast<std::uint64_t>(bytes);
      }
    }
    root.WriteString(engine::kCurrentSection, "DirSize", MakeFolderSizeText(totals.current_bytes));
    root.WriteString(engine::kCurrentSection, "totalHistSize", MakeFolderSizeText(history));
    root.DeleteKey(engine::kCurrentSection, "HistSize");
    // The Database root is made before Close so that the index's folder exists.
    platform::CreateFolders(layout_.database_root());
    root.Close();
  }

  bool Report(const std::string& map) {
    if (!observer_) return true;
    // The rebuild creates no ghosts, so the progress report passes 0 as the created count.
    return observer_(RebuildProgress{result_.scanned, 0, layout_.CurrentFolder(map)});
  }

  const StoreLayout& layout_;
  const RebuildObserver& observer_;
  RebuildResult result_;
};

}  // namespace

// The lock is checked before the store, so an unlocked call is kNotHeld even when the store is
// missing.
GhostRecoveryResult RecoverGhosts(const StoreLayout& layout, const MaintenanceLock& lock,
                                  const RebuildObserver& observer) {
  if (!lock.held()) return GhostRecoveryResult{WalkEnd::kNotHeld};
  if (!platform::FolderExists(layout.current_root())) return GhostRecoveryResult{WalkEnd::kNoStore};
  return GhostRecovery(layout, observer).Run();
}

RebuildResult RebuildDatabase(const StoreLayout& layout, std::string_view start_map, const MaintenanceLock& lock,
                              const RebuildObserver& observer) {
  if (!lock.held()) return RebuildResult{WalkEnd::kNotHeld};
  // Both the Current root and the start folder must exist before the rebuild runs.
  if (!platform::FolderExists(layout.current_root()) ||
      !platform::FolderExists(layout.CurrentFolder(start_map))) {
    return RebuildResult{WalkEnd::kNoStore};
  }
  return Rebuild(layout, observer).Run(std::string(start_map));
}

// Turns a typed path into a map below the Current root: "<root>PC1\S" becomes "PC1\S\". An empty
// path, or one outside the root (compared ignoring letter case), gives "", the whole tree; leading
// "\" characters are dropped and doubled ones collapsed.
std::string RebuildStartMap(const StoreLayout& layout, std::string_view field) {
  std::string path(field);
  if (path.empty()) return "";
  if (path.back() != '\\') path += '\\';
  const std::string root = layout.current_root();
  if (!StartsWithIgnoreCase(path, root)) return "";
  std::string map = path.substr(root.size());
  while (!map.empty() && map.front() == '\\') map.erase(0, 1);
  return engine::CollapseDoubleBackslashes(map);
}

}  // namespace vek::config
