// Copies of the local back-end: chunked, with progress and cancel, placed
// under their final names only when whole.
#include "platform/files.h"

#include <algorithm>
#include <atomic>
#include <pthread.h>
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
#include <optional>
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

// -1 until asked; a child process asks again (it may change its user
// after the fork, as the tests' children do).
std::atomic<int> run_as_root{-1};

bool RunAsRoot() {
  int root = run_as_root.load(std::memory_order_relaxed);
  if (root < 0) {
    static const int reset_in_children =
        ::pthread_atfork(nullptr, nullptr, [] { run_as_root.store(-1, std::memory_order_relaxed); });
    (void)reset_in_children;
    root = ::geteuid() == 0 ? 1 : 0;
    run_as_root.store(root, std::memory_order_relaxed);
  }
  return root == 1;
}

// --- copying ----------------------------------------------------------------

constexpr std::uint64_t kChunk = 8u << 20;
constexpr std::size_t kBufferBytes = 1u << 20;

// The read/write loop's buffer: one per thread, made once and never
// cleared (a buffer made for each copy cost more than copying a small file).
char* CopyBuffer() {
  thread_local const std::unique_ptr<char[]> buffer(new char[kBufferBytes]);
  return buffer.get();
}

// Pairs of volumes (source, target) between which the kernel refused to
// copy (EXDEV: another file system; ENOSYS, EOPNOTSUPP: no such copy
// there): their copies go through the read/write loop at once instead of
// being refused again file after file.
struct KernelCopyRefusals {
  std::mutex mutex;
  std::vector<std::pair<dev_t, dev_t>> pairs;
};
KernelCopyRefusals& Refusals() {
  static KernelCopyRefusals* refusals = new KernelCopyRefusals();
  return *refusals;
}

// The volume of an open target folder. The folder of the last copy is
// remembered, so the many copies into one folder ask once; a descriptor
// number used again for another folder can give a wrong answer, which
// costs one refused call or a copy by the loop, never a wrong copy.
std::optional<dev_t> TargetVolume(int dir) {
  thread_local int last_dir = -1;
  thread_local dev_t last_volume = 0;
  if (dir == AT_FDCWD) return std::nullopt;
  if (dir != last_dir) {
    struct stat st;
    if (::fstat(dir, &st) != 0) return std::nullopt;
    last_dir = dir;
    last_volume = st.st_dev;
  }
  return last_volume;
}

bool KernelCopyRefused(dev_t from, std::optional<dev_t> to) {
  if (!to) return false;
  KernelCopyRefusals& refusals = Refusals();
  std::lock_guard<std::mutex> lock(refusals.mutex);
  return std::find(refusals.pairs.begin(), refusals.pairs.end(), std::make_pair(from, *to)) != refusals.pairs.end();
}

void NoteKernelCopyRefused(dev_t from, std::optional<dev_t> to, int error) {
  if (!to || (error != EXDEV && error != ENOSYS && error != EOPNOTSUPP)) return;
  KernelCopyRefusals& refusals = Refusals();
  std::lock_guard<std::mutex> lock(refusals.mutex);
  if (std::find(refusals.pairs.begin(), refusals.pairs.end(), std::make_pair(from, *to)) == refusals.pairs.end()) {
    refusals.pairs.emplace_back(from, *to);
  }
}

// Copies [begin, end) of `in` to the same offsets of `out`, chunk by chunk.
// copy_file_range lets the kernel move the data (or share extents); the
// read/write loop covers file systems and kernels that refuse it. The bytes
// the loop writes go into `record` as well; bytes the kernel moves do not,
// and a record that missed some is dropped (set to null).
Status CopyRange(int in, int out, std::uint64_t begin, std::uint64_t end, std::uint64_t total,
                 const CopyProgressFn& progress, const std::atomic<bool>* cancel,
                 std::string_view to_label, const std::string& to_host, bool& use_kernel_copy,
                 int& kernel_refusal, std::uint64_t* reached, internal::CopyRecordBuilder** record) {
  std::uint64_t pos = begin;
  while (pos < end) {
    if (cancel != nullptr && *cancel) return Status::Error(kErrorCancelled, "copy cancelled");
    if (Status fault = CheckFileFault(FileOp::kWrite, to_label); !fault.ok()) return fault;
    std::uint64_t want = std::min(kChunk, end - pos);
    std::uint64_t done = 0;
    while (done < want) {
      ssize_t n = -1;
      if (use_kernel_copy) {
        loff_t in_off = static_cast<loff_t>(pos + done);
        loff_t out_off = in_off;
        n = ::copy_file_range(in, &in_off, out, &out_off, want - done, 0);
        if (n < 0 && (errno == ENOSYS || errno == EXDEV || errno == EINVAL ||
                      errno == EOPNOTSUPP || errno == EBADF)) {
          use_kernel_copy = false;
          kernel_refusal = errno;
          continue;
        }
        if (n > 0 && record != nullptr) *record = nullptr;
      } else {
        char* buffer = CopyBuffer();
        size_t part = static_cast<size_t>(std::min<std::uint64_t>(kBufferBytes, want - done));
        n = ::pread(in, buffer, part, static_cast<off_t>(pos + done));
        if (n > 0) {
          ssize_t written = 0;
          while (written < n) {
            ssize_t w = ::pwrite(out, buffer + written, static_cast<size_t>(n - written),
                                 static_cast<off_t>(pos + done + written));
            if (w < 0) {
              if (errno == EINTR) continue;
              return Errno(errno, to_host);
            }
            written += w;
          }
          if (record != nullptr && *record != nullptr) (*record)->Add(buffer, static_cast<size_t>(n));
        }
      }
      if (n < 0) {
        if (errno == EINTR) continue;
        return Errno(errno, to_host);
      }
      if (n == 0) break;  // the source became shorter: copy what is there
      done += static_cast<std::uint64_t>(n);
    }
    pos += done;
    if (reached != nullptr) *reached = pos;
    if (done < want) return Status::Ok();
    if (progress && !progress(CopyProgress{total, pos})) {
      return Status::Error(kErrorCancelled, "copy cancelled");
    }
  }
  return Status::Ok();
}

// Renames tmp to target; without overwrite an existing target wins.
Status PlaceFile(const HostAt& tmp, const HostAt& target, Overwrite overwrite, Status exists_status) {
  if (overwrite == Overwrite::kYes) {
    if (::renameat(tmp.dir, tmp.name.c_str(), target.dir, target.name.c_str()) != 0) {
      return Errno(errno, target.host);
    }
    return Status::Ok();
  }
  if (::renameat2(tmp.dir, tmp.name.c_str(), target.dir, target.name.c_str(), RENAME_NOREPLACE) == 0) {
    return Status::Ok();
  }
  if (errno == EEXIST) return exists_status;
  if (errno != EINVAL && errno != ENOSYS) return Errno(errno, target.host);
  // No RENAME_NOREPLACE here: link refuses an existing name as well.
  if (::linkat(tmp.dir, tmp.name.c_str(), target.dir, target.name.c_str(), 0) != 0) {
    return errno == EEXIST ? exists_status : Errno(errno, target.host);
  }
  ::unlinkat(tmp.dir, tmp.name.c_str(), 0);
  return Status::Ok();
}

// Whether a file opened with O_TMPFILE can be given a name: linkat through
// /proc/self/fd needs /proc.
bool UnnamedFilesCanBeLinked() {
  static const bool can = ::access("/proc/self/fd", X_OK) == 0;
  return can;
}

// Gives the unnamed file `fd` the name `target`. A name someone made
// meanwhile wins without overwrite, and is replaced with it (the file gets a
// temporary name first, then the rename replaces the target whole).
// Links the unnamed file `fd` as `dir`/`name`. The descriptor itself is
// linked where the kernel allows it (root may: no path to resolve);
// otherwise through its /proc entry. Once refused, the descriptor is not
// tried again.
int LinkDescriptor(int fd, int dir, const char* name) {
  static std::atomic<bool> by_descriptor{RunAsRoot()};
  if (by_descriptor.load(std::memory_order_relaxed)) {
    if (::linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return 0;
    if (errno != EPERM && errno != ENOENT && errno != EINVAL) return -1;
    by_descriptor.store(false, std::memory_order_relaxed);
  }
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, proc, dir, name, AT_SYMLINK_FOLLOW);
}

Status LinkUnnamed(int fd, const HostAt& target, Overwrite overwrite, const Status& exists_status) {
  if (LinkDescriptor(fd, target.dir, target.name.c_str()) == 0) return Status::Ok();
  if (errno != EEXIST) return Errno(errno, target.host);
  if (overwrite == Overwrite::kNo) return exists_status;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const HostAt tmp = target.Sibling(TemporaryName());
    if (LinkDescriptor(fd, tmp.dir, tmp.name.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return Errno(errno, target.host);
    }
    if (::renameat(tmp.dir, tmp.name.c_str(), target.dir, target.name.c_str()) != 0) {
      const int err = errno;
      ::unlinkat(tmp.dir, tmp.name.c_str(), 0);
      return Errno(err, target.host);
    }
    return Status::Ok();
  }
  return Errno(EEXIST, target.host);
}



// internal::CheckNotHeld for a name in an open folder.
Status CheckNotHeldAt(const HostAt& at) {
  Fd fd(::openat(at.dir, at.name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok()) return Status::Ok();
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Status::Ok();
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    return Status::Error(kErrorSharingViolation, at.host + ": held by another process");
  }
  return Status::Ok();
}

// Access-control lists and the other security attributes go with a copy:
// a list that denies somebody the source denies them the copy as well.
bool IsSecurityXattr(std::string_view name) {
  return name.starts_with("system.posix_acl_") || name.starts_with("system.nfs4_acl") ||
         name.starts_with("security.");
}

// Extended attribute calls on an open descriptor: the f-calls, or, for an
// O_PATH descriptor (which they refuse), the descriptor's FdPath.
bool PathOnly(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_PATH) != 0;
}

XattrCalls::XattrCalls(int fd) : XattrCalls(fd, PathOnly(fd) ? Kind::kPathOnly : Kind::kOpened) {}

ssize_t XattrCalls::List(char* list, size_t size) const {
  return path_only_ ? ::listxattr(FdPath(fd_).c_str(), list, size) : ::flistxattr(fd_, list, size);
}
ssize_t XattrCalls::Get(const char* name, void* value, size_t size) const {
  return path_only_ ? ::getxattr(FdPath(fd_).c_str(), name, value, size) : ::fgetxattr(fd_, name, value, size);
}
int XattrCalls::Set(const char* name, const void* value, size_t size) const {
  return path_only_ ? ::setxattr(FdPath(fd_).c_str(), name, value, size, 0) : ::fsetxattr(fd_, name, value, size, 0);
}

std::string_view ListXattrNames(const XattrCalls& of, std::vector<char>& buffer) {
  if (buffer.size() < 1024) buffer.resize(1024);
  ssize_t n;
  while ((n = of.List(buffer.data(), buffer.size())) < 0 && errno == ERANGE) {
    buffer.resize(buffer.size() * 4);
  }
  return n > 0 ? std::string_view(buffer.data(), static_cast<size_t>(n)) : std::string_view();
}

bool HasXattr(std::string_view names, std::string_view name) {
  while (!names.empty()) {
    const size_t end = names.find('\0');
    if (names.substr(0, end) == name) return true;
    if (end == std::string_view::npos) break;
    names.remove_prefix(end + 1);
  }
  return false;
}

bool CopySecurityXattrs(const XattrCalls& from, const XattrCalls& to, std::string_view names) {
  bool all = true;
  std::vector<char> value;
  for (size_t i = 0; i < names.size(); i += std::strlen(names.data() + i) + 1) {
    const char* name = names.data() + i;
    if (!IsSecurityXattr(name)) continue;
    if (value.empty()) value.resize(4096);
    ssize_t size;
    while ((size = from.Get(name, value.data(), value.size())) < 0 && errno == ERANGE) {
      value.resize(value.size() * 4);
    }
    if (size < 0) continue;  // gone meanwhile
    if (to.Set(name, value.data(), static_cast<size_t>(size)) != 0 &&
        std::string_view(name).starts_with("system.")) {
      all = false;
    }
  }
  return all;
}

bool CopySecurityXattrs(int from, int to) {
  const XattrCalls source(from);
  std::vector<char> buffer;
  return CopySecurityXattrs(source, XattrCalls(to), ListXattrNames(source, buffer));
}

Status CopyHostFileAt(const HostAt& from, const HostAt& to, Overwrite overwrite,
                      const CopyProgressFn& progress, const std::atomic<bool>* cancel,
                      std::string_view to_label, TargetName target_name) {
  // A source swapped for a link after it was listed is not followed.
  Fd in(::openat(from.dir, from.name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (!in.ok()) return Errno(errno, from.host);
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return Errno(errno, from.host);
  if (S_ISDIR(st.st_mode)) return Status::Error(kErrorAccessDenied, from.host + ": is a folder");
  if (::flock(in.get(), LOCK_SH | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return Status::Error(kErrorSharingViolation, from.host + ": held by another process");
    }
  }
  // Opened without blocking (a FIFO would wait for a writer); anything but
  // a regular file is read in blocking mode from here on.
  if (!S_ISREG(st.st_mode)) ::fcntl(in.get(), F_SETFL, 0);

  struct stat target;
  bool target_exists = false;
  if (target_name == TargetName::kMayExist &&
      ::fstatat(to.dir, to.name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(target.st_mode)) return Status::Error(kErrorAccessDenied, to.host + ": is a folder");
    if (overwrite == Overwrite::kNo) return Status::Error(kErrorFileExists, to.host + ": exists");
    if (Status held = CheckNotHeldAt(to); !held.ok()) return held;
    target_exists = true;
  }

  // A new file is written as an unnamed file of its folder and linked under
  // its name once complete; a file that replaces another, or one on a file
  // system without unnamed files, is written under a temporary name and
  // renamed.
  HostAt tmp;
  Fd out;
  if (!target_exists && UnnamedFilesCanBeLinked()) {
    const std::string folder = to.dir == AT_FDCWD ? internal::HostParentOf(to.host) : ".";
    out.Reset(::openat(to.dir, folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  }
  const bool unnamed = out.ok();
  for (int attempt = 0; attempt < 100 && !out.ok(); ++attempt) {
    tmp = to.Sibling(TemporaryName());
    out.Reset(::openat(tmp.dir, tmp.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out.ok() && errno != EEXIST) return Errno(errno, to.host);
  }
  if (!out.ok()) return Errno(EEXIST, to.host);
  TempAtGuard guard(tmp);
  if (unnamed) guard.Release();

  const std::uint64_t total = static_cast<std::uint64_t>(st.st_size);
  if (progress && !progress(CopyProgress{total, 0})) {
    return Status::Error(kErrorCancelled, "copy cancelled");
  }
  // Only the data extents are copied; holes stay holes, and a final
  // ftruncate gives a file that ends in a hole its size.
  const std::optional<dev_t> target_volume = TargetVolume(to.dir);
  bool use_kernel_copy = !KernelCopyRefused(st.st_dev, target_volume);
  int kernel_refusal = 0;
  std::uint64_t offset = 0;
  bool sized = total == 0;  // the temporary file has the source's size already
  // A file with as many blocks as bytes has no holes to look for.
  const bool dense = static_cast<std::uint64_t>(st.st_blocks) * 512 >= total;
  // No flush per file: a caller that must know its copies are on the disk
  // flushes the volume once after all of them (SyncVolume). Until then a
  // copy below that volume's deferred folder carries the record of its
  // bytes, which tells a copy a crash cut short from a whole one. The
  // bytes the read/write loop writes go into the record on the way, so the
  // copy is not read again for it; a small file goes that way rather than
  // through the kernel's copy, which the record would read back.
  const bool deferred = HostFlushDeferred(to.host);
  std::optional<internal::CopyRecordBuilder> record_builder;
  internal::CopyRecordBuilder* record = nullptr;
  if (deferred && dense) record = &record_builder.emplace();
  if (record != nullptr && total <= kBufferBytes) use_kernel_copy = false;
  if (dense && total > 0) {
    Status s = CopyRange(in.get(), out.get(), 0, total, total, progress, cancel, to_label, to.host,
                         use_kernel_copy, kernel_refusal, &offset, &record);
    if (!s.ok()) return s;
    if (offset < total) offset = total;  // the source shrank: sized below
    else sized = true;
  }
  // A record of fewer bytes than the copy holds (the source shrank, the
  // kernel moved some) is made again from the copy.
  if (record != nullptr && record->size() != total) record = nullptr;
  while (offset < total) {
    off_t data = ::lseek(in.get(), static_cast<off_t>(offset), SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // only a hole is left
      data = static_cast<off_t>(offset);
    }
    off_t hole = ::lseek(in.get(), data, SEEK_HOLE);
    if (hole < 0 || static_cast<std::uint64_t>(hole) > total) hole = static_cast<off_t>(total);
    if (data >= hole) break;
    Status s = CopyRange(in.get(), out.get(), static_cast<std::uint64_t>(data),
                         static_cast<std::uint64_t>(hole), total, progress, cancel, to_label, to.host,
                         use_kernel_copy, kernel_refusal);
    if (!s.ok()) return s;
    offset = static_cast<std::uint64_t>(hole);
  }
  if (kernel_refusal != 0) NoteKernelCopyRefused(st.st_dev, target_volume, kernel_refusal);
  if (cancel != nullptr && *cancel) return Status::Error(kErrorCancelled, "copy cancelled");
  // A dense copy that got every byte has its size already; a source that
  // shrank while it was read, or ends in a hole, is sized here.
  if (!sized) {
    if (::ftruncate(out.get(), static_cast<off_t>(total)) != 0) return Errno(errno, to.host);
  }

  // The source's extended attributes are listed once: its attribute bits
  // and its security attributes are taken from that list.
  const XattrCalls source_xattrs(in.get(), XattrCalls::Kind::kOpened);
  const XattrCalls copy_xattrs(out.get(), XattrCalls::Kind::kOpened);
  thread_local std::vector<char> names_buffer;
  const std::string_view xattr_names = ListXattrNames(source_xattrs, names_buffer);
  if (HasXattr(xattr_names, kAttribXattr)) {
    char attrib[256];
    if (ssize_t n = ::fgetxattr(in.get(), kAttribXattr, attrib, sizeof attrib); n >= 0) {
      ::fsetxattr(out.get(), kAttribXattr, attrib, static_cast<size_t>(n), 0);
    }
  }
  // The record is written before the copy takes the source's mode: a
  // read-only file takes no extended attribute from a run that is not
  // root's.
  if (deferred) {
    if (Status kept = internal::KeepCopyRecord(out.get(), to.host, record); !kept.ok()) return kept;
  }
  // The copy grants nobody more than the source did: run as root it keeps
  // the source's owner and group as well as its mode (the owner first, as a
  // change of owner clears the set-id bits).
  if (RunAsRoot() && ::fchown(out.get(), st.st_uid, st.st_gid) != 0) return Errno(errno, to.host);
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) return Errno(errno, to.host);
  // Where an access list cannot be kept, the copy is its owner's alone:
  // no more readable than the strictest reading of the source.
  if (!CopySecurityXattrs(source_xattrs, copy_xattrs, xattr_names) &&
      ::fchmod(out.get(), st.st_mode & 07700) != 0) {
    return Errno(errno, to.host);
  }
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(out.get(), times) != 0) return Errno(errno, to.host);
  const Status exists = Status::Error(kErrorFileExists, to.host + ": exists");
  if (unnamed) {
    if (Status fault = CheckFileFault(FileOp::kRename, to_label); !fault.ok()) return fault;
    if (Status linked = LinkUnnamed(out.get(), to, overwrite, exists); !linked.ok()) return linked;
    if (out.Close() != 0) {
      const int err = errno;
      ::unlinkat(to.dir, to.name.c_str(), 0);
      return Errno(err, to.host);
    }
    internal::NoteEntryAdded(to.host);
    return Status::Ok();
  }
  if (out.Close() != 0) return Errno(errno, to.host);

  if (Status fault = CheckFileFault(FileOp::kRename, to_label); !fault.ok()) return fault;
  Status placed = PlaceFile(tmp, to, overwrite, exists);
  if (!placed.ok()) return placed;
  guard.Release();
  internal::NoteEntryAdded(to.host);
  return Status::Ok();
}

}  // namespace local

using namespace local;  // NOLINT: the back-end's own pieces


Status CopyFileEx(std::string_view from, std::string_view to, Overwrite overwrite,
                  const CopyProgressFn& progress, const std::atomic<bool>* cancel) {
  return Files().Copy(Location::Of(from), Location::Of(to), overwrite, progress, cancel);
}

Status Local::Copy(const Location& from_location, const Location& to_location, Overwrite overwrite,
                   const CopyProgressFn& progress, const std::atomic<bool>* cancel) {
  const std::string_view from = from_location.windows();
  const std::string_view to = to_location.windows();
  Result<internal::EntryAt> source = internal::OpenEntryFolder(from);
  if (!source.ok()) return source.status();
  Result<internal::EntryAt> target = internal::OpenEntryFolder(to);
  if (!target.ok()) return target.status();
  return CopyHostFileAt(HostAt{source->dir(), source->name(), source->host()},
                        HostAt{target->dir(), target->name(), target->host()}, overwrite, progress, cancel, to);
}

}  // namespace vek::platform
