/*
 * Restores mail items from the Outlook shadow folder of the store in three forms:
 * "RestoreInfo.vek" lines for hand-back files, ".eml" messages for mailing, and a new mail
 * archive. MailItemRestore keeps the temporary folder for decrypted and converted copies, records
 * every copy through TempPath and deletes them in its destructor; DecryptItem loads the cipher
 * library once and serves both MailForms and the archive build. Build exists for one BuildArchive
 * call: it loads the mailbox library, opens the archive, walks each item depth-first in name
 * order, maps store folders to archive folders through Resolve, and moves on to a numbered new
 * archive in Overflow. Failures are logged, clear ctx_.success and skip the item; a size limit
 * reached without roll-over, or a failed reopen, stops the remaining inserts.
 */
#include "engine/outlook_restore.h"

#include <algorithm>
#include <chrono>

#include "common/ini.h"
#include "engine/names.h"
#include "engine/store.h"
#include "mailbox/mail_archive.h"
#include "mailbox/mail_folder.h"
#include "mailbox/mime.h"
#include "mailbox/vekmailbox.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace vek::engine {
namespace {

using DecryptFileFn = int (*)(const char* source, const char* target, const char* password, char* status, int a5,
                              int a6);
using GetFolderFn = int (*)(VekMailFolder** out, VekMailFolder* root, const char* system_path, const char* name_path,
                            int type_code);

constexpr std::string_view kInfoFile = "info.vek";
// A read cap for one item file: 256 MiB (268,435,456 bytes), passed to every ReadWholeFile here.
constexpr std::uint64_t kMaxItemBytes = 256ull << 20;

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Only ".msg" and ".enc" names count as mail items, in any letter case; the folder walks skip
// everything else.
bool IsMailItem(std::string_view name) {
  return EndsWithIgnoreCase(name, ".msg") || EndsWithIgnoreCase(name, ".enc");
}

// The name without its last extension.
std::string WithoutExtension(std::string_view name) {
  // Only the last dot counts: "note.msg.enc" gives "note.msg", and a name without a dot comes back
  // whole.
  const std::size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

std::string StripTrailingBackslash(std::string text) {
  while (!text.empty() && text.back() == '\\') text.pop_back();
  return text;
}

}  // namespace

// Example: shadow "S:\Shadow" and restored "S:\Shadow\a\b\c\d\x.msg" give mailbox folder
// "S:\Shadow\a\b\c" and relative "d\x.msg". The prefix test ignores letter case, but the mailbox
// folder is cut from `restored`, so it keeps that path's case.
std::optional<HandBackPlace> HandBackPlaceOf(std::string_view restored, std::string_view shadow_folder) {
  // Stripping and re-adding one "\" makes "S:\Shadow" and "S:\Shadow\\" match alike and keeps
  // "S:\ShadowX" from matching.
  const std::string shadow = StripTrailingBackslash(std::string(shadow_folder)) + "\\";
  if (!StartsWithIgnoreCase(restored, shadow)) return std::nullopt;
  std::string_view rest = restored.substr(shadow.size());
  std::size_t at = 0;
  for (int level = 0; level < 3; ++level) {
    const std::size_t slash = rest.find('\\', at);
    // Each of the three mailbox levels must be a non-empty name ended by "\"; "a\\b" (an empty
    // level) or a path with fewer levels gives nullopt.
    if (slash == std::string_view::npos || slash == at) return std::nullopt;
    at = slash + 1;
  }
  // A path that ends right at the mailbox level, such as "S:\Shadow\a\b\c\", names no file below
  // it.
  if (at >= rest.size()) return std::nullopt;
  // `at - 1` drops the "\" after the third level, so mailbox_folder has no trailing "\".
  return HandBackPlace{std::string(restored.substr(0, shadow.size())) + std::string(rest.substr(0, at - 1)),
                       std::string(rest.substr(at))};
}

std::string RestoreInfoLines(std::string_view relative, bool new_file, bool overwrite) {
  std::string lines;
  // The header lines are written once, with the file's first entry; later calls add only the
  // relative path. Example: new file, overwrite on, relative "d\x.msg" gives
  // "RestoreExists=True\r\nOverWrite=True\r\nd\x.msg\r\n".
  if (new_file) lines = std::string("RestoreExists=True\r\nOverWrite=") + (overwrite ? "True" : "False") + "\r\n";
  return lines + std::string(relative) + "\r\n";
}

// Example: "X:\-=Outlook Shadow=-\A\B\C\Inbox\Sub\" gives "Inbox\Sub"; "X:\-=Outlook
// Shadow=-\A\B\C\" gives "", because nothing is left after the three levels.
std::string RebuiltFolderName(std::string_view store_folder) {
  // The label is searched for without regard to letter case, and the first occurrence counts.
  const std::size_t label = FindIgnoreCase(store_folder, kOutlookShadowLabel);
  if (label == std::string_view::npos) return "";
  std::string_view rest = store_folder.substr(label + kOutlookShadowLabel.size());
  if (!rest.empty() && rest.front() == '\\') rest.remove_prefix(1);
  for (int level = 0; level < 3; ++level) {
    const std::size_t slash = rest.find('\\');
    if (slash == std::string_view::npos) return "";
    rest.remove_prefix(slash + 1);
  }
  return StripTrailingBackslash(std::string(rest));
}

MailItemRestore::MailItemRestore(EngineContext& ctx, const RestoreRequest& request, RestoreProgress& progress,
                                 std::string temp_folder)
    : ctx_(ctx), request_(request), progress_(progress) {
  // "TMP" and "TEMP" hold host paths on this system.
  if (!temp_folder.empty() && temp_folder.front() == '/') {
    temp_folder = platform::ToWindowsPath(StripTrailingBackslash(temp_folder));
  }
  temp_folder_ = WithTrailingBackslash(temp_folder);
}

MailItemRestore::~MailItemRestore() {
  // Decrypted and converted copies are the user's mail in the clear: they
  // do not outlive the run that mailed them.
  for (const std::string& path : temporary_) (void)platform::DeleteFile(path);
}

std::string MailItemRestore::TempPath(const std::string& name) {
  // Each copy is recorded before anything writes it, so the destructor also removes a partly
  // written or failed copy.
  const std::string path = temp_folder_ + name;
  temporary_.push_back(path);
  return path;
}

std::optional<std::string> MailItemRestore::DecryptItem(const std::string& source, int n) {
  // Example: n = 2 and source "...\note.msg.enc" give temporary folder + "2_note.msg". Any older
  // file of that name is deleted first, so a stale copy cannot pass for this decryption.
  const std::string target = TempPath(std::to_string(n) + "_" + WithoutExtension(LastPathPart(source)));
  (void)platform::DeleteFile(target);
  std::string status = "Cannot load the item cipher";
  bool decrypted = false;
  // cipher_failed_ keeps a missing library from being opened again for every item; later items
  // then fail with the bare status text.
  if (!cipher_ && !cipher_failed_) {
    Result<platform::DynamicLibrary> library = platform::DynamicLibrary::Open(ctx_.program_folder + "\\libvekcipher.so");
    if (library.ok()) {
      cipher_ = std::move(*library);
    } else {
      cipher_failed_ = true;
      status += ": " + library.status().message();
    }
  }
  if (cipher_) {
    Result<DecryptFileFn> decrypt = cipher_->Function<DecryptFileFn>("DecryptFile");
    if (decrypt.ok()) {
      char text[256] = {};
      (void)platform::CreateFolders(temp_folder_);
      (*decrypt)(source.c_str(), target.c_str(), std::string(kMailItemKey).c_str(), text, 0, 1);
      // The status buffer is cut at 255 characters, in case the library fills it without a
      // terminator.
      text[sizeof text - 1] = '\0';
      status = text;
      // Only the exact status text "Succeeded" counts; any other text goes into the error line.
      decrypted = status == "Succeeded";
    }
  }
  if (!decrypted) {
    // The still encrypted file is never handed on as if it were the item.
    Log("Error while trying to decrypt MSG item : " + source + " [" + status + "]");
    ctx_.success = false;
    return std::nullopt;
  }
  return target;
}

std::vector<std::string> MailItemRestore::MailForms(const std::string& store_path, int n) {
  std::vector<std::string> items;
  // A trailing "\" marks a folder: only its own files are taken, in byte order of their names, and
  // subfolders are not entered. Any other path is taken as one item whatever its extension.
  if (!store_path.empty() && store_path.back() == '\\') {
    Result<std::vector<platform::FileInfo>> entries = platform::ListFolder(store_path, platform::ListDetail::kBasic);
    if (entries.ok()) {
      std::sort(entries->begin(), entries->end(),
                [](const platform::FileInfo& a, const platform::FileInfo& b) { return a.name < b.name; });
      for (const platform::FileInfo& e : *entries) {
        // A stop request ends the listing, but the items gathered so far are still converted and
        // returned.
        if (ctx_.PollStop()) break;
        if (e.is_directory() || (e.attributes & platform::kAttrReparsePoint) != 0) continue;
        if (Contains(e.name, kGhostPrefix) || !IsMailItem(e.name)) continue;
        items.push_back(store_path + e.name);
      }
    }
  } else {
    items.push_back(store_path);
  }
  std::vector<std::string> forms;
  for (const std::string& item : items) {
    std::string source = item;
    if (EndsWithIgnoreCase(item, ".enc")) {
      std::optional<std::string> plain = DecryptItem(item, n);
      if (!plain) continue;
      source = *plain;
    } else if (!EndsWithIgnoreCase(item, ".msg")) {
      forms.push_back(item);  // any other file goes as it is
      continue;
    }
    // The ".enc" suffix is dropped so the converter sees the inner name, e.g. "note.msg" for
    // "note.msg.enc".
    const std::string name = EndsWithIgnoreCase(item, ".enc") ? WithoutExtension(LastPathPart(item)) : LastPathPart(item);
    Result<std::string> bytes = platform::ReadWholeFile(source, kMaxItemBytes);
    Result<std::string> message = bytes.ok() ? mailbox::MsgFileToMime(*bytes, name) : Result<std::string>(bytes.status());
    if (!message.ok()) {
      Log("Error while converting MSG item : " + item + " [" + message.status().message() + "]");
      ctx_.success = false;
      continue;
    }
    // mail_sequence_ runs across all calls, so two items of the same name get different files: the
    // third conversion, with n = 2 and item "note.msg", writes "2_3_note.eml".
    const std::string eml = TempPath(std::to_string(n) + "_" + std::to_string(++mail_sequence_) + "_" +
                                     WithoutExtension(name) + ".eml");
    (void)platform::CreateFolders(temp_folder_);
    // Mode 0600 keeps the clear-text message readable by its owner alone.
    if (Status written = platform::WriteFileAtomic(eml, *message, 0600); !written.ok()) {
      Log("Error while converting MSG item : " + item + " [" + written.message() + "]");
      ctx_.success = false;
      continue;
    }
    forms.push_back(eml);
  }
  return forms;
}

void MailItemRestore::Register(const std::string& restored) {
  std::optional<HandBackPlace> place = HandBackPlaceOf(restored, ctx_.general.shadow_folder);
  // Files outside the shadow folder, or not below its three mailbox levels, have no
  // RestoreInfo.vek and are passed over without a log line.
  if (!place) return;
  const std::string info = place->mailbox_folder + "\\" + std::string(kRestoreInfoFile);
  // Existence is checked before the append, so the header lines go only into a file that did not
  // exist yet.
  const bool new_file = !platform::FileExists(info);
  // One append per file: the lines of a file are there whole or not at all.
  const Status added = platform::AppendToFile(info, RestoreInfoLines(place->relative, new_file, request_.outlook_overwrite));
  if (!added.ok()) {
    Log("Error copying: " + info + " (" + std::to_string(added.code()) + ")");
    ctx_.success = false;
  }
}

// ---------------------------------------------------------------------------
// The new mail archive.

class MailItemRestore::Build {
 public:
  Build(MailItemRestore& owner) : owner_(owner), ctx_(owner.ctx_), request_(owner.request_) {}
  void Run(const std::vector<std::string>& items);

 private:
  // The archive folder found for one store folder; folder stays null when the mailbox library
  // could not give one, and that null is kept, so later items of the folder fail without a new
  // lookup.
  struct Folder {
    bool resolved = false;
    bool rebuilt_root_prefix = false;
    mailbox::MailFolder* folder = nullptr;
  };
  void Insert(const std::string& path);
  void InsertFile(const std::string& folder, const platform::FileInfo& entry, int* running);
  mailbox::MailFolder* Resolve(const std::string& folder);
  bool OpenArchive(const std::string& location);
  bool Overflow(std::uint64_t item_bytes);
  void Log(const std::string& line) { owner_.Log(line); }

  MailItemRestore& owner_;
  EngineContext& ctx_;
  const RestoreRequest& request_;
  std::unique_ptr<mailbox::MailArchive> archive_;
  std::optional<platform::DynamicLibrary> mailbox_library_;
  GetFolderFn get_folder_ = nullptr;
  // Looked up by exact string compare of the store folder path; cleared whenever a new archive is
  // opened, because its folders belong to the old archive.
  std::vector<std::pair<std::string, Folder>> folders_;  // store folder -> archive folder
  std::string parent_;  // the folder of the archive location, with "\"
  std::string base_;
  int part_ = 1;
  bool continue_ = true;
  // Counts for the top-level item now being inserted, reset by Run before each one and written in
  // its log line.
  std::uint64_t item_files_ = 0;
  std::uint64_t item_kb_ = 0;
};

bool MailItemRestore::Build::OpenArchive(const std::string& location) {
  Result<std::unique_ptr<mailbox::MailArchive>> archive = mailbox::MailArchive::Open(location);
  if (!archive.ok()) {
    Log("Error while building PST file");
    Log("Cannot open the mail archive " + location + ": " + archive.status().message());
    ctx_.success = false;
    return false;
  }
  archive_ = std::move(*archive);
  folders_.clear();
  return true;
}

void MailItemRestore::Build::Run(const std::vector<std::string>& items) {
  // The archive file is parent_ + base_. Roll-over archives are placed beside it as base_ + "_1",
  // base_ + "_2" and so on.
  const std::string location = mailbox::MailArchive::FolderOfLocation(request_.vekmailbox_loc);
  base_ = LastPathPart(location);
  parent_ = location.substr(0, location.size() - base_.size());
  if (base_.empty()) {
    Log("Error while building PST file");
    ctx_.success = false;
    return;
  }
  Result<platform::DynamicLibrary> library = platform::DynamicLibrary::Open(ctx_.program_folder + "\\libvekmailbox.so");
  Result<GetFolderFn> function = library.ok() ? library->Function<GetFolderFn>("GetFProvider0")
                                              : Result<GetFolderFn>(library.status());
  if (!function.ok()) {
    Log("Error while building PST file");
    Log("Cannot load the mail store library: " + function.status().message());
    ctx_.success = false;
    return;
  }
  // The library handle is kept for the Build's lifetime because get_folder_ points into it.
  mailbox_library_ = std::move(*library);
  get_folder_ = *function;
  if (!OpenArchive(location)) return;
  for (const std::string& item : items) {
    // A stop request or a stopped build leaves the remaining items out; the archive built so far
    // is still finished below.
    if (!continue_ || ctx_.stop.stop) break;
    item_files_ = 0;
    item_kb_ = 0;
    Insert(item);
    // Logged for every item, also when nothing of it went into the archive.
    Log(RestoreItemLine(item_files_, item_kb_, item, platform::GetRegionalSettings()));
  }
  if (Status finished = archive_->Finish(); !finished.ok()) {
    Log("Error while building PST file");
    ctx_.success = false;
  }
  // Resetting releases the archive before the Build, and with it the mailbox library, goes away.
  archive_.reset();
}

void MailItemRestore::Build::Insert(const std::string& path) {
  if (!continue_) return;
  std::string folder;
  std::vector<platform::FileInfo> entries;
  // A path without trailing "\" is checked on disk: a folder is walked as a folder, a file becomes
  // the only entry of its own folder.
  if (!path.empty() && path.back() != '\\') {
    Result<platform::FileInfo> info = platform::GetFileInfo(path);
    if (!info.ok()) {
      Log("Error while inserting file into PST : " + path);
      ctx_.success = false;
      return;
    }
    if (info->is_directory()) {
      Insert(path + "\\");
      return;
    }
    folder = FolderOf(path);
    info->name = LastPathPart(path);
    entries.push_back(*info);
  } else {
    folder = path;
    Resolve(folder);  // the folder is made even when it holds no item
    Result<std::vector<platform::FileInfo>> listed = platform::ListFolder(folder, platform::ListDetail::kBasic);
    if (!listed.ok()) {
      Log("Error while inserting file into PST : " + folder);
      ctx_.success = false;
      return;
    }
    entries = std::move(*listed);
    std::sort(entries.begin(), entries.end(),
              [](const platform::FileInfo& a, const platform::FileInfo& b) { return a.name < b.name; });
  }
  // Numbers the decrypted copies of this one folder's listing, 1 for the first ".enc" item, 2 for
  // the next.
  int running = 0;
  for (const platform::FileInfo& entry : entries) {
    if (!continue_ || ctx_.PollStop()) return;
    // Reparse points are not followed, neither as folders nor as files.
    if ((entry.attributes & platform::kAttrReparsePoint) != 0) continue;
    if (entry.is_directory()) {
      Insert(folder + entry.name + "\\");
    } else {
      InsertFile(folder, entry, &running);
    }
  }
}

mailbox::MailFolder* MailItemRestore::Build::Resolve(const std::string& folder) {
  // A linear search: each store folder is resolved once per archive.
  for (auto& [name, known] : folders_) {
    if (name == folder) return known.folder;
  }
  folders_.emplace_back(folder, Folder{});
  Folder& known = folders_.back().second;
  known.resolved = true;
  const std::string rebuilt = RebuiltFolderName(folder);
  if (rebuilt.empty()) {
    // The mailbox levels themselves are no mail folder: their items go to
    // the root.
    known.folder = &archive_->root();
    return known.folder;
  }
  const std::string info = folder + std::string(kInfoFile);
  // Defaults used when info.vek lacks a key.
  int type = 6;
  std::string name = "???";
  std::string system = "???";
  if (platform::FileExists(info)) {
    IniFile ini(info);
    type = static_cast<int>(ini.ReadInteger("General", "FolderType", 6));
    name = ini.ReadString("General", "FolderName", "???");
    system = ini.ReadString("General", "FolderSysPath", "???");
  } else {
    Log("Missing file \"" + std::string(kInfoFile) + "\", file rebuilt. Folder : " + folder);
    // A rebuilt info.vek names the folder by its path below the mailbox level, and that same text
    // serves as both its display and system path.
    type = 0;
    name = rebuilt;
    system = rebuilt;
    IniFile ini(info);
    (void)ini.WriteInteger("General", "FolderType", 0);
    (void)ini.WriteString("General", "FolderName", name);
    (void)ini.WriteString("General", "FolderSysPath", system);
    known.rebuilt_root_prefix = true;
  }
  // Example: with root "R" and rebuilt name "Inbox\Sub", both paths become "R\Inbox\Sub". The flag
  // is set only in this call, so an info.vek rebuilt in an earlier run is read as it stands.
  if (known.rebuilt_root_prefix) {
    // A rebuilt path starts below the root: taken as it is, its first
    // folder would rename the root instead of becoming a folder in it.
    const std::string root = archive_->root().Name();
    name = root + "\\" + name;
    system = root + "\\" + system;
  }
  VekMailFolder* out = nullptr;
  // A return of 0 means the library gave a folder; any other value leaves known.folder null.
  if (get_folder_(&out, &archive_->root(), system.c_str(), name.c_str(), type) == 0) known.folder = out;
  return known.folder;
}

// True when the item may go in. Example: limit 100 MB, archive 99 MB, item 2 MB: with overflow
// allowed the archive is finished and base_ + "_1" opened; without it the build stops.
bool MailItemRestore::Build::Overflow(std::uint64_t item_bytes) {
  // The item is appended after a roll-over without a second check, so an item larger than the
  // limit still goes into the new archive.
  if (archive_->size() + item_bytes < request_.vekmailbox_limit_bytes) return true;
  if (!request_.vekmailbox_overflow) {
    Log("The PST reached its limit.");
    ctx_.success = false;
    continue_ = false;
    return false;
  }
  const std::string next = base_ + "_" + std::to_string(part_);
  Log("The PST reached its limit. New PST was created : " + next + ".pst");
  // part_ advances even when the new archive cannot be opened.
  ++part_;
  if (Status finished = archive_->Finish(); !finished.ok()) ctx_.success = false;
  if (!OpenArchive(parent_ + next)) {
    continue_ = false;
    return false;
  }
  return true;
}

void MailItemRestore::Build::InsertFile(const std::string& folder, const platform::FileInfo& entry, int* running) {
  if (Contains(entry.name, kGhostPrefix) || !IsMailItem(entry.name)) return;
  const std::string stored = folder + entry.name;
  std::string source = stored;
  std::uint64_t size = entry.size;
  std::string name = entry.name;
  if (EndsWithIgnoreCase(entry.name, ".enc")) {
    // The running number is advanced before decryption, so a failed item still uses up its number.
    std::optional<std::string> plain = owner_.DecryptItem(stored, ++*running);
    if (!plain) return;  // logged; an encrypted file never goes into the archive
    source = *plain;
    name = WithoutExtension(entry.name);
    Result<platform::FileInfo> info = platform::GetFileInfo(source);
    // The size of the decrypted copy is what the archive grows by; if it cannot be read, 0 is used
    // and only the current archive size is checked.
    size = info.ok() ? info->size : 0;
  }
  // The size check comes before Resolve, so after a roll-over the folder is resolved in the new
  // archive.
  if (!Overflow(size)) return;
  mailbox::MailFolder* target = Resolve(folder);
  Result<std::string> bytes = platform::ReadWholeFile(source, kMaxItemBytes);
  Result<std::string> message = bytes.ok() ? mailbox::MsgFileToMime(*bytes, name) : Result<std::string>(bytes.status());
  Result<std::uint64_t> appended = target == nullptr ? Result<std::uint64_t>(Status::Error(kErrorPathNotFound, "no folder"))
                                   : message.ok()    ? archive_->Append(target, *message)
                                                     : Result<std::uint64_t>(message.status());
  if (!appended.ok()) {
    Log("Error while inserting file into PST : " + folder + entry.name);
    ctx_.success = false;
    return;
  }
  ++item_files_;
  // Whole KiB per item, rounded down: an item of 1,500 bytes adds 1.
  item_kb_ += *appended / 1024;
  owner_.progress_.FileRestored(*appended, folder);
}

// The Build, with its archive and library, lives only for this call; the temporary copies it made
// stay until this MailItemRestore is destroyed.
void MailItemRestore::BuildArchive(const std::vector<std::string>& items) { Build(*this).Run(items); }

}  // namespace vek::engine
