// Looking after the backup store from the restore browser: folder sizes
// beside the tree's names, find by name, rename a stored computer or folder,
// delete stored items and whole history runs.
//
// Places are given as store maps: a folder below the Current tree, ending
// with "\" ("" for the tree's top, "PC1\C\Data\" below it), and entry names
// as the store holds them. Every change of an index replaces the file in one
// step, and changes are made only while the store lock is held
// (MaintenanceLock), so no backup run changes the same store meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/store.h"
#include "engine/store_guard.h"
#include "platform/status.h"

namespace vek::config {

// The text with every ghost mark ("-=DELETED=-") taken out: the Database
// tree, the History runs and the index sections name entries without it.
std::string WithoutGhostPrefixes(std::string_view text);

// Bytes of every file below a store folder (Windows path ending with "\");
// links and half-written temporary files are not counted.
std::uint64_t StoredFolderBytes(const std::string& folder);

// ---------------------------------------------------------------------------
// Messages of the maintenance entries.

inline constexpr std::string_view kStoreBusyMessage =
    "The backup store is in use by a running backup. Try again when it has ended.";
inline constexpr std::string_view kNoStoreMessage = "The backup store cannot be reached.";
inline constexpr std::string_view kNotFoundMessage = "Cannot find the requested file.";
inline constexpr std::string_view kSearchFromStartQuestion =
    "Cannot find the file, do you want to search from the beginning ?";
inline constexpr std::string_view kDuplicateFolderMessage = "Error - a duplicate folder name exists.";
inline constexpr std::string_view kRenameQuestion =
    "By renaming the folder you will lose any references to the original name,\r\nbut the content of the folder "
    "will still be treated like before.\r\n\r\nThis action cannot be reverted. Continue?";
inline constexpr std::string_view kMustCloseMessage = "Vek Config must be closed. Press OK to terminate.";
inline constexpr std::string_view kDeleteItemsWarning =
    "After deleting you will not be able to restore item(s)! Are you really want do delete?";
inline constexpr std::string_view kDeleteHistoryWarning =
    "After deleting you will not be able to restore this history! Are you really want do delete?";
// "Are you really want do delete <n> item(s)?"
std::string DeleteItemsQuestion(std::size_t count);
// "Are you really going to delete folder <caption> and all its contents?"
std::string DeleteFolderQuestion(std::string_view caption);
// "<n> folder(s) were deleted! Do you want to reread CURRENT directory?"
std::string FoldersDeletedQuestion(std::size_t count);

// ---------------------------------------------------------------------------
// The store lock for the configuration application.

// Holds the store lock ("vek.lock") as a backup run holds it, without
// waiting: the windows refuse while a run has the store. Once held, what a
// killed run or an interrupted rename left is finished first.
class MaintenanceLock {
 public:
  enum class Outcome { kHeld, kBusy, kNoStore };

  Outcome Acquire(const engine::StoreLayout& layout);
  void Release() { lock_.Release(); }
  bool held() const { return lock_.held(); }

 private:
  engine::StoreLock lock_;
};

// The message for a lock that could not be taken (empty for kHeld).
std::string_view LockRefusal(MaintenanceLock::Outcome outcome);

// ---------------------------------------------------------------------------
// Folder sizes beside the names.

inline constexpr std::string_view kHiddenRootCaption = " [Current Size] {History Size}Current";
inline constexpr std::string_view kRootCaption = "Current";

// The caption without its size annotations: every text from " [" to the
// "}" after it removed, repeatedly.
std::string StripSizeAnnotations(std::string_view caption);

struct FolderSizes {
  std::string current;  // size text
  std::string history;  // size text
};

// " [" + current + "]" + " {" + history + "}" + name, each size padded with
// leading blanks to 8 characters.
std::string AnnotatedCaption(const FolderSizes& sizes, std::string_view name);

// The sizes of the stored folder `name` of the folder `parent_map`, from the
// section of its parent's index ("DirSize", "HistSize"; a "HistSize" without
// "." or "B" is bytes and shown as a size text). When the section has no
// "DirSize", the sizes are measured (the Current folder, and the history
// folders of its History<k> runs) and, when `lock` is held and the index
// exists, written into the section.
FolderSizes StoredFolderSizes(const engine::StoreLayout& layout, std::string_view parent_map, std::string_view name,
                              const MaintenanceLock& lock);

// The sizes of the whole tree, from the root index: [Current] "DirSize", and
// the sum of its "HistSize" values. A [Current] "HistSize" is deleted from
// the index first (when `lock` is held).
FolderSizes StoredRootSizes(const engine::StoreLayout& layout, const MaintenanceLock& lock);

// ---------------------------------------------------------------------------
// Find by name.

// The folders (relative to the Current tree, each ending with "\") of every
// file below the Current folder `start_map` whose name matches `pattern`
// (a file mask, letter case ignored, blanks around both trimmed), in the
// order of a depth-first walk. `keep_going` is asked after every entry;
// false ends the search with what was found.
std::vector<std::string> FindStoredFiles(const engine::StoreLayout& layout, std::string_view start_map,
                                         std::string_view pattern, const std::function<bool()>& keep_going);

// ---------------------------------------------------------------------------
// Rename.

enum class RenameOutcome { kRenamed, kUnfinished, kNothingToDo, kDuplicate, kBadName, kNotHeld };

// A rename of which a step failed: it stays noted and is finished later.
inline constexpr std::string_view kRenameUnfinishedMessage =
    "The folder could not be renamed completely. The rename is finished the next time the backup store is "
    "opened for maintenance.";

// A name holding a path separator or a wildcard would take the folder
// elsewhere in the store: it is refused with this message.
inline constexpr std::string_view kBadFolderNameMessage =
    "A folder name cannot contain any of the following characters:\r\n\\ / : * ? \" < > |";

// Renames the stored folder `old_name` of `parent_map` to `new_name`: its
// section in the parent's index (every key kept), its folder in every
// history run its section lists, its Database folder and its Current folder.
// An empty or unchanged name does nothing; a name taken by another entry of
// the folder is kDuplicate; one with a character of kBadFolderNameMessage,
// or "." or "..", is kBadName. The rename is first noted in the store root
// ("vek.rename"), so one cut short by a crash or a failed step
// (kUnfinished) is finished the next time the lock is taken, before
// anything else.
RenameOutcome RenameStoredFolder(const engine::StoreLayout& layout, std::string_view parent_map,
                                 std::string_view old_name, std::string_view new_name, const MaintenanceLock& lock);

// Finishes a rename the file "vek.rename" notes, if any (MaintenanceLock
// does this when it takes the lock).
void FinishPendingRename(const engine::StoreLayout& layout);

// ---------------------------------------------------------------------------
// Delete.

struct DeleteReport {
  std::size_t folders_removed = 0;
  std::size_t files_removed = 0;
  std::size_t failures = 0;  // entries that stayed
};

// Deletes the Current entries `names` of `map` (a folder with all it holds)
// and erases the sections of what went from their indexes, one write per
// index; an index left empty is deleted and its empty Database folder
// removed. Copies go before their sections, so a crash leaves at worst a
// section without a copy, which every reader takes as an entry with no
// current copy. The versions in the history runs stay until their runs
// expire.
DeleteReport DeleteStoredItems(const engine::StoreLayout& layout, std::string_view map,
                               const std::vector<std::string>& names, const MaintenanceLock& lock);

// Deletes whole history runs: each run leaves every index first (its
// entries removed and the lists renumbered, entries left without versions
// losing their sections and ghosts, as when the run expires) and then its
// History folder goes. Returns the runs whose folders could not be removed.
std::vector<std::string> DeleteHistoryRuns(const engine::StoreLayout& layout, const std::vector<std::string>& runs,
                                           const MaintenanceLock& lock);

}  // namespace vek::config
