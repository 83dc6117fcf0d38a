#include "engine/backup_pass.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include "common/ini.h"
#include "common/lFilever.h"
#include "common/numfmt.h"
#include "common/security.h"
#include "common/sizetext.h"
#include "common/uMaskClass.h"
#include "engine/after_run.h"
#include "engine/backup_log.h"
#include "engine/destination.h"
#include "engine/ftp_transfer.h"
#include "engine/index_batch.h"
#include "engine/names.h"
#include "engine/nested_session.h"
#include "engine/passes.h"
#include "engine/side_worker.h"
#include "engine/store.h"
#include "engine/store_guard.h"
#include "engine/tracking_log.h"
#include "platform/dynlib.h"
#include "platform/files.h"
#include "platform/location.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/system.h"
#include "platform/text.h"

namespace vek::engine {
namespace {

// No file below a folder of this many characters could be stored (the file
// step refuses sources of 221 characters and more), so such a folder is not
// entered. This also ends a walk that a loop of bind mounts would make
// endless.
constexpr std::size_t kLongSourcePath = 221;
// A large folder's index is written back at least this often.
constexpr std::chrono::seconds kIndexWriteInterval{1};
// The indexes a run replaces wait in a batch for one flush of the store
// volume: at most this many folders' indexes, or this much copied since
// the batch began, before the batch takes its place.
constexpr std::size_t kIndexBatchFolders = 256;
constexpr std::uint64_t kIndexBatchKb = 256 * 1024;

constexpr std::string_view kOutlookShadowLogs = "vekoutlookshadowlogs";

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool HasDriveLetter(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

std::size_t CharacterCount(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

bool IsSymbolicLink(const platform::FileInfo& info) { return (info.attributes & platform::kAttrReparsePoint) != 0; }
// A FIFO, socket or device node: copying one would give an empty file (or
// wait for a writer that never comes).
bool IsSpecialFile(const platform::FileInfo& info) { return (info.attributes & platform::kAttrDevice) != 0; }

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }


// One backup pass over the work list.
class BackupRun {
 public:
  explicit BackupRun(EngineContext& ctx)
      : ctx_(ctx),
        regional_(platform::GetRegionalSettings()),
        layout_(ctx.general.backup_drive),
        ops_(StoreFileOptions(ctx)),
        tracking_(ctx.logs_folder, ctx.session_name, *ctx.clock, regional_),
        credentials_(ctx.sessions_folder + std::string(kSecurityFileName)) {}

  void Run();

 private:
  // Start and end.
  void Start();
  // Runs "RunBefore" or "RunAfter" (named by `setting`) and waits for it.
  void RunCommand(std::string_view setting, const std::string& command_line);
  void RetryPass();
  void End();
  // Plants the marker of the run named `run_log_name`. Ok when it is
  // planted, or when there is no store to guard (nothing can be written
  // there); otherwise why it cannot be planted in a store that is there.
  Status MarkRun(std::string_view run_log_name);
  // Takes the store lock and repairs what unfinished runs left. False when
  // the store stays in use by another run.
  bool GuardStore();
  enum class LockScope { kParts, kWholeStore };
  bool TakeStoreLock(LockScope scope);
  // The parts of the store the run writes below (the first folder of each
  // item's map); empty when an item's cannot be told, so the run takes the
  // whole store.
  std::vector<std::string> StoreParts() const;

  // Items.
  void ItemLoop();
  void BackUpItem(std::int64_t q, const std::string& item);
  ItemOptions ReadItemOptions(std::int64_t q) const;
  void RunPluginItem(const std::string& item, const std::string& account);
  void BackUpSingleFile(const std::string& source, const std::string& map);
  // One file with its folder's index opened for it alone (single-file items
  // and the retry pass).
  // `store_name`: the name of the file's copy in the store folder `map`.
  void BackUpFileWithOwnIndex(const std::string& source, const std::string& map, const std::string& store_name);
  void WriteInaccessibleRow(const std::string& item, const std::string& result, const std::string& not_access);
  void BackUpFtp(const std::string& item, const ItemOptions& options);

  // Folders.
  // The two listings of a folder: the source folder's and the store
  // folder's. The helper thread takes them ahead of the walk, both in one
  // hand-over (the walk takes them itself when the helper has not begun).
  using SharedFolder = std::shared_ptr<const platform::OpenFolder>;
  struct SourceAhead {
    Result<std::vector<platform::FileInfo>> entries = std::vector<platform::FileInfo>();
    SharedFolder folder;  // null when it was listed by its path
  };
  struct StoreAhead {
    Result<StoreFolderListing> listing = StoreFolderListing();
    SharedFolder folder;  // null when it was not opened
    // Its Database folder, when that was opened; else, where the folder
    // has an open parent, the parent's Database folder, in which the walk
    // opens it when it needs it (its record is read without it).
    SharedFolder database;
    SharedFolder database_parent;
    std::string name;
    // The folder's change time when it was opened, and whether the listing
    // came from the record taken at that time.
    std::int64_t change_ns = 0;
    bool from_record = false;
    // A folder listed from the disk: its entries as listed, which the walk
    // makes into the listing (and the record) itself, so that the helper,
    // which every folder's listings wait for, only lists. `settled`: the
    // folder had not changed for a while, so its record is kept when the
    // run leaves it as it was.
    std::optional<std::vector<platform::FileInfo>> entries;
    bool settled = false;
  };
  struct BothListings {
    StoreAhead store;
    SourceAhead source;
  };
  using FolderListings = AheadTask<BothListings>;
  // The open folders above a folder the walk enters (any may be null).
  struct OpenParents {
    SharedFolder source, store, database;
  };
  // With `parents`, `folder` and `current` are the entries `source_name`
  // and `store_name` of the folders above: each folder is opened relative
  // to its parent, without a path.
  FolderListings ListAhead(const std::string& folder, const std::string& current, const std::string& map,
                           OpenParents parents = {}, std::string_view source_name = {},
                           std::string_view store_name = {});
  // The listing records the run wrote under their pending names: they take
  // their own names once the run's flush of the store volume has made every
  // copy they describe durable.
  void KeepListingRecord(const std::string& map, SharedFolder database, std::string record);
  // The folder's Database folder, opened (once) relative to its parent's
  // when it was not opened yet; null when it cannot be.
  static const SharedFolder& DatabaseFolderOf(StoreAhead& ahead);
  void PlaceListingRecords();
  // `ahead`: the folder's listings when they were started ahead, or null.
  void ScanFolder(const std::string& folder, const std::string& pattern, const std::string& current,
                  const std::string& map, FolderListings* ahead = nullptr);
  void CheckDeletedEntries(const std::string& folder, const std::string& current, const std::string& map,
                           BigIniFile& index, StoreFolderListing& store,
                           const std::vector<platform::FileInfo>& source_entries,
                           const std::vector<std::string>& source_store_names,
                           const std::vector<std::size_t>& name_hashes);
  // The deleted-entry check of an Outlook item: the shadow folder names
  // each deleted entry by a marker "<name>.del"; only those are marked, and
  // their markers go once done.
  void CheckShadowDeletedMarkers(const std::string& folder, const std::string& current, const std::string& map,
                                 BigIniFile& index, StoreFolderListing& store,
                                 const std::vector<platform::FileInfo>& source_entries);
  void MarkFolderContents(const std::string& current, const std::string& map, const std::string& source);
  void MarkDeleted(const std::string& current, const std::string& map, const platform::FileInfo& entry,
                   BigIniFile& index, const std::string& source_path, StoreFolderListing* store);
  bool GhostExpired(const platform::FileInfo& ghost) const;

  // Indexes held open by the folder walk, outermost first.
  void WriteBackIndexesWhenDue();
  // A folder's index is written back by the helper thread while the walk
  // goes on; within an item the walk never opens a folder's index twice.
  // Anything else that reads indexes, or lets another program read them
  // (the next item, a nested session, a plug-in, the end of the run), waits
  // for the helper first (SettleIndexWrites).
  // An index that replaces one with contents joins the batch of staged
  // rewrites (IndexBatch), as do the directory history's, which reads the
  // indexes as the batch leaves them; the batch takes its place with the
  // next volume flush: when it is full, before anything else reads indexes
  // (SettleIndexWrites) and at the end of the run.
  void CloseOnTheSide(BigIniFile& index);
  void SettleIndexWrites() {
    side_.Submit([this] { CommitIndexBatch(); }).wait();
    ReportIndexErrors();
  }
  // On the helper thread: the write of a closed folder's index, and the
  // batch's place-taking. `copied_kb` is what the run had copied when the
  // folder closed.
  void WriteIndexOnTheSide(BigIniFile::PendingWrite write, std::uint64_t copied_kb);
  // The batch for an index at `path`, begun when there is none; null where
  // indexes are not batched (flushes not deferred there, or a share).
  IndexBatch* BatchFor(const std::string& path, std::uint64_t copied_kb);
  void CommitIndexBatch();
  // An index that cannot be written back fails the run, with a log line.
  void IndexWritten(const std::string& path, const Status& status);
  void ReportIndexErrors();

  void Log(const std::string& line) const { ctx_.log.WriteLine(line); }
  // Watches the file step's error lines for a full backup drive.
  void NoteFileError(const std::string& line);
  void CopyError() { ctx_.no_copy_errors = false; }
  std::string MapOf(const std::string& folder) const {
    return MapSourceFolder(folder, map_settings_, drives_);
  }

  EngineContext& ctx_;
  const platform::RegionalSettings regional_;
  const StoreLayout layout_;
  StoreFileOps ops_;
  // The copies of the folder walk, two at a time: on two cores a second
  // copy goes on while the first waits for the disk or the kernel.
  SideWorker copy_workers_{2};
  TrackingLog tracking_;
  TCryptedFile credentials_;
  MapSettings map_settings_;
  DriveFacts drives_ = DriveFacts::FromPlatform();
  ExcludeList excludes_;
  BackupTally tally_;
  std::optional<FileStep> step_;
  std::vector<PluginLibrary> plugins_;
  std::string sub_;  // Sub<q> of the item in force
  bool outlook_item_ = false;
  SizeLimitStop size_limit_ = SizeLimitStop::kNone;
  bool disk_full_ = false;
  std::vector<BigIniFile*> open_indexes_;
  std::mutex index_errors_mutex_;
  std::vector<std::string> index_errors_;  // written by the helper thread too
  // An index was not written: the run's marker stays, and the next run
  // rebuilds the records of what this one moved, as after a run that did
  // not finish.
  bool index_lost_ = false;
  bool store_unavailable_ = false;
  RunMarker marker_;
  std::vector<std::string> store_parts_;  // empty: the whole store
  bool synced_ = false;  // the final flush of the store succeeded
  // Used by the helper thread alone (declared before it, so it outlives
  // the thread).
  std::optional<IndexBatch> index_batch_;
  std::uint64_t batch_start_kb_ = 0;  // copied when the batch began
  SideWorker side_;
  std::chrono::steady_clock::time_point last_index_write_ = std::chrono::steady_clock::now();
  std::mutex records_mutex_;
  std::vector<std::string> pending_records_;  // maps
};

void BackupRun::Run() {
  Start();
  ItemLoop();
  RetryPass();
  End();
}

void BackupRun::Start() {
  tally_.skipped = 0;
  // A run never shares its History folder with another run, of this
  // computer or another: the name is claimed in the store. The marker is
  // planted before the run claims its log, and before the run is recorded
  // as started: a run killed from there on is repaired by the next, which
  // records it as failed, so no log is ever left without an entry. Where no
  // marker can be planted the run is recorded, as failed, before it claims
  // its log.
  Status marked;
  ctx_.log.OpenRunLogName(*ctx_.clock, ctx_.session_name, [this, &marked](std::string_view name) {
    if (platform::FolderExists(layout_.HistoryFolder(name))) return true;
    if (ClaimRunName(layout_, name, ctx_.host_label) == RunClaim::kTaken) return true;
    // A name whose log turned out to be taken was marked for nothing.
    marker_.Remove();
    marked = MarkRun(name);
    if (!marker_.planted() && !ctx_.session.dont_save_local) {
      WriteRunStart(ctx_.sessions_folder, name, RunStage::kClaimed);
    }
    return false;
  });
  ops_.ResetTransferTime();
  ctx_.run_start = ctx_.log.start_time();
  store_unavailable_ = !marked.ok();
  if (store_unavailable_) {
    Log("Cannot mark the run in the backup store: " + marked.message());
    ctx_.success = false;
  }

  if (!ctx_.session.dont_save_local) {
    if (Status started = WriteRunStart(ctx_.sessions_folder, ctx_.log.run_log_name()); !started.ok()) {
      Log("Cannot write the run history " + ctx_.sessions_folder + std::string(kHistoriesFile) + " (" +
          started.message() + ")");
      ctx_.success = false;
    }
    HeaderContext header;
    header.sessions_folder = ctx_.sessions_folder;
    header.session_name = ctx_.session_name;
    header.computer_name = platform::ComputerName();
    header.file_version = GetOwnFileVersion();
    header.user_name = platform::UserName();
    header.start = ctx_.log.start_time();
    const HeaderFacts facts =
        WriteBackupLogHeader(header, regional_, [this](const std::string& line) { Log(line); });
    if (facts.drive_check.Failed()) ctx_.drive_check_failed = true;
    if (facts.start_kind == StartKind::kSessionAccount) DisconnectNetwork(ctx_);
  }

  // The tracking log lists paths inside every user's folders: root's and
  // the administrators' alone, as the run logs are.
  platform::SetUpFolder(ctx_.logs_folder + std::string(kTrackLogsFolder), platform::FolderAccess::kAdministrators);
  tracking_.Write(kTrackSessionStart, "", 0, "");
  // The file entries are written together, before each index that records
  // their files.
  tracking_.GatherEntries();

  map_settings_.host_label = ctx_.host_label;
  map_settings_.shadow_folder = ctx_.general.shadow_folder;
  excludes_ = ExcludeList::FromWorkList([this](std::string_view name) { return ctx_.work_list.Get(name); });
  FileStepEnv env = FileStepEnvFor(ctx_, layout_, ops_, &tracking_);
  env.is_excluded = [this](std::string_view path) { return excludes_.Excludes(path); };
  env.log = [this](const std::string& line) {
    NoteFileError(line);
    Log(line);
  };
  step_.emplace(std::move(env), &tally_);

  RunCommand("RunBefore", ctx_.session.run_before);
  // The store lock and the repair of unfinished runs come after "RunBefore":
  // no run waits for another's preparations.
  if (!store_unavailable_) store_unavailable_ = !GuardStore();

  ctx_.counters = RunCounters();
  ctx_.SendStatus(RunState::kBackup);

  // A missing drive stops the run whatever the size limit allows (a limit
  // of 100 % would otherwise let every copy fail one by one).
  const DriveFigures figures = BackupDriveFigures(ctx_.general.backup_drive);
  if (!DrivePresent(ctx_.general.backup_drive)) {
    const bool removable = IniFile(ctx_.sessions_folder + std::string(kSessionsFile))
                               .ReadBool("General", "RemovableDrive", false);
    size_limit_ = removable ? SizeLimitStop::kRemovableUnavailable : SizeLimitStop::kDriveUnavailable;
  } else if (SizeLimitReached(figures, ctx_.general.backup_percent)) {
    size_limit_ = SizeLimitStop::kLimitReached;
  }
  // A stop while the run waited for the store stays in force.
  if (!store_unavailable_) ctx_.stop.stop = false;
  // The store's indexes are written once per folder; the flush of the store
  // volume in End makes them durable together, so each one skips its own.
  if (size_limit_ == SizeLimitStop::kNone && !store_unavailable_) platform::DeferFlushesBelow(layout_.root());

  plugins_ = ScanPlugins(ctx_, [this](const std::string& line) { Log(line); });
  Log("");
  Log(std::string(kTableHead));
  // The write-back interval of the walk's open indexes counts from the
  // walk's start: the run's preparations (marker, settings, waiting for
  // the store) change no index.
  last_index_write_ = std::chrono::steady_clock::now();
}

void BackupRun::RunCommand(std::string_view setting, const std::string& command_line) {
  if (command_line.find_first_not_of(" \t") == std::string::npos) return;
  const Result<platform::StartedProcess> started = platform::StartProcess(
      command_line, {platform::ProcessWindow::kShown, platform::ProcessPriority::kNormal, platform::ProcessWait::kYes});
  if (!started.ok()) {
    Log("Cannot start " + std::string(setting) + " command: " + command_line + " (" + started.status().message() +
        ")");
  }
}

ItemOptions BackupRun::ReadItemOptions(std::int64_t q) const {
  const WorkList& list = ctx_.work_list;
  auto value = [&](std::string_view name) { return list.Get(std::string(name) + std::to_string(q)); };
  ItemOptions options;
  options.keep = value("Keep");
  options.force = value("ItemForce");
  options.not_update = value("NotUpdate");
  options.hidden_files = value("HiddenFiles");
  options.remove_archive = value("RemoveArchive");
  options.before_date = value("BeforeDate");
  options.after_date = value("AfterDate");
  options.size_min = value("SizeMin");
  options.size_max = value("SizeMax");
  return options;
}

void BackupRun::ItemLoop() {
  const std::int64_t items = ctx_.work_list.GetInteger("Items Number", 0);
  if (size_limit_ != SizeLimitStop::kNone || store_unavailable_) return;
  if (items > 0) PrepareStoreFolders(layout_);
  for (std::int64_t q = 1; q <= items && !ctx_.stop.stop; ++q) {
    tally_.item = BackupCounts();
    tally_.taken = true;
    ctx_.ShowNextFile();
    const std::string item = ctx_.work_list.Get("Item" + std::to_string(q));
    if (IsNestedSessionItem(item)) {
      SettleIndexWrites();
      // The nested run uses the same store: it takes the lock while this
      // run waits for it. This run's marker stays, held as its own.
      const bool held = ctx_.store_lock.held();
      ctx_.store_lock.Release();
      RunNestedSession(ctx_, item);
      if (held && !TakeStoreLock(store_parts_.empty() ? LockScope::kWholeStore : LockScope::kParts)) {
        store_unavailable_ = true;
        break;
      }
      continue;
    }
    BackUpItem(q, item);
  }
}

void BackupRun::BackUpItem(std::int64_t q, const std::string& item) {
  // The helper may still be writing the indexes of the item before, which
  // this item's folders may share.
  SettleIndexWrites();
  const std::string number = std::to_string(q);
  const WorkList& list = ctx_.work_list;
  ItemOptions options = ReadItemOptions(q);
  const std::string account = list.Get("Account" + number);
  const std::string not_access = list.Get("NotAccess" + number);
  sub_ = list.Get("Sub" + number);
  const RowKind row = AsciiUpper(options.force) == "YES" ? RowKind::kForce : RowKind::kItem;

  for (const PluginLibrary& plugin : plugins_) {
    if (!item.starts_with(plugin.name)) continue;
    RunPluginItem(item, account);
    Log(ItemRow(tally_.item, item, row, regional_));
    RunCounters& run = ctx_.counters;
    run.scanned += tally_.item.scanned;
    run.new_files += tally_.item.new_files;
    run.updated += tally_.item.updated;
    run.deleted += tally_.item.deleted;
    run.size_kb += tally_.item.size_kb;
    ctx_.PollStop();
    return;
  }

  // A mapped network drive is handled as its share.
  std::string source = item;
  if (HasDriveLetter(source)) {
    if (std::optional<std::string> remote = platform::RemoteName(source[0])) {
      std::string share = *remote;
      while (!share.empty() && share.back() == '\\') share.pop_back();
      source = share + source.substr(2);
    }
  }
  const std::string folder = FolderOf(source);
  const std::string map = MapOf(folder);
  outlook_item_ = IsInShadowFolder(source, ctx_.general.shadow_folder);
  options.outlook_item = outlook_item_;
  step_->SetItem(options, regional_);

  const bool ftp = !ctx_.session.ftp_host.empty();
  std::string result = "NO_ERROR";
  if (!ftp) result = Connect(source, account, credentials_, [this](const std::string& line) { Log(line); });

  if (ConnectionUsable(result)) {
    if (ftp) {
      BackUpFtp(item, options);
    } else if (!Contains(source, "*")) {
      BackUpSingleFile(source, map);
    } else if (!platform::FolderExists(folder)) {
      Log(item + " : Directory doesn`t exist!");
      ctx_.success = false;
    } else {
      // Every folder is walked, whatever "CheckAccessedDate" says: a folder's
      // access time tells nothing of changes to the files in it.
      // The folders above the item's own are made with it: they take their
      // sources' access as well, so that none of them opens what its source
      // closed.
      ops_.CreateFolders(layout_.CurrentFolder(map));
      platform::CopyFolderAccessAlong(folder, layout_.CurrentFolder(map));
      ScanFolder(folder, NameOf(source), layout_.CurrentFolder(map), map);
    }
    if (tally_.taken) Log(ItemRow(tally_.item, item, row, regional_));
  } else {
    WriteInaccessibleRow(item, result, not_access);
  }

  // The directory history reads and writes indexes: the helper thread does
  // it after the item's own index writes; whatever comes next waits for it
  // before it touches an index.
  side_.Submit([this, map, run = ctx_.log.run_log_name(), copied_kb = ctx_.counters.size_kb] {
    // The directory history reads the item's indexes as the batch leaves
    // them and joins it: one flush of the volume serves both.
    IndexBatch* batch = BatchFor(layout_.database_root(), copied_kb);
    for (const auto& [path, status] : RecordDirectoryHistory(layout_, map, run, batch)) IndexWritten(path, status);
  });
  ctx_.PollStop();
  if (ctx_.general.close_connections) CancelConnection(item);
}

void BackupRun::BackUpFtp(const std::string& item, const ItemOptions& options) {
  FtpItemEnv env;
  env.ctx = &ctx_;
  env.layout = &layout_;
  env.ops = &ops_;
  env.tracking = &tracking_;
  env.tally = &tally_;
  env.is_excluded = [this](std::string_view path) { return excludes_.Excludes(path); };
  env.options = options;
  env.subfolders = sub_ == "Yes";
  env.regional = regional_;
  if (ctx_.ftp) ctx_.ftp->set_time_sink([this](double ms) { ops_.AddTransferTime(ms); });
  BackUpFtpItem(env, item);
}

void BackupRun::WriteInaccessibleRow(const std::string& item, const std::string& result,
                                     const std::string& not_access) {
  const bool named_error = Contains(result, "ERROR :") || Contains(result, "ERROR_");
  if (not_access == "Yes" && named_error) {
    Log(ItemRow(tally_.item, item, RowKind::kNotAccessible, regional_));
    return;
  }
  ctx_.success = false;
  Log(ItemRow(tally_.item, item, RowKind::kServerNotAccessible, regional_, ConnectionErrorText(result)));
}

void BackupRun::RunPluginItem(const std::string& item, const std::string& account) {
  std::string user;
  std::string password;
  if (!account.empty() && account != kDefaultAccount) {
    user = credentials_.UserName(account);
    password = credentials_.Password(account, [this](std::string_view line) { Log(std::string(line)); });
  }
  const std::string current_root = layout_.current_root();
  const std::string database_root = layout_.database_root();
  const std::string history_root = layout_.history_root();

  bool called = false;
  bool succeeded = false;
  for (const PluginLibrary& plugin : plugins_) {
    if (!item.starts_with(plugin.name)) continue;
    Result<platform::DynamicLibrary> library = platform::DynamicLibrary::Open(plugin.path);
    if (!library.ok()) {
      Log("Cannot load plugin for backup: " + item + " WinError:" + std::to_string(library.status().code()));
      continue;
    }
    Result<VekPlugBackUpFn> back_up = library->Function<VekPlugBackUpFn>(kPluginBackUpExport);
    if (!back_up.ok()) {
      Log("Cannot start plugin for backup: " + item);
      ctx_.success = false;
    } else {
      const PluginCallbacks callbacks(ctx_, RunState::kBackup);
      BackupCounts& counts = tally_.item;
      const int returned = (*back_up)(user.c_str(), password.c_str(), current_root.c_str(), database_root.c_str(),
                                      history_root.c_str(), ctx_.session_name.c_str(),
                                      std::string(kGhostPrefix).c_str(), &counts.new_files, &counts.updated,
                                      &counts.scanned, &counts.size_kb, &counts.deleted, &PluginCallbacks::LogLine,
                                      &PluginCallbacks::SendStatus, static_cast<std::int32_t>(ctx_.process_id));
      called = true;
      succeeded = returned == 1;
    }
    const Status closed = library->Close();
    if (!closed.ok()) {
      Log("Error unloading plugin for backup: " + item + " WinError :" + std::to_string(closed.code()));
      ctx_.success = false;
    }
  }
  if (!called || !succeeded) {
    Log("Error in plugin for backup ");
    ctx_.success = false;
  }
}

void BackupRun::BackUpSingleFile(const std::string& source, const std::string& map) {
  Result<platform::FileInfo> info = platform::GetFileInfo(source);
  if (info.ok() && IsSymbolicLink(*info)) {
    Log("Symbolic link skipped: " + source);
    return;
  }
  if (info.ok() && IsSpecialFile(*info)) {
    Log("Special file skipped: " + source);
    return;
  }
  BackUpFileWithOwnIndex(source, map, StoreName(NameOf(source), CaseTwin::kNo));
}

void BackupRun::BackUpFileWithOwnIndex(const std::string& source, const std::string& map,
                                       const std::string& store_name) {
  SettleIndexWrites();
  ops_.CreateFolders(layout_.DatabaseFolder(map));
  BigIniFile index(layout_.IndexPath(map));
  FileJob job;
  job.source = source;
  job.current = layout_.CurrentPath(map, store_name);
  job.map = map;
  job.index = &index;
  step_->BackUp(job);
  tracking_.Flush();
  IndexWritten(index.path(), index.Close());
  ReportIndexErrors();
}

BackupRun::FolderListings BackupRun::ListAhead(const std::string& folder, const std::string& current,
                                               const std::string& map, OpenParents parents,
                                               std::string_view source_name, std::string_view store_name) {
  // The store folder first. A store folder not made yet lists as empty, as
  // it is when made.
  auto store = [current, database_path = layout_.DatabaseFolder(map), parent = parents.store,
                database_parent = parents.database, name = std::string(store_name)] {
    StoreAhead ahead;
    // Only a folder opened relative to its parent (through no link) is
    // listed through its descriptor; the item's own folder is listed by its
    // path, which refuses a link inside the store with its own message.
    if (parent != nullptr) {
      Result<platform::OpenFolder> opened = platform::OpenFolder::OpenIn(*parent, name);
      Result<platform::FileInfo> self = opened.ok() ? opened->Info() : Result<platform::FileInfo>(opened.status());
      if (self.ok() && self->change_ns != 0) {
        ahead.change_ns = self->change_ns;
        // The record is read through the parent's Database folder; the
        // folder's own is opened only where it is needed.
        Result<std::string> text = Status::Error(kErrorPathNotFound, database_path);
        if (database_parent != nullptr) {
          ahead.database_parent = database_parent;
          ahead.name = name;
          text = platform::ReadFileInSub(*database_parent, name, kListingRecordName);
        } else if (Result<platform::OpenFolder> database = platform::OpenFolder::Open(database_path); database.ok()) {
          ahead.database = std::make_shared<const platform::OpenFolder>(std::move(*database));
          text = platform::ReadFileIn(*ahead.database, kListingRecordName);
        }
        if (text.ok()) {
          if (std::optional<StoreFolderListing> recorded = ListingFromRecord(*text, ahead.change_ns)) {
            ahead.listing = std::move(*recorded);
            ahead.from_record = true;
            ahead.folder = std::make_shared<const platform::OpenFolder>(std::move(*opened));
            return ahead;
          }
        }
        Result<std::vector<platform::FileInfo>> entries = platform::ListFolder(*opened, platform::ListDetail::kBasic);
        if (entries.ok()) {
          // A change time of the last moments may be shared with a change
          // still to come (the clock behind it is coarse): only a folder
          // left alone for a while is recorded.
          constexpr std::int64_t kSettledNs = 2'000'000'000;
          const std::int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count();
          ahead.settled = ahead.change_ns < now_ns - kSettledNs;
          ahead.entries = std::move(*entries);
          ahead.folder = std::make_shared<const platform::OpenFolder>(std::move(*opened));
          return ahead;
        }
      }
    }
    // The item's own Database folder is opened once here, so that the
    // folders below open theirs relative to it.
    if (parent == nullptr) {
      if (Result<platform::OpenFolder> database = platform::OpenFolder::Open(database_path); database.ok()) {
        ahead.database = std::make_shared<const platform::OpenFolder>(std::move(*database));
      }
    }
    ahead.listing = StoreFolderListing::Read(current);
    return ahead;
  };
  // Hidden, system and archive are looked up by the file step only where
  // they matter.
  auto source = [folder, parent = std::move(parents.source), name = std::string(source_name)] {
    SourceAhead ahead;
    if (parent != nullptr) {
      // One opening of the folder lists it and keeps it open for the walk.
      if (Result<platform::OpenListing> opened = platform::OpenAndList(*parent, name, platform::ListDetail::kBasic);
          opened.ok()) {
        ahead.entries = std::move(opened->entries);
        ahead.folder = std::make_shared<const platform::OpenFolder>(std::move(opened->folder));
        return ahead;
      }
    }
    ahead.entries = platform::ListFolder(folder, platform::ListDetail::kBasic);
    return ahead;
  };
  return side_.RunAhead([store = std::move(store), source = std::move(source)] {
    BothListings both;
    both.store = store();
    both.source = source();
    return both;
  });
}

const BackupRun::SharedFolder& BackupRun::DatabaseFolderOf(StoreAhead& ahead) {
  if (ahead.database == nullptr && ahead.database_parent != nullptr) {
    if (Result<platform::OpenFolder> opened = platform::OpenFolder::OpenIn(*ahead.database_parent, ahead.name);
        opened.ok()) {
      ahead.database = std::make_shared<const platform::OpenFolder>(std::move(*opened));
    }
    ahead.database_parent.reset();
  }
  return ahead.database;
}

void BackupRun::KeepListingRecord(const std::string& map, SharedFolder database, std::string record) {
  // Written by the walk, which has its hands free while the helper thread
  // lists the folders ahead of it (the helper is what a run that lists
  // every store folder waits for).
  if (database == nullptr) {
    Result<platform::OpenFolder> opened = platform::OpenFolder::Open(layout_.DatabaseFolder(map));
    if (!opened.ok()) return;
    database = std::make_shared<const platform::OpenFolder>(std::move(*opened));
  }
  // Written whole before the run's flush of the volume, under a name no
  // run reads; it takes its own name only after that flush.
  if (!platform::WriteFileIn(*database, kListingRecordPendingName, record).ok()) return;
  std::lock_guard<std::mutex> lock(records_mutex_);
  pending_records_.push_back(map);
}

void BackupRun::PlaceListingRecords() {
  std::vector<std::string> maps;
  {
    std::lock_guard<std::mutex> lock(records_mutex_);
    maps.swap(pending_records_);
  }
  // A record that does not take its name leaves the folder to be listed
  // from the disk next time, as before. The run's own pending records are
  // held by nobody: a plain rename gives each its name. The helper thread
  // takes every other one.
  auto place = [this, &maps](std::size_t first) {
    for (std::size_t i = first; i < maps.size(); i += 2) {
      Result<platform::OpenFolder> folder = platform::OpenFolder::Open(layout_.DatabaseFolder(maps[i]));
      if (folder.ok()) platform::RenameFileIn(*folder, kListingRecordPendingName, kListingRecordName);
    }
  };
  std::future<void> helper = side_.Submit([&place] { place(1); });
  place(0);
  helper.wait();
}

void BackupRun::ScanFolder(const std::string& folder, const std::string& pattern, const std::string& current,
                           const std::string& map, FolderListings* ahead) {
  if (CharacterCount(folder) >= kLongSourcePath) {
    Log("Error copying: length of folder " + folder + " >220");
    // Nothing below it is backed up: the run must not say it succeeded.
    CopyError();
    return;
  }
  FolderListings listings;
  if (ahead == nullptr) {
    listings = ListAhead(folder, current, map);
    ahead = &listings;
  }
  BothListings both = ahead->Take();
  // A folder listed from its record is there, and so is its Database
  // folder, which holds the record.
  StoreAhead& store_ahead = both.store;
  std::string record;
  if (store_ahead.entries) {
    if (store_ahead.settled) record = ListingRecordText(store_ahead.change_ns, *store_ahead.entries);
    StoreFolderListing listing;
    for (platform::FileInfo& info : *store_ahead.entries) listing.Put(std::move(info));
    store_ahead.listing = std::move(listing);
    store_ahead.entries.reset();
  }
  if (!store_ahead.from_record) {
    ops_.CreateFolders(layout_.DatabaseFolder(map));
    ops_.CreateFolders(current);
  }

  SourceAhead& source_ahead = both.source;
  Result<std::vector<platform::FileInfo>>& listed = source_ahead.entries;
  std::vector<platform::FileInfo> entries;
  if (!listed.ok()) {
    const std::uint32_t code = listed.status().code();
    Log("Cannot read folder: " + folder + " (" + listed.status().message() + ")");
    // A folder gone from a source that is still there had its entries
    // deleted; any other failure (an I/O error, no permission, the share
    // went away) says nothing about them: nothing is marked, the files in
    // it are not backed up, and the run did not succeed.
    const bool gone = code == kErrorFileNotFound || code == kErrorPathNotFound || code == kErrorNoMoreFiles;
    if (!gone || !DrivePartListable(folder)) {
      ctx_.success = false;
      return;
    }
  } else {
    entries = std::move(*listed);
  }

  // A store folder that cannot be read (a link inside the store among
  // them) is left alone with everything below it, and the run fails.
  Result<StoreFolderListing>& store = store_ahead.listing;
  StoreFolderListing* store_listing = store.ok() ? &*store : nullptr;
  if (!store.ok()) {
    Log("Cannot read folder: " + current + " (" + store.status().message() + ")");
    ctx_.success = false;
    return;
  }

  // Both folders are opened once (most already were, relative to the
  // folders above): the copies of their files then go by name.
  auto open_once = [](SharedFolder& kept, const std::string& path) {
    if (kept != nullptr) return;
    if (Result<platform::OpenFolder> opened = platform::OpenFolder::Open(path); opened.ok()) {
      kept = std::make_shared<const platform::OpenFolder>(std::move(*opened));
    }
  };
  SharedFolder source_folder = std::move(source_ahead.folder);
  SharedFolder store_folder = std::move(store_ahead.folder);
  open_once(source_folder, folder);
  open_once(store_folder, current);
  // The store folder grants no one more than its source folder does.
  if (source_folder != nullptr && store_folder != nullptr) platform::CopyFolderAccess(*source_folder, *store_folder);
  const bool open_folders = store_listing != nullptr && source_folder != nullptr && store_folder != nullptr;
  HistoryFolder history_folder(layout_.HistoryPath(ctx_.log.run_log_name(), map, ""));

  // The index is read only when the folder changes.
  BigIniFile index(layout_.IndexPath(map), BigIniFile::Load::kOnFirstUse);
  open_indexes_.push_back(&index);

  // The subfolders the walk will enter, in order; the listings of the next
  // few are started ahead while the files before them are backed up.
  constexpr std::size_t kFoldersListedAhead = 4;
  // Each entry is kept in the store under its store name (case twins and
  // names the store's files cannot hold are escaped).
  // Each store name is hashed once, for every look-up in the store listing.
  std::vector<std::size_t> name_hashes;
  std::vector<std::string> store_names = StoreNames(entries, &name_hashes);
  // The store's entries of the names kept as they are, looked up once.
  std::vector<const platform::FileInfo*> in_store;
  if (store_listing != nullptr) {
    KeepApartFromStoreTwins(entries, store_names, *store_listing, &in_store, &name_hashes);
  }
  std::vector<std::size_t> subfolders;
  if (sub_ == "Yes") {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const platform::FileInfo& entry = entries[i];
      if (entry.is_directory() && !IsSymbolicLink(entry) &&
          !(outlook_item_ && AsciiLower(entry.name) == kOutlookShadowLogs)) {
        subfolders.push_back(i);
      }
    }
  }
  std::vector<FolderListings> subfolder_listings;
  subfolder_listings.reserve(subfolders.size());
  std::size_t next_subfolder = 0;
  auto list_ahead_to = [&](std::size_t end) {
    while (subfolder_listings.size() < std::min(end, subfolders.size())) {
      const std::size_t sub = subfolders[subfolder_listings.size()];
      subfolder_listings.push_back(ListAhead(folder + entries[sub].name + "\\", current + store_names[sub] + "\\",
                                             map + store_names[sub] + "\\",
                                             {source_folder, store_folder, DatabaseFolderOf(store_ahead)},
                                             entries[sub].name, store_names[sub]));
    }
  };
  list_ahead_to(kFoldersListedAhead);

  // The folder's files are copied by the copy workers while the walk goes
  // on, and finished here in the folder's order. Anything else the log,
  // the index or the listing sees waits until they are.
  FilePipeline files(*step_, copy_workers_, [this] { ctx_.PumpMessages(); });
  // One job for the folder's files: its paths keep their room from file to
  // file.
  FileJob job;
  job.map = map;
  job.index = &index;
  job.store_listing = store_listing;
  if (open_folders) {
    job.source_folder = source_folder.get();
    job.store_folder = store_folder.get();
    job.history_folder = &history_folder;
  }
  job.source_info_basic = true;
  std::string source;
  for (std::size_t entry_index = 0; entry_index < entries.size(); ++entry_index) {
    const platform::FileInfo& entry = entries[entry_index];
    const std::string& store_name = store_names[entry_index];
    if (ctx_.PollStop()) break;
    // A source name of the layer's temporary form is kept like any other
    // name: its store name is escaped, so the store's own leftovers (which
    // keep that form) are never taken for it.
    source.assign(folder).append(entry.name);
    if (IsSymbolicLink(entry)) {
      files.Drain();
      Log("Symbolic link skipped: " + folder + PrintableName(entry.name));
      continue;
    }
    if (IsSpecialFile(entry)) {
      files.Drain();
      Log("Special file skipped: " + folder + PrintableName(entry.name));
      continue;
    }
    if (entry.is_directory()) {
      if (sub_ != "Yes") continue;
      files.Drain();
      // The folder was deleted once and has come back.
      const std::string ghost = GhostName(store_name);
      if (store_listing != nullptr) {
        const platform::FileInfo* found = store_listing->Find(ghost);
        if (found != nullptr && found->is_directory()) {
          ops_.Delete(current + found->name);
          store_listing->Remove(ghost);
        }
      } else if (platform::FolderExists(current + ghost)) {
        ops_.Delete(current + ghost);
      }
      if (outlook_item_ && AsciiLower(entry.name) == kOutlookShadowLogs) continue;
      FolderListings* sub_listings = nullptr;
      if (next_subfolder < subfolders.size() && subfolders[next_subfolder] == entry_index) {
        list_ahead_to(next_subfolder + 1 + kFoldersListedAhead);
        sub_listings = &subfolder_listings[next_subfolder];
        ++next_subfolder;
      }
      const std::string sub_folder = source + "\\";
      const std::string sub_current = current + store_name + "\\";
      ScanFolder(sub_folder, pattern, sub_current, map + store_name + "\\", sub_listings);
      continue;
    }
    if (!NameMatch(pattern, entry.name) && !Contains(entry.name, "?")) continue;
    if (outlook_item_ && !IsShadowFolderFileTaken(source)) continue;
    job.source = source;
    job.current.assign(current).append(store_name);
    job.source_info = &entry;
    // A name kept as it is differs from every other entry's store name in
    // any case: the steps before this one left its store entry as it was.
    job.store_entry_known = store_listing != nullptr && store_name == entry.name;
    job.store_entry = job.store_entry_known ? in_store[entry_index] : nullptr;
    files.Add(job);
    WriteBackIndexesWhenDue();
  }
  files.Drain();

  if (store_listing != nullptr) {
    CheckDeletedEntries(folder, current, map, index, *store_listing, entries, store_names, name_hashes);
  }
  open_indexes_.pop_back();
  CloseOnTheSide(index);
  // The folder's record is kept when the run left the folder as it found it.
  if (!record.empty() && store_folder != nullptr && !ctx_.stop.stop) {
    Result<platform::FileInfo> self = store_folder->Info();
    if (self.ok() && self->change_ns == store_ahead.change_ns) {
      KeepListingRecord(map, DatabaseFolderOf(store_ahead), std::move(record));
    }
  }
}

void BackupRun::CloseOnTheSide(BigIniFile& index) {
  tracking_.Flush();
  // An index that could not be read is not written over: its changes are
  // lost, which the run reports like a failed write.
  const bool unwritable = index.dirty() && !index.load_status().ok();
  const Status load_status = unwritable ? index.load_status() : Status::Ok();
  if (std::optional<BigIniFile::PendingWrite> write = index.CloseForWrite()) {
    side_.Submit([this, write = std::move(*write), copied_kb = ctx_.counters.size_kb]() mutable {
      WriteIndexOnTheSide(std::move(write), copied_kb);
    });
  } else if (unwritable) {
    IndexWritten(index.path(), load_status);
  }
}

void BackupRun::WriteIndexOnTheSide(BigIniFile::PendingWrite write, std::uint64_t copied_kb) {
  // A new index is written at once: below the store its write skips the
  // flush, and the repair of an unfinished run rewrites one a power failure
  // emptied. One that replaces contents would be flushed on its own: it
  // waits for the batch's flush instead. A share's server keeps what it
  // acknowledged, so there nothing is gained by waiting.
  IndexBatch* batch = write.replaces_contents ? BatchFor(write.path, copied_kb) : nullptr;
  if (batch == nullptr) {
    IndexWritten(write.path, platform::WriteFileAtomic(write.path, write.text, write.mode));
    return;
  }
  batch->Stage(std::move(write));
  if (batch->staged() >= kIndexBatchFolders || copied_kb - batch_start_kb_ >= kIndexBatchKb) {
    CommitIndexBatch();
  }
}

IndexBatch* BackupRun::BatchFor(const std::string& path, std::uint64_t copied_kb) {
  if (!platform::FlushDeferredFor(path) || platform::Location::Of(path).on_share()) return nullptr;
  if (!index_batch_) {
    index_batch_.emplace(layout_);
    batch_start_kb_ = copied_kb;
  }
  return &*index_batch_;
}

void BackupRun::CommitIndexBatch() {
  if (!index_batch_) return;
  for (const auto& [path, status] : index_batch_->Commit()) IndexWritten(path, status);
  index_batch_.reset();
}

void BackupRun::WriteBackIndexesWhenDue() {
  // Where nothing changed there is nothing to write, nor a clock to read.
  if (std::none_of(open_indexes_.begin(), open_indexes_.end(), [](const BigIniFile* i) { return i->dirty(); })) {
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (now - last_index_write_ < kIndexWriteInterval) return;
  tracking_.Flush();
  for (BigIniFile* index : open_indexes_) {
    if (index->dirty()) IndexWritten(index->path(), index->Flush());
  }
  last_index_write_ = now;
}

void BackupRun::CheckDeletedEntries(const std::string& folder, const std::string& current, const std::string& map,
                                    BigIniFile& index, StoreFolderListing& store,
                                    const std::vector<platform::FileInfo>& source_entries,
                                    const std::vector<std::string>& source_store_names,
                                    const std::vector<std::size_t>& name_hashes) {
  if (outlook_item_) {
    CheckShadowDeletedMarkers(folder, current, map, index, store, source_entries);
    return;
  }
  // Every store entry that a source entry's store name finds (in any letter
  // case) is marked; the store entries left unmarked are gone from the
  // source. They are collected first: marking them changes the listing.
  for (std::size_t i = 0; i < source_store_names.size(); ++i) store.MarkSeen(source_store_names[i], name_hashes[i]);
  std::vector<std::string> gone;
  store.ForEachUnseenName([&](const std::string& name) {
    if (Contains(name, kGhostPrefix) || platform::IsTemporaryName(name)) return;
    gone.push_back(name);
  });
  for (const std::string& name : gone) {
    const platform::FileInfo* found = store.Find(name);
    if (found == nullptr) continue;
    const platform::FileInfo entry = *found;
    if (entry.is_directory() && !IsSymbolicLink(entry)) {
      MarkFolderContents(current + name + "\\", map + name + "\\", folder + SourceName(name) + "\\");
    }
    MarkDeleted(current, map, entry, index, folder + SourceName(name), &store);
  }
}

void BackupRun::CheckShadowDeletedMarkers(const std::string& folder, const std::string& current,
                                          const std::string& map, BigIniFile& index, StoreFolderListing& store,
                                          const std::vector<platform::FileInfo>& source_entries) {
  for (const platform::FileInfo& marker : source_entries) {
    if (marker.is_directory() || !EndsWithIgnoreCase(marker.name, kShadowDeletedMarker)) continue;
    const std::string name = marker.name.substr(0, marker.name.size() - kShadowDeletedMarker.size());
    if (name.empty() || Contains(name, kGhostPrefix)) continue;
    if (const platform::FileInfo* found = store.Find(name)) {
      const platform::FileInfo entry = *found;
      if (entry.is_directory() && !IsSymbolicLink(entry)) {
        MarkFolderContents(current + entry.name + "\\", map + entry.name + "\\", folder + entry.name + "\\");
      }
      MarkDeleted(current, map, entry, index, folder + entry.name, &store);
      // An entry that could not be moved keeps its marker for the next run.
      if (store.Find(name) != nullptr) continue;
    }
    ops_.Delete(folder + marker.name);
  }
}

void BackupRun::MarkFolderContents(const std::string& current, const std::string& map, const std::string& source) {
  Result<std::vector<platform::FileInfo>> entries = platform::ListFolder(current, platform::ListDetail::kBasic);
  if (!entries.ok()) return;
  ops_.CreateFolders(layout_.DatabaseFolder(map));
  SettleIndexWrites();
  BigIniFile index(layout_.IndexPath(map));
  for (const platform::FileInfo& entry : *entries) {
    if (platform::IsTemporaryName(entry.name)) continue;
    if (!IsGhostName(entry.name) && entry.is_directory() && !IsSymbolicLink(entry)) {
      MarkFolderContents(current + entry.name + "\\", map + entry.name + "\\",
                         source + SourceName(entry.name) + "\\");
    }
    MarkDeleted(current, map, entry, index, source + SourceName(entry.name), nullptr);
  }
  tracking_.Flush();
  IndexWritten(index.path(), index.Close());
}

bool BackupRun::GhostExpired(const platform::FileInfo& ghost) const {
  // A retention below one day expires nothing.
  if (ctx_.general.history_days < 1) return false;
  const platform::CivilTime noticed = platform::LocalFromUnixNs(ghost.last_write_ns);
  const platform::CivilTime today = ctx_.clock->NowLocal();
  const std::int64_t age = platform::DaysBetween(platform::MakeDate(noticed.year, noticed.month, noticed.day),
                                                 platform::MakeDate(today.year, today.month, today.day));
  return age >= ctx_.general.history_days + 1;
}

void BackupRun::MarkDeleted(const std::string& current, const std::string& map, const platform::FileInfo& entry,
                            BigIniFile& index, const std::string& source_path, StoreFolderListing* store) {
  const std::string& name = entry.name;
  const std::string path = current + name;
  if (IsGhostName(name)) {
    if (GhostExpired(entry)) ops_.Delete(path);
    return;
  }
  if (!entry.is_directory()) {
    step_->MarkFileDeleted(current, map, name, entry.size, index, source_path, store);
    return;
  }
  RecordVersion(index, name, ctx_.log.run_log_name());
  if (ops_.Move(path, current + GhostName(name)) != 0) {
    Log("Error Moving: " + path + " to " + current + GhostName(name));
    CopyError();
    return;
  }
  if (store != nullptr) store->Remove(name);
}

void BackupRun::NoteFileError(const std::string& line) {
  // "Error copying: <path> (112)" / "Error moving: <path> (112)".
  static constexpr std::string_view kDiskFull = " (112)";
  if ((line.starts_with("Error copying: ") || line.starts_with("Error moving: ")) && line.ends_with(kDiskFull)) {
    disk_full_ = true;
  }
}

bool BackupRun::TakeStoreLock(LockScope scope) {
  const GuardLog log = [this](const std::string& line) { Log(line); };
  const std::function<bool()> stop = [this] { return ctx_.PollStop(); };
  const StoreLock::Outcome outcome =
      scope == LockScope::kWholeStore
          ? ctx_.store_lock.Acquire(layout_.root(), StoreLockHolderOf(ctx_), log, stop, kStoreLockWait)
          : ctx_.store_lock.AcquireParts(layout_.root(), store_parts_, StoreLockHolderOf(ctx_), log, stop,
                                         kStoreLockWait);
  switch (outcome) {
    case StoreLock::Outcome::kHeld:
    case StoreLock::Outcome::kNoStore:
      return true;
    case StoreLock::Outcome::kTimedOut:
      Log("The backup store is still in use by another run: the backup did not go on.");
      ctx_.success = false;
      return false;
    case StoreLock::Outcome::kStopped:
      return false;
    case StoreLock::Outcome::kRefused:
      Log("The backup store " + layout_.root() + " cannot be locked (" + ctx_.store_lock.refusal() +
          "): the backup did not go on.");
      ctx_.success = false;
      return false;
  }
  return false;
}

std::vector<std::string> BackupRun::StoreParts() const {
  std::vector<std::string> parts = {ctx_.host_label};
  if (!ctx_.session.ftp_host.empty()) {
    parts.emplace_back(kFtpLabel);
    return parts;
  }
  const std::int64_t items = ctx_.work_list.GetInteger("Items Number", 0);
  for (std::int64_t q = 1; q <= items; ++q) {
    const std::string item = ctx_.work_list.Get("Item" + std::to_string(q));
    if (IsNestedSessionItem(item)) continue;  // the nested run takes its own
    // A plug-in's item names no folder: where it writes is its own affair.
    if (!HasDriveLetter(item) && !item.starts_with("\\\\")) return {};
    const std::string map = MapOf(FolderOf(item));
    const std::size_t slash = map.find('\\');
    if (slash == std::string::npos || slash == 0) return {};
    parts.push_back(map.substr(0, slash));
  }
  return parts;
}

Status BackupRun::MarkRun(std::string_view run_log_name) {
  // A store that cannot be made (a missing drive) is guarded by nothing:
  // nothing can be written there, and the run stops on it further on.
  if (!platform::CreateFolders(layout_.root()).ok()) return Status::Ok();
  // The run's log is claimed after its marker: the marker names the log
  // the run is about to make.
  RunMarkerFacts facts = MarkerFactsOf(ctx_);
  facts.run_log_name = std::string(run_log_name);
  facts.log_file = LogFilePath(ctx_.logs_folder, run_log_name);
  return marker_.Plant(layout_, facts);
}

bool BackupRun::GuardStore() {
  // The self-backup keeps the whole store through the clean-up after it.
  store_parts_ = ctx_.keep_store_lock ? std::vector<std::string>() : StoreParts();
  const LockScope scope = store_parts_.empty() ? LockScope::kWholeStore : LockScope::kParts;
  // A run killed while this one waited may have left its marker: markers
  // are looked for once the lock is held, and repaired (once) before
  // anything else.
  for (bool repaired = false;;) {
    if (!TakeStoreLock(scope)) return false;
    if (!ctx_.store_lock.held()) return true;  // no store to guard yet
    if (repaired || !RepairNeeded(layout_, ctx_.host_label)) return true;
    // A repair may touch any part of the store: it takes the whole store.
    if (!ctx_.store_lock.whole()) {
      ctx_.store_lock.Release();
      if (!TakeStoreLock(LockScope::kWholeStore)) return false;
    }
    for (const RepairReport& report :
         RepairUnfinishedRuns(layout_, ctx_.host_label, [this](const std::string& line) { Log(line); })) {
      if (!report.index_errors.empty()) ctx_.success = false;
    }
    repaired = true;
    if (scope == LockScope::kWholeStore) return true;
    ctx_.store_lock.Release();
  }
}

void BackupRun::IndexWritten(const std::string& path, const Status& status) {
  if (status.ok()) return;
  std::lock_guard<std::mutex> lock(index_errors_mutex_);
  index_errors_.push_back("Cannot write the index " + path + " (" + status.message() + ")");
  index_lost_ = true;
}

void BackupRun::ReportIndexErrors() {
  std::vector<std::string> errors;
  {
    std::lock_guard<std::mutex> lock(index_errors_mutex_);
    errors.swap(index_errors_);
  }
  for (const std::string& line : errors) Log(line);
  if (!errors.empty()) ctx_.success = false;
}

void BackupRun::RetryPass() {
  ctx_.SendStatus(RunState::kRetryPass);
  tally_.item = BackupCounts();
  const std::vector<std::string> retry = ctx_.counters.retry_list;
  for (const std::string& source : retry) {
    if (ctx_.stop.stop) break;
    // The copy goes where the walk put it: a name escaped for a case twin
    // cannot be told from the path alone.
    const auto walked = ctx_.counters.retry_store_paths.find(source);
    const std::string current_root = layout_.current_root();
    if (walked != ctx_.counters.retry_store_paths.end() && walked->second.starts_with(current_root)) {
      const std::string& current = walked->second;
      BackUpFileWithOwnIndex(source, FolderOf(current).substr(current_root.size()), NameOf(current));
    } else {
      BackUpFileWithOwnIndex(source, MapOf(FolderOf(source)), StoreName(NameOf(source), CaseTwin::kNo));
    }
    ctx_.PollStop();
  }
  if (retry.empty()) return;
  // Entries a stop left untried are not copied either.
  const std::int64_t not_copied = static_cast<std::int64_t>(retry.size()) -
                                  static_cast<std::int64_t>(tally_.item.updated) -
                                  static_cast<std::int64_t>(tally_.item.new_files);
  Log(ItemRow(tally_.item, "Retry Backup - " + std::to_string(not_copied) + " file(s) not copied", RowKind::kItem,
              regional_));
}

void BackupRun::End() {
  const platform::CivilTime end = ctx_.clock->NowLocal();
  const LineWriter write = [this](const std::string& line) { Log(line); };

  tracking_.Flush();
  SettleIndexWrites();
  // One flush of the whole store volume makes every copy of the run durable
  // before the run says it succeeded.
  if (size_limit_ == SizeLimitStop::kNone) {
    const Status synced = platform::SyncVolume(layout_.root());
    if (!synced.ok() && platform::FolderExists(layout_.root())) {
      Log("Cannot flush the backup drive: " + synced.message());
      ctx_.success = false;
    } else {
      synced_ = true;
      if (synced.ok()) PlaceListingRecords();
    }
  } else {
    synced_ = true;  // nothing was written
  }
  platform::ClearDeferredFlushes();
  // A stopped run left files undone: it did not succeed.
  if (ctx_.stop.stop) ctx_.success = false;
  if (disk_full_) {
    Log("(!!!) The backup drive is full: not every file could be copied.");
    ctx_.success = false;
  }

  const Result<platform::VolumeSpace> space =
      platform::GetVolumeSpace(std::string(1, ctx_.general.backup_drive) + ":\\");
  const std::optional<platform::VolumeSpace> disk =
      space.ok() ? std::optional<platform::VolumeSpace>(*space) : std::nullopt;

  ClosingFacts closing;
  closing.stopped_by_user = ctx_.stop.stop;
  closing.run = ctx_.counters;
  closing.add_ftp = ctx_.session.add_ftp == 1;
  if (ctx_.ftp) closing.ftp_lines = ctx_.ftp->detail_lines();
  closing.size_limit = size_limit_;
  closing.skipped = tally_.skipped;
  closing.start = ctx_.log.start_time();
  closing.end = end;
  closing.transfer_ms = ops_.transfer_ms();
  closing.disk = disk;
  for (const std::string& line : BuildClosingLines(closing, regional_)) Log(line);

  OutcomeFacts outcome_facts;
  outcome_facts.success = ctx_.success;
  outcome_facts.no_copy_errors = ctx_.no_copy_errors;
  outcome_facts.size_limit = size_limit_;
  outcome_facts.drive_check_failed = ctx_.drive_check_failed;
  outcome_facts.removable_drive =
      IniFile(ctx_.sessions_folder + std::string(kSessionsFile)).ReadBool("General", "RemovableDrive", false);
  RunOutcome outcome = DecideOutcome(outcome_facts);
  if (!ctx_.session.dont_save_local) {
    RunHistory history;
    history.sessions_folder = ctx_.sessions_folder;
    history.session_name = ctx_.session_name;
    history.run_log_name = ctx_.log.run_log_name();
    history.outcome = outcome_facts;
    history.total = TotalText(ctx_.counters, ElapsedText(closing.start, end, regional_.time_separator), disk);
    outcome = WriteRunHistory(history, write, &tracking_);
  }
  tracking_.Flush();

  // Everything the run wrote is on the disk and its result is recorded:
  // the run is no longer one the next run must repair. One whose index
  // writes failed keeps its marker: the next run writes the records.
  bool index_lost = false;
  {
    std::lock_guard<std::mutex> lock(index_errors_mutex_);
    index_lost = index_lost_;
  }
  if (synced_ && !index_lost) marker_.Remove();
  if (!ctx_.keep_store_lock) ctx_.store_lock.Release();
  ctx_.SendNotice(RunState::kFinished);

  AfterRunFacts facts;
  facts.session_name = ctx_.session_name;
  facts.session = ctx_.session;
  facts.email_method = ctx_.general.email_method;
  facts.computer_name = platform::ComputerName();
  facts.email_from = ReadEmailFrom(ctx_.sessions_folder, facts.computer_name);
  facts.file_version = GetOwnFileVersion();
  facts.run_log_name = ctx_.log.run_log_name();
  facts.log_path = ctx_.log.path();
  facts.failed = outcome == RunOutcome::kFailed;
  facts.totals = ctx_.counters;
  facts.started = ctx_.log.start_time();
  facts.ended = end;
  facts.disk = BackupDriveFigures(ctx_.general.backup_drive);
  AfterRunServices services = DefaultAfterRunServices(write);
  // The report sender of this installation, beside the running engine.
  services.report_sender = ctx_.program_folder + "\\libveksend.so";
  RunAfterRunActions(facts, services);

  plugins_.clear();
  RunCommand("RunAfter", ctx_.session.run_after);
}

}  // namespace

namespace {

// The run the plug-in callbacks reach: the one pass the process runs at a
// time.
EngineContext* g_plugin_run = nullptr;
RunState g_plugin_state = RunState::kBackup;

}  // namespace

PluginCallbacks::PluginCallbacks(EngineContext& ctx, RunState state) {
  g_plugin_run = &ctx;
  g_plugin_state = state;
}

PluginCallbacks::~PluginCallbacks() { g_plugin_run = nullptr; }

void PluginCallbacks::LogLine(const char* line) {
  if (g_plugin_run != nullptr) g_plugin_run->log.WriteLine(line != nullptr ? line : "");
}

void PluginCallbacks::SendStatus(const char* folder) {
  if (g_plugin_run != nullptr) g_plugin_run->SendStatus(g_plugin_state, folder != nullptr ? folder : "");
}

std::vector<PluginLibrary> ScanPlugins(EngineContext& ctx, const std::function<void(const std::string&)>& log) {
  std::vector<PluginLibrary> plugins;
  const std::string folder = ctx.program_folder + "\\" + std::string(kPluginsFolder) + "\\";
  Result<std::vector<platform::FileInfo>> entries = platform::ListFolder(folder);
  if (!entries.ok()) return plugins;
  for (const platform::FileInfo& entry : *entries) {
    if (entry.is_directory() || !NameMatch("*.so", entry.name)) continue;
    const std::string path = folder + entry.name;
    Result<platform::DynamicLibrary> library = platform::DynamicLibrary::Open(path);
    if (!library.ok()) continue;
    Result<VekPlunInNameFn> name_of = library->Function<VekPlunInNameFn>(kPluginNameExport);
    if (name_of.ok()) {
      const char* name = (*name_of)();
      // A plug-in without a name would take every item.
      if (name != nullptr && *name != '\0') {
        plugins.push_back({name, path});
        log("VEK Plugin detected: " + std::string(name) + " (" + entry.name + " ver." + GetFileVersion(path) + ")");
      }
    }
    const Status closed = library->Close();
    if (!closed.ok()) {
      log("Error during analizing plugin for backup: " + entry.name + " WinError :" + std::to_string(closed.code()));
      ctx.success = false;
    }
  }
  return plugins;
}

std::string ItemRow(const BackupCounts& counts, std::string_view item, RowKind kind,
                    const platform::RegionalSettings& regional, std::string_view error_text) {
  auto count = [&](std::uint64_t value) {
    return FormatCountField(static_cast<std::int64_t>(value), 7, regional);
  };
  const SizeText size = MakeSizeText(counts.size_kb, regional.decimal);
  const std::size_t size_width =
      kind == RowKind::kNotAccessible || kind == RowKind::kServerNotAccessible ? 6 : 5;
  const std::string size_integer = PadLeft(platform::FormatThousands(size.integer_part, regional), size_width);
  std::string row = count(counts.scanned) + "  " + count(counts.new_files) + "  " + count(counts.updated) + "  " +
                    count(counts.deleted);
  if (kind == RowKind::kForce) {
    return row + size_integer + "  " + size.suffix + "  (Force)" + std::string(item);
  }
  row += "  " + size_integer + size.suffix + "  " + std::string(item);
  if (kind == RowKind::kNotAccessible) row += "    Not accessible ";
  if (kind == RowKind::kServerNotAccessible) row += "    Server not accessible: " + std::string(error_text);
  return row;
}

std::string PrintableName(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t length = Utf8SequenceLength(name, i);
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (length == 0 || IsControl(c)) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      ++i;
      continue;
    }
    out.append(name.substr(i, length));
    i += length;
  }
  return out;
}

void BackupPass(EngineContext& ctx) { BackupRun(ctx).Run(); }

void DisconnectNetwork(EngineContext& ctx) {
  PerformNetworkDisconnection(ctx.sessions_folder, ctx.session_name,
                              [&ctx](const std::string& line) { ctx.log.WriteLine(line); });
}

}  // namespace vek::engine
