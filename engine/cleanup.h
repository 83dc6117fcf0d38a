// The daily clean-up of "VEK_Delete" and the folder-size refresh after it.
//
// The clean-up run (CleanUpRun, declared in passes.h) works in this order:
// status record (state 1); completion markers older than a day are removed;
// the short log header; History folders older than the retention
// ([General] "HistoryDays") are removed together with their index entries
// and logs; old logs and tracking logs; the reaction to a store over its
// size limit (the retention is lowered by one day at most once and written
// back); run histories whose log is gone; ghosts without versions; the
// closing lines, the run history with "Total", and the end record (state 3).
// RefreshFolderSizes (passes.h) then writes "DirSize" and "HistSize" of every
// folder of the Current tree and compacts folder history lists.
//
// What may go:
//  - only History folders whose dated name has expired and that the
//    computer running the clean-up made (a store shared by several
//    computers keeps each one's runs by that computer's own retention),
//    logs and tracking logs likewise, markers older than a day;
//  - in the Current tree only ghosts ("-=DELETED=-" names) and only when no
//    index still lists a version of them; a current copy is never touched;
//  - index sections and Database folders of entries left without versions.
// Every index and settings file is replaced atomically, and every step can
// be done again: a clean-up cut short at any point (crash, power loss)
// leaves a store that the next clean-up finishes without error. Index files
// are written back before the ghosts and folders they no longer list are
// deleted, and a History folder goes only after its entries have left every
// index.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/engine_context.h"
#include "engine/passes.h"
#include "engine/store.h"
#include "platform/clock.h"

namespace vek::engine {

inline constexpr std::string_view kTmpHistFile = "tmp_hist.vek";
inline constexpr std::string_view kCurrentSection = "Current";

// ---------------------------------------------------------------------------
// Dates of names (pure).

// The date of a dated name: "yyyy-mm-dd" as its first ten characters (run
// log names, History folders, logs, tracking logs). nullopt when those
// characters are no such date.
std::optional<platform::CivilTime> DateOfDatedName(std::string_view name);

// True when `today` is `retention_days` + 1 or more whole local days after
// the name's date. A name without a readable date is never expired.
bool IsExpired(std::string_view name, const platform::CivilTime& today, std::int64_t retention_days);

// True when the completion marker `file_name` ("<session> yyyy-mm-dd hhnn.vek")
// is dated two or more whole local days before `now`. The time is read from
// the fixed places of the name, whatever the regional date format; a name
// whose time cannot be read counts as written now and stays.
bool CompletionMarkerExpired(std::string_view file_name, const platform::CivilTime& now);

// ---------------------------------------------------------------------------
// The store.

// Names of the folders of the History root, letter case folded.
using RunFolderSet = std::unordered_set<std::string>;
RunFolderSet ListRunFolders(const StoreLayout& layout);

// Removes run `run_log_name` from the indexes of every folder its History
// folder holds, from the root index down. An entry that is left without
// versions loses its section, its ghost and (for a folder) its Database
// folder, provided no index below it still lists a version in another
// existing run folder (`runs`) and its ghost folder holds nothing but
// ghosts; otherwise the walk goes on below it. An index that exists but
// cannot be read is left alone and decides nothing.
// `only_part`: when given, only that first folder of the run folder (a
// computer's host folder) is taken out.
void RemoveRunFromIndexes(const StoreLayout& layout, std::string_view run_log_name, const RunFolderSet& runs,
                          StoreFileOps& ops, std::string_view only_part = {});

// A run leaving the indexes: its History folder's name and, when not empty,
// the one first folder of it that goes (a computer's host folder).
struct ExpiringRun {
  std::string name;
  std::string only_part;
};
// RemoveRunFromIndexes for several runs at once, as if one after the other
// in the order given: one walk over their History folders together, so the
// index of a folder that many of them touched is read and written once.
void RemoveRunsFromIndexes(const StoreLayout& layout, const std::vector<ExpiringRun>& expiring,
                           const RunFolderSet& runs, StoreFileOps& ops);

// What of an expired run folder the clean-up of computer `host_label` may
// erase. A run claimed by a computer is that computer's alone. A run that
// names no computer (an older engine's) is this computer's whole unless one
// of its first folders (`top_folders`) is the host folder of another known
// computer (`known_computers`, those that claimed runs): then only this
// computer's own host folder, if there is one, is its part.
enum class RunShare { kNone, kWhole, kOwnHostFolder };
RunShare ShareOfRun(std::string_view owner, const std::vector<std::string>& top_folders,
                    const std::vector<std::string>& known_computers, std::string_view host_label);

// The part of the Current tree that one computer's clean-up looks after:
// every first folder but the host folders of the other computers known to
// the store (`computers`, those that have claimed runs). A default scope
// holds the whole tree.
struct StoreScope {
  std::string host_label;
  std::vector<std::string> computers;
  // Whether the first folder `top` of the Current tree is in the scope.
  bool Holds(std::string_view top) const;
};

// The computers that have claimed runs in the store, each named once.
std::vector<std::string> ComputersOfStore(const StoreLayout& layout);

struct GhostCounts {
  std::uint64_t folders = 0;     // folders scanned, the Current root included
  std::uint64_t ghosts = 0;      // ghosts found
  std::uint64_t normal = 0;      // with versions: they stay
  std::uint64_t bad = 0;         // without versions
  std::uint64_t deleted = 0;     // bad ghosts removed
  std::uint64_t errors = 0;      // bad ghosts that could not be removed
};

// Called after every ghost of a folder but the first, with the number of
// ghosts found so far and the Current folder (Windows path).
using GhostProgress = std::function<void(std::uint64_t ghosts, const std::string& folder)>;

// The ghost clean-up: one depth-first walk of the Current tree. A ghost
// "-=DELETED=-N" of folder F stays when the index of F (its Database path
// with every ghost prefix removed) lists a version of N, or cannot be read;
// otherwise a ghost file is deleted and a ghost folder removed when empty
// (its own ghosts went first). Each index is read once.
// Only the first folders in `scope` are walked (and counted).
GhostCounts CleanUpGhosts(const StoreLayout& layout, const GhostProgress& progress, const StoreScope& scope = {});

// The folder-size refresh over one depth-first walk of the Current tree:
// [Current] "DirSize" of the root index, and for every folder S of Current
// folder M: [S] "DirSize" (size text of its Current copy), its history list
// compacted, and [S] "HistSize" (bytes of the distinct History folders its
// list names). Ghost folders count in their parent's size but get no
// entries of their own. Each index is read and written once.
// Only the first folders in `scope` are walked; the size of the whole tree
// takes each other first folder's "DirSize" from the root index as its own
// computer's refresh wrote it (a folder without one is sized), and their
// sections are left as they are.
void RefreshFolderSizes(const StoreLayout& layout, const StoreScope& scope = {});

// Compacts the history list of a folder section: entries that are empty or
// name a run folder that no longer exists go, and of the rest the newest
// "CopiesToKeep" stay (0 or missing: all), renumbered from History1 in their
// order. Other keys stay.
void CompactHistoryList(BigIniFile& index, std::string_view section, const RunFolderSet& runs);

// Erases the sections of histories.vek in `sessions_folder` (other than
// [Names]) whose log is no longer in `logs_folder` (both end with "\"). The
// list of sections is written to "tmp_hist.vek" first; an old list that
// cannot be removed stops the step.
void EraseOrphanedHistories(const std::string& sessions_folder, const std::string& logs_folder);

}  // namespace vek::engine
