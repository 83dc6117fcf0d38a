#include "engine/cleanup.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/ini.h"
#include "common/lFilever.h"
#include "common/sizetext.h"
#include "engine/backup_log.h"
#include "engine/destination.h"
#include "engine/index_batch.h"
#include "engine/names.h"
#include "engine/tracking_log.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/regional.h"
#include "platform/sync.h"
#include "platform/system.h"
#include "platform/text.h"

namespace vek::engine {
namespace {

using platform::CivilTime;
using platform::FileInfo;

std::string HistoryKey(std::int64_t k) { return "History" + std::to_string(k); }

// The name with every ghost prefix taken out.
std::string WithoutGhostPrefixes(std::string_view name) {
  std::string out(name);
  for (std::size_t at = out.find(kGhostPrefix); at != std::string::npos; at = out.find(kGhostPrefix, at)) {
    out.erase(at, kGhostPrefix.size());
  }
  return out;
}

// The entries of a folder; a folder that cannot be listed has none.
std::vector<FileInfo> Entries(std::string_view windows_folder,
                              platform::ListDetail detail = platform::ListDetail::kFull) {
  Result<std::vector<FileInfo>> entries = platform::ListFolder(windows_folder, detail);
  return entries.ok() ? std::move(*entries) : std::vector<FileInfo>();
}

// The History<k> values of a section, k = 1.."Histories_Number". A count
// beyond the number of keys of the section (a damaged index) is cut to it:
// every entry needs a key of its own.
std::vector<std::string> HistoryList(const BigIniFile& index, std::string_view section) {
  std::vector<std::string> runs;
  const std::int64_t n =
      std::min<std::int64_t>(VersionCount(index, section), static_cast<std::int64_t>(index.ReadSection(section).size()));
  for (std::int64_t k = 1; k <= n; ++k) runs.push_back(index.ReadString(section, HistoryKey(k), ""));
  return runs;
}

// Writes the list back as History1..Historyn with "Histories_Number" = n and
// removes the History keys above n (up to `old_count`).
void WriteHistoryList(BigIniFile& index, std::string_view section, const std::vector<std::string>& runs,
                      std::int64_t old_count) {
  const std::int64_t n = static_cast<std::int64_t>(runs.size());
  for (std::int64_t k = 1; k <= n; ++k) index.WriteString(section, HistoryKey(k), runs[k - 1]);
  for (std::int64_t k = n + 1; k <= old_count; ++k) index.DeleteKey(section, HistoryKey(k));
  index.WriteInteger(section, kHistoriesNumberKey, n);
}

// A section that lists no version any more. The folder figures of the size
// refresh are not content: they describe the Current copy, and a section
// kept only for them would keep its ghost and Database folder for ever.
// "CopiesToKeep" and any other key set by hand keep the section.
bool SectionIsEmpty(const BigIniFile& index, std::string_view section) {
  if (VersionCount(index, section) != 0) return false;
  for (const std::string& key : index.ReadSection(section)) {
    const std::string lower = AsciiLower(key);
    if (lower != "histories_number" && lower != "dirsize" && lower != "histsize") return false;
  }
  return true;
}

bool RunFolderExists(const RunFolderSet& runs, std::string_view run) {
  return !run.empty() && runs.count(AsciiLower(run)) != 0;
}

// True when an index in the Database folder `database_folder` or below it
// lists a version in an existing run folder other than those of `leaving`
// (letter case folded), or cannot be read (then nothing can be known, so it
// counts as listing one).
bool VersionListedBelow(const std::string& database_folder, const RunFolderSet& leaving, const RunFolderSet& runs) {
  for (const FileInfo& info : Entries(database_folder, platform::ListDetail::kNames)) {
    if (info.is_directory()) {
      if (VersionListedBelow(database_folder + info.name + "\\", leaving, runs)) return true;
      continue;
    }
    if (AsciiLower(info.name) != kIndexFileName) continue;
    const BigIniFile index(database_folder + info.name);
    if (!index.load_status().ok()) return true;
    for (const std::string& section : index.ReadSections()) {
      for (const std::string& listed : HistoryList(index, section)) {
        if (leaving.count(AsciiLower(listed)) == 0 && RunFolderExists(runs, listed)) return true;
      }
    }
  }
  return false;
}

// True when a ghost folder holds nothing but ghosts (ghost-named entries,
// and folders holding nothing but ghosts): it can go whole.
bool HoldsOnlyGhosts(const std::string& folder) {
  for (const FileInfo& info : Entries(folder, platform::ListDetail::kNames)) {
    if (IsGhostName(info.name)) continue;
    if (!info.is_directory() || !HoldsOnlyGhosts(folder + "\\" + info.name)) return false;
  }
  return true;
}

// The runs leaving the indexes together, with the set of their names.
struct LeavingRuns {
  const std::vector<ExpiringRun>& runs;
  RunFolderSet names;  // letter case folded
};

// One folder of the History folders' trees of the leaving runs: `map` is
// its path below the run folders ("" at the top, else ending with "\"),
// `current_map` the Current folder that matches it (a deleted folder is
// found under its ghost name), `present` the leaving runs whose History
// folder holds `map`. Every index is read and written once for all of them.
void RemoveRunsBelow(const StoreLayout& layout, const LeavingRuns& leaving, const RunFolderSet& runs,
                     StoreFileOps& ops, IndexBatch& batch, const std::string& map, const std::string& current_map,
                     const std::vector<std::size_t>& present) {
  // The entries of the folder in any of the runs, in the order first seen,
  // each with the runs that hold it and whether it is a folder in one.
  struct Entry {
    std::string name;
    bool is_directory = false;
    std::vector<std::size_t> runs;       // holding the entry
    std::vector<std::size_t> runs_below;  // holding it as a folder
  };
  std::vector<Entry> entries;
  std::unordered_map<std::string, std::size_t> by_name;
  for (std::size_t r : present) {
    const ExpiringRun& run = leaving.runs[r];
    for (const FileInfo& info : Entries(layout.HistoryPath(run.name, map, ""), platform::ListDetail::kNames)) {
      if (map.empty() && !run.only_part.empty() && !EqualsIgnoreCase(info.name, run.only_part)) continue;
      auto [at, added] = by_name.emplace(info.name, entries.size());
      if (added) {
        entries.emplace_back();
        entries.back().name = info.name;
      }
      Entry& entry = entries[at->second];
      entry.runs.push_back(r);
      if (info.is_directory()) {
        entry.is_directory = true;
        entry.runs_below.push_back(r);
      }
    }
  }
  if (entries.empty()) return;
  const std::string current_folder = layout.CurrentFolder(current_map);
  // Names and kinds are all that is looked up here.
  StoreFolderListing current;
  for (FileInfo& info : Entries(current_folder, platform::ListDetail::kNames)) current.Put(std::move(info));

  BigIniFile index(layout.IndexPath(map));
  // An index that is there but unreadable tells nothing: no ghost may go on
  // its word, and it is not written back.
  const bool index_readable = index.load_status().ok();

  std::vector<std::string> ghosts_to_delete;
  std::vector<std::string> database_folders_to_delete;
  struct Descent {
    std::string name;
    std::string current_name;
    const std::vector<std::size_t>* runs;
  };
  std::vector<Descent> descend;
  for (const Entry& entry : entries) {
    const std::string& name = entry.name;
    const platform::FileInfo* live = current.Find(name);
    const platform::FileInfo* ghost = current.Find(GhostName(name));
    if (index_readable) {
      std::vector<std::string> list = HistoryList(index, name);
      const std::int64_t old_count = static_cast<std::int64_t>(list.size());
      bool changed = false;
      // Each run takes out its own first entry.
      for (std::size_t r : entry.runs) {
        const std::string& run = leaving.runs[r].name;
        for (std::size_t k = 0; k < list.size(); ++k) {
          if (!EqualsIgnoreCase(list[k], run)) continue;
          list.erase(list.begin() + static_cast<std::ptrdiff_t>(k));
          changed = true;
          break;
        }
      }
      if (changed) WriteHistoryList(index, name, list, old_count);
      if (ghost != nullptr && SectionIsEmpty(index, name)) {
        const std::string ghost_path = current_folder + ghost->name;
        const std::string database_folder = layout.DatabaseFolder(map + name + "\\");
        const bool can_go = !entry.is_directory ||
                            (!VersionListedBelow(database_folder, leaving.names, runs) &&
                             (!ghost->is_directory() || HoldsOnlyGhosts(ghost_path)));
        if (can_go) {
          index.EraseSection(name);
          ghosts_to_delete.push_back(ghost_path);
          // A folder of the same name that came back keeps the indexes below.
          const bool live_folder = live != nullptr && live->is_directory();
          if (entry.is_directory && !live_folder) database_folders_to_delete.push_back(database_folder);
          continue;
        }
      }
    }
    if (entry.is_directory) {
      const platform::FileInfo* counterpart = live != nullptr ? live : ghost;
      descend.push_back(Descent{name, counterpart != nullptr ? counterpart->name : name, &entry.runs_below});
    }
  }
  // The index first: once it no longer lists them, the Database folders and
  // ghosts are unreferenced. The ghost goes last, because it is what the
  // next clean-up looks for when a run is cut short here.
  if (index_readable) batch.Close(index);
  if (!database_folders_to_delete.empty() || !ghosts_to_delete.empty()) {
    batch.Then([&ops, folders = std::move(database_folders_to_delete), ghosts = std::move(ghosts_to_delete)] {
      for (const std::string& folder : folders) platform::ShellDelete(folder);
      for (const std::string& ghost : ghosts) ops.Delete(ghost);
    });
  }
  for (const Descent& next : descend) {
    RemoveRunsBelow(layout, leaving, runs, ops, batch, map + next.name + "\\",
                    current_map + next.current_name + "\\", *next.runs);
  }
}

// ---------------------------------------------------------------------------
// Ghost clean-up.

class GhostWalk {
 public:
  GhostWalk(const StoreLayout& layout, const GhostProgress& progress, const StoreScope& scope)
      : layout_(layout), progress_(progress), scope_(scope) {}

  GhostCounts Run() {
    Visit("", true);
    return counts_;
  }

 private:
  void Visit(const std::string& map, bool is_root) {
    ++counts_.folders;
    const std::string folder = layout_.CurrentFolder(map);
    // Names and kinds tell ghosts and folders: nothing is looked up per entry.
    const std::vector<FileInfo> entries = Entries(folder, platform::ListDetail::kNames);
    for (const FileInfo& info : entries) {
      if (info.is_directory() && (!is_root || scope_.Holds(info.name))) Visit(map + info.name + "\\", false);
    }
    if (is_root) return;

    std::optional<BigIniFile> index;  // read at the first ghost of the folder
    bool first = true;
    for (const FileInfo& info : entries) {
      if (!IsGhostName(info.name)) continue;
      ++counts_.ghosts;
      if (!index) index.emplace(layout_.IndexPath(WithoutGhostPrefixes(map)));
      const bool unreadable = !index->load_status().ok();
      if (unreadable || VersionCount(*index, WithoutGhostPrefixes(info.name)) > 0) {
        ++counts_.normal;
      } else {
        ++counts_.bad;
        const std::string path = folder + info.name;
        const Status removed = info.is_directory() ? platform::RemoveFolder(path) : platform::DeleteFile(path);
        ++(removed.ok() ? counts_.deleted : counts_.errors);
      }
      if (!first && progress_) progress_(counts_.ghosts, folder);
      first = false;
    }
  }

  const StoreLayout& layout_;
  const GhostProgress& progress_;
  const StoreScope& scope_;
  GhostCounts counts_;
};

// ---------------------------------------------------------------------------
// Folder-size refresh.

class SizeWalk {
 public:
  SizeWalk(const StoreLayout& layout, const StoreScope& scope)
      : layout_(layout), scope_(scope), runs_(ListRunFolders(layout)), batch_(layout) {}

  void Run() {
    BigIniFile root(layout_.IndexPath(""));
    const bool readable = root.load_status().ok();
    const std::uint64_t total = Visit("", readable ? &root : nullptr, false);
    if (readable) {
      root.WriteString(kCurrentSection, "DirSize", MakeFolderSizeText(total));
      Close(root, "");
    }
    batch_.Commit();
  }

 private:
  // Sizes the Current folder `map` (files at any depth, in bytes) and writes
  // the entries of its subfolders into `index`, the index of `map` (null:
  // the folder lies in a ghost folder, or its index cannot be read).
  std::uint64_t Visit(const std::string& map, BigIniFile* index, bool in_ghost) {
    std::uint64_t size = 0;
    for (const FileInfo& info : Entries(layout_.CurrentFolder(map), platform::ListDetail::kBasic)) {
      if (!info.is_directory()) {
        size += info.size;
        continue;
      }
      const std::string sub = map + info.name + "\\";
      if (map.empty() && !scope_.Holds(info.name)) {
        // Another computer's folder: its own refresh sizes it.
        const std::optional<std::uint64_t> known =
            index != nullptr ? FolderSizeTextBytes(index->ReadString(info.name, "DirSize", "")) : std::nullopt;
        size += known ? *known : Visit(sub, nullptr, true);
        continue;
      }
      if (in_ghost || IsGhostName(info.name)) {
        size += Visit(sub, nullptr, true);
        continue;
      }
      BigIniFile sub_index(layout_.IndexPath(sub));
      const bool sub_readable = sub_index.load_status().ok();
      const std::uint64_t sub_size = Visit(sub, sub_readable ? &sub_index : nullptr, false);
      if (sub_readable) Close(sub_index, sub);
      size += sub_size;
      if (index == nullptr) continue;
      index->WriteString(info.name, "DirSize", MakeFolderSizeText(sub_size));
      CompactHistoryList(*index, info.name, runs_);
      std::unordered_set<std::string> counted;
      std::uint64_t history = 0;
      for (const std::string& run : HistoryList(*index, info.name)) {
        if (!RunFolderExists(runs_, run) || !counted.insert(AsciiLower(run)).second) continue;
        history += FolderSize(layout_.HistoryPath(run, sub, ""));
      }
      index->WriteInteger(info.name, "HistSize", static_cast<std::int64_t>(history));
    }
    return size;
  }

  // Bytes of the files below a folder. Walks below one folder of a run are
  // kept until their parent is sized, which happens next in the depth-first
  // order, so each History folder is listed about once.
  std::uint64_t FolderSize(const std::string& folder) {
    const std::string key = AsciiLower(folder);
    if (auto it = known_.find(key); it != known_.end()) return it->second;
    std::uint64_t size = 0;
    for (const FileInfo& info : Entries(folder, platform::ListDetail::kBasic)) {
      if (!info.is_directory()) {
        size += info.size;
        continue;
      }
      const std::string sub = folder + info.name + "\\";
      size += FolderSize(sub);
      known_.erase(AsciiLower(sub));
    }
    known_.emplace(key, size);
    return size;
  }

  void Close(BigIniFile& index, const std::string& map) {
    if (index.dirty()) platform::CreateFolders(layout_.DatabaseFolder(map));
    batch_.Close(index);
  }

  const StoreLayout& layout_;
  const StoreScope& scope_;
  RunFolderSet runs_;
  IndexBatch batch_;
  std::unordered_map<std::string, std::uint64_t> known_;
};

// ---------------------------------------------------------------------------
// The clean-up run.

class CleanUp {
 public:
  explicit CleanUp(EngineContext& ctx)
      : ctx_(ctx),
        layout_(ctx.general.backup_drive),
        ops_(StoreFileOps::Options{ctx.general.move_to_recycle ? Recycle::kYes : Recycle::kNo, nullptr, {}}),
        regional_(platform::GetRegionalSettings()),
        today_(ctx.clock->NowLocal()) {}

  void Run() {
    ctx_.counters = RunCounters();
    ctx_.SendStatus(RunState::kCleanUp);
    ExpireCompletionMarkers();
    WriteHeader();
    const bool store_free = GuardStore();
    // From here a kill leaves half-written indexes: the marker has the next
    // run repair them.
    if (store_free && ctx_.store_lock.held()) PlantMarker();
    // The indexes the clean-up rewrites (one per folder an expired run
    // touched) skip their own flushes; one flush of the store volume before
    // the run's end makes them durable together.
    const bool deferred = store_free && platform::DeferFlushesBelow(layout_.root()).ok();
    std::int64_t retention = ctx_.general.history_days;
    if (retention >= 1) {
      if (store_free) {
        ExpireHistoryFolders(retention);
        ExpireRunClaims(retention);
      }
      ExpireLogs();
    } else {
      // A retention below one day would erase the newest versions and logs,
      // this run's own log among them.
      Log("Error! HistoryDays=" + std::to_string(retention) + " is below 1: no history or log was erased.");
      success_ = false;
    }
    if (store_free) ReactToSizeLimit(retention);
    EraseOrphanedHistories(ctx_.sessions_folder, ctx_.logs_folder);
    if (store_free &&
        IniFile(ctx_.sessions_folder + std::string(kSessionsFile)).ReadBool("General", "DeleteGhosts", true)) {
      CleanGhosts();
    }
    bool synced = true;
    if (deferred) {
      if (const Status flushed = platform::SyncVolume(layout_.root()); !flushed.ok()) {
        Log("Cannot flush the backup drive: " + flushed.message());
        success_ = false;
        synced = false;
      }
      platform::ClearDeferredFlushes();
    }
    WriteClosing();
    // The marker goes once everything is on the disk: here, or after the
    // folder size refresh when the run keeps the store for it.
    if (!synced) {
      ctx_.clean_up_marker.Leave();
    } else if (!ctx_.keep_store_lock) {
      ctx_.clean_up_marker.Remove();
    }
    ctx_.SendNotice(RunState::kFinished);
  }

 private:
  void Log(const std::string& line) { ctx_.log.WriteLine(line); }

  // Takes the store lock unless the self-backup holds it already, and
  // repairs what unfinished runs left, before any version or ghost is
  // judged. False when another run keeps the store too long: the store is
  // then left alone.
  bool GuardStore() {
    if (ctx_.store_lock.held()) return true;
    const GuardLog log = [this](const std::string& line) { Log(line); };
    switch (ctx_.store_lock.Acquire(layout_.root(), StoreLockHolderOf(ctx_), log, [this] { return ctx_.PollStop(); },
                                    kStoreLockWait)) {
      case StoreLock::Outcome::kHeld:
        for (const RepairReport& report : RepairUnfinishedRuns(layout_, ctx_.host_label, log)) {
          if (!report.index_errors.empty()) success_ = false;
        }
        return true;
      case StoreLock::Outcome::kNoStore:
        return true;
      case StoreLock::Outcome::kRefused:
        Log("The backup store " + layout_.root() + " cannot be locked (" + ctx_.store_lock.refusal() +
            "): its versions and ghosts were left as they are.");
        success_ = false;
        return false;
      case StoreLock::Outcome::kTimedOut:
      case StoreLock::Outcome::kStopped:
        break;
    }
    Log("The backup store is still in use by another run: its versions and ghosts were left as they are.");
    success_ = false;
    return false;
  }

  void PlantMarker() {
    if (Status planted = ctx_.clean_up_marker.Plant(layout_, MarkerFactsOf(ctx_)); !planted.ok()) {
      Log("Cannot mark the run in the backup store: " + planted.message());
      success_ = false;
    }
  }

  void ExpireCompletionMarkers() {
    const std::string folder = MessagesFolder(ctx_.program_folder);
    if (!platform::FolderExists(folder)) return;
    for (const FileInfo& info : Entries(folder)) {
      if (info.is_directory() || !CompletionMarkerExpired(info.name, today_)) continue;
      platform::DeleteFile(folder + "\\" + info.name);
    }
  }

  void WriteHeader() {
    // Recorded as failed before it claims its log: a run killed before it
    // ends (or before its marker lets the next run repair it) reads so.
    ctx_.log.OpenRunLogName(*ctx_.clock, kDeleteSession, [this](std::string_view name) {
      WriteRunStart(ctx_.sessions_folder, name, RunStage::kClaimed);
      return false;
    });
    // The drive-check lines are those of the backup header, between the
    // computer name and its start line.
    HeaderFacts facts;
    facts.drive_check = DriveCheckReport::Read(ctx_.sessions_folder);
    if (facts.drive_check.Failed()) ctx_.drive_check_failed = true;
    std::vector<std::string> backup_header = BuildBackupHeader(facts, regional_);
    Log("Quorvane VEK - Vektorium ver. " + GetOwnFileVersion());
    Log("Computer name: " + platform::ComputerName());
    for (std::size_t i = 2; i < backup_header.size() && !backup_header[i].starts_with("The backup started at: ");
         ++i) {
      Log(backup_header[i]);
    }
    Log("The session started at: " + platform::FormatSystemDateTime(ctx_.log.start_time(), regional_));
    Log("");
  }

  // The computers that have claimed runs in the store (read once, and only
  // when a run without a claim must be judged).
  const std::vector<std::string>& KnownComputers() {
    if (!known_computers_) known_computers_ = ComputersOfStore(layout_);
    return *known_computers_;
  }

  // What of the run folder `run` is this computer's to expire.
  RunShare ShareOf(const std::string& run) {
    const std::string owner = RunOwner(layout_, run);
    std::vector<std::string> tops;
    if (owner.empty()) {
      for (const FileInfo& info : Entries(layout_.HistoryFolder(run))) {
        if (info.is_directory()) tops.push_back(info.name);
      }
    }
    const RunShare share = ShareOfRun(owner, tops, owner.empty() ? KnownComputers() : std::vector<std::string>(),
                                      ctx_.host_label);
    if (share == RunShare::kNone) {
      std::string other = owner;
      if (other.empty()) {
        for (const std::string& top : tops) {
          for (const std::string& computer : KnownComputers()) {
            if (EqualsIgnoreCase(top, computer)) other = computer;
          }
        }
      }
      bool seen = false;
      for (const std::string& known : other_computers_) seen = seen || EqualsIgnoreCase(known, other);
      if (!seen && !other.empty()) other_computers_.push_back(other);
    }
    return share;
  }

  // Expires this computer's runs by its own retention: the whole folder of
  // a run it made, its own host folder of a run folder an older engine
  // shared between computers; other computers' runs stay for their own
  // clean-up.
  void ExpireHistoryFolders(std::int64_t retention) {
    const RunFolderSet runs = ListRunFolders(layout_);
    std::vector<ExpiringRun> expiring;
    for (const FileInfo& info : Entries(layout_.history_root(), platform::ListDetail::kNames)) {
      if (!info.is_directory() || !IsExpired(info.name, today_, retention)) continue;
      switch (ShareOf(info.name)) {
        case RunShare::kNone:
          continue;
        case RunShare::kWhole:
          Log("History Directory: \"" + info.name + "\" was erased");
          expiring.push_back(ExpiringRun{info.name, ""});
          break;
        case RunShare::kOwnHostFolder:
          Log("History Directory: \"" + info.name + "\\" + ctx_.host_label + "\" was erased");
          expiring.push_back(ExpiringRun{info.name, ctx_.host_label});
          break;
      }
    }
    if (expiring.empty()) return;
    // The records go from every index first (one walk for all the runs),
    // then the folders they no longer name.
    RemoveRunsFromIndexes(layout_, expiring, runs, ops_);
    for (const ExpiringRun& run : expiring) {
      const std::string folder = layout_.history_root() + run.name;
      if (run.only_part.empty()) {
        ops_.Delete(folder);
        const std::string log_file = LogFilePath(ctx_.logs_folder, run.name);
        if (platform::FileExists(log_file)) ops_.Delete(log_file);
      } else {
        ops_.Delete(folder + "\\" + run.only_part);
        // The folder goes with the last computer's part.
        if (Entries(folder, platform::ListDetail::kNames).empty()) platform::RemoveFolder(folder);
      }
      if (!platform::FolderExists(folder)) RemoveRunClaim(layout_, run.name);
    }
  }

  // Claims of this computer's expired runs that left no History folder (a
  // run that moved nothing); another computer's claims are its own.
  void ExpireRunClaims(std::int64_t retention) {
    const std::string folder = layout_.root() + std::string(kRunsFolder) + "\\";
    for (const FileInfo& info : Entries(folder)) {
      if (info.is_directory() || !EndsWithIgnoreCase(info.name, ".vek")) continue;
      const std::string run = info.name.substr(0, info.name.size() - 4);
      if (!IsExpired(run, today_, retention) || platform::FolderExists(layout_.HistoryFolder(run))) continue;
      const std::string owner = RunOwner(layout_, run);
      if (owner.empty() || EqualsIgnoreCase(owner, ctx_.host_label)) RemoveRunClaim(layout_, run);
    }
  }

  // Logs and tracking logs whose dated names have expired. The run histories
  // of the logs go first, so a run cut short leaves only files that the next
  // clean-up deletes.
  void ExpireLogs() {
    const std::int64_t retention = ctx_.general.history_days;
    std::vector<std::string> logs;
    for (const FileInfo& info : Entries(ctx_.logs_folder)) {
      if (!info.is_directory() && EndsWithIgnoreCase(info.name, ".log") && IsExpired(info.name, today_, retention)) {
        logs.push_back(info.name);
      }
    }
    if (!logs.empty()) {
      BigIniFile histories(ctx_.sessions_folder + std::string(kHistoriesFile));
      for (const std::string& name : logs) histories.EraseSection(name.substr(0, name.size() - 4));
      histories.Close();
    }
    for (const std::string& name : logs) {
      Log("Log File: \"" + name + "\" was erased");
      ops_.Delete(ctx_.logs_folder + name);
    }
    const std::string track_folder = ctx_.logs_folder + std::string(kTrackLogsFolder);
    for (const FileInfo& info : Entries(track_folder)) {
      if (info.is_directory() || !EndsWithIgnoreCase(info.name, ".csv") || !IsExpired(info.name, today_, retention)) {
        continue;
      }
      Log("Track Log File: \"" + info.name + "\" was erased");
      ops_.Delete(track_folder + info.name);
    }
  }

  bool OverSizeLimit() const {
    return SizeLimitReached(BackupDriveFigures(ctx_.general.backup_drive), ctx_.general.backup_percent);
  }

  // A run folder with a part of this computer's is left: the only kind
  // its size-limit reaction can erase.
  bool HistoryFolderRemains() {
    for (const FileInfo& info : Entries(layout_.history_root())) {
      if (info.is_directory() && ShareOf(info.name) != RunShare::kNone) return true;
    }
    return false;
  }

  void ReactToSizeLimit(std::int64_t& retention) {
    if (OverSizeLimit() && HistoryFolderRemains() && retention > 1) {
      --retention;
      ExpireHistoryFolders(retention);
      ctx_.general.history_days = retention;
      IniFile(ctx_.sessions_folder + std::string(kSessionsFile)).WriteInteger("General", "HistoryDays", retention);
      Log("Error! Backup size limit was reached and there are no histories to delete,");
      Log("       one day from days to save history was decreased!!");
      success_ = false;
    }
    if (OverSizeLimit() && (retention == 0 || !HistoryFolderRemains())) {
      Log("Error! Backup size limit was reached and no histories to delete!!");
      success_ = false;
    }
    // A shared store stays over its limit while other computers keep their
    // histories: each one shortens its own at its own clean-up, none erases
    // another's versions.
    if (OverSizeLimit() && !other_computers_.empty()) {
      std::string names;
      for (const std::string& name : other_computers_) names += (names.empty() ? "" : ", ") + name;
      Log("The backup store is shared with other computers (" + names +
          "): their histories are erased only by their own clean-up.");
    }
  }

  void CleanGhosts() {
    const GhostCounts counts = CleanUpGhosts(
        layout_,
        [this](std::uint64_t ghosts, const std::string& folder) {
          ctx_.counters.scanned = ghosts;
          ctx_.SendStatus(RunState::kCleanUp, folder);
        },
        StoreScope{ctx_.host_label, KnownComputers()});
    Log("Deleteing old ghosts. (-=DELETED=- files without entires in history).");
    Log("Directory scanned: " + std::to_string(counts.folders));
    Log("Ghosts found: " + std::to_string(counts.ghosts));
    Log("Normal ghosts found: " + std::to_string(counts.normal));
    Log("Bad ghosts found: " + std::to_string(counts.bad));
    Log("Bad Ghosts Deleted: " + std::to_string(counts.deleted));
    Log("Errors found: " + std::to_string(counts.errors));
  }

  void WriteClosing() {
    const CivilTime end = ctx_.clock->NowLocal();
    const Result<platform::VolumeSpace> space =
        platform::GetVolumeSpace(std::string(1, ctx_.general.backup_drive) + ":\\");
    const std::optional<platform::VolumeSpace> disk =
        space.ok() ? std::optional<platform::VolumeSpace>(*space) : std::nullopt;
    Log("");
    Log("The session ended at: " + platform::FormatDateTime("dd/mm/yyyy hh:nn:ss", end, regional_));
    Log("");
    Log(DiskFreeLine(disk, regional_));

    // "Total" of a clean-up: five empty fields, then elapsed time, free
    // kilobytes and used percentage as a backup writes them. A comma in the
    // time separator would split the field, so ":" stands in for it then.
    std::string separator = regional_.time_separator;
    if (separator.find(',') != std::string::npos) separator = ":";
    const std::string backup_total = TotalText(RunCounters(), ElapsedText(ctx_.log.start_time(), end, separator), disk);
    std::size_t at = 0;
    for (int field = 0; field < 5; ++field) {
      const std::size_t comma = backup_total.find(',', at);
      at = comma == std::string::npos ? backup_total.size() : comma + 1;
    }
    const std::string total = ",,,,," + backup_total.substr(at);

    BigIniFile histories(ctx_.sessions_folder + std::string(kHistoriesFile));
    histories.WriteString("Names", "Last_Log", ctx_.log.run_log_name());
    histories.WriteInteger(ctx_.log.run_log_name(), "Type", success_ && !ctx_.drive_check_failed ? 1 : 0);
    histories.WriteString(ctx_.log.run_log_name(), "Total", total);
    histories.Close();
  }

  EngineContext& ctx_;
  StoreLayout layout_;
  StoreFileOps ops_;
  platform::RegionalSettings regional_;
  CivilTime today_;
  bool success_ = true;
  std::optional<std::vector<std::string>> known_computers_;
  std::vector<std::string> other_computers_;  // whose runs this clean-up left alone
};

}  // namespace

std::optional<CivilTime> DateOfDatedName(std::string_view name) {
  if (name.size() < 10 || name[4] != '-' || name[7] != '-') return std::nullopt;
  int fields[3] = {0, 0, 0};
  const std::pair<std::size_t, std::size_t> places[3] = {{0, 4}, {5, 2}, {8, 2}};
  for (int f = 0; f < 3; ++f) {
    for (std::size_t i = places[f].first; i < places[f].first + places[f].second; ++i) {
      if (name[i] < '0' || name[i] > '9') return std::nullopt;
      fields[f] = fields[f] * 10 + (name[i] - '0');
    }
  }
  const CivilTime date = platform::MakeDate(fields[0], fields[1], fields[2]);
  if (!platform::IsValidCivilTime(date)) return std::nullopt;
  return date;
}

bool IsExpired(std::string_view name, const CivilTime& today, std::int64_t retention_days) {
  const std::optional<CivilTime> date = DateOfDatedName(name);
  return date.has_value() && platform::DaysBetween(*date, today) >= retention_days + 1;
}

bool CompletionMarkerExpired(std::string_view file_name, const CivilTime& now) {
  // "<session> yyyy-mm-dd hhnn.vek": the session is whatever comes before
  // the blank that precedes the time.
  constexpr std::size_t kTail = 1 + 15 + 4;
  if (file_name.size() < kTail || file_name[file_name.size() - kTail] != ' ') return false;
  const std::string_view session = file_name.substr(0, file_name.size() - kTail);
  const std::optional<CivilTime> written = CompletionMarkerMinute(file_name, session);
  return written.has_value() && platform::DaysBetween(*written, now) > 1;
}

RunFolderSet ListRunFolders(const StoreLayout& layout) {
  RunFolderSet runs;
  for (const FileInfo& info : Entries(layout.history_root(), platform::ListDetail::kNames)) {
    if (info.is_directory()) runs.insert(AsciiLower(info.name));
  }
  return runs;
}

void RemoveRunsFromIndexes(const StoreLayout& layout, const std::vector<ExpiringRun>& expiring,
                           const RunFolderSet& runs, StoreFileOps& ops) {
  LeavingRuns leaving{expiring, {}};
  std::vector<std::size_t> all;
  for (std::size_t r = 0; r < expiring.size(); ++r) {
    leaving.names.insert(AsciiLower(expiring[r].name));
    all.push_back(r);
  }
  IndexBatch batch(layout);
  RemoveRunsBelow(layout, leaving, runs, ops, batch, "", "", all);
  batch.Commit();
}

void RemoveRunFromIndexes(const StoreLayout& layout, std::string_view run_log_name, const RunFolderSet& runs,
                          StoreFileOps& ops, std::string_view only_part) {
  RemoveRunsFromIndexes(layout, {ExpiringRun{std::string(run_log_name), std::string(only_part)}}, runs, ops);
}

RunShare ShareOfRun(std::string_view owner, const std::vector<std::string>& top_folders,
                    const std::vector<std::string>& known_computers, std::string_view host_label) {
  if (!owner.empty()) return EqualsIgnoreCase(owner, host_label) ? RunShare::kWhole : RunShare::kNone;
  bool own = false;
  bool other = false;
  for (const std::string& top : top_folders) {
    if (EqualsIgnoreCase(top, host_label)) {
      own = true;
      continue;
    }
    for (const std::string& computer : known_computers) {
      if (EqualsIgnoreCase(top, computer)) other = true;
    }
  }
  if (!other) return RunShare::kWhole;
  return own ? RunShare::kOwnHostFolder : RunShare::kNone;
}

bool StoreScope::Holds(std::string_view top) const {
  if (EqualsIgnoreCase(top, host_label)) return true;
  for (const std::string& computer : computers) {
    if (EqualsIgnoreCase(top, computer)) return false;
  }
  return true;
}

std::vector<std::string> ComputersOfStore(const StoreLayout& layout) {
  std::vector<std::string> computers;
  const std::string folder = layout.root() + std::string(kRunsFolder) + "\\";
  for (const FileInfo& info : Entries(folder, platform::ListDetail::kNames)) {
    if (info.is_directory() || !EndsWithIgnoreCase(info.name, ".vek")) continue;
    const std::string owner = RunOwner(layout, info.name.substr(0, info.name.size() - 4));
    if (owner.empty()) continue;
    bool seen = false;
    for (const std::string& known : computers) seen = seen || EqualsIgnoreCase(known, owner);
    if (!seen) computers.push_back(owner);
  }
  return computers;
}

GhostCounts CleanUpGhosts(const StoreLayout& layout, const GhostProgress& progress, const StoreScope& scope) {
  return GhostWalk(layout, progress, scope).Run();
}

void RefreshFolderSizes(const StoreLayout& layout, const StoreScope& scope) {
  // No Current tree, no store: nothing is created where there is none.
  if (!platform::FolderExists(layout.current_root())) return;
  SizeWalk(layout, scope).Run();
}

void CompactHistoryList(BigIniFile& index, std::string_view section, const RunFolderSet& runs) {
  const std::vector<std::string> list = HistoryList(index, section);
  if (list.empty()) return;
  std::vector<std::string> kept;
  for (const std::string& run : list) {
    if (RunFolderExists(runs, run)) kept.push_back(run);
  }
  const std::int64_t copies = index.ReadInteger(section, "CopiesToKeep", 0);
  if (copies > 0 && static_cast<std::int64_t>(kept.size()) > copies) {
    kept.erase(kept.begin(), kept.end() - copies);
  }
  if (kept == list) return;
  WriteHistoryList(index, section, kept, static_cast<std::int64_t>(list.size()));
}

void EraseOrphanedHistories(const std::string& sessions_folder, const std::string& logs_folder) {
  const std::string list_file = sessions_folder + std::string(kTmpHistFile);
  if (platform::FileExists(list_file) && !platform::DeleteFile(list_file).ok()) return;
  BigIniFile histories(sessions_folder + std::string(kHistoriesFile));
  if (!histories.load_status().ok()) return;
  std::vector<std::string> orphans;
  for (const std::string& section : histories.ReadSections()) {
    if (AsciiLower(section) == "names") continue;
    if (!platform::FileExists(LogFilePath(logs_folder, section))) orphans.push_back(section);
  }
  if (orphans.empty()) return;
  std::string text;
  for (const std::string& section : orphans) text += section + "\r\n";
  if (!platform::WriteFileAtomic(list_file, text).ok()) return;
  for (const std::string& section : orphans) histories.EraseSection(section);
  histories.Close();
  platform::DeleteFile(list_file);
}

void CleanUpRun(EngineContext& ctx) { CleanUp(ctx).Run(); }

void RefreshFolderSizes(EngineContext& ctx) {
  const StoreLayout layout(ctx.general.backup_drive);
  RefreshFolderSizes(layout, StoreScope{ctx.host_label, ComputersOfStore(layout)});
}

}  // namespace vek::engine
