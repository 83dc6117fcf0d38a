// Shell operations of the local back-end: whole trees copied, moved and
// deleted, free names for collisions.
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
#include "platform/paths.h"
#include "platform/system.h"
#include "platform/files_local.h"

namespace vek::platform {
namespace local {

// Creates the folders from below root down to path (root itself must exist),
// each one in the folder opened before it.
Status MakeFolders(const std::string& root, const std::string& path, unsigned mode) {
  Result<Fd> made = OpenHostFolder(root, path, internal::MissingFolders::kCreate, mode);
  return made.ok() ? Status::Ok() : made.status();
}

// A free name "stem (n).ext" beside `at` in its folder.
HostAt FreeName(const HostAt& at) {
  for (int n = 2;; ++n) {
    const HostAt candidate = at.Sibling(CollisionName(at.name, n));
    struct stat st;
    if (::fstatat(candidate.dir, candidate.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return candidate;
  }
}

void Keep(Status& first, Status s) {
  if (first.ok() && !s.ok()) first = std::move(s);
}

// The names in an open folder ("." and ".." left out).
Result<std::vector<std::string>> NamesIn(int folder, const std::string& host) {
  DIR* dir = ::fdopendir(folder);
  if (dir == nullptr) {
    const int err = errno;
    ::close(folder);
    return Errno(err, host);
  }
  std::vector<std::string> names;
  while (struct dirent* de = ::readdir(dir)) {
    std::string_view n = de->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(dir);
  return names;
}

// The copies of ShellCopy: progress and cancel as for CopyFileEx, handed to
// the copy of every file; a folder's walk stops once cancelled. Every entry
// is reached through its open folder, never through a path again.
Status CopyEntry(const HostAt& from, const HostAt& to, std::string_view label,
                 const CopyProgressFn& progress, const std::atomic<bool>* cancel) {
  struct stat st;
  if (::fstatat(from.dir, from.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Errno(errno, from.host);
  if (S_ISDIR(st.st_mode)) return CopyTree(from, to, label, progress, cancel);
  if (S_ISLNK(st.st_mode)) {
    std::vector<char> target(static_cast<size_t>(st.st_size) + PATH_MAX);
    ssize_t n = ::readlinkat(from.dir, from.name.c_str(), target.data(), target.size());
    if (n < 0) return Errno(errno, from.host);
    std::string link(target.data(), static_cast<size_t>(n));
    struct stat existing;
    if (::fstatat(to.dir, to.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(existing.st_mode)) {
      ::unlinkat(to.dir, to.name.c_str(), 0);
    }
    if (::symlinkat(link.c_str(), to.dir, to.name.c_str()) != 0) return Errno(errno, to.host);
    internal::NoteEntryAdded(to.host);
    return Status::Ok();
  }
  return CopyHostFileAt(from, to, Overwrite::kYes, progress, cancel, label);
}

Status CopyTree(const HostAt& from, const HostAt& to, std::string_view label,
                const CopyProgressFn& progress, const std::atomic<bool>* cancel) {
  Fd source(::openat(from.dir, from.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!source.ok()) return Errno(errno, from.host);
  struct stat st;
  if (::fstat(source.get(), &st) != 0) return Errno(errno, from.host);
  if (::mkdirat(to.dir, to.name.c_str(), st.st_mode & 07777) == 0) {
    internal::NoteEntryAdded(to.host);
  } else if (errno != EEXIST) {
    return Errno(errno, to.host);
  }
  // A link in the target's place is not entered.
  Fd made(::openat(to.dir, to.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!made.ok()) return Status::Error(kErrorAlreadyExists, to.host + ": a file is in the way");
  Fd listing(::dup(source.get()));
  if (!listing.ok()) return Errno(errno, from.host);
  Result<std::vector<std::string>> names = NamesIn(listing.Release(), from.host);
  if (!names.ok()) return names.status();
  Status first;
  for (const std::string& n : *names) {
    if (cancel != nullptr && *cancel) {
      Keep(first, Status::Error(kErrorCancelled, "copy cancelled"));
      break;
    }
    Keep(first, CopyEntry(HostAt{source.get(), n, JoinHost(from.host, n)},
                          HostAt{made.get(), n, JoinHost(to.host, n)}, label, progress, cancel));
  }
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::utimensat(to.dir, to.name.c_str(), times, AT_SYMLINK_NOFOLLOW);
  return first;
}

Status DeleteHostFile(const HostAt& at) {
  struct stat st;
  if (::fstatat(at.dir, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Errno(errno, at.host);
  if (S_ISDIR(st.st_mode)) return Status::Error(kErrorAccessDenied, at.host + ": is a folder");
  // The exclusive lock is held across the unlink so that no holder can
  // slip in between the test and the removal.
  Fd fd;
  if (S_ISREG(st.st_mode)) {
    fd.Reset(::openat(at.dir, at.name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (fd.ok() && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      return Status::Error(kErrorSharingViolation, at.host + ": held by another process");
    }
  }
  if (::unlinkat(at.dir, at.name.c_str(), 0) != 0) return Errno(errno, at.host);
  internal::NoteEntryRemoved(at.host);
  return Status::Ok();
}

Status DeleteTree(const HostAt& at) {
  struct stat st;
  if (::fstatat(at.dir, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Errno(errno, at.host);
  if (!S_ISDIR(st.st_mode)) return DeleteHostFile(at);
  // Entered as the folder it is: a link put in its place is not followed.
  Fd folder(::openat(at.dir, at.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.ok()) return Errno(errno, at.host);
  Fd listing(::dup(folder.get()));
  if (!listing.ok()) return Errno(errno, at.host);
  Result<std::vector<std::string>> names = NamesIn(listing.Release(), at.host);
  if (!names.ok()) return names.status();
  Status first;
  for (const std::string& n : *names) Keep(first, DeleteTree(HostAt{folder.get(), n, JoinHost(at.host, n)}));
  if (!first.ok()) return first;
  if (::unlinkat(at.dir, at.name.c_str(), AT_REMOVEDIR) != 0) return Errno(errno, at.host);
  internal::NoteEntryRemoved(at.host);
  return first;
}

bool IsBelow(const std::string& inner, const std::string& outer) {
  return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
         (outer == "/" || inner[outer.size()] == '/');
}

// The target of a move: when it names the source itself in another letter
// case, the name the caller wrote (so the rename changes the case).
std::string MoveTarget(const std::string& from_host, std::string to_host, std::string_view to) {
  if (to_host == from_host) {
    std::string given = WindowsNameToHost(LastWindowsName(to));
    if (!given.empty()) to_host = JoinHost(internal::HostParentOf(to_host), given);
  }
  return to_host;
}

// Moves across volumes: copy everything, then delete the source.
Status MoveAcross(const HostAt& from, const HostAt& to, Overwrite overwrite, std::string_view label) {
  struct stat st;
  if (::fstatat(from.dir, from.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Errno(errno, from.host);
  Status copied;
  if (S_ISDIR(st.st_mode)) {
    copied = CopyTree(from, to, label);
  } else if (S_ISREG(st.st_mode)) {
    copied = CopyHostFileAt(from, to, overwrite, nullptr, nullptr, label);
  } else {
    copied = CopyEntry(from, to, label);
  }
  if (!copied.ok()) return copied;
  return DeleteTree(from);
}

// Moves an entry between two open folders (the shell's move: files
// replaced, folders merged), every entry by name in its open folder.
Status MoveHost(const HostAt& from, const HostAt& to, std::string_view label) {
  struct stat st;
  if (::fstatat(from.dir, from.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Errno(errno, from.host);
  struct stat target;
  bool target_exists = ::fstatat(to.dir, to.name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0;
  if (S_ISDIR(st.st_mode)) {
    if (IsBelow(to.host, from.host)) return Status::Error(kErrorInvalidParameter, to.host + ": inside " + from.host);
    if (target_exists && S_ISDIR(target.st_mode) &&
        !(target.st_dev == st.st_dev && target.st_ino == st.st_ino)) {
      // Merge into the existing folder; neither folder is entered through
      // a link put in its place.
      Fd source(::openat(from.dir, from.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!source.ok()) return Errno(errno, from.host);
      Fd into(::openat(to.dir, to.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!into.ok()) return Errno(errno, to.host);
      Fd listing(::dup(source.get()));
      if (!listing.ok()) return Errno(errno, from.host);
      Result<std::vector<std::string>> names = NamesIn(listing.Release(), from.host);
      if (!names.ok()) return names.status();
      Status first;
      for (const std::string& n : *names) {
        Keep(first, MoveHost(HostAt{source.get(), n, JoinHost(from.host, n)},
                             HostAt{into.get(), n, JoinHost(to.host, n)}, label));
      }
      if (!first.ok()) return first;
      if (::unlinkat(from.dir, from.name.c_str(), AT_REMOVEDIR) != 0) return Errno(errno, from.host);
      internal::NoteEntryRemoved(from.host);
      return first;
    }
  } else {
    if (S_ISREG(st.st_mode)) {
      if (Status held = CheckNotHeldAt(from); !held.ok()) return held;
    }
    if (target_exists) {
      if (S_ISDIR(target.st_mode)) return Status::Error(kErrorAccessDenied, to.host + ": is a folder");
      if (Status held = CheckNotHeldAt(to); !held.ok()) return held;
    }
  }
  if (::renameat(from.dir, from.name.c_str(), to.dir, to.name.c_str()) == 0) {
    internal::NoteEntryRemoved(from.host);
    internal::NoteEntryAdded(to.host);
    return Status::Ok();
  }
  if (errno == EXDEV) return MoveAcross(from, to, Overwrite::kYes, label);
  return Errno(errno, to.host);
}

}  // namespace local

using namespace local;  // NOLINT: the back-end's own pieces

// --- shell operations -----------------------------------------------------------

std::string CollisionName(std::string_view name, int n) {
  std::size_t dot = name.find_last_of('.');
  if (dot == 0 || dot == std::string_view::npos) dot = name.size();
  return std::string(name.substr(0, dot)) + " (" + std::to_string(n) + ")" + std::string(name.substr(dot));
}

Status ShellCopy(std::string_view from, std::string_view to, ShellCollision collision,
                 const CopyProgressFn& progress, const std::atomic<bool>* cancel) {
  return Files().CopyShell(Location::Of(from), Location::Of(to), collision, progress, cancel);
}

Status Local::CopyShell(const Location& from_location, const Location& to_location, ShellCollision collision,
                        const CopyProgressFn& progress, const std::atomic<bool>* cancel) {
  const std::string_view from = from_location.windows();
  const std::string_view to = to_location.windows();
  // Both sides are reached through their open folders: the target's
  // folders are made one in another, and nothing afterwards resolves a path
  // that somebody could change on the way.
  Result<internal::EntryAt> source = internal::OpenEntryFolder(from);
  if (!source.ok()) return source.status();
  struct stat st;
  if (::fstatat(source->dir(), source->name().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Errno(errno, source->host());
  }
  Result<internal::EntryAt> target = internal::OpenEntryFolder(to, internal::MissingFolders::kCreate);
  if (!target.ok()) return target.status();
  const std::string& from_host = source->host();
  const std::string& to_host = target->host();
  if (to_host == from_host || IsBelow(to_host, from_host)) {
    if (collision != ShellCollision::kRename || IsBelow(to_host, from_host)) {
      return Status::Error(kErrorInvalidParameter, to_host + ": the source itself");
    }
  }
  HostAt to_at{target->dir(), target->name(), to_host};
  struct stat existing;
  if (collision == ShellCollision::kRename &&
      ::fstatat(to_at.dir, to_at.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    to_at = FreeName(to_at);
  }
  return CopyEntry(HostAt{source->dir(), source->name(), from_host}, to_at, to, progress, cancel);
}

Status ShellMove(std::string_view from, std::string_view to) {
  return Files().MoveShell(Location::Of(from), Location::Of(to));
}

Status Local::MoveShell(const Location& from_location, const Location& to_location) {
  const std::string_view from = from_location.windows();
  const std::string_view to = to_location.windows();
  Result<internal::EntryAt> source = internal::OpenEntryFolder(from);
  if (!source.ok()) return source.status();
  struct stat st;
  if (::fstatat(source->dir(), source->name().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Errno(errno, source->host());
  }
  Result<internal::EntryAt> target = internal::OpenEntryFolder(to, internal::MissingFolders::kCreate);
  if (!target.ok()) return target.status();
  const std::string to_host = MoveTarget(source->host(), target->host(), to);
  return MoveHost(HostAt{source->dir(), source->name(), source->host()},
                  HostAt{target->dir(), internal::HostBaseOf(to_host), to_host}, to);
}

Status ShellDelete(std::string_view windows_path) { return Files().DeleteAll(Location::Of(windows_path)); }

Status Local::DeleteAll(const Location& path) {
  Result<internal::EntryAt> at = internal::OpenEntryFolder(path.windows());
  if (!at.ok()) return at.status();
  return DeleteTree(HostAt{at->dir(), at->name(), at->host()});
}

}  // namespace vek::platform
