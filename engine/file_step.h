// The file backup step: decides for one source file whether it is taken and
// whether it is new, changed or unchanged, copies it into the Current tree
// and keeps the version it replaces.
//
// The backup pass calls it once per candidate file. The pass holds, per
// store folder, the folder's index (one BigIniFile, read once and written
// back when the folder is done) and the listing of the Current folder, and
// hands over the source entry it already listed, so the step looks up
// nothing twice. For single-file items and the retry pass the listings may
// be left out and the step looks the files up itself.
//
// Store safety: the Current folder holds a whole copy of a file at every
// moment. A changed file's new copy is written under a temporary name; only
// once it is complete does the old copy move to History and get its index
// record, and the new copy take the file's name. A copy that fails (a full
// drive, a vanished source) leaves the old copy and the index as they were;
// an old copy that cannot be moved stays current and the file is retried.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ini.h"
#include "engine/engine_context.h"
#include "engine/side_worker.h"
#include "engine/store.h"
#include "engine/tracking_log.h"
#include "platform/files.h"
#include "platform/regional.h"

namespace vek::engine {

// The work-list values of the item in force (texts as in the session).
struct ItemOptions {
  std::string keep;            // Keep<q>: a number; empty or not a number keeps all
  std::string force;           // ItemForce<q>: "YES" in any case copies unchanged files too
  std::string not_update;      // NotUpdate<q>: "No" records a version but copies nothing
  std::string hidden_files;    // HiddenFiles<q>: "Yes" reports errors of hidden/system files
  std::string remove_archive;  // RemoveArchive<q>: "Yes" resets the source's attributes
  std::string before_date;     // BeforeDate<q>, system date-time format; empty: off
  std::string after_date;      // AfterDate<q>
  std::string size_min;        // SizeMin<q>, size text; empty: off
  std::string size_max;        // SizeMax<q>
  bool outlook_item = false;   // the item lies in the Outlook shadow folder
};

// The keep count of a Keep text; kKeepAll when empty or not a number.
std::int64_t KeepCount(std::string_view keep_text);

// The date and size limits of an item. A limit is off when its text is
// empty, when a date cannot be read in the system's format, or when a size
// text has no digit.
struct FileFilters {
  std::optional<std::int64_t> before_ns;  // taken only when not later
  std::optional<std::int64_t> after_ns;   // taken only when not earlier
  std::optional<std::uint64_t> min_bytes;
  std::optional<std::uint64_t> max_bytes;

  static FileFilters FromItem(const ItemOptions& item, const platform::RegionalSettings& regional);
  bool Passes(std::int64_t last_write_ns, std::uint64_t size) const;
};

// Counters of one item (the run's totals are RunCounters of the run
// context). Sizes in KB.
struct BackupCounts {
  std::uint64_t scanned = 0;
  std::uint64_t new_files = 0;
  std::uint64_t updated = 0;
  std::uint64_t deleted = 0;
  std::uint64_t size_kb = 0;
};

// What the step keeps beside the run's totals.
struct BackupTally {
  BackupCounts item;
  std::uint64_t skipped = 0;  // passed over by the date and size filters
  bool taken = true;          // the last file (or the item) passed the filters
};

// The run around the step. Pointers stay owned by the caller.
struct FileStepEnv {
  const StoreLayout* layout = nullptr;
  std::string run_log_name;
  std::string program_folder;     // without trailing "\"; its sessions\flags\ is never backed up
  bool fine_time_stamps = true;   // false on a "FAT" store: times within 2 s count as equal
  StoreFileOps* ops = nullptr;
  TrackingLog* tracking = nullptr;                   // may be null
  std::function<void(const std::string&)> log;       // one session-log line
  std::function<bool(std::string_view)> is_excluded; // the session's exclude test; may be empty
  // Sends the status record after every taken file: the run's totals are
  // up to date when it is called; the argument is the source's folder (with
  // its trailing "\"). May be empty.
  std::function<void(std::string_view folder)> progress;
  RunCounters* run = nullptr;         // the run's totals and retry list (required)
  bool* no_copy_errors = nullptr;     // the run's flag (required)
  // The run's success flag, cleared when a copy fails with an I/O error of
  // a disk (a failing source or backup drive is an error of the run, not
  // a file that was busy); may be null.
  bool* success = nullptr;
};

// One call of the step.
struct FileJob {
  std::string source;   // S
  std::string current;  // C: Current-tree path of S
  std::string map;      // M: store folder map of S's folder
  BigIniFile* index = nullptr;                       // X, the index of M, held open by the caller (required)
  StoreFolderListing* store_listing = nullptr;       // the folder of C, or null
  // The folders of S and C, opened once for the walk of a folder, or null:
  // copies then go by name instead of by whole path.
  const platform::OpenFolder* source_folder = nullptr;
  const platform::OpenFolder* store_folder = nullptr;
  HistoryFolder* history_folder = nullptr;  // this run's History folder of M, or null
  const platform::FileInfo* source_info = nullptr;   // S as listed by the caller, or null
  // source_info was listed with ListDetail::kBasic: its hidden, system and
  // archive bits are looked up when a rule needs them.
  bool source_info_basic = false;
  // The caller looked C's name up in store_listing already: store_entry is
  // what it found (null for none).
  bool store_entry_known = false;
  const platform::FileInfo* store_entry = nullptr;
};

// Error names of copy results: 32 "SHARING_VIOLATION", 1026 "File System
// Error", 1223 "CANCELLED"; empty for any other code.
std::string_view CopyErrorName(std::uint32_t code);

// True when a volume's file system keeps exact times ("NTFS"); FAT keeps
// them to two seconds.
bool HasFineTimeStamps(std::string_view windows_path);

// The store operations of a run: deletions to the Recycle Bin per
// "MoveToRecycle", copies that pump the run's window messages while they go
// and stop when "STOP-COPY" sets the run's copy-cancel flag. `ctx` must
// outlive the operations.
StoreFileOps::Options StoreFileOptions(EngineContext& ctx);

// The step's view of a run: its log, totals, flags and status records. The
// exclude test is left for the caller, which holds the session's list.
FileStepEnv FileStepEnvFor(EngineContext& ctx, const StoreLayout& layout, StoreFileOps& ops,
                           TrackingLog* tracking);

// A copy into the store that the step has decided on. It touches nothing
// but the two files (no listing, index or log), so a copy worker may make
// it while the run's thread goes on.
struct StoreCopyOrder {
  // By name within two open folders when both are set, otherwise by path.
  const platform::OpenFolder* from_folder = nullptr;
  const platform::OpenFolder* to_folder = nullptr;
  std::string from;  // the source's name in from_folder, or its path
  std::string to;    // the target's name in to_folder, or its path
  platform::TargetName target = platform::TargetName::kMayExist;

  // 0 or a Windows error code.
  std::uint32_t Run(StoreFileOps& ops, CopyOn on) const;
};

// One file between the step's decision and its finish.
struct PreparedFile {
  enum class Kind {
    kScannedOnly,  // counted as scanned and nothing else (excluded, a flag file, not found)
    kPassedOver,   // not taken by the filters, no store copy
    kUnchanged,    // a store copy that stays as it is
    kGone,         // changed, but gone from the source: marked deleted
    kUpdate,       // changed: copied, the old copy kept as a version
    kRecordOnly,   // changed under NotUpdate "No": a version recorded, nothing copied
    kNew,          // no store copy yet: copied
  };
  Kind kind = Kind::kScannedOnly;
  FileJob job;  // its source_info and store_entry are not used after the decision
  bool taken = true;
  platform::FileInfo info;  // the source as found
  // The source's attributes before the step, when known (see FileStep).
  std::optional<std::uint32_t> attributes;
  std::string name;  // C's name
  bool store_is_ghost = false;
  std::uint64_t store_size = 0;
  bool damaged = false;
  bool keeps_version = false;
  std::string staged;   // the temporary name of an update's new copy, or C's name
  std::string history;  // H
  std::optional<StoreCopyOrder> copy;
  std::uint32_t copy_result = 0;  // what the copy returned, once made
};

class FileStep {
 public:
  FileStep(FileStepEnv env, BackupTally* tally);

  // Sets the item in force: its options and prepared limits stay in force,
  // also for the retry pass after the item loop.
  void SetItem(const ItemOptions& item, const platform::RegionalSettings& regional);

  // Backs up one file. A changed file whose source is gone by the time of
  // its copy is marked deleted (MarkFileDeleted), never a copy error; its
  // store copy goes to History only as part of that.
  void BackUp(const FileJob& job);

  // BackUp in two halves, for a caller that has the copy made elsewhere
  // meanwhile (FilePipeline). Prepare decides (filters, new, changed or
  // unchanged, where the copy goes) and changes nothing that anybody reads:
  // no counter, listing, index, log or record. Between the two the copy in
  // file.copy, if any, is made and its result put in file.copy_result.
  // Finish does everything else in the order BackUp does it. Files are
  // finished in the order they were prepared; a file's decision rests on
  // its own names in the store listing alone, which no other file's finish
  // changes.
  PreparedFile Prepare(const FileJob& job);
  void Finish(PreparedFile& file);

  // Marks the store file `name` of the Current folder `current_folder`
  // (with its trailing "\", map `map`) deleted at the source `source`:
  // records a version in `index`, counts it, writes the tracking entry,
  // moves the file to this run's History folder and leaves an empty ghost
  // in its place. `size` is the store copy's size; `store` (may be null) is
  // the folder's listing, kept up to date.
  void MarkFileDeleted(const std::string& current_folder, const std::string& map, const std::string& name,
                       std::uint64_t size, BigIniFile& index, const std::string& source, StoreFolderListing* store);

  const FileStepEnv& env() const { return env_; }

 private:
  void FinishUpdate(PreparedFile& file);
  void FinishNew(PreparedFile& file);
  // Whether the source is a hidden or system file whose errors the item
  // passes over.
  bool SilentErrors(PreparedFile& file) const;
  void CopyFailed(const FileJob& job, std::uint32_t code, bool silent);
  // The copy of S to `target` in C's folder (C's own name or a temporary
  // one), by name within the job's open folders when it has them.
  StoreCopyOrder CopyToStore(const FileJob& job, const std::string& name, const std::string& target) const;
  // Renames the staged copy to C's name; DropStaged removes it.
  std::uint32_t PlaceStaged(const FileJob& job, const std::string& staged, const std::string& name);
  void DropStaged(const FileJob& job, const std::string& staged);
  // Moves C to its History path, by name within open folders when it can.
  std::uint32_t MoveToHistory(const FileJob& job, const std::string& name, const std::string& history);
  void OutlookPostCopy(const std::string& source);
  // The parts of marking a file deleted that follow its move to History.
  void CountDeleted(std::uint64_t size, const std::string& source);
  void LeaveGhost(const std::string& ghost);
  void Log(const std::string& line) const;

  FileStepEnv env_;
  std::string flag_folder_;  // the engines' flag folder with its "\\"
  BackupTally* tally_;
  ItemOptions item_;
  FileFilters filters_;
  std::int64_t keep_ = kKeepAll;
};

// The files of one folder walk, copied by copy workers while the walk
// decides on the next ones. Every file is finished on the caller's thread
// in the order it was added, so the index, the tracking log, the session
// log, the counters and the status records see the files as a walk on one
// thread would: nothing is counted, recorded or reported before its copy
// is whole and its turn has come. A run killed meanwhile leaves copies
// under temporary names (or new files not yet in their folder's index),
// which the repair of an unfinished run clears up as it does for a run
// killed between a copy and its record.
//
// The caller drains the pipeline before it does anything else that the
// session log, the index or the store listing sees (a folder, a skipped
// link, the folder's end); everything the jobs point to must outlive that.
class FilePipeline {
 public:
  // The workers make as many copies at once as they have threads. More
  // may be given out ahead, so that a worker goes on to the next copy
  // without waiting for this thread: at most kCopiesAhead copies, of at
  // most kBytesAhead together (two copies are given out whatever their
  // size). At most kWindow files wait to be finished.
  static constexpr std::size_t kCopiesAhead = 16;
  static constexpr std::uint64_t kBytesAhead = 64u << 20;
  static constexpr std::size_t kWindow = 64;

  // `workers` makes the copies; `pump` is called while the caller waits
  // for a copy, to see the run's window messages (a "STOP-COPY" cancels the
  // copies under way).
  FilePipeline(FileStep& step, SideWorker& workers, std::function<void()> pump);
  ~FilePipeline() { Drain(); }
  FilePipeline(const FilePipeline&) = delete;
  FilePipeline& operator=(const FilePipeline&) = delete;

  // Decides on the file and hands its copy to a worker; finishes the files
  // before it whose copies are done.
  void Add(const FileJob& job);
  // Waits for every copy and finishes every file.
  void Drain();

 private:
  struct Entry {
    PreparedFile file;
    std::future<std::uint32_t> copied;  // valid while the copy is the workers'
  };
  // Finishes the oldest file, waiting for its copy.
  void FinishOldest();
  bool OldestReady() const;

  FileStep& step_;
  SideWorker& workers_;
  std::function<void()> pump_;
  std::deque<Entry> entries_;
  std::size_t copies_ = 0;        // entries whose copies are the workers'
  std::uint64_t copy_bytes_ = 0;  // the sources' sizes of those copies
};

}  // namespace vek::engine
