// Files through Windows-form paths (see paths.h for the mapping).
//
// Attributes, as the layer keeps them on a POSIX file system:
//   read-only  the owner has no write permission (files only; a folder is
//              never read-only, as on Windows where the bit is only a shell
//              marker for folders). Read-only does not stop the layer from
//              deleting, moving or overwriting a file.
//   hidden     the name starts with "." or the "H" flag is in the user
//              extended attribute "user.vek.attrib"
//   system     the "S" flag in "user.vek.attrib"
//   archive    files only. A plain write cannot touch an extended attribute,
//              so archive is derived: it is set unless "user.vek.attrib"
//              records it cleared ("a<mtime ns>,<size>") and the file's
//              modification time and size are still the recorded ones. Any
//              write (which moves the modification time) therefore sets it
//              again, as Windows does. The change time cannot serve here:
//              writing the extended attribute moves it. SetFileTimes keeps a
//              cleared archive cleared. A file system without extended
//              attributes reports archive set and cannot hold hidden/system.
//   directory  a folder
//   device     a FIFO, a socket or a device node (never a file with
//              contents of its own to back up).
//   reparse    a symbolic link: listed with the link's own data (lstat),
//              never as a folder and never followed by ListFolder, so a
//              link cannot lead a folder walk in a circle.
//   normal     reported when no other attribute is set.
// The extended attribute's value is a list of tokens separated by blanks
// ("H S a1700000000123456789,42"); unknown tokens are ignored.
//
// Errors are Windows codes: a missing file is kErrorFileNotFound (2), a
// missing folder on the way kErrorPathNotFound (3), a file held by another
// process's ExclusiveFile kErrorSharingViolation (32).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace vek::platform {

enum FileAttribute : std::uint32_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
  kAttrDevice = 0x40,  // a FIFO, socket or device node: no file to copy
  kAttrNormal = 0x80,
  kAttrReparsePoint = 0x400,  // a symbolic link
};

// The start of the temporary names the layer's copies and atomic writes use
// beside their targets (".~vek" and eight hex digits).
inline constexpr std::string_view kTemporaryNamePrefix = ".~vek";

// The name of the extended attribute that keeps hidden, system and archive.
inline constexpr const char* kAttribXattr = "user.vek.attrib";

// Times are Unix times in nanoseconds.
struct FileInfo {
  std::string name;  // entry name only (Windows form, see paths.h)
  std::uint32_t attributes = 0;
  std::uint64_t size = 0;
  std::int64_t last_write_ns = 0;
  std::int64_t last_access_ns = 0;
  std::int64_t creation_ns = 0;  // birth time where known, else the change time
  // The last change of the entry itself (for a folder: of its entries), which
  // no program can set back; 0 where the file system does not tell it.
  std::int64_t change_ns = 0;
  bool is_directory() const { return (attributes & kAttrDirectory) != 0; }
};

// Every entry of a folder, hidden and system ones included ("." and ".."
// left out), in the order the file system returns them. An entry that
// vanishes while the folder is read is left out. A missing folder is
// kErrorPathNotFound.
//
// ListDetail::kBasic leaves out what only the extended attribute
// "user.vek.attrib" tells (the hidden and system flags and a cleared
// archive): the attributes then read as on a file system without extended
// attributes, which spares a look-up per entry for callers that need names,
// sizes, times and the kind of entry only. GetFileInfo gives the rest.
// ListDetail::kNames gives names and the directory and link bits only (as
// the folder itself tells them, without a look-up per entry); sizes and
// times are 0.
enum class ListDetail { kFull, kBasic, kNames };
Result<std::vector<FileInfo>> ListFolder(std::string_view windows_folder, ListDetail detail = ListDetail::kFull);
// The entry itself (a symbolic link is not followed).
Result<FileInfo> GetFileInfo(std::string_view windows_path);
bool FileExists(std::string_view windows_path);     // a file (not a folder); links followed
bool FolderExists(std::string_view windows_path);   // links followed

// Sets read-only, hidden, system and archive as given (kAttrNormal or 0
// clears them all); other bits are ignored.
Status SetAttributes(std::string_view windows_path, std::uint32_t attributes);
// Leaves that time as it is.
inline constexpr std::int64_t kKeepTime = std::numeric_limits<std::int64_t>::min();
Status SetFileTimes(std::string_view windows_path, std::int64_t last_write_ns,
                    std::int64_t last_access_ns);

// Whole-file read; a missing file is kErrorFileNotFound. Only a regular
// file of at most max_bytes is read: anything else (a FIFO, a device, a file
// growing without end) is kErrorAccessDenied with a message naming the file,
// so a file put in a settings file's place cannot hang or exhaust a reader.
inline constexpr std::uint64_t kMaxWholeFileBytes = 256ull << 20;
Result<std::string> ReadWholeFile(std::string_view windows_path, std::uint64_t max_bytes = kMaxWholeFileBytes);
// True when the two files hold the same bytes (read in chunks, so files of
// any size are compared without holding them in memory).
Result<bool> SameContents(std::string_view windows_a, std::string_view windows_b);
// Who may open a file that WriteFileAtomic writes.
enum class FileAccess {
  // A new file gets the given mode; a replaced file keeps its permissions
  // (and, when run as root, its owner).
  kAsBefore,
  // A file holding secrets: mode 0660, owned by root and the administrators
  // group (RestrictToAdministrators) after every write, whatever the file
  // was before; the mode argument is not used. When the group cannot be
  // given to the file (a writer that is neither root nor in the group), it
  // is left to its writer alone (0600).
  kAdministrators,
};

// Writes a temporary file beside the target, flushes it to the disk, then
// renames it over the target: a reader or a crash never sees half a file,
// and a failed write leaves the old file whole. Permissions as `access`
// says. The folder itself is not flushed: after a crash the rename may be
// lost, leaving the previous whole file.
// Below the folder named by DeferFlushesBelow a new file, or one that
// replaces an empty file, is not flushed before the rename (see there); it
// is still replaced in one step. A file that replaces contents is always
// flushed first, so a crash never leaves it empty in place of what it held.
Status WriteFileAtomic(std::string_view windows_path, std::string_view bytes, unsigned mode = 0644,
                       FileAccess access = FileAccess::kAsBefore);

// Deferred flushes: a run that writes many small files below one folder (a
// backup store's per-folder indexes) and flushes that folder's whole volume
// once before it reports success (SyncVolume) names the folder here, and
// WriteFileAtomic then skips its flush per file for targets below it. Files
// elsewhere (settings) keep theirs, and so does a file that replaces one
// with contents. The trade-off: a crash in the middle of such a run may
// leave a file the run created empty, never torn, since the rename still
// places it whole; the repair of the unfinished run writes it again. The setting is process-wide and holds one folder; a
// second call replaces the first. The caller clears it after its volume
// flush. Fails, leaving nothing deferred, when the folder maps to no drive.
// Copies that CopyFileEx makes below the folder meanwhile carry the record
// of their bytes (see copy_record.h), so that a copy whose bytes a crash
// lost is told from a whole one.
Status DeferFlushesBelow(std::string_view windows_folder);
void ClearDeferredFlushes();
// Whether WriteFileAtomic skips the flush for this target: it lies below
// the deferred folder (the folder itself is not below it).
bool FlushDeferredFor(std::string_view windows_path);
// Creates an empty file, or empties an existing one, with the current time
// as its modification time (a marker whose only content is its name and
// time). Not flushed: an empty file has no contents to lose.
Status CreateEmptyFile(std::string_view windows_path);
// Creates an empty file that must not exist yet: kErrorFileExists when the
// name is taken. Two processes asking for one name at once: one wins. A
// claim on a name, not flushed. With `bytes`, the new file holds them (a
// claim that names its claimant from the first moment).
Status CreateNewFile(std::string_view windows_path, std::string_view bytes = {});
// Cuts a file back to `size` bytes (a file shorter than that is left as
// it is): the undo of an append that could not be finished. A link at the
// name is refused.
Status TruncateFile(std::string_view windows_path, std::uint64_t size);
// Opens (creating the file when missing), appends and closes: the log line
// writer's primitive.
Status AppendToFile(std::string_view windows_path, std::string_view bytes);

// A file held open for appending over many writes (a log written entry by
// entry during a run): the path is mapped and the file opened once. Each
// Append is one write at the end of the file, as AppendToFile would make it.
// A file on a share is opened for each Append instead (AppendToFile).
class AppendingFile {
 public:
  AppendingFile() = default;
  ~AppendingFile();
  AppendingFile(AppendingFile&& other) noexcept;
  AppendingFile& operator=(AppendingFile&& other) noexcept;
  // Creates the file when missing.
  static Result<AppendingFile> Open(std::string_view windows_path);
  Status Append(std::string_view bytes);
  bool is_open() const { return fd_ >= 0 || on_share_; }
  void Close();

 private:
  AppendingFile(int fd, std::string windows_path, std::string host_path)
      : fd_(fd), windows_path_(std::move(windows_path)), host_path_(std::move(host_path)) {}
  int fd_ = -1;
  bool on_share_ = false;
  std::string windows_path_;
  std::string host_path_;
};

// Creates the folder with its parents; an existing folder is success. Never
// creates a drive's own host folder: a missing drive is kErrorPathNotFound.
// A file in the way of the last name is kErrorAlreadyExists.
Status CreateFolders(std::string_view windows_path);
// A folder the programs keep for themselves, created (with its parents, as
// CreateFolders does) when missing and given its access whether new or not:
//   kReadableByAll   mode 0755
//   kAdministrators  mode 0750, group the administrators group (see
//                    AdministratorsGroup) and, run as root, owner root
// A link at the folder's own name is refused.
enum class FolderAccess { kReadableByAll, kAdministrators };
Status SetUpFolder(std::string_view windows_path, FolderAccess access);

// A file (a folder is kErrorAccessDenied); kErrorSharingViolation while
// another process holds it through ExclusiveFile.
Status DeleteFile(std::string_view windows_path);
Status RemoveFolder(std::string_view windows_path);  // an empty folder

enum class Overwrite { kNo, kYes };

// Renames a file or folder; across volumes a file or folder is copied
// (times and attributes kept) and the source deleted. With Overwrite::kNo
// an existing target is kErrorAlreadyExists; with kYes an existing file is
// replaced. A target differing from the source only in letter case renames
// to that case.
Status MoveFile(std::string_view from, std::string_view to, Overwrite overwrite = Overwrite::kNo);

// True for a name the layer gives the files it writes before their final
// rename (".~vek" followed by hex digits). Such a file is a half-written
// leftover of a process that was killed: never a file to back up or keep.
bool IsTemporaryName(std::string_view name);
// A fresh name of that form, for a file the caller writes and renames into
// place itself.
std::string NewTemporaryName();

// The extended copy: progress once at the start and after every chunk (at
// most 8 MiB); the copy stops with kErrorCancelled when *cancel becomes true
// or the callback returns false. The destination appears under its final
// name only when complete: a new file is written as an unnamed file of the
// target folder and linked under its name at the end; a file that replaces
// another (or one on a file system without unnamed files) is written to a
// temporary name ".~vek<hex>" in the target folder and renamed. On any
// failure the partial file is removed and an existing target stays as it
// was. Holes of sparse
// files stay holes. Times, permissions and attributes of the source are
// kept. Overwrite::kNo and an existing target: kErrorFileExists. A missing
// target folder: kErrorPathNotFound. A source held by another process's
// ExclusiveFile: kErrorSharingViolation; while the copy runs the source is
// held shared, so an exclusive open of it fails.
// The copy is not flushed to the disk: a caller that needs its copies to be
// durable flushes the volume once after the last one (SyncVolume), which
// costs far less than a flush per file.
struct CopyProgress {
  std::uint64_t total_bytes = 0;
  std::uint64_t copied_bytes = 0;
};
using CopyProgressFn = std::function<bool(const CopyProgress&)>;
Status CopyFileEx(std::string_view from, std::string_view to, Overwrite overwrite,
                  const CopyProgressFn& progress, const std::atomic<bool>* cancel);

// A folder looked up once (drive mapped, letter case resolved, opened), so
// that many files in it are reached by name alone: walking a large folder
// does not map and resolve its whole path again for every file. The folder
// stays the one opened even if it is renamed meanwhile.
class OpenFolder {
 public:
  // Opened by the back-end of the folder's location (FileSystem::
  // OpenFolderAt): kErrorPathNotFound when there is no such folder; a share
  // reached over SMB keeps no open folders (kErrorNotSupported), so callers
  // reach its entries by path.
  static Result<OpenFolder> Open(std::string_view windows_folder);
  // The folder `name` (as its parent's listing shows it) of an open folder,
  // opened relative to it: nothing is mapped or resolved again, which is
  // what walking a tree folder by folder should cost. A link at the name is
  // refused (kErrorAccessDenied) even where Open would follow it, so a
  // caller that must take such links opens them by path; a missing folder
  // is kErrorPathNotFound.
  static Result<OpenFolder> OpenIn(const OpenFolder& parent, std::string_view name);

  OpenFolder() = default;
  // For back-ends: takes over `fd`, a descriptor (O_PATH will do) of the
  // host folder `host_path` that `windows_folder` names.
  OpenFolder(std::string windows_folder, std::string host_path, int fd);
  ~OpenFolder();
  OpenFolder(OpenFolder&& other) noexcept;
  OpenFolder& operator=(OpenFolder&& other) noexcept;
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;

  // The folder as given, ending with "\".
  const std::string& windows_path() const { return windows_; }
  const std::string& host_path() const { return host_; }
  int fd() const { return fd_; }
  // The folder itself. Its change_ns moves whenever an entry is added,
  // removed or renamed in it (or the folder's own owner, mode or attributes
  // change), and no program can set it back: a folder whose change time is
  // the one seen earlier holds the same entries as then. Entries changed in
  // place (a file rewritten or its times set) do not move it.
  Result<FileInfo> Info() const;

 private:
  std::string windows_;
  std::string host_;
  int fd_ = -1;
};

// Every entry of an open folder, as ListFolder lists the folder by its path,
// without mapping or resolving the path again.
Result<std::vector<FileInfo>> ListFolder(const OpenFolder& folder, ListDetail detail = ListDetail::kFull);
// The folder `name` of an open folder, opened relative to it as
// OpenFolder::OpenIn opens it (a link at the name refused), and listed as
// ListFolder lists it: one opening of the folder serves both, and the
// folder stays open for what follows.
struct OpenListing {
  OpenFolder folder;
  std::vector<FileInfo> entries;
};
Result<OpenListing> OpenAndList(const OpenFolder& parent, std::string_view name,
                                ListDetail detail = ListDetail::kFull);
// An entry of an open folder by its exact name (no other letter case looked
// for), as GetFileInfo tells it by path: a link is told as itself, never
// followed; a missing entry is kErrorFileNotFound.
Result<FileInfo> GetFileInfoIn(const OpenFolder& folder, std::string_view name);
// A regular file of an open folder by its exact name (no other letter case
// looked for, never through a link at the name): read whole (a missing
// file is kErrorFileNotFound), or written anew, created or cut to nothing
// first, and not flushed: for files the caller flushes with their volume,
// or can afford to lose.
Result<std::string> ReadFileIn(const OpenFolder& folder, std::string_view name,
                               std::uint64_t max_bytes = kMaxWholeFileBytes);
// The same read of the file `name` in the folder `sub` of an open folder,
// reached in one look-up without opening `sub` on its own (neither name may
// be a link): a file of a folder whose parent is open, where the folder is
// not needed for anything else.
Result<std::string> ReadFileInSub(const OpenFolder& folder, std::string_view sub, std::string_view name,
                                  std::uint64_t max_bytes = kMaxWholeFileBytes);
Status WriteFileIn(const OpenFolder& folder, std::string_view name, std::string_view bytes);
// Gives the file `from` of an open folder the name `to` in the same folder,
// replacing a file of that name, with the names taken exactly as given and
// neither looked at first: for the caller's own files, which no other
// process holds (MoveFileBetween checks for holders). A folder at `to` is
// not replaced (kErrorAccessDenied or the like).
Status RenameFileIn(const OpenFolder& folder, std::string_view from, std::string_view to);

// CopyFileEx from the file `from_name` of one open folder to `to_name` in
// another (or the same). The names are taken as they are, with no other
// letter case looked for: give them as the folders' listings show them.
// kFree: the caller's listing of the target folder holds no entry of that
// name (a new file, a fresh temporary name), so it is not looked up first;
// should one be there after all, Overwrite decides as ever, but a file held
// by another process is replaced without the sharing check.
enum class TargetName { kMayExist, kFree };
Status CopyFileEx(const OpenFolder& from, std::string_view from_name, const OpenFolder& to,
                  std::string_view to_name, Overwrite overwrite, const CopyProgressFn& progress,
                  const std::atomic<bool>* cancel, TargetName target = TargetName::kMayExist);

// Makes the folder `name` in an open folder by that name exactly, with no
// other letter case looked for (a path would find "Sub" for "SUB"). A
// folder of that name that is there already is kErrorAlreadyExists.
Status CreateFolderIn(const OpenFolder& in, std::string_view name);

// Owner, group and mode. A copy grants nobody more than its source did:
// CopyFileEx gives each copy its source's mode, and, run as root, its
// owner and group too. Folders are given theirs by the functions below
// (owner and group only when run as root; the mode in any case). None of
// them follows a symbolic link.
//
// The folder `to` takes the owner, group and mode of the folder `from`.
Status CopyFolderAccess(const OpenFolder& from, const OpenFolder& to);
// The same for a folder and every folder above it, the names paired from
// the end: source "C:\home\ann\docs\" and store
// "E:\Backup\Current\PC1\C\home\ann\docs\" give docs to docs, ann to ann
// and home to home; the pairing stops at the source's drive or share root
// and at the first pair whose names differ. Missing folders are skipped.
Status CopyFolderAccessAlong(std::string_view source_folder, std::string_view store_folder);
// Puts the owner, group and mode of `from` (a file or folder of the store)
// back on `to` (the file or folder restored from it): the restore's last
// step for each entry. A link at either name is refused.
Status PutBackOwnerAndMode(std::string_view from, std::string_view to);

// Moves the file `from_name` of one open folder to `to_name` in another, as
// ShellMove moves a file: an existing file of that name is replaced, a
// folder of that name is kErrorAccessDenied, a file held by another
// process's ExclusiveFile is kErrorSharingViolation. Names are taken as
// they are. Folders on different volumes fail with code 17 (the caller
// moves by path instead).
Status MoveFileBetween(const OpenFolder& from, std::string_view from_name, const OpenFolder& to,
                       std::string_view to_name);

// The silent shell operations on files or whole folders. `to` is the full
// new name (not a folder to put the source in). Missing folders above the
// target are created; existing files are replaced (or, with kRename, the
// copy takes a free name "name (2).ext", "name (3).ext", ...); a folder
// copied or moved onto an existing folder is merged into it. Symbolic links
// are copied as links. Every entry is tried; the first failure is returned.
// ShellCopy hands `progress` and `cancel` to the copy of every file, as
// CopyFileEx takes them: a cancel stops the file being copied between two
// chunks with kErrorCancelled (its partial copy removed, an existing target
// as it was) and no further entry is copied; files already copied stay.
enum class ShellCollision { kOverwrite, kRename };
// The n-th name a copy takes when `name` is taken: "report (2).doc" for
// n = 2; a name without an extension (or only one, ".profile") gets the
// number at its end.
std::string CollisionName(std::string_view name, int n);
Status ShellCopy(std::string_view from, std::string_view to,
                 ShellCollision collision = ShellCollision::kOverwrite, const CopyProgressFn& progress = nullptr,
                 const std::atomic<bool>* cancel = nullptr);
Status ShellMove(std::string_view from, std::string_view to);
Status ShellDelete(std::string_view windows_path);

// Delete to the Recycle Bin, following the freedesktop.org Trash
// specification: the home trash ($XDG_DATA_HOME/Trash, default
// ~/.local/share/Trash) for files on the home volume, else the volume's
// $topdir/.Trash/$uid (when .Trash is a sticky folder, not a link) or
// $topdir/.Trash-$uid. The file goes to "files/" under a free name, with
// its "info/<name>.trashinfo". When no trash can be used the file stays
// where it is and an error is returned.
Status MoveToTrash(std::string_view windows_path);

// A folder of the caller's own for copies handed to other programs (a
// stored file opened in its viewer): a fresh name "vek-<user>-XXXXXX" made
// in `windows_parent` with mode 0700, so no other user can reach what is
// put in it, whatever the files' own modes. Removed with all it holds when
// the object ends. Made by the back-end of the parent's location
// (FileSystem::CreatePrivateFolder); a share reached over SMB cannot keep
// other users out of a folder (kErrorNotSupported).
class PrivateFolder {
 public:
  static Result<PrivateFolder> Create(std::string_view windows_parent);
  PrivateFolder() = default;
  // For back-ends: the folder `windows_folder` (ending with "\"), just
  // made, which the object now removes when it ends.
  explicit PrivateFolder(std::string windows_folder) : windows_(std::move(windows_folder)) {}
  ~PrivateFolder();
  PrivateFolder(PrivateFolder&& other) noexcept;
  PrivateFolder& operator=(PrivateFolder&& other) noexcept;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  // The folder, ending with "\".
  const std::string& windows_path() const { return windows_; }

 private:
  void Remove();
  std::string windows_;
};

// Exclusive open ("without sharing"): while held, another process cannot
// delete the file through the layer, copy or move it, nor open it
// exclusively (kErrorSharingViolation). Released on Close, destruction or
// process death; not inherited by child processes. The layer cannot stop
// programs outside it from touching the file. On a share reached over SMB
// the file is opened denying others the right to write or delete it (they
// may read it), which holds against every computer using the share.
class OpenedFile;
class ExclusiveFile {
 public:
  ExclusiveFile();
  ~ExclusiveFile();
  ExclusiveFile(ExclusiveFile&& other) noexcept;
  ExclusiveFile& operator=(ExclusiveFile&& other) noexcept;
  // Creates the file when missing; an existing file keeps its contents.
  static Result<ExclusiveFile> Open(std::string_view windows_path);
  bool is_open() const { return file_ != nullptr; }
  void Close();

 private:
  std::unique_ptr<OpenedFile> file_;
};

namespace internal {
// Host-path pieces shared by the layer's own sources; not for use above it.

// kErrorSharingViolation when another open file description holds an
// exclusive lock on the regular file at host_path; Ok otherwise (also when
// the file cannot be opened to ask).
Status CheckNotHeld(const std::string& host_path);
// A fresh name for a file being written (".~vek<hex>"); it appears under
// its final name only when complete.
std::string TemporaryFileName();
// Creates the folders from below root down to path; root must exist.
Status MakeHostFolders(const std::string& root, const std::string& path, unsigned mode = 0777);

// An entry reached through its folder. The folder is opened one name at a
// time from its drive's folder, through no symbolic link that root does not
// own, and everything done to the entry is done relative to that open
// folder, on the entry itself (never following a link at its name): a
// folder on the way swapped for a link after the check cannot lead the
// operation somewhere else.
class EntryAt {
 public:
  EntryAt() = default;
  EntryAt(int dir, std::string name, std::string host) : dir_(dir), name_(std::move(name)), host_(std::move(host)) {}
  ~EntryAt();
  EntryAt(EntryAt&& other) noexcept;
  EntryAt& operator=(EntryAt&& other) noexcept;
  EntryAt(const EntryAt&) = delete;
  EntryAt& operator=(const EntryAt&) = delete;

  int dir() const { return dir_; }
  const std::string& name() const { return name_; }  // host form, no "/"
  const std::string& host() const { return host_; }  // the whole host path, for messages

 private:
  int dir_ = -1;
  std::string name_;
  std::string host_;
};
enum class MissingFolders { kFail, kCreate };
// The entry of a Windows path with its folder open. kCreate makes missing
// folders on the way (each one relative to the folder above it). A path
// that names a drive's own folder opens the folder above it.
Result<EntryAt> OpenEntryFolder(std::string_view windows_path, MissingFolders missing = MissingFolders::kFail);
// Opens the entry of `at` for reading: a regular file only, never through a
// link at its name (kErrorAccessDenied for a link, a folder, a device or a
// FIFO). The descriptor blocks as usual.
Result<int> OpenRegularForReading(const EntryAt& at);
}  // namespace internal

}  // namespace vek::platform
