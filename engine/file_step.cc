#include "engine/file_step.h"

#include <charconv>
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

// The store's copy of the file, or its ghost when the file was deleted at
// the source in an earlier run.
struct FileStep::StoreCopy {
  bool exists = false;
  bool is_ghost = false;
  std::int64_t last_write_ns = 0;
  std::uint64_t size = 0;
};

void FileStep::BackUp(const FileJob& job) {
  const std::string& source = job.source;
  const std::string& current = job.current;
  tally_->taken = true;

  platform::FileInfo looked_up;
  const platform::FileInfo* info = job.source_info;
  if (info == nullptr) {
    Result<platform::FileInfo> found = platform::GetFileInfo(source);
    if (found.ok()) {
      looked_up = std::move(*found);
      info = &looked_up;
    }
  }

  // The source's hidden, system and archive bits as they were before the
  // step; a listing without them has them looked up once, when first needed.
  std::optional<std::uint32_t> attributes;
  if (info != nullptr && !job.source_info_basic) attributes = info->attributes;
  auto source_attributes = [&]() -> std::uint32_t {
    if (!attributes) {
      Result<platform::FileInfo> full = platform::GetFileInfo(source);
      attributes = full.ok() ? full->attributes : (info != nullptr ? info->attributes : 0);
    }
    return *attributes;
  };
  if (info != nullptr && item_.remove_archive == "Yes" && (source_attributes() & platform::kAttrArchive) != 0) {
    platform::SetAttributes(source, platform::kAttrNormal);
  }
  // Errors of hidden and system files are passed over unless the item asks
  // for them.
  auto silent_errors = [&]() {
    if (info == nullptr || item_.hidden_files == "Yes") return false;
    return (source_attributes() & (platform::kAttrHidden | platform::kAttrSystem)) != 0;
  };

  tally_->item.scanned += 1;
  env_.run->scanned += 1;

  // The flag files of running engines are held open without sharing.
  if (StartsWithIgnoreCase(source, flag_folder_)) return;

  if (env_.is_excluded && env_.is_excluded(source)) return;

  if (info == nullptr || info->is_directory()) return;
  const std::int64_t source_time = info->last_write_ns;
  const std::uint64_t source_size = info->size;

  if (!filters_.Passes(source_time, source_size)) tally_->taken = false;

  const std::string name = NameOf(current);
  // The ghost's name is made only where a ghost may be.
  std::string ghost_name_text;
  auto ghost_name = [&]() -> const std::string& {
    if (ghost_name_text.empty()) ghost_name_text = GhostName(name);
    return ghost_name_text;
  };
  auto ghost = [&] { return FolderOf(current) + ghost_name(); };
  StoreCopy store;
  if (job.store_listing != nullptr) {
    // Most folders hold no ghost: the look-up is spared.
    const platform::FileInfo* found = job.store_listing->has_ghosts() ? job.store_listing->Find(ghost_name()) : nullptr;
    store.is_ghost = found != nullptr;
    if (found == nullptr) found = job.store_entry_known ? job.store_entry : job.store_listing->Find(name);
    if (found != nullptr && !found->is_directory()) {
      store.exists = true;
      store.last_write_ns = found->last_write_ns;
      store.size = found->size;
    }
  } else {
    Result<platform::FileInfo> found = platform::GetFileInfo(ghost());
    store.is_ghost = found.ok();
    if (!found.ok()) found = platform::GetFileInfo(current);
    if (found.ok() && !found->is_directory()) {
      store.exists = true;
      store.last_write_ns = found->last_write_ns;
      store.size = found->size;
    }
  }

  TrimContext trim{env_.layout, job.map, env_.ops, env_.log};

  if (store.exists) {
    const std::int64_t difference = std::llabs(source_time - store.last_write_ns);
    // A copy of another size than its source is damaged (cut short by a
    // crash before the store reached the disk, say) and is replaced even
    // though it carries the source's time.
    const bool time_differs = env_.fine_time_stamps ? difference != 0 : difference > kTwoSecondsNs;
    const bool damaged = !store.is_ghost && store.size != source_size && !time_differs;
    const bool changed = AsciiUpper(item_.force) == "YES" || damaged || time_differs;
    if (tally_->taken && changed) {
      // The source is looked for before its store copy goes to History: a
      // file gone since the listing is a deleted file, not a copy to make.
      if (item_.not_update != "No" && !store.is_ghost && !platform::FileExists(source)) {
        tally_->item.scanned -= 1;
        env_.run->scanned -= 1;
        MarkFileDeleted(FolderOf(current), job.map, name, store.size, *job.index, source, job.store_listing);
        return;
      }
      if (item_.not_update != "No") {
        const std::string history = env_.layout->HistoryPath(env_.run_log_name, job.map, name);
        // The Current folder keeps a whole copy at every moment: the new
        // copy is made under a temporary name first; only once it is
        // complete does the old copy go to History (and into the index),
        // and the new one take its name. A copy that fails leaves the old
        // copy and the index as they were.
        const bool keeps_version = keep_ != 0 && !store.is_ghost;
        const std::string staged = keeps_version ? platform::NewTemporaryName() : name;
        std::uint32_t code = CopyToStore(job, name, staged);
        bool placed = false;
        std::int64_t versions = 0;
        if (code != 0 && SourceGone(code, source)) {
          // Gone between the look above and the copy: nothing has moved yet.
          tally_->item.scanned -= 1;
          env_.run->scanned -= 1;
          if (!store.is_ghost) {
            MarkFileDeleted(FolderOf(current), job.map, name, store.size, *job.index, source, job.store_listing);
          }
          return;
        }
        if (code != 0) {
          CopyFailed(job, code, silent_errors());
        } else if (!keeps_version) {
          placed = true;
          if (keep_ != 0) versions = RecordVersion(*job.index, name, env_.run_log_name);
        } else if (std::uint32_t moved = MoveToHistory(job, name, history); moved != 0) {
          // The old copy stays the current one; the new copy is dropped and
          // the file is tried again by the retry pass.
          DropStaged(job, staged);
          if (CharacterCount(current) < kLongStorePath) {
            if (!silent_errors()) {
              Log("Error moving: " + current + " (" + std::to_string(moved) + ")");
              *env_.no_copy_errors = false;
              env_.run->retry_list.push_back(source);
              env_.run->retry_store_paths[source] = job.current;
            }
          } else {
            Log("Error copying: length of file " + current + " >255");
          }
        } else {
          if (job.store_listing != nullptr) job.store_listing->Remove(name);
          versions = RecordVersion(*job.index, name, env_.run_log_name);
          if (std::uint32_t renamed = PlaceStaged(job, staged, name); renamed != 0) {
            // The old copy is in History and recorded; the file comes back
            // as new with its versions when copied again.
            DropStaged(job, staged);
            CopyFailed(job, renamed, silent_errors());
          } else {
            placed = true;
          }
        }
        if (placed) {
          // A copy cut short (of another size than its source at the same
          // time) is no genuine version: it never makes an older one go.
          if (keep_ != kKeepAll && keep_ < versions && !damaged) TrimVersions(*job.index, name, keep_, trim);
          tally_->item.updated += 1;
          env_.run->updated += 1;
          tally_->item.size_kb += source_size / 1024;
          env_.run->size_kb += source_size / 1024;
          if (env_.tracking != nullptr) env_.tracking->Write(kTrackUpdate, history, source_size, source);
          if (job.store_listing != nullptr) {
            platform::FileInfo copied = *info;
            copied.name = name;
            job.store_listing->Put(std::move(copied));
          }
        }
      } else {
        std::int64_t versions = RecordVersion(*job.index, name, env_.run_log_name);
        if (keep_ != kKeepAll && keep_ < versions) TrimVersions(*job.index, name, keep_, trim);
      }
      if (store.is_ghost) {
        env_.ops->Delete(ghost());
        if (job.store_listing != nullptr) job.store_listing->Remove(ghost_name());
      }
    }
    OutlookPostCopy(source);
  } else if (tally_->taken) {
    std::uint32_t code = CopyToStore(job, name, name);
    if (code != 0) {
      if (SourceGone(code, source)) {
        // Gone since it was listed: it was never a candidate after all, but
        // the log says what happened to it.
        tally_->item.scanned -= 1;
        env_.run->scanned -= 1;
        Log("File disappeared before it could be copied: " + source);
        return;
      }
      CopyFailed(job, code, silent_errors());
    } else {
      tally_->item.new_files += 1;
      env_.run->new_files += 1;
      tally_->item.size_kb += source_size / 1024;
      env_.run->size_kb += source_size / 1024;
      if (env_.tracking != nullptr) env_.tracking->Write(kTrackNew, "", source_size, source);
      // A file whose copy failed after its old copy went to History comes
      // back as new: its recorded versions stay.
      if (!job.index->ValueExists(name, kHistoriesNumberKey)) {
        job.index->WriteInteger(name, kHistoriesNumberKey, 0);
      }
      if (job.store_listing != nullptr) {
        platform::FileInfo copied = *info;
        copied.name = name;
        job.store_listing->Put(std::move(copied));
      }
      OutlookPostCopy(source);
    }
  }

  const double seconds = env_.ops->transfer_ms() / 1000.0;
  env_.run->rate_kb_per_second =
      seconds > 0 ? static_cast<std::uint64_t>(static_cast<double>(tally_->item.size_kb) / seconds) : 0;

  if (tally_->taken) {
    if (env_.progress) env_.progress(std::string_view(source).substr(0, source.rfind('\\') + 1));
  } else {
    tally_->skipped += 1;
  }
}

std::uint32_t FileStep::CopyToStore(const FileJob& job, const std::string& name, const std::string& target) {
  if (job.source_folder == nullptr || job.store_folder == nullptr || job.store_listing == nullptr) {
    return env_.ops->Copy(job.source, FolderOf(job.current) + target);
  }
  // A store copy replaced in place (no version kept) keeps the letter case
  // it has.
  const platform::FileInfo* in_store = target == name ? job.store_listing->Find(name) : nullptr;
  // A name the listing does not hold (a new file, a fresh temporary name)
  // is not looked up again before the copy.
  return env_.ops->Copy(*job.source_folder, NameOf(job.source), *job.store_folder,
                        in_store != nullptr ? in_store->name : target,
                        in_store != nullptr ? platform::TargetName::kMayExist : platform::TargetName::kFree);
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

}  // namespace vek::engine
