/*
 * Implements the mail archive declared alongside it. Each folder is an ArchiveFolder backed by one
 * mbox file, and its children sit under a sibling directory whose name ends in ".sbd". Children
 * are read from the disk the first time a name is looked up. Every folder object is owned by its
 * parent's children_, or by the archive for the root, and is entered in the archive's folders_
 * set, which Append checks before writing. Open first replays any leftover journal and then
 * settles the root's name. Append notes a folder's size in the journal before its first write, and
 * Finish closes the open file, syncs the volume and removes the journal.
 */
#include "mailbox/mail_archive.h"

#include <algorithm>
#include <vector>

#include "common/ini.h"
#include "mailbox/mime.h"
#include "platform/sync.h"

namespace vek::mailbox {
namespace {

// Ending of the directory that holds a folder's children; DiskName keeps item names from ending in
// it.
constexpr std::string_view kSbd = ".sbd";

// Lowers ASCII letters byte by byte, passing each byte as unsigned char so bytes above 0x7F never
// reach tolower as negative values; every name match that ignores case goes through it.
std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Only the tail of `text` is lowered, so `end` must already be lower case: ("Box.SBD", ".sbd")
// matches, but an `end` with capitals never does.
bool EndsWithLower(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && Lower(text.substr(text.size() - end.size())) == end;
}

// Sums file sizes below `folder`, which must end in a backslash, recursing into directories. A
// folder that cannot be listed counts as 0 instead of failing Open, which uses this sum as the
// starting value of size_.
std::uint64_t TreeBytes(const std::string& folder) {
  std::uint64_t total = 0;
  Result<std::vector<platform::FileInfo>> entries = platform::ListFolder(folder, platform::ListDetail::kBasic);
  if (!entries.ok()) return 0;
  for (const platform::FileInfo& e : *entries) {
    // The archive's own small files (types, journal) are not mail.
    if ((e.attributes & platform::kAttrReparsePoint) != 0 || e.name.starts_with(".")) continue;
    total += e.is_directory() ? TreeBytes(folder + e.name + "\\") : e.size;
  }
  return total;
}

}  // namespace

// A MailFolder backed by one mbox file. Its path is not stored but rebuilt from the parent chain
// on each call, so renaming a folder moves the paths of all its descendants at once.
class ArchiveFolder : public MailFolder {
 public:
  ArchiveFolder(MailArchive* archive, ArchiveFolder* parent, std::string name)
      : archive_(archive), parent_(parent), name_(std::move(name)) {}

  std::string Name() const override { return name_; }
  Status Rename(std::string_view name) override;
  MailFolder* FindChild(std::string_view name) override;
  Result<MailFolder*> AddChild(std::string_view name, MailFolderType type) override;

  // The folder's mbox file and the folder of its children.
  std::string MboxPath() const { return (parent_ ? parent_->SbdPath() + "\\" : archive_->folder_) + name_; }
  std::string SbdPath() const { return MboxPath() + std::string(kSbd); }

  ArchiveFolder* parent() const { return parent_; }
  bool noted = false;        // its size is in the journal of this build
  // The size written to the journal. mbox_size starts at the same value and grows with each whole
  // append; a failed append is truncated back to mbox_size, which is the end of the last complete
  // entry.
  std::uint64_t noted_size = 0;
  std::uint64_t mbox_size = 0;
  // Written to the types file by NoteType. Only AddChild sets it, so folders found by listing the
  // disk keep kMail here.
  MailFolderType type = MailFolderType::kMail;

 private:
  void ListChildren();
  ArchiveFolder* Adopt(std::string name);

  MailArchive* archive_;
  ArchiveFolder* parent_;
  std::string name_;
  // Set before the listing runs, so a listing that fails is not retried.
  bool listed_ = false;
  // Holds unique_ptrs, so the MailFolder pointers already handed out stay valid when the vector
  // grows; nothing shown here removes a child.
  std::vector<std::unique_ptr<ArchiveFolder>> children_;
};

// Creates the child object and enters it in the archive's folders_ set, so Append accepts it as a
// target.
ArchiveFolder* ArchiveFolder::Adopt(std::string name) {
  children_.push_back(std::make_unique<ArchiveFolder>(archive_, this, std::move(name)));
  archive_->folders_.insert(children_.back().get());
  return children_.back().get();
}

// Reads F.sbd once. A directory "X.sbd" and a file "X" both name the child X, so the names are
// sorted, duplicates are dropped, and X is adopted once. A child that has only an X.sbd directory
// and no mbox file is still adopted. Index files ending in ".msf", dot files and reparse points
// are skipped.
void ArchiveFolder::ListChildren() {
  if (listed_) return;
  listed_ = true;
  Result<std::vector<platform::FileInfo>> entries = platform::ListFolder(SbdPath() + "\\", platform::ListDetail::kNames);
  if (!entries.ok()) return;
  std::vector<std::string> names;
  for (const platform::FileInfo& e : *entries) {
    if (e.name.empty() || e.name[0] == '.' || (e.attributes & platform::kAttrReparsePoint) != 0) continue;
    if (e.is_directory()) {
      if (EndsWithLower(e.name, kSbd)) names.push_back(e.name.substr(0, e.name.size() - kSbd.size()));
    } else if (!EndsWithLower(e.name, ".msf")) {
      names.push_back(e.name);
    }
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (std::string& name : names) Adopt(std::move(name));
}

// Compares the lowered DiskName of the wanted name with the lowered stored names. "INBOX"
// therefore finds "Inbox", and "a/b" finds the child stored as "a_b". The first match in children_
// order wins.
MailFolder* ArchiveFolder::FindChild(std::string_view name) {
  ListChildren();
  const std::string wanted = Lower(MailArchive::DiskName(name));
  for (const std::unique_ptr<ArchiveFolder>& child : children_) {
    if (Lower(child->name_) == wanted) return child.get();
  }
  return nullptr;
}

// A child that already exists, with letter case ignored, is returned unchanged and keeps its kind.
// Otherwise the parent's .sbd directory is created, the child is adopted, and its mbox file is
// created; an mbox file that already exists is accepted. The child is marked as listed so that a
// lookup in it does not scan the disk, and its kind is written to the types file.
Result<MailFolder*> ArchiveFolder::AddChild(std::string_view name, MailFolderType kind) {
  if (MailFolder* existing = FindChild(name)) return existing;
  if (Status made = platform::CreateFolders(SbdPath()); !made.ok()) return made;
  ArchiveFolder* child = Adopt(MailArchive::DiskName(name));
  child->type = kind;
  child->listed_ = true;
  if (Status made = platform::CreateNewFile(child->MboxPath()); !made.ok() && made.code() != kErrorFileExists) {
    return made;
  }
  archive_->NoteType(*child);
  return child;
}

// Moves the mbox file first and then the .sbd directory, if there is one. If the second move
// fails, the first is moved back and the old name restored. Only the root's name is written to the
// types file, because Open reads the root's name from there.
Status ArchiveFolder::Rename(std::string_view name) {
  const std::string disk = MailArchive::DiskName(name);
  if (disk == name_) return Status::Ok();
  // Appends so far are made final first: the journal names folders by path.
  if (Status finished = archive_->Finish(); !finished.ok()) return finished;
  const std::string old_mbox = MboxPath();
  const std::string old_sbd = SbdPath();
  const std::string old_name = name_;
  // name_ changes before the move because MboxPath and SbdPath are built from it.
  name_ = disk;
  if (Status moved = platform::MoveFile(old_mbox, MboxPath()); !moved.ok()) {
    name_ = old_name;
    return moved;
  }
  if (platform::FolderExists(old_sbd)) {
    if (Status moved = platform::MoveFile(old_sbd, SbdPath()); !moved.ok()) {
      (void)platform::MoveFile(MboxPath(), old_mbox);
      name_ = old_name;
      return moved;
    }
  }
  if (parent_ == nullptr) {
    IniFile types(archive_->folder_ + std::string(kArchiveTypesFile));
    (void)types.WriteString("Archive", "Root", name_);
  }
  return Status::Ok();
}

// Trailing backslashes are stripped and exactly one is added back, so "C:\arch\\" and "C:\arch"
// open the same archive.
Result<std::unique_ptr<MailArchive>> MailArchive::Open(std::string windows_folder) {
  while (!windows_folder.empty() && windows_folder.back() == '\\') windows_folder.pop_back();
  if (windows_folder.empty()) return Status::Error(kErrorInvalidName, "no archive location");
  if (Status made = platform::CreateFolders(windows_folder); !made.ok()) return made;
  std::unique_ptr<MailArchive> archive(new MailArchive(windows_folder + "\\"));
  // The journal is replayed before anything else reads the folder files, so the root lookup and
  // TreeBytes see the cut-back sizes.
  if (Status undone = archive->UndoInterruptedBuild(); !undone.ok()) return undone;

  IniFile types(archive->folder_ + std::string(kArchiveTypesFile));
  std::string root = types.ReadString("Archive", "Root", "");
  // A root that is recorded in the types file but no longer on the disk is treated the same as no
  // record.
  if (root.empty() || !platform::FileExists(archive->folder_ + root)) {
    // An archive made elsewhere: its one top mbox is the root.
    root.clear();
    Result<std::vector<platform::FileInfo>> entries = platform::ListFolder(archive->folder_, platform::ListDetail::kNames);
    if (entries.ok()) {
      std::vector<std::string> tops;
      for (const platform::FileInfo& e : *entries) {
        if (!e.is_directory() && !e.name.empty() && e.name[0] != '.' && !EndsWithLower(e.name, ".msf") &&
            (e.attributes & platform::kAttrReparsePoint) == 0) {
          tops.push_back(e.name);
        }
      }
      // With no top-level file, or with several, the choice is unclear and the default name is
      // used.
      if (tops.size() == 1) root = tops.front();
    }
  }
  if (root.empty()) root = std::string(kDefaultRootName);
  archive->root_ = std::make_unique<ArchiveFolder>(archive.get(), nullptr, root);
  archive->folders_.insert(archive->root_.get());
  // Creates an empty root mbox for a new archive; an existing file is kept as it is.
  if (Status made = platform::CreateNewFile(archive->root_->MboxPath()); !made.ok() && made.code() != kErrorFileExists) {
    return made;
  }
  // The root's name is written on every open, so an archive found without a types file gets one.
  if (Status written = types.WriteString("Archive", "Root", root); !written.ok()) return written;
  archive->size_ = TreeBytes(archive->folder_);
  return archive;
}

MailArchive::MailArchive(std::string folder) : folder_(std::move(folder)) {}

// Finishes on destruction and drops any error. If the sync or the delete fails, the journal stays
// for the next Open to replay.
MailArchive::~MailArchive() { (void)Finish(); }

MailFolder& MailArchive::root() { return *root_; }

// For example, "D:\Mail\Arch.PST\" loses the backslash and then the ending, giving "D:\Mail\Arch".
std::string MailArchive::FolderOfLocation(std::string_view location) {
  std::string folder(location);
  while (!folder.empty() && folder.back() == '\\') folder.pop_back();
  if (EndsWithLower(folder, ".pst")) folder.resize(folder.size() - 4);
  return folder;
}

// Works on bytes: control bytes below 0x20 and the characters \/:*?"<>| become '_', while bytes of
// 0x80 and above pass through unchanged. Tracing "../up": the '/' becomes '_', giving ".._up", and
// the leading '.' then becomes '_', giving "_._up".
std::string MailArchive::DiskName(std::string_view name) {
  std::string out;
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    out.push_back(u < 0x20 || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos ? '_' : c);
  }
  if (out.empty()) out = "_";
  if (out[0] == '.') out[0] = '_';
  while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.back() = '_';
  // With '_' added, ListChildren neither reads the name as a child directory nor skips it as an
  // index file.
  if (EndsWithLower(out, kSbd) || EndsWithLower(out, ".msf")) out.push_back('_');
  return out;
}

// The mbox path below the archive folder, for example "Mailbox.sbd\Inbox". The journal stores this
// form, and UndoInterruptedBuild joins it back onto folder_.
std::string MailArchive::RelativePath(const ArchiveFolder& folder) const {
  return folder.MboxPath().substr(folder_.size());
}

// Each journal line reads "<size>\t<relative mbox path>\n", and each named file is truncated to
// that size. A line is skipped if it has no newline or no tab, if the size holds a non-digit, or
// if the path is empty, starts with '\' or contains "..". Files and folders that no longer exist
// are not errors. The volume is synced before the journal is deleted, so the truncations reach the
// disk before the record that asks for them is gone.
Status MailArchive::UndoInterruptedBuild() {
  const std::string journal = folder_ + std::string(kArchiveJournal);
  Result<std::string> text = platform::ReadWholeFile(journal, 16u << 20);
  // A missing journal means the last build finished, so there is nothing to undo.
  if (!text.ok()) return text.status().code() == kErrorFileNotFound ? Status::Ok() : text.status();
  std::size_t at = 0;
  while (at < text->size()) {
    std::size_t end = text->find('\n', at);
    if (end == std::string::npos) break;  // a line cut short names nothing appended yet
    const std::string line = text->substr(at, end - at);
    at = end + 1;
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos || tab == 0) continue;
    const std::string relative = line.substr(tab + 1);
    // Only folders inside the archive: the journal is a file like any other.
    if (relative.empty() || relative.find("..") != std::string::npos || relative[0] == '\\') continue;
    std::uint64_t size = 0;
    bool digits = true;
    // Parses the decimal size: "123" gives 1, 12, 123. A non-digit marks the line invalid, but the
    // loop still runs on to the tab.
    for (char c : line.substr(0, tab)) {
      if (c < '0' || c > '9') digits = false;
      size = size * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (!digits) continue;
    // The size was noted before the folder's first append of the build, so every message of that
    // build is removed from the folder, not only the partial one.
    const Status cut = platform::TruncateFile(folder_ + relative, size);
    if (!cut.ok() && cut.code() != kErrorFileNotFound && cut.code() != kErrorPathNotFound) return cut;
  }
  (void)platform::SyncVolume(folder_);
  const Status removed = platform::DeleteFile(journal);
  return removed.ok() || removed.code() == kErrorFileNotFound ? Status::Ok() : removed;
}

// Creates the mbox if it is missing and refuses a directory or reparse point at that path. It then
// appends the current size to the journal and marks the folder noted. The journal line is written
// before any message bytes, so a killed build never leaves bytes that no journal line covers.
Status MailArchive::NoteBeforeFirstAppend(ArchiveFolder& folder) {
  const std::string mbox = folder.MboxPath();
  Result<platform::FileInfo> info = platform::GetFileInfo(mbox);
  if (!info.ok()) {
    if (Status made = platform::CreateNewFile(mbox); !made.ok() && made.code() != kErrorFileExists) return made;
    info = platform::GetFileInfo(mbox);
    if (!info.ok()) return info.status();
  }
  if (info->is_directory() || (info->attributes & platform::kAttrReparsePoint) != 0) {
    return Status::Error(kErrorAccessDenied, "not a mail folder file: " + mbox);
  }
  // For example, a 20-byte Inbox gives "20\tMailbox.sbd\Inbox\n".
  const std::string line = std::to_string(info->size) + "\t" + RelativePath(folder) + "\n";
  if (Status noted = platform::AppendToFile(folder_ + std::string(kArchiveJournal), line); !noted.ok()) return noted;
  folder.noted = true;
  folder.noted_size = info->size;
  folder.mbox_size = info->size;
  // Tells Finish that a journal exists and must be removed.
  journal_open_ = true;
  return Status::Ok();
}

// The key is the path below the root joined with '/', without the root's own name, so
// root\Inbox\Sub gives "Inbox/Sub". '=' and ']' become '_' because both have meaning in INI
// syntax. The kind is stored as the enum's number, for example 10 for kContacts.
void MailArchive::NoteType(const ArchiveFolder& folder) {
  std::string key;
  for (const ArchiveFolder* f = &folder; f->parent() != nullptr; f = f->parent()) {
    key = f->Name() + (key.empty() ? "" : "/" + key);
  }
  std::replace(key.begin(), key.end(), '=', '_');
  std::replace(key.begin(), key.end(), ']', '_');
  IniFile types(folder_ + std::string(kArchiveTypesFile));
  (void)types.WriteInteger("Folders", key, static_cast<int>(folder.type));
}

// Only pointers in folders_ are accepted, which keeps the static_cast below from being applied to
// a MailFolder of another store. The appending file stays open while the same folder is the
// target; a different folder closes it first. On a failed write the file is closed and the mbox is
// truncated to mbox_size, which removes a message written in part. The truncation's own result is
// ignored.
Result<std::uint64_t> MailArchive::Append(MailFolder* target, std::string_view message) {
  if (folders_.count(target) == 0) return Status::Error(kErrorInvalidParameter, "not a folder of this archive");
  ArchiveFolder& folder = *static_cast<ArchiveFolder*>(target);
  if (!folder.noted) {
    if (Status noted = NoteBeforeFirstAppend(folder); !noted.ok()) return noted;
  }
  if (open_folder_ != &folder) {
    open_file_.Close();
    open_folder_ = nullptr;
    Result<platform::AppendingFile> file = platform::AppendingFile::Open(folder.MboxPath());
    if (!file.ok()) return file.status();
    open_file_ = std::move(*file);
    open_folder_ = &folder;
  }
  const std::string entry = MboxEntry(message);
  if (Status written = open_file_.Append(entry); !written.ok()) {
    open_file_.Close();
    open_folder_ = nullptr;
    (void)platform::TruncateFile(folder.MboxPath(), folder.mbox_size);
    return written;
  }
  // Both counters grow only after a whole entry is written; the returned count includes the added
  // From line and the escapes.
  folder.mbox_size += entry.size();
  size_ += entry.size();
  return static_cast<std::uint64_t>(entry.size());
}

// Closing the file first lets the sync cover every byte written. Without a journal, meaning
// nothing has been appended since the last Finish, it returns at once. After the journal is gone,
// every folder's noted flag is cleared, so the next append starts a new journal line for its
// folder.
Status MailArchive::Finish() {
  open_file_.Close();
  open_folder_ = nullptr;
  if (!journal_open_) return Status::Ok();
  if (Status synced = platform::SyncVolume(folder_); !synced.ok()) return synced;
  const Status removed = platform::DeleteFile(folder_ + std::string(kArchiveJournal));
  if (!removed.ok() && removed.code() != kErrorFileNotFound) return removed;
  journal_open_ = false;
  for (const MailFolder* f : folders_) {
    auto* folder = const_cast<ArchiveFolder*>(static_cast<const ArchiveFolder*>(f));
    folder->noted = false;
  }
  return Status::Ok();
}

}  // namespace vek::mailbox
