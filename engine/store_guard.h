// Keeping the store whole across runs that overlap or end without finishing,
// when one computer or many use it.
//
// Run names: a run claims its run log name in the store before it writes
// anything there, by creating "Runs\<run log name>.vek" (an exclusive
// create, atomic on a local disk and on a share) with the name of its
// computer in it. No two runs, of one computer or of several, ever share a
// History folder, and the record tells every later clean-up whose run it
// was: each computer expires only its own runs.
//
// Store lock: a backup run holds the parts of the store it writes below
// (the first folders of its trees: its computer's host folder, a share's
// server, "-=FTP=-", "-=Outlook Shadow=-"), each by a lock file
// "Locks\<part>.lock", while it shares "vek.lock" in the store root with
// other such runs: runs of different computers go on at the same time, and
// no two runs ever change one index at once. The clean-up, the repair of
// unfinished runs and the store maintenance take "vek.lock" alone and so
// the whole store. A run that waits logs a line naming the holder, whose
// computer, session, process and start the lock file holds. Only root and
// the administrators can open the lock files. On a store on a share
// reached over SMB each lock file is held by its existence and kept alive by
// its holder's heartbeat (platform::LockFile::AcquireAt), so the locks hold
// between computers, and a dead holder's lock is taken over. A run takes its lock only
// once its "RunBefore" command has ended: nobody waits for another run's
// preparations.
//
// Claim lock: "vek.claim.lock" in the store root, held only for moments: a
// run plants its marker under it, a repair looks whether a marker is held
// under it (so a marker is never seen between being written and being
// held), and runs holding parts of the store change the root index (whose
// sections are the parts) under it.
//
// Run marker: while a run changes the store it holds the file
// "Unfinished\<computer>\<run log name>.vek" in the store root; the file
// is removed only after the run's final flush of the store. A marker that no
// living run holds belongs to a run that was killed or cut off by a power
// failure. A run whose index writes failed leaves its marker as well. The
// next run that takes the store lock repairs what such a run left before it
// changes anything. Any computer does the store's side of it:
//  - temporary files are removed from the Current, History and Database
//    trees;
//  - every version in that run's History folder gets its index record, and
//    every file it left in the Current tree an index section;
// and the computer that made the run (named in the marker) the rest, at its
// next run, as only it can reach the run's sources and records:
//  - copies that run made in the Current tree are checked against the
//    record of their bytes each carries (size and SHA-1), or, without one,
//    against their sources; a copy that cannot be shown whole is removed,
//    so the file is copied again as new and is never taken for a version
//    (nor makes a genuine version expire), even when its source has
//    changed since;
//  - its flag file is released, its history entry becomes Type 0 and its
//    log gets a line saying what happened.
// A marker whose store side another computer has repaired says so, and
// waits for its own computer.
//  Only the folders whose entries changed since the marker was planted are
//  read file by file (their change time tells, which no program can set
//  back); the others are passed through to their subfolders, so the repair
//  follows what the run touched, not the size of the store.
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
inline constexpr std::string_view kClaimLockName = "vek.claim.lock";
inline constexpr std::string_view kUnfinishedFolder = "Unfinished";
inline constexpr std::string_view kRunsFolder = "Runs";
inline constexpr std::string_view kLocksFolder = "Locks";

using GuardLog = std::function<void(const std::string&)>;

// Who holds the store lock, as its lock file tells.
struct StoreLockHolder {
  std::string computer;
  std::string session;
  int process_id = 0;
  std::string since;  // "yyyy-mm-dd hh:nn:ss", filled in when the lock is taken
};

// The holder's text in the lock file (a [Holder] section) and back; nullopt
// for a file that names nobody.
std::string StoreLockHolderText(const StoreLockHolder& holder);
std::optional<StoreLockHolder> ParseStoreLockHolder(std::string_view text);
// "computer PC2, session "Daily", process 4711, since 2003-06-01 12:00:00".
std::string DescribeStoreLockHolder(const StoreLockHolder& holder);

class StoreLock {
 public:
  // kRefused: the store is there but its lock cannot be taken (refusal()
  // says why); the run must not go on in it.
  enum class Outcome { kHeld, kNoStore, kTimedOut, kStopped, kRefused };

  StoreLock() = default;
  ~StoreLock() { Release(); }
  StoreLock(StoreLock&&) = default;
  StoreLock& operator=(StoreLock&&) = default;

  // Takes the whole store at `root` ("E:\Backup\") for this run alone,
  // creating the root when missing, and writes `holder` into "vek.lock".
  // When other runs hold the store or a part of it, logs one line naming
  // one of them and waits, a moment at a time, until it is free,
  // `stop_requested` says so or `wait` has passed. kNoStore: the root
  // cannot be made (a missing drive); the caller goes on without the lock,
  // as nothing can be written there. kRefused: the lock cannot be taken at
  // all. On a store on a share, a lock whose holder died on another
  // computer (its heartbeat stopped) is taken over with a line saying so.
  Outcome Acquire(const std::string& root, const StoreLockHolder& holder, const GuardLog& log,
                  const std::function<bool()>& stop_requested, std::chrono::seconds wait);
  // Takes the parts `parts` of the store (the first folders of its trees a
  // run writes below: its host folder, a share's server, "-=FTP=-") for
  // this run alone, sharing the rest of the store with other runs: runs of
  // different computers go on at the same time. Each part's lock file
  // ("Locks\<part>.lock") names `holder`. Otherwise as Acquire; an empty
  // list is kNoStore.
  Outcome AcquireParts(const std::string& root, std::vector<std::string> parts, const StoreLockHolder& holder,
                       const GuardLog& log, const std::function<bool()>& stop_requested,
                       std::chrono::seconds wait);
  // Lets the lock go; its files then name nobody.
  void Release();
  bool held() const { return file_.held(); }
  // True when the whole store is held (not only parts of it).
  bool whole() const { return file_.held() && parts_.empty(); }
  const std::string& root() const { return root_; }
  // Why the last Acquire was refused.
  const std::string& refusal() const { return refusal_; }

 private:
  Outcome Take(const std::string& root, std::vector<std::string> parts, const StoreLockHolder& holder,
               const GuardLog& log, const std::function<bool()>& stop_requested, std::chrono::seconds wait);

  std::string root_;
  std::string refusal_;
  platform::LockFile file_;  // "vek.lock": exclusive for the whole store, shared beside parts
  std::vector<platform::LockFile> parts_;
};

// How often a waiting run looks at the store lock again.
inline constexpr std::chrono::milliseconds kLockLookInterval{100};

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

// Claims the run log name `run` in the store for the computer `host_label`
// ("Runs\<run>.vek"). kTaken: another run, of this computer or another,
// has it; kNoStore: the store cannot be written (the run goes on, as it
// writes nothing there).
enum class RunClaim { kClaimed, kTaken, kNoStore };
RunClaim ClaimRunName(const StoreLayout& layout, std::string_view run, std::string_view host_label);
// The computer that claimed `run`; empty when no claim names one (a run of
// an older engine, or a claim cut short).
std::string RunOwner(const StoreLayout& layout, std::string_view run);
// Removes the claim of an expired run.
void RemoveRunClaim(const StoreLayout& layout, std::string_view run);

class RunMarker {
 public:
  // Writes and holds the marker of a run (in the folder of its computer,
  // `facts.host_label`) and flushes the store volume, so that the marker is
  // on the disk before any copy of the run.
  Status Plant(const StoreLayout& layout, const RunMarkerFacts& facts);
  // Removes the marker: called after the run's final flush.
  void Remove();
  // Lets the marker go without removing it: the next run repairs the run.
  void Leave();
  bool planted() const { return file_.is_open(); }

 private:
  std::string path_;
  std::string root_;  // the store root ("E:\Backup\")
  platform::ExclusiveFile file_;
};

// What a repair did.
struct RepairReport {
  std::string run_log_name;
  std::string computer;    // the computer whose run it was; empty when unknown
  bool store_side_only = false;  // another computer's run: its own part waits
  std::uint64_t copies_checked = 0;
  std::uint64_t damaged_removed = 0;
  std::uint64_t records_restored = 0;
  std::uint64_t temporary_removed = 0;
  std::vector<std::string> index_errors;  // indexes that could not be written
};

// True when a marker that no living run holds waits for a repair that
// `host_label` would make (its own runs', and other computers' whose store
// side is not yet repaired).
bool RepairNeeded(const StoreLayout& layout, std::string_view host_label);

// Takes the claim lock of the store (for moments only: a minute's wait
// means a holder that hangs, and the caller then gives up).
Result<platform::LockFile> TakeClaimLock(const std::string& root);

// Repairs every run whose marker no living run holds: the whole of the runs
// of `host_label` (and of markers that name no computer), the store side of
// other computers' runs. Call with the store lock held. Each repair is
// logged through `log` in the repairing run.
std::vector<RepairReport> RepairUnfinishedRuns(const StoreLayout& layout, std::string_view host_label,
                                               const GuardLog& log);

// The source path of a Current-tree path, as the map made it: the host
// label's drive folders give drive paths, other first levels UNC paths.
// nullopt for FTP and Outlook copies and paths outside the Current tree.
std::optional<std::string> SourceOfCurrentPath(const StoreLayout& layout, std::string_view current_path,
                                               std::string_view host_label);

}  // namespace vek::engine
