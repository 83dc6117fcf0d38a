#include "engine/restore_pass.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include "common/ini.h"
#include "common/lFilever.h"
#include "common/numfmt.h"
#include "common/security.h"
#include "common/sizetext.h"
#include "engine/after_run.h"
#include "engine/backup_log.h"
#include "engine/destination.h"
#include "engine/file_step.h"
#include "engine/ftp_transfer.h"
#include "engine/names.h"
#include "engine/outlook_restore.h"
#include "engine/passes.h"
#include "engine/store.h"
#include "platform/ask.h"
#include "platform/dynlib.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "platform/text.h"
#include "send/veksend.h"

namespace vek::engine {
namespace {

using Clock = std::chrono::steady_clock;

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::optional<std::string> Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// A request item that belongs to a plug-in.
struct PluginItem {
  std::string path;
  std::string library;
  std::string account;
};

// One restore pass over the request.
class RestoreRun : public RestoreProgress {
 public:
  RestoreRun(EngineContext& ctx, const RestoreRequest& request)
      : ctx_(ctx),
        request_(request),
        regional_(platform::GetRegionalSettings()),
        layout_(ctx.general.backup_drive),
        credentials_(ctx.sessions_folder + std::string(kSecurityFileName)),
        mode_(DeriveCopyMode(request.duplicate, request.copy_only_newer, request.restore_new)) {}

  void Run();
  // The log header, "Not connected to FTP" and the closing lines of a
  // restore that could not reach its FTP server.
  void RunWithoutFtp();

  // RestoreProgress.
  void FileRestored(std::uint64_t bytes, std::string_view source_folder) override;
  void AddTransferTime(double milliseconds) override { transfer_ms_ += milliseconds; }
  void Log(const std::string& line) override { ctx_.log.WriteLine(line); }
  void Fail() override { ctx_.success = false; }
  bool StopRequested() override { return ctx_.PollStop(); }
  platform::Answer AskReplace(const std::string& target) override {
    if (!answerer_) answerer_ = platform::MakePersonAnswerer();
    return answerer_->Ask("VEK - Restore", target + " exists. Replace it with the stored copy?");
  }

 private:
  void Start();
  void ItemLoop();
  void RestoreOne(const RestoreItem& item, int number);
  bool Reachable(const RestoreItem& item, const RestoreTarget& target, const std::string& source);
  void Transfer(const RestoreTarget& target, const std::string& source);
  void CopyOneFile(const std::string& source, const std::string& target);
  // CopyOneFile between the kept open folders of the stored file and of its
  // target, by name; false when the file must go by path (a folder not
  // open, a target of another letter case, a free name to find).
  bool CopyOneFileByName(const std::string& source, const std::string& target);
  // Whether `path` names a file of the store folder kept open by exactly
  // that name (FindStorePath would give it back as it is).
  bool InKeptStoreFolder(const std::string& path) const {
    return stored_ && stored_->folder && stored_->windows == FolderOf(path) &&
           platform::GetFileInfoIn(*stored_->folder, NameOf(path)).ok();
  }
  // Drops what is known of the target folder kept open: something else
  // wrote into the target tree.
  void ForgetTargetFolder() { targets_.clear(); }
  void CopyFolder(const std::string& source_folder, const std::string& target);
  // A stored file copied by its exact name into an open folder; false when
  // a file of that name is there (the caller copies by path, as the mode
  // says).
  bool CopyByName(const platform::OpenFolder& stored, const platform::FileInfo& stored_entry,
                  const platform::OpenFolder& restored, const std::string& name);
  void CopyFailed(const std::string& target, std::uint32_t code);
  // What the copy mode makes of the stored file for `target`, which holds
  // `existing` (null when free): no copy (nothing), a copy that replaces a
  // file there, or one that takes a free name when the name is taken.
  std::optional<platform::ShellCollision> CollisionFor(const std::string& target, const platform::FileInfo& stored,
                                                       const platform::FileInfo* existing);
  void PutBackFolderAccess(const std::vector<std::string>& made, std::string source_folder, std::string target_folder);
  void Mail(const std::string& attachments);
  MailItemRestore& MailItems();
  void PluginGroups();
  void RunPluginGroup(const std::vector<PluginItem>& group);
  void End();

  EngineContext& ctx_;
  const RestoreRequest& request_;
  const platform::RegionalSettings regional_;
  const StoreLayout layout_;
  TCryptedFile credentials_;
  const CopyMode mode_;
  std::unique_ptr<RestoreUploader> uploader_;
  bool upload_prepared_ = false;
  bool pass_ended_ = false;  // the FTP target folder could not be prepared
  std::vector<PluginLibrary> plugins_;
  std::vector<PluginItem> plugin_items_;
  std::vector<std::string> gathered_;  // attachments of the combined mail
  std::vector<std::string> gathered_mail_items_;  // items bound for a new mail archive
  bool last_item_mail_ = false;       // the last item processed was a mail item
  bool hand_back_ = false;            // the current item goes back into the shadow folder
  std::unique_ptr<MailItemRestore> mail_items_;  // made at the first mail item
  std::optional<ReportSender> sender_;
  std::string temp_folder_;
  std::unique_ptr<platform::Answerer> answerer_;  // made at the first question
  std::string item_store_root_;  // the current item's Current or History run folder
  // The folder the last file item came from and the few the last items went
  // to, opened once, so that the files of one folder restored as items of
  // their own resolve that folder once; each target's entries by their
  // case-folded names, which tell a free name from one taken in any letter
  // case.
  struct KeptStoreFolder {
    std::string windows;
    std::optional<platform::OpenFolder> folder;  // none: the folder goes by path
  };
  struct KeptTargetFolder {
    std::string windows;
    std::optional<platform::OpenFolder> folder;
    // Folded name -> the file of that name; none where the name is taken
    // by a folder, a link or several entries (such a target goes by path).
    std::unordered_map<std::u32string, std::optional<std::string>> names;
  };
  std::optional<KeptStoreFolder> stored_;
  std::deque<KeptTargetFolder> targets_;  // the most recently used first
  static constexpr std::size_t kKeptTargetFolders = 8;
  std::uint64_t item_files_ = 0;
  std::uint64_t item_kb_ = 0;
  double transfer_ms_ = 0;
};

void RestoreRun::Run() {
  Start();
  ItemLoop();
  if (pass_ended_) {
    // The FTP target cannot be reached: the run ends here.
    BigIniFile histories(ctx_.sessions_folder + std::string(kHistoriesFile));
    histories.WriteString("Names", "Last_Log", ctx_.log.run_log_name());
    histories.WriteInteger(ctx_.log.run_log_name(), "Type", 0);
    histories.Close();
    ctx_.SendNotice(RunState::kFinished);
    return;
  }
  if (last_item_mail_ && !ctx_.stop.stop && !request_.outlook_msg && !gathered_mail_items_.empty()) {
    MailItems().BuildArchive(gathered_mail_items_);
  }
  if (!ctx_.stop.stop && request_.email_attachment && request_.outlook_msg && !request_.seperate_email &&
      !gathered_.empty()) {
    std::string list;
    for (const std::string& path : gathered_) list += path + "\r\n";
    Mail(list);
  }
  PluginGroups();
  End();
}

void RestoreRun::RunWithoutFtp() {
  Start();
  Log("Not connected to FTP");
  if (ctx_.ftp && !ctx_.ftp->connect_failure().empty()) Log(ctx_.ftp->connect_failure());
  ctx_.success = false;
  End();
}

void RestoreRun::Start() {
  temp_folder_ = RestoreTempFolder(Environment("TMP"), Environment("TEMP"));
  ctx_.success = true;
  ctx_.log.OpenRunLogName(*ctx_.clock, kRestoreRunName);
  const platform::CivilTime now = ctx_.log.start_time();
  ctx_.run_start = now;

  HeaderFacts facts;
  facts.file_version = GetOwnFileVersion();
  facts.computer_name = platform::ComputerName();
  facts.drive_check = DriveCheckReport::Read(ctx_.sessions_folder);
  if (facts.drive_check.Failed()) ctx_.drive_check_failed = true;
  for (const std::string& line : BuildHeaderIntro(facts)) Log(line);
  Log("The restore started at: " + platform::FormatSystemDateTime(now, regional_));
  Log("");

  // The plug-ins are looked for once the log is open, so that the lines
  // naming them are in it.
  plugins_ = ScanPlugins(ctx_, [this](const std::string& line) { Log(line); });

  ctx_.counters = RunCounters();
  transfer_ms_ = 0;
  ctx_.SendStatus(RunState::kRestore);
  Log(std::string(kRestoreTableHead));
}

void RestoreRun::ItemLoop() {
  uploader_ = MakeRestoreUploader(ctx_, request_);
  int number = 0;
  for (const RestoreItem& item : request_.items) {
    ++number;
    if (ctx_.stop.stop || pass_ended_) break;
    if (item.path.empty()) continue;
    RestoreOne(item, number);
  }
}

MailItemRestore& RestoreRun::MailItems() {
  if (!mail_items_) mail_items_ = std::make_unique<MailItemRestore>(ctx_, request_, *this, temp_folder_);
  return *mail_items_;
}

void RestoreRun::RestoreOne(const RestoreItem& item, int number) {
  const std::optional<std::string> relative =
      RelativeStorePath(item.path, layout_.current_root(), layout_.history_root());
  if (!relative) {
    ctx_.success = false;
    Log(RestoreItemLine(0, 0, item.path, regional_) + "    Not a path inside the backup store, refused Used: " +
        item.account);
    return;
  }
  for (const PluginLibrary& plugin : plugins_) {
    if (relative->starts_with(plugin.name)) {
      plugin_items_.push_back({item.path, plugin.path, item.account});
      return;
    }
  }

  // The store keeps some names escaped: an item may name them as the source
  // had them, and the target takes the source's names back.
  const std::string store_path =
      InKeptStoreFolder(item.path) ? item.path : FindStorePath(item.path, item.path.size() - relative->size());
  item_store_root_ = store_path.substr(0, item.path.size() - relative->size());
  const std::string stored = store_path.substr(item_store_root_.size());
  const TargetRules rules{ctx_.host_label, &request_, ctx_.general.shadow_folder};
  RestoreTarget target = TargetOf(SourcePath(stored), rules);
  // A target on an FTP server keeps the stored names here; the uploader
  // takes each back as the server had it when it may be sent in a command
  // (a decoded name may hold a line break).
  if (target.kind == RestoreTarget::Kind::kFtp) target = TargetOf(stored, rules);
  const bool mail_item = FindIgnoreCase(stored, kOutlookShadowLabel) != std::string::npos;
  last_item_mail_ = mail_item;
  if (target.kind == RestoreTarget::Kind::kMailStore) {
    gathered_mail_items_.push_back(store_path);
    return;
  }
  if (target.kind == RestoreTarget::Kind::kMail) {
    // Mail items go as messages that every mail client opens (".eml"),
    // ".enc" items decrypted first; other files as they are.
    std::vector<std::string> files{store_path};
    if (mail_item) files = MailItems().MailForms(store_path, number);
    if (files.empty()) return;
    if (request_.seperate_email) {
      std::string list;
      for (const std::string& file : files) list += file + "\r\n";
      Mail(files.size() == 1 ? files.front() : list);
    } else {
      gathered_.insert(gathered_.end(), files.begin(), files.end());
    }
    return;
  }
  hand_back_ = mail_item && request_.original_location && target.local;

  std::string source = store_path;
  const bool folder = !source.empty() && source.back() == '\\';
  if (folder) source += "*.*";
  if (Contains(store_path, kGhostPrefix)) return;

  item_files_ = 0;
  item_kb_ = 0;
  ctx_.ShowNextFile();
  if (!Reachable(item, target, source)) return;
  Transfer(target, source);
  if (pass_ended_) return;
  Log(RestoreItemLine(item_files_, item_kb_, source, regional_) + " Used: " + item.account);
  ctx_.PollStop();
  if (ctx_.general.close_connections) CancelConnection(target.path);
}

bool RestoreRun::Reachable(const RestoreItem& item, const RestoreTarget& target, const std::string& source) {
  const bool ftp_host_known = !request_.ftp_host.empty();
  const bool skip = (!request_.ftp_location.empty() && (!target.ftp_item || ftp_host_known)) ||
                    (target.ftp_item && request_.new_location.empty() && ftp_host_known) || target.local;
  if (skip) return true;
  const std::string result =
      Connect(target.path, item.account, credentials_, [this](const std::string& line) { Log(line); });
  if (result == "NO_ERROR" || result == "ERROR_ALREADY_ASSIGNED") return true;
  ctx_.success = false;
  Log(RestoreItemLine(0, 0, source, regional_) + "    Destination server not accessible: " + result + " Used: " +
      item.account);
  return false;
}

void RestoreRun::Transfer(const RestoreTarget& target, const std::string& source) {
  const bool folder = Contains(source, "*");
  if (target.kind == RestoreTarget::Kind::kFtp) {
    if (uploader_ == nullptr) {
      Log("Error in restoring file to FTP");
      ctx_.success = false;
      return;
    }
    if (!upload_prepared_) {
      upload_prepared_ = true;
      if (!uploader_->PrepareTarget(*this)) {
        ctx_.success = false;
        pass_ended_ = true;
        return;
      }
    }
    if (folder) {
      uploader_->UploadFolder(FolderOf(source), target.path, *this);
    } else {
      uploader_->UploadFile(source, target.path, *this);
    }
    return;
  }
  if (folder) {
    CopyFolder(FolderOf(source), target.path);
  } else if (hand_back_ || !CopyOneFileByName(source, target.path)) {
    CopyOneFile(source, target.path);
  }
}

void RestoreRun::FileRestored(std::uint64_t bytes, std::string_view source_folder) {
  const std::uint64_t kb = bytes / 1024;
  ++item_files_;
  item_kb_ += kb;
  ++ctx_.counters.scanned;
  ctx_.counters.size_kb += kb;
  const double seconds = transfer_ms_ / 1000.0;
  ctx_.counters.rate_kb_per_second =
      seconds > 0 ? static_cast<std::uint64_t>(static_cast<double>(item_kb_) / seconds) : 0;
  ctx_.SendFileProgress(source_folder, RunState::kRestore);
}

std::optional<platform::ShellCollision> RestoreRun::CollisionFor(const std::string& target,
                                                                 const platform::FileInfo& stored,
                                                                 const platform::FileInfo* existing) {
  switch (mode_) {
    case CopyMode::kRename:
      return platform::ShellCollision::kRename;
    case CopyMode::kOverwrite:
      break;
    case CopyMode::kAsk:
      if (existing != nullptr) {
        const platform::Answer answer = AskReplace(target);
        if (answer == platform::Answer::kNo) return std::nullopt;
        if (answer == platform::Answer::kNobody) return platform::ShellCollision::kRename;
      }
      break;
    case CopyMode::kNewer:
      if (existing != nullptr && stored.last_write_ns <= existing->last_write_ns) return std::nullopt;
      break;
    case CopyMode::kNewOnly:
      if (existing != nullptr) return std::nullopt;
      break;
  }
  return platform::ShellCollision::kOverwrite;
}

void RestoreRun::CopyFailed(const std::string& target, std::uint32_t code) {
  ctx_.success = false;
  const std::string_view name = CopyErrorName(code);
  Log("Error copying: " + target + " (" + (name.empty() ? std::to_string(code) : std::string(name)) + ")");
}

// The folder `folder` (ending in "\") and those above it that do not exist,
// the deepest first.
std::vector<std::string> MissingFolders(std::string folder) {
  std::vector<std::string> missing;
  while (!folder.empty() && !platform::FolderExists(folder)) {
    missing.push_back(folder);
    folder = FolderOf(std::string_view(folder).substr(0, folder.size() - 1));
  }
  return missing;
}

// The last name of a folder path ending in "\\".
std::string_view LastFolderName(std::string_view folder) {
  if (!folder.empty()) folder.remove_suffix(1);
  const std::size_t slash = folder.rfind('\\');
  return slash == std::string_view::npos ? folder : folder.substr(slash + 1);
}

// The folders in `made` that the restore has just created get the owner,
// group and mode of their counterparts in the store. The store folder
// `source_folder` pairs with `target_folder`, and so on upwards, while the
// two names match and the store folder lies below the item's tree or run
// folder. Folders that existed before keep theirs, so a restore never
// widens the access of a folder somebody has narrowed since.
void RestoreRun::PutBackFolderAccess(const std::vector<std::string>& made, std::string source_folder,
                                     std::string target_folder) {
  while (source_folder.size() > item_store_root_.size() && !target_folder.empty() &&
         EqualsIgnoreCase(SourceName(LastFolderName(source_folder)), LastFolderName(target_folder))) {
    if (std::find(made.begin(), made.end(), target_folder) != made.end()) {
      // Best effort: the files are restored whether or not their access can be.
      (void)platform::PutBackOwnerAndMode(source_folder, target_folder);
    }
    source_folder = FolderOf(std::string_view(source_folder).substr(0, source_folder.size() - 1));
    target_folder = FolderOf(std::string_view(target_folder).substr(0, target_folder.size() - 1));
  }
}

bool RestoreRun::CopyOneFileByName(const std::string& source, const std::string& target) {
  const std::string source_folder = FolderOf(source);
  const std::string target_folder = FolderOf(target);
  if (source_folder.empty() || target_folder.empty()) return false;
  if (!stored_ || stored_->windows != source_folder) {
    stored_ = KeptStoreFolder{source_folder, std::nullopt};
    if (Result<platform::OpenFolder> opened = platform::OpenFolder::Open(source_folder); opened.ok()) {
      stored_->folder = std::move(*opened);
    }
  }
  const auto kept = std::find_if(targets_.begin(), targets_.end(),
                                 [&](const KeptTargetFolder& t) { return t.windows == target_folder; });
  if (kept != targets_.end()) {
    std::rotate(targets_.begin(), kept, kept + 1);
  } else {
    KeptTargetFolder made{target_folder, std::nullopt, {}};
    Result<platform::OpenFolder> opened = platform::OpenFolder::Open(target_folder);
    Result<std::vector<platform::FileInfo>> entries =
        opened.ok() ? platform::ListFolder(*opened, platform::ListDetail::kNames)
                    : Result<std::vector<platform::FileInfo>>(opened.status());
    if (entries.ok()) {
      made.folder = std::move(*opened);
      for (platform::FileInfo& entry : *entries) {
        const bool plain_file = !entry.is_directory() && (entry.attributes & platform::kAttrReparsePoint) == 0;
        auto [slot, added] = made.names.try_emplace(platform::CaseFoldedName(entry.name));
        slot->second = added && plain_file ? std::optional<std::string>(std::move(entry.name)) : std::nullopt;
      }
    }
    targets_.push_front(std::move(made));
    if (targets_.size() > kKeptTargetFolders) targets_.pop_back();
  }
  KeptTargetFolder& restored = targets_.front();
  if (!stored_->folder || !restored.folder) return false;

  // The stored file by the name the item gives it (another letter case goes
  // by path, which finds it).
  const Result<platform::FileInfo> info = platform::GetFileInfoIn(*stored_->folder, NameOf(source));
  if (!info.ok() || info->is_directory()) return false;
  if ((info->attributes & platform::kAttrReparsePoint) != 0) {
    // The store holds no links; one that is there is not followed.
    Log("Symbolic link skipped: " + source);
    return true;
  }
  // A target name taken in another letter case is the file a path finds,
  // and the path decides as it always has.
  const std::string name = NameOf(target);
  const std::u32string folded = platform::CaseFoldedName(name);
  const auto taken = restored.names.find(folded);
  const bool exists = taken != restored.names.end();
  if (exists && taken->second != name) return false;
  std::optional<platform::FileInfo> existing;
  if (exists) {
    Result<platform::FileInfo> found = platform::GetFileInfoIn(*restored.folder, name);
    if (!found.ok() || found->is_directory() || (found->attributes & platform::kAttrReparsePoint) != 0) return false;
    existing = std::move(*found);
  }
  // A person is asked once, by the copy by path, whose answer may also
  // call for a free name.
  if (exists && mode_ == CopyMode::kAsk) return false;
  const std::optional<platform::ShellCollision> collision =
      CollisionFor(target, *info, exists ? &*existing : nullptr);
  if (!collision) return true;
  // A free name is found by the copy by path.
  if (exists && collision == platform::ShellCollision::kRename) return false;
  // The copy is given the stored copy's owner, group and mode as it is made.
  const StoreFileOps::Options copy = StoreFileOptions(ctx_);
  const Clock::time_point start = Clock::now();
  auto copy_once = [&] {
    return platform::CopyFileEx(*stored_->folder, info->name, *restored.folder, name,
                                exists ? platform::Overwrite::kYes : platform::Overwrite::kNo, copy.progress,
                                copy.cancel);
  };
  Status copied = copy_once();
  // Tried once more, as a copy by path is.
  if (!copied.ok() && copied.code() != kErrorCancelled && copied.code() != kErrorFileExists) copied = copy_once();
  AddTransferTime(MillisecondsSince(start));
  // A file of that name came meanwhile: the path decides.
  if (copied.code() == kErrorFileExists) {
    ForgetTargetFolder();
    return false;
  }
  if (!copied.ok()) {
    ForgetTargetFolder();
    CopyFailed(target, copied.code());
    return true;
  }
  restored.names[folded] = name;
  FileRestored(info->size, source_folder);
  return true;
}

void RestoreRun::CopyOneFile(const std::string& source, const std::string& given_target) {
  std::string target = given_target;
  if (hand_back_) {
    // Mail items go back beside their place as hand-back files for the
    // mail exporter; the folder descriptions stay in the store.
    if (EqualsIgnoreCase(LastPathPart(source), "info.vek")) return;
    target += std::string(kHandBackExtension);
  }
  // By path: whatever the target folder holds afterwards is found again.
  ForgetTargetFolder();
  const Result<platform::FileInfo> info = platform::GetFileInfo(source);
  if (!info.ok()) {
    CopyFailed(target, info.status().code());
    return;
  }
  if ((info->attributes & platform::kAttrReparsePoint) != 0) {
    // The store holds no links; one that is there is not followed.
    Log("Symbolic link skipped: " + source);
    return;
  }
  if (info->is_directory()) {
    CopyFolder(source + "\\", given_target);
    return;
  }
  const Result<platform::FileInfo> existing = platform::GetFileInfo(target);
  const bool exists = existing.ok();
  const std::optional<platform::ShellCollision> decided = CollisionFor(target, *info, exists ? &*existing : nullptr);
  if (!decided) return;
  const platform::ShellCollision collision = *decided;

  const std::vector<std::string> made = MissingFolders(FolderOf(target));
  // The copy pumps the run's messages between chunks, so that "STOP-COPY"
  // aborts it in the middle of a large file.
  const StoreFileOps::Options copy = StoreFileOptions(ctx_);
  const Clock::time_point start = Clock::now();
  Status copied = platform::ShellCopy(source, target, collision, copy.progress, copy.cancel);
  if (!copied.ok() && copied.code() != kErrorCancelled) {
    platform::CreateFolders(FolderOf(target));
    copied = platform::ShellCopy(source, target, collision, copy.progress, copy.cancel);
  }
  AddTransferTime(MillisecondsSince(start));
  PutBackFolderAccess(made, FolderOf(source), FolderOf(target));
  if (!copied.ok()) {
    CopyFailed(target, copied.code());
    return;
  }
  // A copy under a free name carries the stored copy's access already.
  if (!(exists && collision == platform::ShellCollision::kRename)) {
    (void)platform::PutBackOwnerAndMode(source, target);
  }
  FileRestored(info->size, FolderOf(source));
  if (hand_back_) MailItems().Register(target);
}

bool RestoreRun::CopyByName(const platform::OpenFolder& stored, const platform::FileInfo& stored_entry,
                            const platform::OpenFolder& restored, const std::string& name) {
  const StoreFileOps::Options copy = StoreFileOptions(ctx_);
  const Clock::time_point start = Clock::now();
  // The copy is given the stored copy's owner, group and mode as it is made.
  const Status copied = platform::CopyFileEx(stored, stored_entry.name, restored, name, platform::Overwrite::kNo,
                                             copy.progress, copy.cancel);
  AddTransferTime(MillisecondsSince(start));
  // A file of that exact name is there: the copy mode decides, by path.
  if (copied.code() == kErrorFileExists) return false;
  if (!copied.ok()) {
    CopyFailed(restored.windows_path() + name, copied.code());
    return true;
  }
  FileRestored(stored_entry.size, stored.windows_path());
  return true;
}

void RestoreRun::CopyFolder(const std::string& source_folder, const std::string& target) {
  ForgetTargetFolder();
  const std::string target_folder = WithTrailingBackslash(target);
  const std::vector<std::string> made = MissingFolders(target_folder);
  if (!made.empty()) {
    const Clock::time_point start = Clock::now();
    platform::CreateFolders(target_folder);
    AddTransferTime(MillisecondsSince(start));
  }
  const Result<std::vector<platform::FileInfo>> entries =
      platform::ListFolder(source_folder, platform::ListDetail::kBasic);
  if (!entries.ok()) {
    CopyFailed(target_folder, entries.status().code());
    PutBackFolderAccess(made, source_folder, target_folder);
    return;
  }
  // Case twins ("Report.doc" beside "REPORT.doc", kept under escaped names)
  // come back as they were: a path to one would find the other once it is
  // there, so each twin is made by its exact name first.
  std::map<std::u32string, int> folded;
  for (const platform::FileInfo& entry : *entries) {
    if (!Contains(entry.name, kGhostPrefix)) ++folded[platform::CaseFoldedName(SourceName(entry.name))];
  }
  std::optional<Result<platform::OpenFolder>> stored_folder;
  std::optional<Result<platform::OpenFolder>> restored_folder;
  for (const platform::FileInfo& entry : *entries) {
    if (ctx_.PollStop()) break;
    if (Contains(entry.name, kGhostPrefix)) continue;
    if ((entry.attributes & platform::kAttrReparsePoint) != 0) {
      Log("Symbolic link skipped: " + source_folder + entry.name);
      continue;
    }
    // Each entry goes back under its source's name.
    const std::string name = SourceName(entry.name);
    const std::string target_name = target_folder + name;
    bool twin_folder_made = false;
    // Files go by name between the two folders, opened once; a case twin's
    // folder is made by its exact name first (a path to one twin would find
    // the other once it is there). A name already taken is left to the
    // copy by path, which asks the copy mode.
    const bool twin = folded[platform::CaseFoldedName(name)] > 1;
    if (hand_back_ && !entry.is_directory()) {
      CopyOneFile(source_folder + entry.name, target_name);
      continue;
    }
    if (twin || !entry.is_directory()) {
      if (!stored_folder) stored_folder = platform::OpenFolder::Open(source_folder);
      if (!restored_folder) restored_folder = platform::OpenFolder::Open(target_folder);
      if (stored_folder->ok() && restored_folder->ok()) {
        if (entry.is_directory()) {
          twin_folder_made = platform::CreateFolderIn(**restored_folder, name).ok();
        } else if (CopyByName(**stored_folder, entry, **restored_folder, name)) {
          continue;
        }
      }
    }
    if (entry.is_directory()) {
      CopyFolder(source_folder + entry.name + "\\", target_name);
      if (twin_folder_made) (void)platform::PutBackOwnerAndMode(source_folder + entry.name, target_name);
    } else {
      CopyOneFile(source_folder + entry.name, target_name);
    }
  }
  // Last, so that a folder whose mode lets nobody write still took its files.
  PutBackFolderAccess(made, source_folder, target_folder);
}

void RestoreRun::Mail(const std::string& attachments) {
  if (!sender_) {
    sender_.emplace(ctx_.program_folder + "\\libveksend.so", [this](const std::string& line) { Log(line); });
  }
  const int mode = ctx_.general.email_method == "SMTP" ? send::kModeSmtp : send::kModeLocalMail;
  const std::string from = ReadEmailFrom(ctx_.sessions_folder, platform::ComputerName());
  int returned = 0;
  // A sender that cannot be loaded has said so in the log already.
  const std::optional<std::string> result =
      sender_->Call(from, "VEK files", request_.email_address, mode, attachments, &returned);
  if (result) Log(*result);
  // A message that did not go out fails the run, one per item as well as
  // the combined one.
  if (returned == -1) ctx_.success = false;
}

void RestoreRun::PluginGroups() {
  // Groups of one library and one account, in the order they first appear.
  std::vector<std::vector<PluginItem>> groups;
  for (const PluginItem& item : plugin_items_) {
    auto same = [&](const std::vector<PluginItem>& group) {
      return group.front().library == item.library && group.front().account == item.account;
    };
    auto found = std::find_if(groups.begin(), groups.end(), same);
    if (found == groups.end()) {
      groups.push_back({item});
    } else {
      found->push_back(item);
    }
  }
  for (const std::vector<PluginItem>& group : groups) {
    if (ctx_.PollStop()) break;
    RunPluginGroup(group);
  }
}

void RestoreRun::RunPluginGroup(const std::vector<PluginItem>& group) {
  const PluginItem& first = group.front();
  std::uint64_t files = 0;
  std::uint64_t size_kb = 0;
  Result<platform::DynamicLibrary> library = platform::DynamicLibrary::Open(first.library);
  if (!library.ok()) {
    Log("Cannot load plugin <" + first.library + "> for restore. WinError:" +
        std::to_string(library.status().code()));
  } else {
    Result<VekPlugRestoreFn> restore = library->Function<VekPlugRestoreFn>(kPluginRestoreExport);
    if (!restore.ok()) {
      Log("Cannot start plugin <" + first.library + "> for restore. WinError:" +
          std::to_string(restore.status().code()));
      ctx_.success = false;
    } else {
      std::string user;
      std::string password;
      if (!first.account.empty() && first.account != kDefaultAccount) {
        user = credentials_.UserName(first.account);
        password = credentials_.Password(first.account, [this](std::string_view line) { Log(std::string(line)); });
      }
      std::vector<const char*> paths;
      std::vector<std::int32_t> duplicate;
      for (const PluginItem& item : group) {
        paths.push_back(item.path.c_str());
        duplicate.push_back(static_cast<std::int32_t>(request_.duplicate));
      }
      const VekRestoreItems items{static_cast<std::int32_t>(group.size()), paths.data(), duplicate.data()};
      const std::string current_root = layout_.current_root();
      const std::string database_root = layout_.database_root();
      const std::string history_root = layout_.history_root();
      const std::string session(kRestoreRunName);
      const std::string ghost(kGhostPrefix);
      const PluginCallbacks callbacks(ctx_, RunState::kRestore);
      const int returned = (*restore)(user.c_str(), password.c_str(), current_root.c_str(), database_root.c_str(),
                                      history_root.c_str(), session.c_str(), ghost.c_str(), &files, &size_kb,
                                      &PluginCallbacks::LogLine, &PluginCallbacks::SendStatus,
                                      static_cast<std::int32_t>(ctx_.process_id), &items);
      if (returned == 0) ctx_.success = false;
    }
    library->Close();
  }
  ctx_.counters.scanned += files;
  ctx_.counters.size_kb += size_kb;
  std::vector<std::string> labels;
  for (const PluginItem& item : group) labels.push_back(item.path);
  Log(RestoreItemLine(files, size_kb, PluginGroupLabel(labels, layout_.history_root().size()), regional_) +
      " Used: " + first.account);
}

void RestoreRun::End() {
  const platform::CivilTime end = ctx_.clock->NowLocal();
  RestoreSummaryFacts facts;
  facts.stopped_by_user = ctx_.stop.stop;
  facts.files = ctx_.counters.scanned;
  facts.size_kb = ctx_.counters.size_kb;
  facts.start = ctx_.log.start_time();
  facts.end = end;
  facts.transfer_ms = transfer_ms_;
  for (const std::string& line : BuildRestoreSummary(facts, regional_)) Log(line);

  Log("");
  const bool success = ctx_.success && !ctx_.drive_check_failed;
  const std::string& run = ctx_.log.run_log_name();
  BigIniFile histories(ctx_.sessions_folder + std::string(kHistoriesFile));
  histories.WriteString("Names", "Last_Log", run);
  Log(success ? "Restore finished successfully!" : "Restore finished with errors!");
  const bool ftp_failed = uploader_ != nullptr && uploader_->CommandFailed();
  histories.WriteInteger(run, "Type", success ? (ftp_failed ? 2 : 1) : 0);
  histories.WriteString(run, "Total",
                        RestoreTotalText(facts.files, facts.size_kb,
                                         ElapsedText(facts.start, end, regional_.time_separator)));
  histories.Close();

  plugin_items_.clear();
  gathered_.clear();
  mail_items_.reset();
  ctx_.SendNotice(RunState::kFinished);
}

}  // namespace

bool ReadRestoreRequest(EngineContext& ctx) {
  ctx.restore = ReadRestoreRequest(ctx.sessions_folder + std::string(kSessionsFile));
  return ctx.restore.has_value();
}

bool RestoreTargetsFtp(const EngineContext& ctx) { return ctx.restore && !ctx.restore->ftp_host.empty(); }

void RestorePass(EngineContext& ctx) {
  if (!ctx.restore) return;
  RestoreRun(ctx, *ctx.restore).Run();
}

void WriteRestoreFtpFailure(EngineContext& ctx) {
  if (!ctx.restore) return;
  RestoreRun(ctx, *ctx.restore).RunWithoutFtp();
}

std::string RestoreItemLine(std::uint64_t files, std::uint64_t size_kb, std::string_view item,
                            const platform::RegionalSettings& regional) {
  return FormatCountField(static_cast<std::int64_t>(files), 8, regional) + "  " +
         FormatSizeField(size_kb, 5, regional) + "  " + std::string(item);
}

std::string PluginGroupLabel(const std::vector<std::string>& items, std::size_t history_root_length) {
  if (items.empty()) return "";
  if (items.size() == 1) return items.front();
  return "Plugin <" + items.front().substr(0, history_root_length + 5) + "...>";
}

std::vector<std::string> BuildRestoreSummary(const RestoreSummaryFacts& facts,
                                             const platform::RegionalSettings& regional) {
  std::vector<std::string> lines;
  if (facts.stopped_by_user) lines.push_back("Restore stopped by user!");
  lines.push_back("========  ===========");
  lines.push_back(FormatCountField(static_cast<std::int64_t>(facts.files), 8, regional) + "  " +
                  FormatSizeField(facts.size_kb, 5, regional));
  lines.emplace_back();
  lines.push_back("The restore ended at: " + platform::FormatDateTime("dd/mm/yyyy hh:nn:ss", facts.end, regional));
  lines.push_back("Elapsed time:  " + ElapsedText(facts.start, facts.end, regional.time_separator));
  std::string rate = "0";
  if (facts.size_kb != 0) {
    const double ms = facts.transfer_ms > 0 ? facts.transfer_ms : 1;
    rate = platform::FormatFloat(static_cast<double>(facts.size_kb) / (ms / 1000.0), 0, regional,
                                 platform::Grouping::kThousands);
  }
  lines.push_back("Actual Restore approximate rate: " + rate + " kb/second");
  return lines;
}

std::string RestoreTotalText(std::uint64_t files, std::uint64_t size_kb, std::string_view elapsed) {
  return std::to_string(files) + ",,,," + MakeSizeText(size_kb, ".").ToString() + "," + std::string(elapsed);
}

}  // namespace vek::engine
