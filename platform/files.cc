// The local back-end of the file system (file_system.h): entries reached
// through their opened folders, folders made and removed, open folders,
// owners and modes. Listing and attributes are in files_info.cc, copies in
// files_copy.cc, whole files and appends in files_write.cc, shell
// operations in files_shell.cc, exclusive files in files_exclusive.cc.
#include "platform/files.h"

#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <sstream>

#include "platform/copy_record.h"
#include "platform/fault_injection.h"
#include "platform/file_system.h"
#include "platform/path_count.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "platform/files_local.h"

namespace vek::platform {
namespace local {


std::int64_t Ns(const struct statx_timestamp& t) {
  // Whole seconds are scaled to nanoseconds and the fraction is added. An int64 holds this for
  // about 292 years either side of the epoch.
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}
std::int64_t Ns(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}
// Splits nanoseconds into seconds and a fraction that is never negative. Division truncates toward
// zero, so a negative input needs the fix-up below: -1 first gives 0 and -1, then becomes tv_sec
// -1 and tv_nsec 999999999.
struct timespec ToTimespec(std::int64_t ns) {
  struct timespec ts;
  ts.tv_sec = ns / 1000000000;
  ts.tv_nsec = ns % 1000000000;
  if (ts.tv_nsec < 0) {
    ts.tv_nsec += 1000000000;
    ts.tv_sec -= 1;
  }
  return ts;
}

std::string TemporaryName() {
  // Each thread seeds its own generator once, from two random_device draws mixed with the process
  // id, so no lock is shared between threads.
  static thread_local std::mt19937_64 random([] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device() ^
           static_cast<std::uint64_t>(::getpid());
  }());
  char name[32];
  // The draw is cast to unsigned, so only its low bits are printed, padded to eight hex digits.
  std::snprintf(name, sizeof name, "%08x", static_cast<unsigned>(random()));
  return std::string(kTemporaryNamePrefix) + name;
}

// Adds a slash only when the folder does not already end in one: "/a" and "b" give "/a/b", "/" and
// "b" give "/b", and "" and "b" give "/b".
std::string JoinHost(const std::string& folder, std::string_view name) {
  std::string out = folder;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// The last name of a Windows path, as written by the caller.
std::string LastWindowsName(std::string_view path) {
  while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
  // Trailing separators were stripped first, so "C:\a\b\" gives "b". A path with no separator at
  // all is returned whole.
  size_t sep = path.find_last_of("\\/");
  return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

// The same host path is passed as both paths HostPathError takes.
Status Errno(int err, const std::string& host) { return HostPathError(err, host, host); }

// The name under which the kernel reaches an open descriptor's own entry,
// whatever has been renamed or linked since it was opened. The calls that
// have no form for an O_PATH descriptor (chmod, the extended attribute
// calls) are given this name.
std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// --- folders opened one name at a time ----------------------------------------

// The folder that the link `name` in `dir` leads to, when root owns the
// link. The link is opened as itself first, so that the link whose owner
// is checked is the link whose text is followed.
Result<Fd> OpenThroughRootLink(int dir, const std::string& name, const std::string& host) {
  // O_PATH with O_NOFOLLOW opens the link itself, so the fstat and readlinkat below both act on
  // this one descriptor.
  Fd link(::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!link.ok()) return Errno(errno, host);
  struct stat st;
  if (::fstat(link.get(), &st) != 0) return Errno(errno, host);
  // The name failed to open as a folder, and if it is not a link either, it counts as a missing
  // folder.
  if (!S_ISLNK(st.st_mode)) return Status::Error(kErrorPathNotFound, host + ": not a folder");
  // A link owned by anyone but root is refused, since its owner could change where it points.
  if (st.st_uid != 0) return Status::Error(kErrorAccessDenied, host + ": a link not owned by root");
  if (internal::LinksRefusedAt(host)) return Status::Error(kErrorAccessDenied, host + ": " + std::string(kLinkInStoreText));
  char text[PATH_MAX];
  // The empty name makes readlinkat read the link open as `link`, the very one whose owner was
  // just checked. One byte of the buffer is kept for the terminator.
  const ssize_t n = ::readlinkat(link.get(), "", text, sizeof text - 1);
  if (n < 0) return Errno(errno, host);
  text[n] = '\0';
  // A relative link text is resolved from the folder that holds the link, as the kernel itself
  // would resolve it.
  Fd target(::openat(dir, text, O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!target.ok()) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return Status::Error(kErrorPathNotFound, host + ": " + std::strerror(err));
    return Errno(err, host);
  }
  return target;
}

// Opens the host folder `path`, at or below the drive folder `root`, one
// name at a time from `root`, through no link that root does not own. With
// MissingFolders::kCreate a missing folder is made in the folder opened
// before it and then opened as well. A file in the way of the last name is
// kErrorAlreadyExists when creating, any other missing or wrong folder
// kErrorPathNotFound.
Result<Fd> OpenHostFolder(const std::string& root, const std::string& path, internal::MissingFolders missing,
                          unsigned mode) {
  // The walk starts at the drive folder. An empty root stands for the host's /.
  Fd walk(::open(root.empty() ? "/" : root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!walk.ok()) return Status::Error(kErrorPathNotFound, root + ": drive folder missing");
  if (path.compare(0, root.size(), root) != 0) {
    return Status::Error(kErrorInvalidParameter, path + ": not below " + root);
  }
  size_t pos = root.size();
  while (pos < path.size() && path[pos] == '/') ++pos;
  // A path equal to root, or to root followed only by slashes, is the drive folder itself.
  if (pos >= path.size()) return walk;
  // The common case in one call: every folder there and no link on the way.
  if (Fd whole(internal::OpenWithoutLinks(walk.get(), path.substr(pos), O_PATH | O_DIRECTORY | O_CLOEXEC));
      whole.ok()) {
    return whole;
  }
  // Otherwise the path is walked one name at a time, so a missing folder can be made or a
  // root-owned link followed where the single call above gave up.
  const bool create = missing == internal::MissingFolders::kCreate;
  while (pos < path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(pos, end - pos);
    const std::string so_far = path.substr(0, end);
    // last is true when only slashes remain after this name, so in "a/b/" the name b is last.
    const bool last = path.find_first_not_of('/', end) == std::string::npos;
    pos = end;
    while (pos < path.size() && path[pos] == '/') ++pos;
    // O_NOFOLLOW makes a link fail here instead of being followed, which leaves it to the
    // root-link check below.
    Fd next(::openat(walk.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    int err = next.ok() ? 0 : errno;
    // With kCreate a missing folder is made. EEXIST means another caller made it in the meantime,
    // which is accepted. Either way, the name is opened again afterwards.
    if (!next.ok() && err == ENOENT && create) {
      if (::mkdirat(walk.get(), name.c_str(), mode) == 0) {
        // Only a folder made by this call is noted as added, not one another caller made.
        internal::NoteEntryAdded(so_far);
      } else if (errno != EEXIST) {
        return Errno(errno, so_far);
      }
      next.Reset(::openat(walk.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      err = next.ok() ? 0 : errno;
    }
    // ENOTDIR or ELOOP means something other than a folder sits at the name. A link goes to the
    // root-link check, and anything else is a file in the way.
    if (!next.ok() && (err == ENOTDIR || err == ELOOP)) {
      struct stat st;
      if (::fstatat(walk.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        Result<Fd> through = OpenThroughRootLink(walk.get(), name, so_far);
        if (!through.ok()) return through.status();
        next = std::move(*through);
      } else {
        // When creating, a file at the last name reads as kErrorAlreadyExists. For a\b, a file
        // named b gives that error, while a file named a gives kErrorPathNotFound.
        return Status::Error(create && last ? kErrorAlreadyExists : kErrorPathNotFound,
                             so_far + ": a file is in the way");
      }
    }
    if (!next.ok()) {
      if (err == ENOENT || err == ENOTDIR) return Status::Error(kErrorPathNotFound, so_far + ": " + std::strerror(err));
      return Errno(err, so_far);
    }
    // Each step opens from the folder opened before it, never from a path string, so a rename
    // higher up cannot redirect the steps that follow.
    walk = std::move(next);
  }
  return walk;
}

}  // namespace local

using namespace local;  // NOLINT: the back-end's own pieces


// --- link race hook ---------------------------------------------------------

namespace {
PathCheckedHook& CheckedHook() {
  // Never deleted, so the hook outlives static destruction.
  static PathCheckedHook* hook = new PathCheckedHook();
  return *hook;
}
}  // namespace

void SetPathCheckedHook(PathCheckedHook hook) { CheckedHook() = std::move(hook); }

// OpenEntryFolder calls this after the entry's folder is open and before the caller touches the
// entry, so a hook can change the entry in that gap.
void NotePathChecked(const std::string& host_path) {
  if (PathCheckedHook& hook = CheckedHook(); hook) hook(host_path);
}


// --- internal ---------------------------------------------------------------

namespace internal {

Status CheckNotHeld(const std::string& host_path) {
  // O_NONBLOCK keeps a FIFO at the name from hanging this open. O_NOFOLLOW keeps a link from being
  // followed.
  Fd fd(::open(host_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  // Anything that cannot be opened, or is not a regular file, is reported as not held.
  if (!fd.ok()) return Status::Ok();
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Status::Ok();
  // Only an exclusive flock that would block means another holder. Any other flock failure is
  // treated as not held.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    return Status::Error(kErrorSharingViolation, host_path + ": held by another process");
  }
  return Status::Ok();
}

std::string TemporaryFileName() { return TemporaryName(); }

EntryAt::~EntryAt() {
  if (dir_ >= 0) ::close(dir_);
}

// The moved-from entry is left at -1, so only one object ever closes the folder.
EntryAt::EntryAt(EntryAt&& other) noexcept
    : dir_(std::exchange(other.dir_, -1)), name_(std::move(other.name_)), host_(std::move(other.host_)) {}

EntryAt& EntryAt::operator=(EntryAt&& other) noexcept {
  if (this != &other) {
    if (dir_ >= 0) ::close(dir_);
    dir_ = std::exchange(other.dir_, -1);
    name_ = std::move(other.name_);
    host_ = std::move(other.host_);
  }
  return *this;
}

// Resolves the Windows path to its host location and opens the folder that holds the entry. It
// returns that descriptor with the entry's base name, so callers act on the name through *at
// calls.
Result<EntryAt> OpenEntryFolder(std::string_view windows_path, MissingFolders missing) {
  Result<HostLocation> location = ResolveHostPath(windows_path);
  if (!location.ok()) return location.status();
  const std::string& path = location->path;
  const std::string parent = HostParentOf(path);
  // At the drive root, or when the parent would lie above it, the drive has no parent to open. The
  // root itself is opened instead, and the entry is ".".
  if (path == location->root || parent.size() < location->root.size()) {
    // The drive's own folder, as the table names it: the entry "." in it.
    Fd dir(::open(path.empty() ? "/" : path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) return Status::Error(kErrorPathNotFound, path + ": drive folder missing");
    NotePathChecked(path);
    return EntryAt(dir.Release(), ".", path);
  }
  // The parent is walked with OpenHostFolder, so every link on the way is checked. MissingFolders
  // decides whether missing parents are made.
  Result<Fd> dir = OpenHostFolder(location->root, parent, missing);
  if (!dir.ok()) return dir.status();
  NotePathChecked(path);
  return EntryAt(dir->Release(), HostBaseOf(path), path);
}

Result<int> OpenRegularForReading(const EntryAt& at) {
  // Without blocking, so that a FIFO put in the file's place cannot hang
  // the reader; a device is not opened at all.
  Fd fd(::openat(at.dir(), at.name().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok()) return Errno(errno, at.host());
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Errno(errno, at.host());
  if (S_ISLNK(st.st_mode)) return Status::Error(kErrorAccessDenied, at.host() + ": a symbolic link");
  if (S_ISDIR(st.st_mode)) return Status::Error(kErrorAccessDenied, at.host() + ": is a folder");
  if (!S_ISREG(st.st_mode)) return Status::Error(kErrorAccessDenied, at.host() + ": not a regular file");
  // A second open, for reading, because an O_PATH descriptor cannot read. O_NONBLOCK again keeps a
  // FIFO that has taken the name from hanging the open.
  Fd file(::openat(at.dir(), at.name().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.ok()) return Errno(errno, at.host());
  struct stat opened;
  if (::fstat(file.get(), &opened) != 0) return Errno(errno, at.host());
  // Both stats must name the same regular file, so a swap between the two opens is refused.
  if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino || !S_ISREG(opened.st_mode)) {
    return Status::Error(kErrorAccessDenied, at.host() + ": changed while it was opened");
  }
  ::fcntl(file.get(), F_SETFL, 0);
  // The caller owns the returned descriptor.
  return file.Release();
}

Status MakeHostFolders(const std::string& root, const std::string& path, unsigned mode) {
  return MakeFolders(root, path, mode);
}

}  // namespace internal

FileSystem& LocalFileSystem() {
  // Never deleted, like the other back-ends, so references to it stay valid for the process.
  static Local* local = new Local();
  return *local;
}

// --- folders and single files -------------------------------------------------

Status CreateFolders(std::string_view windows_path) { return Files().CreatePath(Location::Of(windows_path)); }

Status Local::CreatePath(const Location& folder) {
  const std::string_view windows_path = folder.windows();
  // Most folders asked for exist already.
  std::string as_written;
  // Fast path: a folder that opens as written already exists and counts as success. Otherwise the
  // folders are made from the drive root.
  if (Fd existing(internal::OpenAsWritten(windows_path, O_PATH | O_DIRECTORY, &as_written)); existing.ok()) {
    return Status::Ok();
  }
  Result<HostLocation> location = ResolveHostPath(windows_path);
  if (!location.ok()) return location.status();
  return MakeFolders(location->root, location->path);
}

Status SetUpFolder(std::string_view windows_path, FolderAccess access) {
  // The folders are made first, and then the last one is opened without following a link and given
  // its access: 0755 for everyone, or RestrictToAdministrators with 0750.
  if (Status made = CreateFolders(windows_path); !made.ok()) return made;
  Result<std::string> host = ToHostPath(windows_path);
  if (!host.ok()) return host.status();
  Fd fd(::open(host->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok()) return Errno(errno, *host);
  if (access == FolderAccess::kAdministrators) return RestrictToAdministrators(fd.get(), 0750);
  if (::fchmod(fd.get(), 0755) != 0) return Errno(errno, *host);
  return Status::Ok();
}

Status DeleteFile(std::string_view windows_path) { return Files().Delete(Location::Of(windows_path)); }

Status Local::Delete(const Location& file) {
  Result<internal::EntryAt> at = internal::OpenEntryFolder(file.windows());
  if (!at.ok()) return at.status();
  // The file is deleted by name in its opened folder, never through a full path.
  return DeleteHostFile(HostAt{at->dir(), at->name(), at->host()});
}

Status RemoveFolder(std::string_view windows_path) { return Files().RemoveEmpty(Location::Of(windows_path)); }

Status Local::RemoveEmpty(const Location& folder) {
  Result<internal::EntryAt> at = internal::OpenEntryFolder(folder.windows());
  if (!at.ok()) return at.status();
  // AT_REMOVEDIR removes only an empty folder. A folder that still holds entries fails, and the
  // kernel's error goes through Errno.
  if (::unlinkat(at->dir(), at->name().c_str(), AT_REMOVEDIR) != 0) return Errno(errno, at->host());
  internal::NoteEntryRemoved(at->host());
  return Status::Ok();
}

Status MoveFile(std::string_view from, std::string_view to, Overwrite overwrite) {
  return Files().Move(Location::Of(from), Location::Of(to), overwrite);
}

Status Local::Move(const Location& from_location, const Location& to_location, Overwrite overwrite) {
  const std::string_view from = from_location.windows();
  const std::string_view to = to_location.windows();
  // Both ends are opened as a folder plus a name first, so the rename below acts on entries
  // reached without following links in their parents.
  Result<internal::EntryAt> source = internal::OpenEntryFolder(from);
  if (!source.ok()) return source.status();
  Result<internal::EntryAt> target = internal::OpenEntryFolder(to);
  if (!target.ok()) return target.status();
  const std::string& from_host = source->host();
  const std::string to_host = MoveTarget(from_host, target->host(), to);
  const HostAt src{source->dir(), source->name(), from_host};
  const HostAt dst{target->dir(), internal::HostBaseOf(to_host), to_host};

  struct stat st;
  if (::fstatat(src.dir, src.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Errno(errno, from_host);
  // A regular file that another holder has flocked is not moved.
  if (S_ISREG(st.st_mode)) {
    if (Status held = CheckNotHeldAt(src); !held.ok()) return held;
  }
  // A folder cannot move into itself or below itself, as with C:\a to C:\a\b.
  if (S_ISDIR(st.st_mode) && IsBelow(to_host, from_host)) {
    return Status::Error(kErrorInvalidParameter, to_host + ": inside " + from_host);
  }
  const Status exists = Status::Error(kErrorAlreadyExists, to_host + ": exists");
  struct stat existing;
  // A target equal to the source is not treated as a collision. Otherwise an existing target is
  // refused under kNo, refused if it is a folder, and checked for holders under kYes.
  if (::fstatat(dst.dir, dst.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && to_host != from_host) {
    if (overwrite == Overwrite::kNo) return exists;
    if (S_ISDIR(existing.st_mode)) return Status::Error(kErrorAccessDenied, to_host + ": is a folder");
    if (Status held = CheckNotHeldAt(dst); !held.ok()) return held;
  }
  // kYes replaces atomically with renameat. kNo asks the kernel not to replace, which also covers
  // a target appearing after the check above.
  int rc = overwrite == Overwrite::kYes
               ? ::renameat(src.dir, src.name.c_str(), dst.dir, dst.name.c_str())
               : ::renameat2(src.dir, src.name.c_str(), dst.dir, dst.name.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && (errno == EINVAL || errno == ENOSYS) && overwrite == Overwrite::kNo) {
    // No RENAME_NOREPLACE on this file system; the target was absent above.
    rc = ::renameat(src.dir, src.name.c_str(), dst.dir, dst.name.c_str());
  }
  if (rc == 0) {
    internal::NoteEntryRemoved(from_host);
    internal::NoteEntryAdded(to_host);
    return Status::Ok();
  }
  // EEXIST from RENAME_NOREPLACE means the target appeared after the check above.
  if (errno == EEXIST) return exists;
  // A rename across file systems fails with EXDEV, and MoveAcross takes over.
  if (errno == EXDEV) return MoveAcross(src, dst, overwrite, to);
  return Errno(errno, to_host);
}

// --- open folders ----------------------------------------------------------------

Result<OpenFolder> OpenFolder::Open(std::string_view windows_folder) {
  return Files().OpenFolderAt(Location::Of(windows_folder));
}

Result<OpenFolder> Local::OpenFolderAt(const Location& folder) { return OpenLocalFolder(folder.windows()); }

Result<OpenFolder> local::OpenLocalFolder(std::string_view windows_folder) {
  // The Windows path of the result always ends in a backslash, so names can be appended directly:
  // "C:\data" becomes "C:\data\".
  auto opened = [&](int fd, std::string host) {
    std::string windows(windows_folder);
    if (windows.empty() || windows.back() != '\\') windows += '\\';
    return OpenFolder(std::move(windows), std::move(host), fd);
  };
  internal::CountFolderOpen();
  std::string as_written;
  // Fast path: a folder that opens as written is kept with the host path that open produced.
  if (const int fd = internal::OpenAsWritten(windows_folder, O_PATH | O_DIRECTORY, &as_written); fd >= 0) {
    return opened(fd, std::move(as_written));
  }
  Result<HostLocation> location = ResolveHostPath(windows_folder);
  if (!location.ok()) return location.status();
  // Opened one name at a time from the drive's folder, none of them through
  // a link that root does not own: a folder swapped for a link after the
  // path was checked is not entered.
  Result<Fd> walk = OpenHostFolder(location->root, location->path, internal::MissingFolders::kFail);
  if (!walk.ok()) return walk.status();
  return opened(walk->Release(), std::move(location->path));
}

Result<OpenFolder> OpenFolder::OpenIn(const OpenFolder& parent, std::string_view name) {
  return local::OpenLocalFolderIn(parent, name, O_PATH);
}

Result<OpenFolder> local::OpenLocalFolderIn(const OpenFolder& parent, std::string_view name, int access) {
  std::string windows = parent.windows_path() + std::string(name) + "\\";
  // The hook is asked before the descriptor is checked, with the child's Windows path ending in a
  // backslash.
  if (Status fault = CheckFileFault(FileOp::kRead, windows); !fault.ok()) return fault;
  if (parent.fd() < 0) return Status::Error(kErrorInvalidParameter, "folder not open");
  const std::string host_name = WindowsNameToHost(name);
  std::string host = JoinHost(parent.host_path(), host_name);
  // An empty name, ".", "..", or a name holding a slash after conversion could leave the parent
  // folder, so it is refused before any open.
  if (name.empty() || host_name == "." || host_name == ".." || host_name.find('/') != std::string::npos) {
    return Status::Error(kErrorInvalidName, host + ": not a folder name");
  }
  internal::CountFolderOpen();
  // `access` is ORed with O_DIRECTORY and O_NOFOLLOW. OpenIn passes O_PATH.
  const int fd = ::openat(parent.fd(), host_name.c_str(), access | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return Status::Error(kErrorPathNotFound, host + ": " + std::strerror(err));
    // O_NOFOLLOW opens a link itself (or refuses it), which O_DIRECTORY refuses.
    if (err == ENOTDIR || err == ELOOP) return Status::Error(kErrorAccessDenied, host + ": not a folder, or a link");
    return Errno(err, host);
  }
  return OpenFolder(std::move(windows), std::move(host), fd);
}

OpenFolder::OpenFolder(std::string windows_folder, std::string host_path, int fd)
    : windows_(std::move(windows_folder)), host_(std::move(host_path)), fd_(fd) {}

OpenFolder::~OpenFolder() {
  if (fd_ >= 0) ::close(fd_);
}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept
    : windows_(std::move(other.windows_)), host_(std::move(other.host_)), fd_(other.fd_) {
  // The moved-from folder is left at -1, so only one object closes the descriptor.
  other.fd_ = -1;
}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
  if (this != &other) {
    // The descriptor this object held is closed before it takes the other's.
    if (fd_ >= 0) ::close(fd_);
    windows_ = std::move(other.windows_);
    host_ = std::move(other.host_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Status CopyFileEx(const OpenFolder& from, std::string_view from_name, const OpenFolder& to,
                  std::string_view to_name, Overwrite overwrite, const CopyProgressFn& progress,
                  const volatile bool* cancel, TargetName target_name) {
  const std::string from_label = from.windows_path() + std::string(from_name);
  // Checked as a read of the source, the same as the wrapper's Copy.
  if (Status fault = CheckFileFault(FileOp::kRead, from_label); !fault.ok()) return fault;
  if (from.fd() < 0 || to.fd() < 0) return Status::Error(kErrorInvalidParameter, "folder not open");
  const std::string from_host = WindowsNameToHost(from_name);
  const std::string to_host = WindowsNameToHost(to_name);
  // Each side is given as its open folder, its host name, and its full host path for messages.
  const HostAt source{from.fd(), from_host, JoinHost(from.host_path(), from_host)};
  const HostAt target{to.fd(), to_host, JoinHost(to.host_path(), to_host)};
  return CopyHostFileAt(source, target, overwrite, progress, cancel, to.windows_path() + std::string(to_name),
                        target_name);
}

Status CreateFolderIn(const OpenFolder& in, std::string_view name) {
  const std::string label = in.windows_path() + std::string(name);
  if (Status fault = CheckFileFault(FileOp::kCreate, label); !fault.ok()) return fault;
  if (in.fd() < 0) return Status::Error(kErrorInvalidParameter, "folder not open");
  const std::string host_name = WindowsNameToHost(name);
  const std::string host = JoinHost(in.host_path(), host_name);
  // The requested mode 0777 is narrowed by the process umask.
  if (::mkdirat(in.fd(), host_name.c_str(), 0777) != 0) {
    const int error = errno;
    struct stat st;
    // EEXIST becomes kErrorAlreadyExists only when a real folder is there. A file or link at the
    // name keeps the kernel's error.
    if (error == EEXIST && ::fstatat(in.fd(), host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode)) {
      return Status::Error(kErrorAlreadyExists, host + ": exists");
    }
    return Errno(error, host);
  }
  internal::NoteEntryAdded(host);
  return Status::Ok();
}

Status MoveFileBetween(const OpenFolder& from, std::string_view from_name, const OpenFolder& to,
                       std::string_view to_name) {
  const std::string from_label = from.windows_path() + std::string(from_name);
  if (Status fault = CheckFileFault(FileOp::kRename, from_label); !fault.ok()) return fault;
  if (from.fd() < 0 || to.fd() < 0) return Status::Error(kErrorInvalidParameter, "folder not open");
  const std::string from_name_host = WindowsNameToHost(from_name);
  const std::string to_name_host = WindowsNameToHost(to_name);
  const std::string from_host = JoinHost(from.host_path(), from_name_host);
  const std::string to_host = JoinHost(to.host_path(), to_name_host);
  struct stat st;
  if (::fstatat(from.fd(), from_name_host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Errno(errno, from_host);
  // Only entries that are not folders move. A held regular file stops the move, and so does a held
  // target.
  if (S_ISDIR(st.st_mode)) return Status::Error(kErrorAccessDenied, from_host + ": is a folder");
  if (S_ISREG(st.st_mode)) {
    if (Status held = CheckNotHeldAt(HostAt{from.fd(), from_name_host, from_host}); !held.ok()) return held;
  }
  struct stat target;
  if (::fstatat(to.fd(), to_name_host.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(target.st_mode)) return Status::Error(kErrorAccessDenied, to_host + ": is a folder");
    if (Status held = CheckNotHeldAt(HostAt{to.fd(), to_name_host, to_host}); !held.ok()) return held;
  }
  // An existing target that passed the checks above is replaced by renameat.
  if (::renameat(from.fd(), from_name_host.c_str(), to.fd(), to_name_host.c_str()) != 0) {
    return Errno(errno, to_host);
  }
  internal::NoteEntryRemoved(from_host);
  internal::NoteEntryAdded(to_host);
  return Status::Ok();
}

Status RenameFileIn(const OpenFolder& folder, std::string_view from, std::string_view to) {
  const std::string from_label = folder.windows_path() + std::string(from);
  if (Status fault = CheckFileFault(FileOp::kRename, from_label); !fault.ok()) return fault;
  if (folder.fd() < 0) return Status::Error(kErrorInvalidParameter, "folder not open");
  const std::string from_host_name = WindowsNameToHost(from);
  const std::string to_host_name = WindowsNameToHost(to);
  const std::string from_host = JoinHost(folder.host_path(), from_host_name);
  const std::string to_host = JoinHost(folder.host_path(), to_host_name);
  // Unlike MoveFileBetween, no folder or holder checks are made first. Whatever renameat allows,
  // including replacing a target, happens.
  if (::renameat(folder.fd(), from_host_name.c_str(), folder.fd(), to_host_name.c_str()) != 0) {
    return Errno(errno, to_host);
  }
  internal::NoteEntryRemoved(from_host);
  internal::NoteEntryAdded(to_host);
  return Status::Ok();
}

// --- owner, group and mode -------------------------------------------------------

namespace {

// Gives the entry open as `fd` (O_PATH will do) the owner, group and mode of
// `source`, changing only what differs, and the access lists of the entry
// open as `source_fd` (or, where they cannot be kept, leaves it to its
// owner alone).
Status ApplyAccess(int fd, const struct stat& source, int source_fd, const std::string& host) {
  struct stat now;
  if (::fstat(fd, &now) != 0) return Errno(errno, host);
  // The owner and group are changed only when running as root; otherwise they stay as they are.
  if (RunAsRoot() && (now.st_uid != source.st_uid || now.st_gid != source.st_gid)) {
    if (::fchownat(fd, "", source.st_uid, source.st_gid, AT_EMPTY_PATH) != 0) return Errno(errno, host);
    if (::fstat(fd, &now) != 0) return Errno(errno, host);  // a new owner clears the set-id bits
  }
  // Only the permission and set-id bits (07777) are compared and set. Modes 0100644 and 0100600,
  // for example, differ as 0644 against 0600.
  if ((now.st_mode & 07777) != (source.st_mode & 07777)) {
    // chmod has no form for an O_PATH descriptor; its /proc name is the
    // entry itself, whatever has been renamed or linked meanwhile.
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (::chmod(proc, source.st_mode & 07777) != 0) return Errno(errno, host);
  }
  // When the security extended attributes cannot be copied, the mode is cut to the owner's bits
  // alone: 0755 & 07700 gives 0700.
  if (!CopySecurityXattrs(source_fd, fd) && ::chmod(FdPath(fd).c_str(), source.st_mode & 07700) != 0) {
    return Errno(errno, host);
  }
  return Status::Ok();
}

// An entry opened as itself (O_PATH) through its open folder; a link at
// its name is refused.
Result<Fd> OpenEntryNoFollow(std::string_view windows_path, std::string* host_out) {
  Result<internal::EntryAt> at = internal::OpenEntryFolder(windows_path);
  if (!at.ok()) return at.status();
  *host_out = at->host();
  // The entry is opened as itself in its folder, and the fstat below refuses it if that turns out
  // to be a link.
  Result<Fd> fd = OpenEntrySelf(*at);
  if (!fd.ok()) return fd.status();
  struct stat st;
  if (::fstat(fd->get(), &st) != 0 || S_ISLNK(st.st_mode)) {
    return Status::Error(kErrorAccessDenied, at->host() + ": a link");
  }
  return fd;
}

// The Windows path without its last name ("" at a drive or share root).
std::string ParentWindowsFolder(std::string_view path) {
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  // Trailing backslashes were stripped first, so "C:\a\b\" gives "C:\a\" and "C:\" gives "".
  size_t slash = path.find_last_of('\\');
  if (slash == std::string_view::npos) return std::string();
  return std::string(path.substr(0, slash + 1));
}

}  // namespace

Status CopyFolderAccess(const OpenFolder& from, const OpenFolder& to) {
  if (from.fd() < 0 || to.fd() < 0) return Status::Error(kErrorInvalidParameter, "folder not open");
  struct stat source;
  // Both folders are already open, so the source's access is read from its descriptor and put on
  // the target's descriptor, not on paths.
  if (::fstat(from.fd(), &source) != 0) return Errno(errno, from.host_path());
  return ApplyAccess(to.fd(), source, from.fd(), to.host_path());
}

Status CopyFolderAccessAlong(std::string_view source_folder, std::string_view store_folder) {
  std::string source(source_folder);
  std::string store(store_folder);
  // Errors are gathered into first through Keep, and the walk carries on past them.
  Status first;
  // Walks up both paths in step, copying access at each level where the names match. From
  // C:\data\docs to E:\Backup\C\data\docs it pairs docs, then data, and stops at C:\, whose parent
  // is empty.
  while (true) {
    const std::string source_parent = ParentWindowsFolder(source);
    const std::string store_parent = ParentWindowsFolder(store);
    // The drive or share root itself is not paired: "C:\" or "\\server\share\".
    if (source_parent.empty() || store_parent.empty()) break;
    Result<HostLocation> location = ResolveHostPath(source);
    if (!location.ok() || location->path == location->root) break;
    std::string_view source_name = std::string_view(source).substr(source_parent.size());
    std::string_view store_name = std::string_view(store).substr(store_parent.size());
    while (!source_name.empty() && source_name.back() == '\\') source_name.remove_suffix(1);
    while (!store_name.empty() && store_name.back() == '\\') store_name.remove_suffix(1);
    // Names are compared ignoring case. The first level that differs ends the walk.
    if (source_name.empty() || !NamesEqualIgnoringCase(source_name, store_name)) break;
    // Both are local folders (the source was just resolved; a store on a
    // share does not open): opened by the local back-end itself.
    if (CheckFileFault(FileOp::kRead, source).ok() && CheckFileFault(FileOp::kRead, store).ok()) {
      Result<OpenFolder> from = OpenLocalFolder(source);
      Result<OpenFolder> to = OpenLocalFolder(store);
      if (from.ok() && to.ok()) Keep(first, CopyFolderAccess(*from, *to));
    }
    source = source_parent;
    store = store_parent;
  }
  return first;
}

// Opens both entries as themselves, refusing links, and gives `to` the owner, group, mode and
// access lists of `from`.
Status PutBackOwnerAndMode(std::string_view from, std::string_view to) {
  std::string from_host;
  std::string to_host;
  Result<Fd> source = OpenEntryNoFollow(from, &from_host);
  if (!source.ok()) return source.status();
  Result<Fd> target = OpenEntryNoFollow(to, &to_host);
  if (!target.ok()) return target.status();
  struct stat st;
  if (::fstat(source->get(), &st) != 0) return Errno(errno, from_host);
  return ApplyAccess(target->get(), st, source->get(), to_host);
}

}  // namespace vek::platform
