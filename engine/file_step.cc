#include "engine/file_step.h"

#include <charconv>
#include <chrono>
#include <cstdlib>

#include "common/sizetext.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace vek::engine {
namespace {

constexpr std::int64_t kTwoSecondsNs = 2'000'000'000;
// Paths from these lengths on get the long-path messages instead of the
// error code (the limits of the original file system calls).
constexpr std::size_t kLongSourcePath = 221;
constexpr std::size_t kLongStorePath = 251;

// Length in characters, as the path limits count them (UTF-8 sequences are
// one character).
std::size_t CharacterCount(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

bool HasDigit(std::string_view text) {
  for (char c : text) {
    if (c >= '0' && c <= '9') return true;
  }
  return false;
}

std::optional<std::int64_t> ParseLimitDate(std::string_view text, const platform::RegionalSettings& regional) {
  if (text.empty()) return std::nullopt;
  std::optional<platform::CivilTime> civil = platform::ParseDateTime(text, regional);
  if (!civil) return std::nullopt;
  return platform::UnixNsFromLocal(*civil);
}

std::optional<std::uint64_t> ParseLimitSize(std::string_view text) {
  if (text.empty() || !HasDigit(text)) return std::nullopt;
  return ParseSizeText(text);
}


// A copy that failed because its source is no longer there.
bool SourceGone(std::uint32_t code, const std::string& source) {
  return (code == kErrorFileNotFound || code == kErrorPathNotFound) && !platform::FileExists(source);
}

}  // namespace

std::int64_t KeepCount(std::string_view keep_text) {
  std::size_t first = keep_text.find_first_not_of(' ');
  if (first == std::string_view::npos) return kKeepAll;
  std::string_view text = keep_text.substr(first);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return kKeepAll;
  return value;
}

FileFilters FileFilters::FromItem(const ItemOptions& item, const platform::RegionalSettings& regional) {
  FileFilters filters;
  filters.before_ns = ParseLimitDate(item.before_date, regional);
  filters.after_ns = ParseLimitDate(item.after_date, regional);
  filters.min_bytes = ParseLimitSize(item.size_min);
  filters.max_bytes = ParseLimitSize(item.size_max);
  return filters;
}

bool FileFilters::Passes(std::int64_t last_write_ns, std::uint64_t size) const {
  if (before_ns && last_write_ns > *before_ns) return false;
  if (after_ns && last_write_ns < *after_ns) return false;
  if (min_bytes && size < *min_bytes) return false;
  if (max_bytes && size > *max_bytes) return false;
  return true;
}

std::string_view CopyErrorName(std::uint32_t code) {
  switch (code) {
    case 32:
      return "SHARING_VIOLATION";
    case 1026:
      return "File System Error";
    case 1223:
      return "CANCELLED";
    default:
      return "";
  }
}

bool HasFineTimeStamps(std::string_view windows_path) {
  Result<std::string> name = platform::GetFileSystemName(windows_path);
  return name.ok() && *name == "NTFS";
}

StoreFileOps::Options StoreFileOptions(EngineContext& ctx) {
  StoreFileOps::Options options;
  options.recycle = ctx.general.move_to_recycle ? Recycle::kYes : Recycle::kNo;
  options.cancel = &ctx.stop.copy_cancel;
  options.progress = [&ctx](const platform::CopyProgress&) {
    ctx.PumpMessages();
    return true;
  };
  return options;
}

FileStepEnv FileStepEnvFor(EngineContext& ctx, const StoreLayout& layout, StoreFileOps& ops,
                           TrackingLog* tracking) {
  FileStepEnv env;
  env.layout = &layout;
  env.run_log_name = ctx.log.run_log_name();
  env.program_folder = ctx.program_folder;
  env.fine_time_stamps = HasFineTimeStamps(layout.root());
  env.ops = &ops;
  env.tracking = tracking;
  env.log = [&ctx](const std::string& line) { ctx.log.WriteLine(line); };
  env.progress = [&ctx](std::string_view folder) { ctx.SendFileProgress(folder); };
  env.run = &ctx.counters;
  env.no_copy_errors = &ctx.no_copy_errors;
  env.success = &ctx.success;
  return env;
}

FileStep::FileStep(FileStepEnv env, BackupTally* tally)
    : env_(std::move(env)), flag_folder_(FlagFolder(env_.program_folder) + "\\"), tally_(tally) {}

void FileStep::SetItem(const ItemOptions& item, const platform::RegionalSettings& regional) {
  item_ = item;
  filters_ = FileFilters::FromItem(item, regional);
  keep_ = KeepCount(item.keep);
}

void FileStep::Log(const std::string& line) const {
  if (env_.log) env_.log(line);
}

std::uint32_t StoreCopyOrder::Run(StoreFileOps& ops, CopyOn on) const {
  if (from_folder != nullptr && to_folder != nullptr) return ops.Copy(*from_folder, from, *to_folder, to, target, on);
  return ops.Copy(from, to, on);
}

void FileStep::BackUp(const FileJob& job) {
  PreparedFile file = Prepare(job);
  if (file.copy) file.copy_result = file.copy->Run(*env_.ops, CopyOn::kRunThread);
  Finish(file);
}

PreparedFile FileStep::Prepare(const FileJob& job) {
  PreparedFile file;
  file.job = job;
  file.job.source_info = nullptr;
  file.job.store_entry = nullptr;
  const std::string& source = job.source;
  const std::string& current = job.current;

  bool found_source = job.source_info != nullptr;
  if (found_source) {
    file.info = *job.source_info;
  } else if (Result<platform::FileInfo> found = platform::GetFileInfo(source); found.ok()) {
    file.info = std::move(*found);
    found_source = true;
  }

  // The source's hidden, system and archive bits as they were before the
  // step; a listing without them has them looked up once, when first needed.
  if (found_source && !job.source_info_basic) file.attributes = file.info.attributes;
  if (found_source && item_.remove_archive == "Yes") {
    if (!file.attributes) {
      Result<platform::FileInfo> full = platform::GetFileInfo(source);
      file.attributes = full.ok() ? full->attributes : file.info.attributes;
    }
    if ((*file.attributes & platform::kAttrArchive) != 0) platform::SetAttributes(source, platform::kAttrNormal);
  }

  // The flag files of running engines are held open without sharing.
  if (StartsWithIgnoreCase(source, flag_folder_)) return file;
  if (env_.is_excluded && env_.is_excluded(source)) return file;
  if (!found_source || file.info.is_directory()) return file;
  const std::int64_t source_time = file.info.last_write_ns;
  const std::uint64_t source_size = file.info.size;

  file.taken = filters_.Passes(source_time, source_size);

  file.name = NameOf(current);
  const std::string& name = file.name;
  // The ghost's name is made only where a ghost may be.
  struct {
    bool exists = false;
    std::int64_t last_write_ns = 0;
  } store;
  if (job.store_listing != nullptr) {
    // Most folders hold no ghost: the look-up is spared.
    const platform::FileInfo* found =
        job.store_listing->has_ghosts() ? job.store_listing->Find(GhostName(name)) : nullptr;
    file.store_is_ghost = found != nullptr;
    if (found == nullptr) found = job.store_entry_known ? job.store_entry : job.store_listing->Find(name);
    if (found != nullptr && !found->is_directory()) {
      store.exists = true;
      store.last_write_ns = found->last_write_ns;
      file.store_size = found->size;
    }
  } else {
    Result<platform::FileInfo> found = platform::GetFileInfo(FolderOf(current) + GhostName(name));
    file.store_is_ghost = found.ok();
    if (!found.ok()) found = platform::GetFileInfo(current);
    if (found.ok() && !found->is_directory()) {
      store.exists = true;
      store.last_write_ns = found->last_write_ns;
      file.store_size = found->size;
    }
  }

  if (!store.exists) {
    if (!file.taken) {
      file.kind = PreparedFile::Kind::kPassedOver;
      return file;
    }
    file.kind = PreparedFile::Kind::kNew;
    file.copy = CopyToStore(job, name, name);
    return file;
  }

  const std::int64_t difference = std::llabs(source_time - store.last_write_ns);
  // A copy of another size than its source is damaged (cut short by a
  // crash before the store reached the disk, say) and is replaced even
  // though it carries the source's time.
  const bool time_differs = env_.fine_time_stamps ? difference != 0 : difference > kTwoSecondsNs;
  file.damaged = !file.store_is_ghost && file.store_size != source_size && !time_differs;
  const bool changed = AsciiUpper(item_.force) == "YES" || file.damaged || time_differs;
  file.kind = PreparedFile::Kind::kUnchanged;
  if (!file.taken || !changed) return file;
  if (item_.not_update == "No") {
    file.kind = PreparedFile::Kind::kRecordOnly;
    return file;
  }
  // The source is looked for before its store copy goes to History: a
  // file gone since the listing is a deleted file, not a copy to make.
  if (!file.store_is_ghost && !platform::FileExists(source)) {
    file.kind = PreparedFile::Kind::kGone;
    return file;
  }
  file.kind = PreparedFile::Kind::kUpdate;
  file.history = env_.layout->HistoryPath(env_.run_log_name, job.map, name);
  // The Current folder keeps a whole copy at every moment: the new copy is
  // made under a temporary name first; only once it is complete does the
  // old copy go to History (and into the index), and the new one take its
  // name. A copy that fails leaves the old copy and the index as they were.
  file.keeps_version = keep_ != 0 && !file.store_is_ghost;
  file.staged = file.keeps_version ? platform::NewTemporaryName() : name;
  file.copy = CopyToStore(job, name, file.staged);
  return file;
}

bool FileStep::SilentErrors(PreparedFile& file) const {
  // Errors of hidden and system files are passed over unless the item asks
  // for them.
  if (item_.hidden_files == "Yes") return false;
  if (!file.attributes) {
    Result<platform::FileInfo> full = platform::GetFileInfo(file.job.source);
    file.attributes = full.ok() ? full->attributes : file.info.attributes;
  }
  return (*file.attributes & (platform::kAttrHidden | platform::kAttrSystem)) != 0;
}

void FileStep::Finish(PreparedFile& file) {
  using Kind = PreparedFile::Kind;
  const FileJob& job = file.job;
  tally_->taken = file.taken;
  if (file.kind == Kind::kGone) {
    // Not counted as scanned: it is a deleted file.
    MarkFileDeleted(FolderOf(job.current), job.map, file.name, file.store_size, *job.index, job.source,
                    job.store_listing);
    return;
  }
  tally_->item.scanned += 1;
  env_.run->scanned += 1;
  switch (file.kind) {
    case Kind::kScannedOnly:
      return;
    case Kind::kPassedOver:
      break;
    case Kind::kUnchanged:
      OutlookPostCopy(job.source);
      break;
    case Kind::kRecordOnly: {
      const std::int64_t versions = RecordVersion(*job.index, file.name, env_.run_log_name);
      if (keep_ != kKeepAll && keep_ < versions) {
        TrimVersions(*job.index, file.name, keep_, TrimContext{env_.layout, job.map, env_.ops, env_.log});
      }
      if (file.store_is_ghost) {
        env_.ops->Delete(FolderOf(job.current) + GhostName(file.name));
        if (job.store_listing != nullptr) job.store_listing->Remove(GhostName(file.name));
      }
      OutlookPostCopy(job.source);
      break;
    }
    case Kind::kUpdate:
      if (const std::uint32_t code = file.copy_result; code != 0 && SourceGone(code, job.source)) {
        // Gone between the look above and the copy: nothing has moved yet.
        tally_->item.scanned -= 1;
        env_.run->scanned -= 1;
        if (!file.store_is_ghost) {
          MarkFileDeleted(FolderOf(job.current), job.map, file.name, file.store_size, *job.index, job.source,
                          job.store_listing);
        }
        return;
      }
      FinishUpdate(file);
      break;
    case Kind::kNew:
      if (file.copy_result != 0 && SourceGone(file.copy_result, job.source)) {
        // Gone since it was listed: it was never a candidate after all, but
        // the log says what happened to it.
        tally_->item.scanned -= 1;
        env_.run->scanned -= 1;
        Log("File disappeared before it could be copied: " + job.source);
        return;
      }
      FinishNew(file);
      break;
    case Kind::kGone:
      return;
  }

  const double seconds = env_.ops->transfer_ms() / 1000.0;
  env_.run->rate_kb_per_second =
      seconds > 0 ? static_cast<std::uint64_t>(static_cast<double>(tally_->item.size_kb) / seconds) : 0;

  if (file.taken) {
    if (env_.progress) env_.progress(std::string_view(job.source).substr(0, job.source.rfind('\\') + 1));
  } else {
    tally_->skipped += 1;
  }
}

void FileStep::FinishUpdate(PreparedFile& file) {
  const FileJob& job = file.job;
  const std::string& name = file.name;
  const std::string& current = job.current;
  const std::uint64_t source_size = file.info.size;
  bool placed = false;
  std::int64_t versions = 0;
  if (file.copy_result != 0) {
    CopyFailed(job, file.copy_result, SilentErrors(file));
  } else if (!file.keeps_version) {
    placed = true;
    if (keep_ != 0) versions = RecordVersion(*job.index, name, env_.run_log_name);
  } else if (std::uint32_t moved = MoveToHistory(job, name, file.history); moved != 0) {
    // The old copy stays the current one; the new copy is dropped and the
    // file is tried again by the retry pass.
    DropStaged(job, file.staged);
    if (CharacterCount(current) < kLongStorePath) {
      if (!SilentErrors(file)) {
        Log("Error moving: " + current + " (" + std::to_string(moved) + ")");
        *env_.no_copy_errors = false;
        env_.run->retry_list.push_back(job.source);
        env_.run->retry_store_paths[job.source] = job.current;
      }
    } else {
      Log("Error copying: length of file " + current + " >255");
    }
  } else {
    if (job.store_listing != nullptr) job.store_listing->Remove(name);
    versions = RecordVersion(*job.index, name, env_.run_log_name);
    if (std::uint32_t renamed = PlaceStaged(job, file.staged, name); renamed != 0) {
      // The old copy is in History and recorded; the file comes back as new
      // with its versions when copied again.
      DropStaged(job, file.staged);
      CopyFailed(job, renamed, SilentErrors(file));
    } else {
      placed = true;
    }
  }
  if (placed) {
    // A copy cut short (of another size than its source at the same time)
    // is no genuine version: it never makes an older one go.
    if (keep_ != kKeepAll && keep_ < versions && !file.damaged) {
      TrimVersions(*job.index, name, keep_, TrimContext{env_.layout, job.map, env_.ops, env_.log});
    }
    tally_->item.updated += 1;
    env_.run->updated += 1;
    tally_->item.size_kb += source_size / 1024;
    env_.run->size_kb += source_size / 1024;
    if (env_.tracking != nullptr) env_.tracking->Write(kTrackUpdate, file.history, source_size, job.source);
    if (job.store_listing != nullptr) {
      platform::FileInfo copied = file.info;
      copied.name = name;
      job.store_listing->Put(std::move(copied));
    }
  }
  if (file.store_is_ghost) {
    env_.ops->Delete(FolderOf(current) + GhostName(name));
    if (job.store_listing != nullptr) job.store_listing->Remove(GhostName(name));
  }
  OutlookPostCopy(job.source);
}

void FileStep::FinishNew(PreparedFile& file) {
  const FileJob& job = file.job;
  const std::uint64_t source_size = file.info.size;
  if (file.copy_result != 0) {
    CopyFailed(job, file.copy_result, SilentErrors(file));
    return;
  }
  tally_->item.new_files += 1;
  env_.run->new_files += 1;
  tally_->item.size_kb += source_size / 1024;
  env_.run->size_kb += source_size / 1024;
  if (env_.tracking != nullptr) env_.tracking->Write(kTrackNew, "", source_size, job.source);
  // A file whose copy failed after its old copy went to History comes back
  // as new: its recorded versions stay.
  if (!job.index->ValueExists(file.name, kHistoriesNumberKey)) {
    job.index->WriteInteger(file.name, kHistoriesNumberKey, 0);
  }
  if (job.store_listing != nullptr) {
    platform::FileInfo copied = file.info;
    copied.name = file.name;
    job.store_listing->Put(std::move(copied));
  }
  OutlookPostCopy(job.source);
}

StoreCopyOrder FileStep::CopyToStore(const FileJob& job, const std::string& name, const std::string& target) const {
  StoreCopyOrder order;
  if (job.source_folder == nullptr || job.store_folder == nullptr || job.store_listing == nullptr) {
    order.from = job.source;
    order.to = FolderOf(job.current) + target;
    return order;
  }
  // A store copy replaced in place (no version kept) keeps the letter case
  // it has.
  const platform::FileInfo* in_store = target == name ? job.store_listing->Find(name) : nullptr;
  order.from_folder = job.source_folder;
  order.to_folder = job.store_folder;
  order.from = NameOf(job.source);
  order.to = in_store != nullptr ? in_store->name : target;
  // A name the listing does not hold (a new file, a fresh temporary name)
  // is not looked up again before the copy.
  order.target = in_store != nullptr ? platform::TargetName::kMayExist : platform::TargetName::kFree;
  return order;
}

std::uint32_t FileStep::PlaceStaged(const FileJob& job, const std::string& staged, const std::string& name) {
  if (job.store_folder != nullptr) return env_.ops->Move(*job.store_folder, staged, *job.store_folder, name);
  return env_.ops->Move(FolderOf(job.current) + staged, job.current);
}

void FileStep::DropStaged(const FileJob& job, const std::string& staged) {
  platform::DeleteFile(FolderOf(job.current) + staged);
}

std::uint32_t FileStep::MoveToHistory(const FileJob& job, const std::string& name, const std::string& history) {
  const platform::FileInfo* in_store = job.store_listing != nullptr ? job.store_listing->Find(name) : nullptr;
  const platform::OpenFolder* folder = nullptr;
  if (in_store != nullptr && job.store_folder != nullptr && job.history_folder != nullptr) {
    folder = job.history_folder->Get(*env_.ops);
  }
  if (folder == nullptr) return env_.ops->Move(job.current, history);
  return env_.ops->Move(*job.store_folder, in_store->name, *folder, name);
}

void FileStep::CopyFailed(const FileJob& job, std::uint32_t code, bool silent) {
  const std::string& source = job.source;
  if (CharacterCount(source) >= kLongSourcePath) {
    Log("Error copying: length of file " + source + " >220");
    return;
  }
  if (silent) return;
  if (code == kErrorCrc && env_.success != nullptr) *env_.success = false;
  std::string_view error_name = CopyErrorName(code);
  Log("Error copying: " + source + " (" + (error_name.empty() ? std::to_string(code) : std::string(error_name)) +
      ")");
  env_.run->retry_list.push_back(source);
  env_.run->retry_store_paths[source] = job.current;
  *env_.no_copy_errors = false;
}

void FileStep::MarkFileDeleted(const std::string& current_folder, const std::string& map, const std::string& name,
                               std::uint64_t size, BigIniFile& index, const std::string& source,
                               StoreFolderListing* store) {
  RecordVersion(index, name, env_.run_log_name);
  CountDeleted(size, source);
  const std::string path = current_folder + name;
  const std::string history = env_.layout->HistoryPath(env_.run_log_name, map, name);
  if (env_.ops->Move(path, history) != 0) {
    Log("Error Moving: " + path + " to " + history);
    *env_.no_copy_errors = false;
    return;
  }
  if (store != nullptr) store->Remove(name);
  LeaveGhost(current_folder + GhostName(name));
}

void FileStep::CountDeleted(std::uint64_t size, const std::string& source) {
  tally_->item.deleted += 1;
  env_.run->deleted += 1;
  if (env_.tracking != nullptr) env_.tracking->Write(kTrackDelete, "", size, source);
}

void FileStep::LeaveGhost(const std::string& ghost) {
  const Status created = platform::CreateEmptyFile(ghost);
  if (!created.ok()) {
    Log("Error creating: " + ghost + "(" + std::to_string(created.code()) + ")");
    *env_.no_copy_errors = false;
  }
}

void FileStep::OutlookPostCopy(const std::string& source) {
  if (!item_.outlook_item || !*env_.no_copy_errors) return;
  if (IsShadowFolderFileTaken(source)) env_.ops->Delete(source);
}

FilePipeline::FilePipeline(FileStep& step, SideWorker& workers, std::function<void()> pump)
    : step_(step), workers_(workers), pump_(std::move(pump)) {}

void FilePipeline::Add(const FileJob& job) {
  PreparedFile file = step_.Prepare(job);
  // Nothing waits before a file without a copy: it is finished at once.
  if (!file.copy && entries_.empty()) {
    step_.Finish(file);
    return;
  }
  if (file.copy) {
    const std::uint64_t size = file.info.size;
    while (copies_ >= 2 && (copies_ >= kCopiesAhead || copy_bytes_ + size > kBytesAhead)) FinishOldest();
    copy_bytes_ += size;
  }
  Entry& entry = entries_.emplace_back(Entry{std::move(file), {}});
  if (entry.file.copy) {
    StoreFileOps& ops = *step_.env().ops;
    // The order goes to the worker; the file keeps what its finish needs.
    entry.copied = workers_.Submit(
        [&ops, order = std::move(*entry.file.copy)] { return order.Run(ops, CopyOn::kWorker); });
    ++copies_;
  }
  while (!entries_.empty() && (entries_.size() > kWindow || OldestReady())) FinishOldest();
}

bool FilePipeline::OldestReady() const {
  const Entry& oldest = entries_.front();
  return !oldest.copied.valid() || oldest.copied.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

void FilePipeline::FinishOldest() {
  Entry entry = std::move(entries_.front());
  entries_.pop_front();
  if (entry.copied.valid()) {
    // The run's window messages are seen while the copies go on.
    constexpr std::chrono::milliseconds kPumpInterval{50};
    while (entry.copied.wait_for(kPumpInterval) != std::future_status::ready) {
      if (pump_) pump_();
    }
    entry.file.copy_result = entry.copied.get();
    --copies_;
    copy_bytes_ -= entry.file.info.size;
  }
  step_.Finish(entry.file);
}

void FilePipeline::Drain() {
  while (!entries_.empty()) FinishOldest();
}

}  // namespace vek::engine
