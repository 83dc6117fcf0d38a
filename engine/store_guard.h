// Keeping the store whole across runs that overlap or end without finishing.
//
// Store lock: a run that changes the store's indexes holds the file
// "vek.lock" in the store root for as long as it does; a second run waits
// for it (with a log line), so no two runs ever change one index at once.
// Only root and the administrators can open the lock file.
//
// Run marker: while a run changes the store it holds the file
// "Unfinished\<run log name>.vek" in the store root; the file is removed
// only after the run's final flush of the store. A marker that no living
// run holds belongs to a run that was killed or cut off by a power failure.
// The next run that takes the store lock repairs what such a run left
// before it changes anything:
//  - copies that run made in the Current tree are checked against the
//    record of their bytes each carries (size and SHA-1), or, without one,
//    against their sources; a copy that cannot be shown whole is removed,
//    so the file is copied again as new and is never taken for a version
//    (nor makes a genuine version expire), even when its source has
//    changed since;
//  - temporary files are removed from the Current, History and Database
//    trees;
//  - every version in that run's History folder gets its index record, and
//    every file it left in the Current tree an index section;
//  Only the folders whose entries changed since the marker was planted are
//  read file by file (their change time tells, which no program can set
//  back); the others are passed through to their subfolders, so the repair
//  follows what the run touched, not the size of the store.
//  - its flag file is released, its history entry becomes Type 0 and its
//    log gets a line saying what happened.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/store.h"
#include "platform/files.h"
#include "platform/lock_file.h"

namespace vek::engine {

inline constexpr std::string_view kStoreLockName = "vek.lock";
inline constexpr std::string_view kUnfinishedFolder = "Unfinished";

using GuardLog = std::function<void(const std::string&)>;

class StoreLock {
 public:
  enum class Outcome { kHeld, kNoStore, kTimedOut, kStopped };

  // Takes the lock of the store at `root` ("E:\Backup\"), creating the root
  // when missing. When another run holds it, logs one line and waits, one
  // second at a time, until it is free, `stop_requested` says so or `wait`
  // has passed. kNoStore: the root cannot be made (a missing drive); the
  // caller goes on without the lock, as nothing can be written there.
  Outcome Acquire(const std::string& root, const GuardLog& log, const std::function<bool()>& stop_requested,
                  std::chrono::seconds wait);
  void Release();
  bool held() const { return file_.held(); }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
  platform::LockFile file_;  // root and the administrators only
};

// How long a run waits for the store lock before it gives up.
inline constexpr std::chrono::hours kStoreLockWait{12};

// What a run's marker tells the run that finds it.
struct RunMarkerFacts {
  std::string run_log_name;
  std::string session_name;
  std::string sessions_folder;  // ends with "\"
  std::string log_file;         // the run's session log
  std::string flag_file;        // the flag file it held; may be empty
  std::string host_label;       // the first folder level of its local sources
};

class RunMarker {
 public:
  // Writes and holds the marker of a run and flushes the store volume, so
  // that the marker is on the disk before any copy of the run.
  Status Plant(const StoreLayout& layout, const RunMarkerFacts& facts);
  // Removes the marker: called after the run's final flush.
  void Remove();
  bool planted() const { return file_.is_open(); }

 private:
  std::string path_;
  platform::ExclusiveFile file_;
};

// What a repair did.
struct RepairReport {
  std::string run_log_name;
  std::uint64_t copies_checked = 0;
  std::uint64_t damaged_removed = 0;
  std::uint64_t records_restored = 0;
  std::uint64_t temporary_removed = 0;
  std::vector<std::string> index_errors;  // indexes that could not be written
};

// Repairs every run whose marker no living run holds. Call with the store
// lock held. Each repair is logged through `log` in the repairing run.
std::vector<RepairReport> RepairUnfinishedRuns(const StoreLayout& layout, const GuardLog& log);

// The source path of a Current-tree path, as the map made it: the host
// label's drive folders give drive paths, other first levels UNC paths.
// nullopt for FTP and Outlook copies and paths outside the Current tree.
std::optional<std::string> SourceOfCurrentPath(const StoreLayout& layout, std::string_view current_path,
                                               std::string_view host_label);

}  // namespace vek::engine
