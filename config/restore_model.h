// What the restore browser of vekconfig shows and collects: the folders of
// the backup store, the entries of one store folder with their versions, the
// restore list, and the roll-back to a moment. No window toolkit here.
//
// Paths are Windows-form store paths below one store root ("E:\backup\",
// "\\ALPHA\E$\backup\" for a managed computer: config/installation.h).
// A "relative" folder is the part below the Current tree, always ending in
// "\" ("PC1\C\Data\"; "" for the top level).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/regional.h"
#include "platform/status.h"

namespace vek::config {

inline constexpr std::string_view kLocalDrivesLabel = "-=Local_Drives=-";

// Messages of the restore browser.
inline constexpr std::string_view kMsgCurrentDeleted = "Current file is deleted.\r\nPlease select a specific version.";
inline constexpr std::string_view kMsgAlreadyInList = "Item is already in restore list.";
inline constexpr std::string_view kMsgNoRollBackFiles = "No files to Restore for the selected Time";
inline constexpr std::string_view kMsgCannotOpenFolder = "Cannot \"Open\" folder from backup.";
inline constexpr std::string_view kMsgCannotOpenEncrypted = "Cannot \"open\" encrypted file.";
inline constexpr std::string_view kMsgNoStore =
    "Backup removable drive is not present.\r\nReconnect the drive and restart VEK Config.";
// "Cannot convert <text> to DateTime. Try again!"
std::string CannotConvertDateMessage(std::string_view text);
// "Selected file will be copied to "<folder>"\r\nAnd will be opened."
std::string OpenCopyQuestion(std::string_view temporary_folder);

// A tree caption without its size annotations: every part from " [" to the
// next "}" removed, repeatedly.
std::string StripSizeAnnotation(std::string_view caption);

// What a folder of the store tree stands for (each kind has its icon).
enum class NodeKind { kComputer, kLocalDrives, kOutlook, kFtp, kDrive, kFolder, kDeletedFolder };

// One entry of a Current folder.
struct StoreEntry {
  std::string store_name;    // the name in the store
  std::string display_name;  // the source name; a ghost keeps its "-=DELETED=-" in front
  bool folder = false;
  bool deleted = false;      // a ghost
  std::uint64_t size = 0;
  std::int64_t last_write_ns = 0;
  // From the folder's index: History1..Historyn as written (n =
  // "Histories_Number"), and "CopiesToKeep" (0 when missing).
  std::vector<std::string> histories;
  std::int64_t copies_to_keep = 0;
  // The index section name: the store name without the ghost mark.
  std::string section() const;
};

// A row of the version list.
struct VersionRow {
  std::string location;  // "Current" or a history name
  std::string path;      // full store path of this version (a folder ends in "\")
  std::string size;      // "1,234", "" for a folder or a missing copy, "Deleted"
  std::string date;      // "dd/mm/yyyy hh:nn", "" when the copy is missing
  std::string keep;      // "Max:3", "Max:-", "#2"
  bool exists = false;
};

class StoreBrowser {
 public:
  // `root` ends in "\".
  explicit StoreBrowser(std::string root);

  const std::string& root() const { return root_; }
  std::string current_root() const { return root_ + "current\\"; }
  std::string history_root() const { return root_ + "history\\"; }
  std::string database_root() const { return root_ + "database\\"; }
  // True when the Current tree exists.
  bool Available() const;

  // The subfolders of a folder (for the tree), sorted by name.
  std::vector<StoreEntry> Folders(std::string_view relative) const;
  // Every entry of a folder, folders first, then by name (letter case
  // ignored), with what its index says; the index is read once.
  Result<std::vector<StoreEntry>> List(std::string_view relative) const;
  // The version list of an entry of `relative`.
  std::vector<VersionRow> Versions(std::string_view relative, const StoreEntry& entry,
                                   const platform::RegionalSettings& settings) const;
  // The full store path of an entry's current copy (a folder ends in "\").
  std::string CurrentPath(std::string_view relative, const StoreEntry& entry) const;

 private:
  std::string root_;
};

// The orders of the file list ("Arrange Icons"; position.vek [Dirhistsize]
// "Sort"): folders always first, ties by name.
enum class EntryOrder { kName = 0, kType = 1, kSize = 2, kDate = 3 };
void SortEntries(std::vector<StoreEntry>& entries, EntryOrder order);

// The kind of a tree node for the folder `relative` (ending in "\").
NodeKind KindOfFolder(std::string_view relative);

// ---------------------------------------------------------------------------
// The restore list.

enum class RowKind { kFile, kOutlook, kFtp };
RowKind KindOfRow(std::string_view path);

struct RestoreRow {
  std::string path;     // full store path; a folder ends in "\"
  std::string account;  // "-=default=-" unless changed
};

enum class ListAddResult { kAdded, kAlreadyListed, kDeleted, kMissing };
// The message a refused addition shows; empty for kAdded and kMissing.
std::string_view ListAddMessage(ListAddResult result);

class RestoreList {
 public:
  // Adds a store path unless it carries the deleted mark in its last part,
  // is listed already (letter case ignored) or does not exist.
  ListAddResult Add(std::string_view path, std::string_view account = "-=default=-");
  bool Contains(std::string_view path) const;
  // Removes the rows at these positions.
  void Remove(std::vector<std::size_t> positions);
  void Clear() { rows_.clear(); }
  const std::vector<RestoreRow>& rows() const { return rows_; }
  bool empty() const { return rows_.empty(); }

 private:
  std::vector<RestoreRow> rows_;
};

// Adding from the browser: an entry of the file list, a row of the version
// list, a folder of the tree (refused with the deleted mark anywhere in it).
ListAddResult AddEntry(RestoreList& list, const StoreBrowser& browser, std::string_view relative,
                   const StoreEntry& entry);
ListAddResult AddVersion(RestoreList& list, const VersionRow& row);
ListAddResult AddTreeFolder(RestoreList& list, const StoreBrowser& browser, std::string_view relative);

// The row of `list` that holds another version of the same store item as
// `path` (the same place below the Current tree, or below a History run):
// the wizard asks before it replaces it. Nothing when none does.
std::optional<std::size_t> OtherVersionRow(const RestoreList& list, const StoreBrowser& browser,
                                           std::string_view path);
// "Do you want to replace "<entry>"?"
std::string ReplaceEntryQuestion(std::string_view entry);

// ---------------------------------------------------------------------------
// Roll-back: the versions of an entry that were current at a moment.

struct RollBackRequest {
  std::string relative;  // folder of the entry
  StoreEntry entry;
  std::int64_t moment_ns = 0;  // the chosen date and time
  std::int64_t now_ns = 0;
  std::string scratch_path;    // "rollback.vek" in the sessions folder
};

// Records the entry's copies (current first, then the history runs from the
// newest down) into the scratch file, then picks per file the first copy
// created and last written no later than the moment; a file whose first
// such copy is a ghost gives nothing, and a moment in the present minute
// takes current copies only. Copies already in `list` are passed over.
// Returns the full store paths taken, in walk order.
std::vector<std::string> RollBack(const StoreBrowser& browser, const RollBackRequest& request,
                                  const RestoreList& list);

}  // namespace vek::config
