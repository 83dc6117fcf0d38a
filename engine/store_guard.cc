#include "engine/store_guard.h"


#include <algorithm>
#include <thread>

#include "common/ini.h"
#include "engine/cleanup.h"
#include "engine/names.h"
#include "platform/clock.h"
#include "platform/copy_record.h"
#include "platform/paths.h"
#include "platform/sync.h"
#include "platform/system.h"
#include "platform/text.h"

namespace vek::engine {
namespace {

constexpr std::string_view kMarkerSection = "Run";
// Copies made within this much before the marker still count as the run's
// (file times are kept at a coarser grain than the clock).
constexpr std::int64_t kMarkerSlackNs = 2'000'000'000;

constexpr std::string_view kHolderSection = "Holder";

std::string MarkerFolder(const StoreLayout& layout) {
  return layout.root() + std::string(kUnfinishedFolder) + "\\";
}

// The folder of a computer's markers; markers of older engines lie in the
// marker folder itself.
std::string ComputerMarkerFolder(const StoreLayout& layout, std::string_view host_label) {
  return MarkerFolder(layout) + FileNameSafe(host_label.empty() ? kLocalDrivesLabel : host_label) + "\\";
}

std::string RunClaimPath(const StoreLayout& layout, std::string_view run) {
  return layout.root() + std::string(kRunsFolder) + "\\" + std::string(run) + ".vek";
}


std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// One repair of one unfinished run.
class Repair {
 public:
  enum class Scope { kWhole, kStoreSide };
  Repair(const StoreLayout& layout, const RunMarkerFacts& facts, std::int64_t since_ns, Scope scope)
      : layout_(layout), facts_(facts), since_ns_(since_ns), scope_(scope) {
    report_.run_log_name = facts.run_log_name;
    report_.computer = facts.host_label;
    report_.store_side_only = scope == Scope::kStoreSide;
  }

  RepairReport Run() {
    // Records first: a Current file whose versions come back below gets
    // them before its own section is looked at.
    RestoreRecords(layout_.HistoryFolder(facts_.run_log_name), "");
    // The run wrote in its own computer's part of the Current tree only:
    // the host folders of other computers, with the copies their runs made
    // since, are not looked into (nor read across a share). A marker of an
    // older engine names no computer: its run may have written anywhere.
    if (!facts_.host_label.empty()) current_scope_ = StoreScope{facts_.host_label, ComputersOfStore(layout_)};
    CheckCurrent(layout_.current_root(), "");
    RemoveTemporaryFiles(layout_.database_root());
    return std::move(report_);
  }

 private:
  // Whatever the run made, named, replaced or left half-done in a folder
  // changed that folder's entries, and with them its change time, which no
  // program can set back. A folder that has not changed since the run began
  // holds nothing to repair: only its subfolders are looked into, so the
  // repair reads the files of the folders the run touched and no others.
  bool ChangedSinceRunBegan(const std::string& folder) {
    Result<platform::FileInfo> info = platform::GetFileInfo(std::string_view(folder).substr(0, folder.size() - 1));
    return !info.ok() || info->change_ns == 0 || info->change_ns + kMarkerSlackNs >= since_ns_;
  }

  // Visits the subfolders of an unchanged folder.
  template <typename Visit>
  void VisitSubfolders(const std::string& folder, const std::string& map, const Visit& visit) {
    Result<std::vector<platform::FileInfo>> entries = platform::ListFolder(folder, platform::ListDetail::kNames);
    if (!entries.ok()) return;
    for (const platform::FileInfo& entry : *entries) {
      if (!entry.is_directory() || (entry.attributes & platform::kAttrReparsePoint) != 0) continue;
      visit(folder + entry.name + "\\", map + entry.name + "\\");
    }
  }

  // The index of a map, opened once per folder and written back by Finish.
  void Finish(BigIniFile& index) {
    const Status closed = index.Close();
    if (!closed.ok()) report_.index_errors.push_back(index.path() + " (" + closed.message() + ")");
  }

  void RestoreRecords(const std::string& folder, const std::string& map) {
    Result<std::vector<platform::FileInfo>> entries = platform::ListFolder(folder, platform::ListDetail::kNames);
    if (!entries.ok()) return;
    BigIniFile index(layout_.IndexPath(map));
    for (const platform::FileInfo& entry : *entries) {
      if (platform::IsTemporaryName(entry.name)) {
        if (platform::DeleteFile(folder + entry.name).ok()) ++report_.temporary_removed;
        continue;
      }
      if ((entry.attributes & platform::kAttrReparsePoint) != 0) continue;
      if (!HasVersionOf(index, entry.name, facts_.run_log_name)) {
        RecordVersion(index, entry.name, facts_.run_log_name);
        ++report_.records_restored;
      }
      if (entry.is_directory()) RestoreRecords(folder + entry.name + "\\", map + entry.name + "\\");
    }
    if (index.dirty()) platform::CreateFolders(layout_.DatabaseFolder(map));
    Finish(index);
  }

  void CheckCurrent(const std::string& folder, const std::string& map) {
    if (!ChangedSinceRunBegan(folder)) {
      VisitSubfolders(folder, map, [this, &map](const std::string& sub, const std::string& sub_map) {
        if (InCurrentScope(map, sub_map.substr(0, sub_map.size() - 1))) CheckCurrent(sub, sub_map);
      });
      return;
    }
    Result<std::vector<platform::FileInfo>> entries = platform::ListFolder(folder, platform::ListDetail::kBasic);
    if (!entries.ok()) return;
    BigIniFile index(layout_.IndexPath(map));
    for (const platform::FileInfo& entry : *entries) {
      const std::string path = folder + entry.name;
      if (platform::IsTemporaryName(entry.name)) {
        if (platform::DeleteFile(path).ok()) ++report_.temporary_removed;
        continue;
      }
      if ((entry.attributes & platform::kAttrReparsePoint) != 0 || IsGhostName(entry.name)) continue;
      if (entry.is_directory()) {
        if (InCurrentScope(map, entry.name)) CheckCurrent(path + "\\", map + entry.name + "\\");
        continue;
      }
      // The content check is the run's own computer's: another one cannot
      // reach its sources, and a copy it cannot check is kept until then.
      if (scope_ == Scope::kWhole && entry.creation_ns + kMarkerSlackNs >= since_ns_ &&
          !CopyIsWhole(path, entry)) {
        if (platform::DeleteFile(path).ok()) {
          ++report_.damaged_removed;
          continue;
        }
      }
      // Every file of the Current tree has its section, as its first copy
      // wrote it.
      if (!index.SectionExists(entry.name)) {
        index.WriteInteger(entry.name, kHistoriesNumberKey, 0);
        ++report_.records_restored;
      }
    }
    if (!map.empty() && index.dirty()) platform::CreateFolders(layout_.DatabaseFolder(map));
    Finish(index);
  }

  // Whether the folder `name` of the Current folder `map` is in the part
  // of the tree the repair looks after.
  bool InCurrentScope(const std::string& map, const std::string& name) const {
    return !map.empty() || current_scope_.Holds(name);
  }

  // A copy the unfinished run made is whole when its bytes are the ones it
  // recorded when it was made. A copy without a record (one flushed before
  // it took its name, or made by an older engine) is whole when it equals
  // its source; one whose source cannot be read is left as it is.
  bool CopyIsWhole(const std::string& path, const platform::FileInfo& copy) {
    Result<platform::CopyCheck> checked = platform::CheckCopyRecord(path);
    if (checked.ok() && *checked != platform::CopyCheck::kNoRecord) {
      ++report_.copies_checked;
      return *checked == platform::CopyCheck::kWhole;
    }
    std::optional<std::string> source = SourceOfCurrentPath(layout_, path, facts_.host_label);
    if (!source) return true;
    Result<platform::FileInfo> source_info = platform::GetFileInfo(*source);
    if (!source_info.ok() || source_info->is_directory()) return true;
    ++report_.copies_checked;
    // A source changed since the copy was made says nothing about the copy.
    if (source_info->last_write_ns != copy.last_write_ns) return true;
    if (source_info->size != copy.size) return false;
    Result<bool> same = platform::SameContents(*source, path);
    return !same.ok() || *same;
  }

  void RemoveTemporaryFiles(const std::string& folder) {
    if (!ChangedSinceRunBegan(folder)) {
      VisitSubfolders(folder, "", [this](const std::string& sub, const std::string&) { RemoveTemporaryFiles(sub); });
      return;
    }
    Result<std::vector<platform::FileInfo>> entries = platform::ListFolder(folder, platform::ListDetail::kNames);
    if (!entries.ok()) return;
    for (const platform::FileInfo& entry : *entries) {
      if (platform::IsTemporaryName(entry.name)) {
        if (platform::DeleteFile(folder + entry.name).ok()) ++report_.temporary_removed;
      } else if (entry.is_directory() && (entry.attributes & platform::kAttrReparsePoint) == 0) {
        RemoveTemporaryFiles(folder + entry.name + "\\");
      }
    }
  }

  const StoreLayout& layout_;
  const RunMarkerFacts& facts_;
  const std::int64_t since_ns_;
  const Scope scope_;
  StoreScope current_scope_;  // default: the whole tree
  RepairReport report_;
};

RunMarkerFacts ReadMarker(const std::string& path) {
  IniFile marker(path);
  RunMarkerFacts facts;
  facts.run_log_name = marker.ReadString(kMarkerSection, "RunLogName", "");
  facts.session_name = marker.ReadString(kMarkerSection, "Session", "");
  facts.sessions_folder = marker.ReadString(kMarkerSection, "SessionsFolder", "");
  facts.log_file = marker.ReadString(kMarkerSection, "LogFile", "");
  facts.flag_file = marker.ReadString(kMarkerSection, "FlagFile", "");
  facts.host_label = marker.ReadString(kMarkerSection, "HostLabel", "");
  return facts;
}

// The store side of another computer's run is repaired once; the marker
// then waits for its own computer.
constexpr std::string_view kStoreRepairedKey = "StoreRepaired";

std::string NowText() { return SettingsTimeText(platform::SystemClock().NowLocal()); }

// The owner's part of a repair: its flag file, run history and log.
void FinishOwnRun(const RunMarkerFacts& facts, RepairReport& report) {
  if (!facts.flag_file.empty()) platform::DeleteFile(facts.flag_file);
  if (facts.sessions_folder.empty()) return;
  BigIniFile histories(facts.sessions_folder + std::string(kHistoriesFile));
  // A run whose end was written (only the marker's removal was lost)
  // keeps its result.
  const std::string type = histories.ReadString(facts.run_log_name, "Type", "");
  // A run recorded only as claimed (failed, no totals yet) did not end.
  const bool claimed = type == "0" && !histories.ValueExists(facts.run_log_name, "Total");
  if (type != "2" && !type.empty() && !claimed) return;
  histories.WriteInteger(facts.run_log_name, "Type", 0);
  if (Status closed = histories.Close(); !closed.ok()) {
    report.index_errors.push_back(histories.path() + " (" + closed.message() + ")");
  }
  if (!facts.log_file.empty()) {
    platform::AppendToFile(facts.log_file,
                           "The run ended without finishing (the engine was stopped or the computer went "
                           "down). It is recorded as failed; the next run repaired the store.\r\n");
  }
}

// The markers of the store: those of older engines in the marker folder,
// and each computer's in its own folder. Temporary files a planting cut
// short are removed under the claim lock: a marker is planted under it, so
// a temporary file seen without it may be another run's marker on its way.
std::vector<std::string> ListMarkers(const StoreLayout& layout) {
  std::vector<std::string> markers;
  std::vector<std::string> temporaries;
  const std::string folder = MarkerFolder(layout);
  Result<std::vector<platform::FileInfo>> entries = platform::ListFolder(folder, platform::ListDetail::kNames);
  if (!entries.ok()) return markers;
  auto take = [&markers, &temporaries](const std::string& in, const platform::FileInfo& entry) {
    if (platform::IsTemporaryName(entry.name)) {
      temporaries.push_back(in + entry.name);
    } else if (!entry.is_directory() && EndsWithIgnoreCase(entry.name, ".vek")) {
      markers.push_back(in + entry.name);
    }
  };
  for (const platform::FileInfo& entry : *entries) {
    if (!entry.is_directory() || (entry.attributes & platform::kAttrReparsePoint) != 0) {
      take(folder, entry);
      continue;
    }
    const std::string computer = folder + entry.name + "\\";
    Result<std::vector<platform::FileInfo>> inner = platform::ListFolder(computer, platform::ListDetail::kNames);
    if (!inner.ok()) continue;
    for (const platform::FileInfo& marker : *inner) take(computer, marker);
  }
  if (!temporaries.empty()) {
    // Once the lock is had, no planting is under way: what is left of the
    // names seen is left over (a finished planting renamed its file away).
    if (Result<platform::LockFile> claim = TakeClaimLock(layout.root()); claim.ok()) {
      for (const std::string& path : temporaries) platform::DeleteFile(path);
    }
  }
  return markers;
}

}  // namespace

std::string StoreLockHolderText(const StoreLockHolder& holder) {
  return "[" + std::string(kHolderSection) + "]\r\nComputer=" + holder.computer + "\r\nSession=" + holder.session +
         "\r\nProcess=" + std::to_string(holder.process_id) + "\r\nSince=" + holder.since + "\r\n";
}

std::optional<StoreLockHolder> ParseStoreLockHolder(std::string_view text) {
  StoreLockHolder holder;
  bool in_section = false;
  bool named = false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("[")) {
      in_section = EqualsIgnoreCase(line, "[" + std::string(kHolderSection) + "]");
      continue;
    }
    const std::size_t equals = line.find('=');
    if (!in_section || equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    const std::string value(line.substr(equals + 1));
    if (EqualsIgnoreCase(key, "Computer")) {
      holder.computer = value;
      named = named || !value.empty();
    } else if (EqualsIgnoreCase(key, "Session")) {
      holder.session = value;
    } else if (EqualsIgnoreCase(key, "Process")) {
      holder.process_id = std::atoi(value.c_str());
    } else if (EqualsIgnoreCase(key, "Since")) {
      holder.since = value;
    }
  }
  if (!named) return std::nullopt;
  return holder;
}

std::string DescribeStoreLockHolder(const StoreLockHolder& holder) {
  return "computer " + holder.computer + ", session " + Quoted(holder.session) + ", process " +
         std::to_string(holder.process_id) + ", since " + holder.since;
}

namespace {

std::string PartLockPath(const std::string& root, std::string_view part) {
  return root + std::string(kLocksFolder) + "\\" + FileNameSafe(part) + ".lock";
}

// The holder a lock file names, if any.
std::optional<StoreLockHolder> HolderOf(const std::string& lock_path) {
  const Result<std::string> text = platform::ReadWholeFile(lock_path, 4096);
  return text.ok() ? ParseStoreLockHolder(*text) : std::optional<StoreLockHolder>();
}

// Who is in the way of a lock on the store: the holder of the store lock,
// else the first holder of a part.
std::optional<StoreLockHolder> HolderInTheWay(const std::string& root, const std::string& busy_path) {
  if (std::optional<StoreLockHolder> holder = HolderOf(busy_path)) return holder;
  Result<std::vector<platform::FileInfo>> parts =
      platform::ListFolder(root + std::string(kLocksFolder) + "\\", platform::ListDetail::kNames);
  if (!parts.ok()) return std::nullopt;
  for (const platform::FileInfo& part : *parts) {
    if (std::optional<StoreLockHolder> holder = HolderOf(root + std::string(kLocksFolder) + "\\" + part.name)) {
      return holder;
    }
  }
  return std::nullopt;
}

}  // namespace

StoreLock::Outcome StoreLock::Acquire(const std::string& root, const StoreLockHolder& holder, const GuardLog& log,
                                      const std::function<bool()>& stop_requested, std::chrono::seconds wait) {
  return Take(root, {}, holder, log, stop_requested, wait);
}

StoreLock::Outcome StoreLock::AcquireParts(const std::string& root, std::vector<std::string> parts,
                                           const StoreLockHolder& holder, const GuardLog& log,
                                           const std::function<bool()>& stop_requested, std::chrono::seconds wait) {
  if (parts.empty()) return Outcome::kNoStore;
  return Take(root, std::move(parts), holder, log, stop_requested, wait);
}

StoreLock::Outcome StoreLock::Take(const std::string& root, std::vector<std::string> parts,
                                   const StoreLockHolder& holder, const GuardLog& log,
                                   const std::function<bool()>& stop_requested, std::chrono::seconds wait) {
  if (held()) return Outcome::kHeld;
  refusal_.clear();
  if (!platform::CreateFolders(root).ok()) return Outcome::kNoStore;
  const std::string store_path = root + std::string(kStoreLockName);
  // Parts in one order for every run, so no two runs wait for each other.
  std::sort(parts.begin(), parts.end(), [](const std::string& a, const std::string& b) {
    return AsciiLower(a) < AsciiLower(b);
  });
  parts.erase(std::unique(parts.begin(), parts.end(),
                          [](const std::string& a, const std::string& b) { return EqualsIgnoreCase(a, b); }),
              parts.end());
  // A lock that cannot be taken at all (not one that others hold) refuses
  // the run: it never goes on in a store it cannot keep to itself.
  auto refuse = [this](const Status& status) {
    refusal_ = status.message();
    return Outcome::kRefused;
  };
  std::vector<std::string> part_files;
  if (!parts.empty()) {
    if (Status made = platform::CreateFolders(root + std::string(kLocksFolder)); !made.ok()) return refuse(made);
    for (const std::string& part : parts) part_files.push_back(PartLockPath(root, part));
  }
  const auto give_up = std::chrono::steady_clock::now() + wait;
  StoreLockHolder named = holder;
  bool waited = false;
  // A holder that died on another computer is named once its lock is taken
  // over from it.
  auto note_takeover = [&log, &root](const platform::LockTakeover& takeover) {
    if (!takeover.happened || !log) return;
    const std::optional<StoreLockHolder> dead = ParseStoreLockHolder(takeover.holder_text);
    log("The run holding the backup store " + root + (dead ? " (" + DescribeStoreLockHolder(*dead) + ")" : "") +
        " gives no sign of life any more: its lock is taken over.");
  };
  // Every look takes all the locks or none: a run never holds part of what
  // it needs while it waits for the rest. Between looks a stop request is
  // seen.
  for (;;) {
    std::string busy;
    const platform::LockMode mode = parts.empty() ? platform::LockMode::kExclusive : platform::LockMode::kShared;
    platform::LockTakeover takeover;
    Result<platform::LockFile> store = platform::LockFile::AcquireAt(store_path, mode, &takeover);
    note_takeover(takeover);
    std::vector<platform::LockFile> taken;
    if (store.ok()) {
      for (const std::string& path : part_files) {
        platform::LockTakeover part_takeover;
        Result<platform::LockFile> part =
            platform::LockFile::AcquireAt(path, platform::LockMode::kExclusive, &part_takeover);
        note_takeover(part_takeover);
        if (!part.ok()) {
          if (part.status().code() != kErrorLockViolation) return refuse(part.status());
          busy = path;
          break;
        }
        taken.push_back(std::move(*part));
      }
    } else {
      if (store.status().code() != kErrorLockViolation) return refuse(store.status());
      busy = store_path;
    }
    if (busy.empty()) {
      file_ = std::move(*store);
      parts_ = std::move(taken);
      root_ = root;
      named.since = NowText();
      // Who holds a lock is for the waiting line of others; a lock whose
      // holder cannot be written still excludes them.
      if (parts_.empty()) (void)file_.WriteHolder(StoreLockHolderText(named));
      for (platform::LockFile& part : parts_) (void)part.WriteHolder(StoreLockHolderText(named));
      if (waited && log) log("The backup store is free again: the run goes on.");
      return Outcome::kHeld;
    }
    taken.clear();
    if (store.ok()) store->Release();
    if (!waited) {
      const std::optional<StoreLockHolder> other = HolderInTheWay(root, busy);
      const std::string who = other ? " (" + DescribeStoreLockHolder(*other) + ")" : "";
      if (log) log("Another run is using the backup store " + root + who + ": waiting until it ends.");
      waited = true;
    }
    if (stop_requested && stop_requested()) return Outcome::kStopped;
    if (std::chrono::steady_clock::now() >= give_up) return Outcome::kTimedOut;
    std::this_thread::sleep_for(kLockLookInterval);
  }
}

void StoreLock::Release() {
  if (file_.held() && parts_.empty()) (void)file_.WriteHolder("");
  for (platform::LockFile& part : parts_) {
    (void)part.WriteHolder("");
    part.Release();
  }
  parts_.clear();
  file_.Release();
  root_.clear();
}

RunClaim ClaimRunName(const StoreLayout& layout, std::string_view run, std::string_view host_label) {
  const std::string path = RunClaimPath(layout, run);
  if (!platform::CreateFolders(FolderOf(path)).ok()) return RunClaim::kNoStore;
  // The name is ours from the exclusive create on, and the claim names its
  // computer from then on (a claim cut short names nobody, as an older
  // run's does).
  const Status created = platform::CreateNewFile(
      path, "[" + std::string(kMarkerSection) + "]\r\nComputer=" + std::string(host_label) + "\r\n");
  if (created.code() == kErrorFileExists) return RunClaim::kTaken;
  if (!created.ok()) return RunClaim::kNoStore;
  return RunClaim::kClaimed;
}

std::string RunOwner(const StoreLayout& layout, std::string_view run) {
  return IniFile(RunClaimPath(layout, run)).ReadString(kMarkerSection, "Computer", "");
}

void RemoveRunClaim(const StoreLayout& layout, std::string_view run) {
  const std::string path = RunClaimPath(layout, run);
  if (platform::FileExists(path)) platform::DeleteFile(path);
}

Status RunMarker::Plant(const StoreLayout& layout, const RunMarkerFacts& facts) {
  const std::string folder = ComputerMarkerFolder(layout, facts.host_label);
  if (Status made = platform::CreateFolders(folder); !made.ok()) return made;
  // Written and held under the claim lock: a repair never finds the marker
  // between the two.
  Result<platform::LockFile> claim = TakeClaimLock(layout.root());
  if (!claim.ok()) return claim.status();
  path_ = folder + facts.run_log_name + ".vek";
  root_ = layout.root();
  std::string text = "[" + std::string(kMarkerSection) + "]\r\n";
  text += "RunLogName=" + facts.run_log_name + "\r\n";
  text += "Session=" + facts.session_name + "\r\n";
  text += "SessionsFolder=" + facts.sessions_folder + "\r\n";
  text += "LogFile=" + facts.log_file + "\r\n";
  text += "FlagFile=" + facts.flag_file + "\r\n";
  text += "HostLabel=" + facts.host_label + "\r\n";
  if (Status written = platform::WriteFileAtomic(path_, text); !written.ok()) return written;
  Result<platform::ExclusiveFile> held = platform::ExclusiveFile::Open(path_);
  if (!held.ok()) return held.status();
  file_ = std::move(*held);
  claim->Release();
  return platform::SyncVolume(layout.root());
}

void RunMarker::Leave() { file_.Close(); }

void RunMarker::Remove() {
  if (!file_.is_open()) return;
  // Under the claim lock: a repair that found the marker held never finds
  // it gone (or opens it anew) between its looks.
  Result<platform::LockFile> claim = TakeClaimLock(root_);
  file_.Close();
  platform::DeleteFile(path_);
}

std::optional<std::string> SourceOfCurrentPath(const StoreLayout& layout, std::string_view current_path,
                                               std::string_view host_label) {
  const std::string root = layout.current_root();
  if (!StartsWithIgnoreCase(current_path, root)) return std::nullopt;
  std::string_view rest = current_path.substr(root.size());
  const std::size_t slash = rest.find('\\');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view first = rest.substr(0, slash);
  if (EqualsIgnoreCase(first, kFtpLabel) || EqualsIgnoreCase(first, kOutlookShadowLabel)) return std::nullopt;
  if (!host_label.empty() && EqualsIgnoreCase(first, host_label)) {
    std::string_view drive_path = rest.substr(slash + 1);
    if (drive_path.size() < 2 || drive_path[1] != '\\') return std::nullopt;
    return std::string(1, drive_path[0]) + ":" + std::string(drive_path.substr(1));
  }
  return "\\\\" + std::string(rest);
}

Result<platform::LockFile> TakeClaimLock(const std::string& root) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    Result<platform::LockFile> lock =
        platform::LockFile::AcquireAt(root + std::string(kClaimLockName), platform::LockMode::kExclusive);
    if (lock.ok() || lock.status().code() != kErrorLockViolation) return lock;
    if (std::chrono::steady_clock::now() >= give_up) {
      return Status::Error(kErrorLockViolation, root + std::string(kClaimLockName) +
                                                    ": locked by another program for more than 60 s");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool RepairNeeded(const StoreLayout& layout, std::string_view host_label) {
  for (const std::string& path : ListMarkers(layout)) {
    {
      Result<platform::LockFile> claim = TakeClaimLock(layout.root());
      if (!claim.ok()) return true;
      if (!platform::FileExists(path) || !platform::ExclusiveFile::Open(path).ok()) continue;  // a living run's
    }
    const IniFile marker(path);
    const std::string computer = marker.ReadString(kMarkerSection, "HostLabel", "");
    if (computer.empty() || EqualsIgnoreCase(computer, host_label)) return true;
    if (!marker.ReadBool(kMarkerSection, kStoreRepairedKey, false)) return true;
  }
  return false;
}

std::vector<RepairReport> RepairUnfinishedRuns(const StoreLayout& layout, std::string_view host_label,
                                               const GuardLog& log) {
  std::vector<RepairReport> reports;
  for (const std::string& path : ListMarkers(layout)) {
    // A marker still held belongs to a run that is alive (one waiting for a
    // nested session, say). The look is made under the claim lock, so a
    // marker being planted is seen held.
    Result<platform::ExclusiveFile> held = [&]() -> Result<platform::ExclusiveFile> {
      Result<platform::LockFile> claim = TakeClaimLock(layout.root());
      if (!claim.ok()) return claim.status();
      if (!platform::FileExists(path)) return Status::Error(kErrorFileNotFound, path);
      return platform::ExclusiveFile::Open(path);
    }();
    if (!held.ok()) continue;
    RunMarkerFacts facts = ReadMarker(path);
    if (facts.run_log_name.empty()) {
      const std::string name = NameOf(path);
      facts.run_log_name = name.substr(0, name.size() - 4);
    }
    // A marker names its computer; one of an older engine that names none
    // was made on this one, as that engine kept no other.
    const bool own = facts.host_label.empty() || EqualsIgnoreCase(facts.host_label, host_label);
    if (!own && IniFile(path).ReadBool(kMarkerSection, kStoreRepairedKey, false)) continue;
    const Result<platform::FileInfo> planted = platform::GetFileInfo(path);
    RepairReport report = Repair(layout, facts, planted.ok() ? planted->last_write_ns : 0,
                                 own ? Repair::Scope::kWhole : Repair::Scope::kStoreSide)
                              .Run();
    if (own) FinishOwnRun(facts, report);
    if (log) {
      std::string line = "Repaired the backup store after the unfinished run " + Quoted(facts.run_log_name);
      if (!own) line += " of computer " + facts.host_label;
      line += ": " + std::to_string(report.copies_checked) + " copies checked, " +
              std::to_string(report.damaged_removed) + " damaged copies removed, " +
              std::to_string(report.records_restored) + " index records restored, " +
              std::to_string(report.temporary_removed) + " temporary files removed.";
      if (!own) line += " That computer checks the run's copies and records it at its next run.";
      log(line);
      for (const std::string& error : report.index_errors) log("Cannot write the index " + error);
    }
    // A repair that could not write an index is tried again by the next run.
    held->Close();
    if (report.index_errors.empty()) {
      if (own) {
        platform::DeleteFile(path);
      } else {
        IniFile(path).WriteBool(kMarkerSection, kStoreRepairedKey, true);
      }
    }
    reports.push_back(std::move(report));
  }
  return reports;
}

}  // namespace vek::engine
