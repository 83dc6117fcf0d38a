// The backup store: a plain folder tree on the backup drive.
//
//   <D>:\Backup\Current\<map>            latest copy of every file, and ghosts
//   <D>:\Backup\History\<run>\<map>      the versions a run replaced or lost
//   <D>:\Backup\Database\<map>files.vek  the index of the folder <map>
//
// <map> is the store folder of a source folder (MapSourceFolder) and always
// ends with "\"; <run> is a run log name. Every version is an ordinary file
// with the source's name and modification time, so a person with a file
// manager can read the store.
//
// The index of a folder has one section per entry name (never with the ghost
// prefix) with "Histories_Number" n and History1..Historyn, the run log names
// whose History folders hold version 1 (oldest) to n (newest). A History<k>
// need not have a file: readers treat a missing version file as absent.
//
// Everything here reaches files through the platform layer and holds
// Windows-form paths.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/ini.h"
#include "engine/names.h"
#include "platform/files.h"
#include "platform/status.h"
#include "platform/text.h"

namespace vek::engine {

class IndexBatch;

inline constexpr std::string_view kGhostPrefix = "-=DELETED=-";
inline constexpr std::string_view kOutlookShadowLabel = "-=Outlook Shadow=-";
inline constexpr std::string_view kFtpLabel = "-=FTP=-";
inline constexpr std::string_view kIndexFileName = "files.vek";
// The run's own record of a Current folder's entries, beside the folder's
// index in its Database folder (see ListingRecordText), and the name it is
// written under until the run has flushed the store volume. No store name
// holds "]" (StoreName escapes it), so neither can meet a folder's name.
inline constexpr std::string_view kListingRecordName = "files]listing";
inline constexpr std::string_view kListingRecordPendingName = "files]listing.new";
inline constexpr std::string_view kHistoriesNumberKey = "Histories_Number";

// The keep count that means "keep every version" (Keep empty or not a number).
inline constexpr std::int64_t kKeepAll = 9999999;

// ---------------------------------------------------------------------------
// Names and the map (pure).

// "-=DELETED=-" + name.
std::string GhostName(std::string_view name);
bool IsGhostName(std::string_view name);

// ---------------------------------------------------------------------------
// Store names.
//
// Every entry of a source folder is kept in the store (its Current copy, its
// versions, its ghost, its index section and, for a folder, its Database
// folder) under its store name. Almost every name is its own store name,
// byte for byte. The names that the store's folders and index files could
// not hold as they are get an escaped store name instead:
//  - a name equal, ignoring letter case, to another entry of the same source
//    folder ("Report.doc" beside "REPORT.doc"), since the store looks names
//    up without regard to case;
//  - a name with a blank at its start or end (index section names are read
//    trimmed) or with "]" (it would end an index section name);
//  - a name containing the ghost prefix "-=DELETED=-", the name of the index
//    file "files.vek", a name starting with the layer's temporary-file
//    prefix ".~vek" or with the escape prefix "-=ESC=-" (letter case
//    ignored in all four);
//  - a name with a control character or bytes that are not UTF-8.
// The escaped name is "-=ESC=-" followed by the name in which every byte is
// written as "%" and two lower-case hex digits, except lower-case ASCII
// letters, digits, the marks -._~!#$&'()+,;@^`{} and UTF-8 characters from
// U+00A0 on that have no upper-case form, which stand as they are. An
// escaped name thus holds no blank, "=", "]" or control character, and two
// different escaped names never differ in letter case alone.
// "Report.doc" beside "REPORT.doc" -> "-=ESC=-%52eport.doc" and
// "-=ESC=-%52%45%50%4f%52%54.doc"; " x.txt" -> "-=ESC=-%20x.txt".
// SourceName reverses the escape; restoring a store entry puts it back under
// SourceName of its store name.

inline constexpr std::string_view kEscapePrefix = "-=ESC=-";

// Whether the source folder holds another entry whose name differs from this
// one in letter case only.
enum class CaseTwin { kNo, kYes };

// True when the name needs the escape whatever else its folder holds.
bool NeedsEscape(std::string_view source_name);
// The store name of a source entry.
std::string StoreName(std::string_view source_name, CaseTwin twin);
// The store names of a folder's entries, in the order given, case twins
// found among them. With `hashes`, hashes[i] is AsciiFoldedHash of the
// store name i, worked out once here for the look-ups that follow.
std::vector<std::string> StoreNames(const std::vector<platform::FileInfo>& entries,
                                    std::vector<std::size_t>* hashes = nullptr);
// Keeps the names of a source folder apart from the store's entries of
// other names: a name kept as it is (store_names[i] == entries[i].name)
// whose store folder holds an entry or ghost of that name in another letter
// case (a case twin that left the source, or is still to be marked
// deleted), or that holds the name's escaped form already, takes its
// escaped form, so that it never takes over the other name's copy, record
// and versions. When `found` is given, found[i] is the store's entry of a
// name kept as it is (null where there is none), looked up once here for
// the file step; for a name escaped it is null and means nothing. With
// `hashes` (as StoreNames gives them) the names are not hashed again, and a
// name that takes its escaped form here gets that form's hash.
class StoreFolderListing;
void KeepApartFromStoreTwins(const std::vector<platform::FileInfo>& entries, std::vector<std::string>& store_names,
                             const StoreFolderListing& store,
                             std::vector<const platform::FileInfo*>* found = nullptr,
                             std::vector<std::size_t>* hashes = nullptr);
// The escaped form itself, for a name that needs it.
std::string EscapeName(std::string_view source_name);
// The source name of a store name: escaped names are decoded, every other
// name is returned as it is. SourceName(StoreName(n, t)) == n for every n.
std::string SourceName(std::string_view store_name);
// The store form of a folder path of the source: every component after the
// drive ("C:\") or share ("\\server\share\") through StoreName without
// a twin. The item folders of a session are named by their paths, so a case
// twin cannot be told there; names below them come from folder listings.
std::string StoreFolderPath(std::string_view source_folder);
// Every "\"-separated component of a store path through SourceName.
std::string SourcePath(std::string_view store_path);
// The store path of an entry named by `path`, whose components from
// position `start` on may be written as the source has them: the path as it
// is when the store holds it; otherwise each component the store does not
// hold is looked for under its escaped form, so " x.txt" finds
// "-=ESC=-%20x.txt". A component found neither way is left as it is.
std::string FindStorePath(std::string_view path, std::size_t start);

// Length of the valid UTF-8 sequence at text[i], or 0 when none starts there
// (a bad lead or continuation byte, an overlong form, a surrogate, a value
// beyond Unicode, or a sequence cut short).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i);

// The folder part of a path, up to and including its last "\" (empty when
// there is none), and the part after it.
std::string FolderOf(std::string_view path);
std::string NameOf(std::string_view path);

// What the map needs to know about drives.
struct DriveFacts {
  // The remote name ("\\server\share") of a connected network drive letter;
  // nullopt for any other drive.
  std::function<std::optional<std::string>(char drive)> remote_name;
  // True for a network drive (connected or not).
  std::function<bool(char drive)> is_network_drive;

  // Answers from the platform layer's drive table.
  static DriveFacts FromPlatform();
};

struct MapSettings {
  std::string host_label;     // computer name, or "-=Local_Drives=-"
  std::string shadow_folder;  // [General] "ShadowFolder"; empty: no Outlook items
};

// The store folder map of a source folder (a path ending in "\"; a path
// without one is cut to its folder first):
//  - a folder inside the Outlook shadow folder maps below "-=Outlook Shadow=-"
//    without the shadow folder itself;
//  - a mapped network drive is replaced by its remote name first;
//  - a UNC path loses its two leading backslashes;
//  - a drive path loses the colon and, unless it is a network drive, gets
//    the host label in front.
// Examples: C:\Data\Sub\ on PC1 -> PC1\C\Data\Sub\; \\Server\Share\Dir\ ->
// Server\Share\Dir\.
std::string MapSourceFolder(std::string_view source_folder, const MapSettings& settings,
                            const DriveFacts& drives);

// The map of a folder of an FTP session: "-=FTP=-\<host>\" followed by the
// remote path with "/" turned into "\", each name as StoreName keeps it
// (without a twin). "/pub/x/" on ftp.a.b -> -=FTP=-\ftp.a.b\pub\x\.
std::string MapFtpFolder(std::string_view ftp_host, std::string_view remote_folder);

// True when the path lies inside the Outlook shadow folder (letter case
// ignored). Always false for an empty shadow folder.
bool IsInShadowFolder(std::string_view path, std::string_view shadow_folder);

// For a file of the Outlook shadow folder: true when the backup takes it
// (and, once copied in a run without copy errors, removes it from the
// folder): mail items ".msg" and ".enc", "info.vek", and any file in a
// folder whose path holds "Configuration Files\" (as written) except a
// pending restore ".rst". Names and extensions ignore letter case.
bool IsShadowFolderFileTaken(std::string_view source_path);

// The extension of the markers by which the shadow folder says that an
// entry was deleted: "<name>.del" beside where "<name>" was.
inline constexpr std::string_view kShadowDeletedMarker = ".del";

// Paths of the three trees of the store on one backup drive.
class StoreLayout {
 public:
  // The store of backup drive letter `drive` ("E" -> "E:\Backup\").
  explicit StoreLayout(char drive);

  const std::string& root() const { return root_; }  // "E:\Backup\"
  std::string current_root() const;                   // "E:\Backup\Current\"
  std::string database_root() const;                  // "E:\Backup\Database\"
  std::string history_root() const;                   // "E:\Backup\History\"

  std::string CurrentFolder(std::string_view map) const;
  std::string CurrentPath(std::string_view map, std::string_view name) const;
  // The History folder of a run: "E:\Backup\History\<run>\".
  std::string HistoryFolder(std::string_view run_log_name) const;
  // A version's file; a doubled "\" (an empty map part) is reduced to one.
  std::string HistoryPath(std::string_view run_log_name, std::string_view map,
                          std::string_view name) const;
  std::string DatabaseFolder(std::string_view map) const;
  std::string IndexPath(std::string_view map) const;

 private:
  std::string root_;
};

// Makes the store's top folders and gives them their access, whether new or
// not: the root and the Current tree readable by all (each folder below
// Current then takes its source folder's owner, group and mode), the
// History and Database trees for root and the administrators only (mode
// 0750): versions and indexes are kept for the restore, and an index names
// every file of its folder. Failures are left to the operations that follow.
void PrepareStoreFolders(const StoreLayout& layout);

// Reduces every "\\" after the second character to "\" (the first two
// characters may be a UNC prefix).
std::string CollapseDoubleBackslashes(std::string_view path);

// ---------------------------------------------------------------------------
// File operations of the store, with the time they take.

enum class Recycle { kNo, kYes };  // [General] "MoveToRecycle"

// Where a copy runs: on the run's own thread, which pumps the run's window
// messages through the progress function, or on a copy worker, which calls
// no progress function (the run's thread pumps while it waits for the
// copy) but still stops on the copy-cancel flag.
enum class CopyOn { kRunThread, kWorker };

// File operations may be called from several threads at once; the transfer
// time counts the moments in which at least one of them was under way, so
// two copies side by side count once.
class StoreFileOps {
 public:
  struct Options {
    Recycle recycle = Recycle::kNo;
    // The run's copy-cancel flag ("STOP-COPY"); may be null.
    const std::atomic<bool>* cancel = nullptr;
    // Called during copies (the engine pumps its window messages here);
    // returning false cancels the copy. May be empty.
    platform::CopyProgressFn progress;
  };

  StoreFileOps();
  explicit StoreFileOps(Options options);
  ~StoreFileOps();
  StoreFileOps(StoreFileOps&&) noexcept;
  StoreFileOps& operator=(StoreFileOps&&) noexcept;

  // Copies through the extended copy, replacing an existing target only
  // once the new copy is complete: a failed or cancelled copy leaves the
  // old target (or none) and never a partial file under the target's name.
  // When the first attempt fails (not cancelled), the target's folder is
  // created and the copy tried once more. 0 or a Windows error code.
  std::uint32_t Copy(std::string_view from, std::string_view to, CopyOn on = CopyOn::kRunThread);
  // The same copy between files named in two open folders (the walk of a
  // folder opens its source and store folders once); the second attempt
  // goes by path.
  // kFree when the caller's listing shows no entry of the target's name.
  std::uint32_t Copy(const platform::OpenFolder& from, std::string_view from_name,
                     const platform::OpenFolder& to, std::string_view to_name,
                     platform::TargetName target = platform::TargetName::kMayExist, CopyOn on = CopyOn::kRunThread);
  // Moves a file or folder, with the same retry rule.
  std::uint32_t Move(std::string_view from, std::string_view to);
  // The same move of a file between two open folders; the second attempt
  // goes by path.
  std::uint32_t Move(const platform::OpenFolder& from, std::string_view from_name,
                     const platform::OpenFolder& to, std::string_view to_name);
  // Deletes a file or folder, to the Recycle Bin when so configured.
  // Failures are not reported.
  void Delete(std::string_view path);
  // Creates a folder with its parents when missing.
  Status CreateFolders(std::string_view path);

  // Milliseconds spent in the calls above since the last reset.
  double transfer_ms() const;
  void ResetTransferTime();
  // Time spent in operations done elsewhere (FTP transfers).
  void AddTransferTime(double ms);
  Recycle recycle() const { return options_.recycle; }

  // The time of the operations under way, shared by the threads that call
  // them.
  class TransferClock;

 private:
  const platform::CopyProgressFn& ProgressOn(CopyOn on) const;

  Options options_;
  std::unique_ptr<TransferClock> clock_;
};

// The History folder of one store folder for the running pass, made and
// opened when the first version moves into it (most folders of a run get
// none).
class HistoryFolder {
 public:
  explicit HistoryFolder(std::string windows_folder) : path_(std::move(windows_folder)) {}
  // Null when the folder cannot be made or opened: the caller moves by path.
  const platform::OpenFolder* Get(StoreFileOps& ops);

 private:
  std::string path_;
  bool tried_ = false;
  std::optional<platform::OpenFolder> folder_;
};

// Hashing and comparing names without regard to ASCII letter case, for maps
// looked up by names as they come (no lower-case copy).
struct AsciiFoldedHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const;
};
struct AsciiFoldedEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return EqualsIgnoreCase(a, b); }
};

// ---------------------------------------------------------------------------
// The entries of one Current folder.

// A listing of a store folder read once and looked up by name without regard
// to letter case. The file step keeps it up to date as it adds and removes
// copies, so a folder's files are not looked up one by one.
class StoreFolderListing {
 public:
  // A missing folder reads as an empty listing.
  static Result<StoreFolderListing> Read(std::string_view windows_folder);

  // Room for `count` entries, so filling the listing does not grow it.
  void Reserve(std::size_t count);
  // The entry of `name` in any letter case. The pointer stays valid while
  // the listing lives; Put of the same name changes what it points to.
  const platform::FileInfo* Find(std::string_view name) const;
  // The same, with AsciiFoldedHash of the name worked out by the caller.
  const platform::FileInfo* Find(std::string_view name, std::size_t hash) const;
  void Put(platform::FileInfo info);
  void Remove(std::string_view name);
  // Marks the entry of `name` in any letter case, if there is one, as named
  // by the source (`hash` as for Find). Marks stay with their entries; Put
  // of a name keeps its entry's mark, an entry put anew has none.
  void MarkSeen(std::string_view name, std::size_t hash);
  // Whether any entry is a ghost.
  bool has_ghosts() const { return ghosts_ > 0; }
  // Whether any entry has an escaped store name (see StoreName).
  bool has_escaped() const { return escaped_ > 0; }
  // Calls visit(name) for every entry, in no particular order.
  template <class Visit>
  void ForEachName(Visit visit) const {
    for (const Entry& entry : entries_) {
      if (entry.live) visit(entry.info.name);
    }
  }
  // Calls visit(name) for every entry not marked seen, in no particular
  // order.
  template <class Visit>
  void ForEachUnseenName(Visit visit) const {
    for (const Entry& entry : entries_) {
      if (entry.live && !entry.seen) visit(entry.info.name);
    }
  }
  std::size_t size() const { return live_; }

 private:
  struct Entry {
    platform::FileInfo info;
    std::size_t hash = 0;  // AsciiFoldedHash of the name
    bool live = true;
    bool seen = false;
  };
  // One slot of the open table: an entry's place in entries_ and the upper
  // bits of its name's hash (names are compared only where these agree).
  struct Slot {
    std::uint32_t entry = kFree;
    std::uint32_t hash = 0;
  };
  static constexpr std::uint32_t kFree = 0xFFFFFFFF;
  static constexpr std::uint32_t kRemoved = 0xFFFFFFFE;

  // The slot holding `name`, or the end of slots_.
  std::size_t SlotOf(std::string_view name, std::size_t hash) const;
  void Grow(std::size_t count);

  // Entries stay where they are put (a deque keeps them in place as it
  // grows); the table is looked up by names as they come, without a
  // lower-case copy.
  std::deque<Entry> entries_;
  std::vector<Slot> slots_;  // a power of two, at most half in use
  std::size_t used_slots_ = 0;  // entries and removed marks
  std::size_t live_ = 0;
  std::size_t ghosts_ = 0;
  std::size_t escaped_ = 0;
};

// The listing record of a Current folder: its entries as a listing read
// them (ListDetail::kBasic) and the folder's change time then. While the
// folder's change time is still that one, no entry was added, removed or
// renamed in it since, and the record stands for the listing; a folder
// changed by anyone (a run, a repair, a clean-up, a user) has another
// change time and is listed again. The text is the engine's own, read by no
// other program; files.vek stays as it is.
std::string ListingRecordText(std::int64_t folder_change_ns, const std::vector<platform::FileInfo>& entries);
// The listing a record holds when it was taken at `folder_change_ns`;
// nothing for a record of another time, or one damaged or cut short.
std::optional<StoreFolderListing> ListingFromRecord(std::string_view text, std::int64_t folder_change_ns);

// ---------------------------------------------------------------------------
// Index bookkeeping. The caller opens the folder's index (BigIniFile), makes
// every change of the folder in memory and closes it once.

// Appends the run as the newest version of `entry`; returns the new
// "Histories_Number".
std::int64_t RecordVersion(BigIniFile& index, std::string_view entry, std::string_view run_log_name);

// True when one of the versions recorded for `entry` is the run's (letter
// case ignored).
bool HasVersionOf(const BigIniFile& index, std::string_view entry, std::string_view run_log_name);

// Number of versions recorded for `entry` (0 when none).
std::int64_t VersionCount(const BigIniFile& index, std::string_view entry);

// Where a trimmed version's file is found, and how it goes.
struct TrimContext {
  const StoreLayout* layout = nullptr;
  std::string_view map;  // store folder map of the index
  StoreFileOps* ops = nullptr;
  std::function<void(const std::string&)> log;  // one session-log line
};

// Keeps the newest `keep` versions of `entry`: the older ones lose their keys
// and their version files ("File <path> was deleted. Its history number: <k>"
// is logged for each file removed); the rest are renumbered from 1. Does
// nothing unless keep < "Histories_Number". Per-entry failures are passed over.
void TrimVersions(BigIniFile& index, std::string_view entry, std::int64_t keep,
                  const TrimContext& context);

// After an item of a run: records the run as a version of every subfolder of
// the item's Current folder (ghosts skipped, at any depth) that the run's
// History folder also holds, each in the index of its parent folder; then of
// every leading part of the map itself (host label, host label and drive, ...,
// the map) that the History folder holds, in the index of the folder above.
// Returns the indexes that could not be written back. With `batch`, the
// indexes below the root are read as the batch leaves them (a rewrite
// staged there is read, not the file) and join it (their failures come
// with its Commit); the root index, which runs of other computers change
// too, is always written at once under the claim lock.
using IndexWriteFailures = std::vector<std::pair<std::string, Status>>;
IndexWriteFailures RecordDirectoryHistory(const StoreLayout& layout, std::string_view map,
                                          std::string_view run_log_name, IndexBatch* batch = nullptr);

}  // namespace vek::engine
