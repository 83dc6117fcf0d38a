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

namespace vek::platform {
namespace {

// The local back-end: today's descriptor-based code below.
class Local final : public FileSystem {
 public:
  Result<std::vector<FileInfo>> List(const Location& folder, ListDetail detail) override;
  Result<FileInfo> Info(const Location& path) override;
  bool IsFile(const Location& path) override;
  bool IsFolder(const Location& path) override;
  Status SetTimes(const Location& path, std::int64_t last_write_ns, std::int64_t last_access_ns) override;
  Result<std::string> ReadWhole(const Location& path, std::uint64_t max_bytes) override;
  Status WriteAtomic(const Location& path, std::string_view bytes, unsigned mode, FileAccess access) override;
  Status CreatePath(const Location& folder) override;
  Status Delete(const Location& file) override;
  Status RemoveEmpty(const Location& folder) override;
  Status DeleteAll(const Location& path) override;
  Status Move(const Location& from, const Location& to, Overwrite overwrite) override;
  Status MoveShell(const Location& from, const Location& to) override;
  Status Copy(const Location& from, const Location& to, Overwrite overwrite, const CopyProgressFn& progress,
              const volatile bool* cancel) override;
  Status CopyShell(const Location& from, const Location& to, ShellCollision collision,
                   const CopyProgressFn& progress, const volatile bool* cancel) override;
};

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now and reports a failed close (a late write error).
  int Close() {
    int fd = fd_;
    fd_ = -1;
    return fd >= 0 ? ::close(fd) : 0;
  }

 private:
  int fd_;
};

// Removes a temporary file unless released.
class TempGuard {
 public:
  explicit TempGuard(std::string path) : path_(std::move(path)) {}
  ~TempGuard() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  void Release() { path_.clear(); }

 private:
  std::string path_;
};

std::int64_t Ns(const struct statx_timestamp& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}
std::int64_t Ns(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}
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
  static thread_local std::mt19937_64 random([] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device() ^
           static_cast<std::uint64_t>(::getpid());
  }());
  char name[32];
  std::snprintf(name, sizeof name, "%08x", static_cast<unsigned>(random()));
  return std::string(kTemporaryNamePrefix) + name;
}

std::string JoinHost(const std::string& folder, std::string_view name) {
  std::string out = folder;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// The last name of a Windows path, as written by the caller.
std::string LastWindowsName(std::string_view path) {
  while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
  size_t sep = path.find_last_of("\\/");
  return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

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
  Fd link(::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!link.ok()) return Errno(errno, host);
  struct stat st;
  if (::fstat(link.get(), &st) != 0) return Errno(errno, host);
  if (!S_ISLNK(st.st_mode)) return Status::Error(kErrorPathNotFound, host + ": not a folder");
  if (st.st_uid != 0) return Status::Error(kErrorAccessDenied, host + ": a link not owned by root");
  if (internal::LinksRefusedAt(host)) return Status::Error(kErrorAccessDenied, host + ": " + std::string(kLinkInStoreText));
  char text[PATH_MAX];
  const ssize_t n = ::readlinkat(link.get(), "", text, sizeof text - 1);
  if (n < 0) return Errno(errno, host);
  text[n] = '\0';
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
                          unsigned mode = 0777) {
  Fd walk(::open(root.empty() ? "/" : root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!walk.ok()) return Status::Error(kErrorPathNotFound, root + ": drive folder missing");
  if (path.compare(0, root.size(), root) != 0) {
    return Status::Error(kErrorInvalidParameter, path + ": not below " + root);
  }
  size_t pos = root.size();
  while (pos < path.size() && path[pos] == '/') ++pos;
  if (pos >= path.size()) return walk;
  // The common case in one call: every folder there and no link on the way.
  if (Fd whole(internal::OpenWithoutLinks(walk.get(), path.substr(pos), O_PATH | O_DIRECTORY | O_CLOEXEC));
      whole.ok()) {
    return whole;
  }
  const bool create = missing == internal::MissingFolders::kCreate;
  while (pos < path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(pos, end - pos);
    const std::string so_far = path.substr(0, end);
    const bool last = path.find_first_not_of('/', end) == std::string::npos;
    pos = end;
    while (pos < path.size() && path[pos] == '/') ++pos;
    Fd next(::openat(walk.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    int err = next.ok() ? 0 : errno;
    if (!next.ok() && err == ENOENT && create) {
      if (::mkdirat(walk.get(), name.c_str(), mode) == 0) {
        internal::NoteEntryAdded(so_far);
      } else if (errno != EEXIST) {
        return Errno(errno, so_far);
      }
      next.Reset(::openat(walk.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      err = next.ok() ? 0 : errno;
    }
    if (!next.ok() && (err == ENOTDIR || err == ELOOP)) {
      struct stat st;
      if (::fstatat(walk.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        Result<Fd> through = OpenThroughRootLink(walk.get(), name, so_far);
        if (!through.ok()) return through.status();
        next = std::move(*through);
      } else {
        return Status::Error(create && last ? kErrorAlreadyExists : kErrorPathNotFound,
                             so_far + ": a file is in the way");
      }
    }
    if (!next.ok()) {
      if (err == ENOENT || err == ENOTDIR) return Status::Error(kErrorPathNotFound, so_far + ": " + std::strerror(err));
      return Errno(err, so_far);
    }
    walk = std::move(next);
  }
  return walk;
}

// --- the attribute extended attribute --------------------------------------

struct StoredAttributes {
  bool hidden = false;
  bool system = false;
  bool archive_cleared = false;
  std::int64_t cleared_mtime_ns = 0;
  std::uint64_t cleared_size = 0;
  std::vector<std::string> unknown;  // kept as they are
};

std::optional<std::string> ReadXattr(const std::string& host) {
  char buf[256];
  ssize_t n = ::lgetxattr(host.c_str(), kAttribXattr, buf, sizeof buf);
  if (n < 0) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

StoredAttributes ParseStored(const std::optional<std::string>& text) {
  StoredAttributes out;
  if (!text) return out;
  std::istringstream in(*text);
  std::string token;
  while (in >> token) {
    if (token == "H") {
      out.hidden = true;
    } else if (token == "S") {
      out.system = true;
    } else if (token.size() > 1 && token[0] == 'a') {
      long long mtime = 0;
      unsigned long long size = 0;
      if (std::sscanf(token.c_str() + 1, "%lld,%llu", &mtime, &size) == 2) {
        out.archive_cleared = true;
        out.cleared_mtime_ns = mtime;
        out.cleared_size = size;
      }
    } else {
      out.unknown.push_back(token);
    }
  }
  return out;
}

std::string FormatStored(const StoredAttributes& a) {
  std::string out;
  auto add = [&out](const std::string& t) {
    if (!out.empty()) out += ' ';
    out += t;
  };
  if (a.hidden) add("H");
  if (a.system) add("S");
  if (a.archive_cleared) {
    add("a" + std::to_string(a.cleared_mtime_ns) + "," + std::to_string(a.cleared_size));
  }
  for (const std::string& t : a.unknown) add(t);
  return out;
}

// Writes (or removes, when empty) the attribute. A read-only file is made
// writable for the moment: the kernel asks for write permission to change a
// user extended attribute, while Windows lets attributes of read-only files
// change.
// `self` is the FdPath of the entry's open descriptor, `host` its path
// for messages.
Status WriteStored(const std::string& self, const std::string& host, const StoredAttributes& a) {
  std::string value = FormatStored(a);
  auto apply = [&]() -> int {
    if (value.empty()) {
      int rc = ::removexattr(self.c_str(), kAttribXattr);
      return (rc != 0 && errno == ENODATA) ? 0 : rc;
    }
    return ::setxattr(self.c_str(), kAttribXattr, value.data(), value.size(), 0);
  };
  if (apply() == 0) return Status::Ok();
  int err = errno;
  struct stat st;
  if (err == EACCES && ::stat(self.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0 &&
      ::chmod(self.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0) {
    int rc = apply();
    err = errno;
    ::chmod(self.c_str(), st.st_mode & 07777);
    if (rc == 0) return Status::Ok();
  }
  return Errno(err, host);
}

// The attribute of an entry open as `self` (its FdPath).
std::optional<std::string> ReadXattrOf(const std::string& self) {
  char buf[256];
  ssize_t n = ::getxattr(self.c_str(), kAttribXattr, buf, sizeof buf);
  if (n < 0) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

// The entry of `at` itself, opened as O_PATH: a link at its name is opened
// as the link.
Result<Fd> OpenEntrySelf(const internal::EntryAt& at) {
  Fd fd(::openat(at.dir(), at.name().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok()) return Errno(errno, at.host());
  return fd;
}

bool ArchiveCleared(const StoredAttributes& a, std::int64_t mtime_ns, std::uint64_t size) {
  return a.archive_cleared && a.cleared_mtime_ns == mtime_ns && a.cleared_size == size;
}

FileInfo InfoFromStatx(std::string name, const struct statx& sx,
                       const std::optional<std::string>& xattr) {
  FileInfo info;
  info.name = HostNameToWindows(name);
  info.size = sx.stx_size;
  info.last_write_ns = Ns(sx.stx_mtime);
  info.last_access_ns = Ns(sx.stx_atime);
  info.creation_ns = (sx.stx_mask & STATX_BTIME) ? Ns(sx.stx_btime) : Ns(sx.stx_ctime);
  info.change_ns = Ns(sx.stx_ctime);
  StoredAttributes stored = ParseStored(xattr);
  std::uint32_t attr = 0;
  if (S_ISLNK(sx.stx_mode)) {
    attr |= kAttrReparsePoint | kAttrArchive;
  } else if (S_ISDIR(sx.stx_mode)) {
    attr |= kAttrDirectory;
  } else if (S_ISFIFO(sx.stx_mode) || S_ISSOCK(sx.stx_mode) || S_ISCHR(sx.stx_mode) || S_ISBLK(sx.stx_mode)) {
    attr |= kAttrDevice;
  } else {
    if ((sx.stx_mode & S_IWUSR) == 0) attr |= kAttrReadOnly;
    if (!ArchiveCleared(stored, info.last_write_ns, info.size)) attr |= kAttrArchive;
  }
  if ((!name.empty() && name[0] == '.') || stored.hidden) attr |= kAttrHidden;
  if (stored.system) attr |= kAttrSystem;
  info.attributes = attr == 0 ? kAttrNormal : attr;
  return info;
}

Result<FileInfo> InfoOfHost(const std::string& host) {
  struct statx sx;
  if (::statx(AT_FDCWD, host.c_str(), AT_SYMLINK_NOFOLLOW,
              STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    return Errno(errno, host);
  }
  return InfoFromStatx(internal::HostBaseOf(host), sx, ReadXattr(host));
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

// Copies [begin, end) of `in` to the same offsets of `out`, chunk by chunk.
// copy_file_range lets the kernel move the data (or share extents); the
// read/write loop covers file systems and kernels that refuse it.
Status CopyRange(int in, int out, std::uint64_t begin, std::uint64_t end, std::uint64_t total,
                 const CopyProgressFn& progress, const volatile bool* cancel,
                 std::string_view to_label, const std::string& to_host, bool& use_kernel_copy,
                 std::uint64_t* reached = nullptr) {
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
          continue;
        }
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

// A file named relative to an open folder (dir is AT_FDCWD and name the
// whole path for a plain host path); `host` is the whole path for messages
// and the layer's own bookkeeping.
struct HostAt {
  int dir = AT_FDCWD;
  std::string name;
  std::string host;

  static HostAt Path(const std::string& path) { return HostAt{AT_FDCWD, path, path}; }
  // Another name in the same folder.
  HostAt Sibling(const std::string& other) const {
    if (dir != AT_FDCWD) return HostAt{dir, other, JoinHost(internal::HostParentOf(host), other)};
    std::string path = JoinHost(internal::HostParentOf(host), other);
    return HostAt{AT_FDCWD, path, path};
  }
};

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
  static std::atomic<bool> by_descriptor{::geteuid() == 0};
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

// Removes a temporary file named relative to a folder unless released.
class TempAtGuard {
 public:
  explicit TempAtGuard(const HostAt& tmp) : tmp_(&tmp) {}
  ~TempAtGuard() {
    if (tmp_ != nullptr) ::unlinkat(tmp_->dir, tmp_->name.c_str(), 0);
  }
  void Release() { tmp_ = nullptr; }

 private:
  const HostAt* tmp_;
};

bool HostFlushDeferred(std::string_view host_path);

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
ssize_t ListXattrs(int fd, char* list, size_t size) {
  return PathOnly(fd) ? ::listxattr(FdPath(fd).c_str(), list, size) : ::flistxattr(fd, list, size);
}
ssize_t GetXattr(int fd, const char* name, void* value, size_t size) {
  return PathOnly(fd) ? ::getxattr(FdPath(fd).c_str(), name, value, size) : ::fgetxattr(fd, name, value, size);
}
int SetXattr(int fd, const char* name, const void* value, size_t size) {
  return PathOnly(fd) ? ::setxattr(FdPath(fd).c_str(), name, value, size, 0) : ::fsetxattr(fd, name, value, size, 0);
}

// Copies the security attributes of the entry open as `from` to the one
// open as `to`. False when one that the source has could not be given to
// the copy; a security label the kernel refuses to set does not count.
bool CopySecurityXattrs(int from, int to) {
  std::vector<char> names(1024);
  ssize_t n;
  while ((n = ListXattrs(from, names.data(), names.size())) < 0 && errno == ERANGE) {
    names.resize(names.size() * 4);
  }
  if (n <= 0) return true;
  bool all = true;
  std::vector<char> value(4096);
  for (ssize_t i = 0; i < n; i += static_cast<ssize_t>(std::strlen(names.data() + i)) + 1) {
    const char* name = names.data() + i;
    if (!IsSecurityXattr(name)) continue;
    ssize_t size;
    while ((size = GetXattr(from, name, value.data(), value.size())) < 0 && errno == ERANGE) {
      value.resize(value.size() * 4);
    }
    if (size < 0) continue;  // gone meanwhile
    if (SetXattr(to, name, value.data(), static_cast<size_t>(size)) != 0 &&
        std::string_view(name).starts_with("system.")) {
      all = false;
    }
  }
  return all;
}

Status CopyHostFileAt(const HostAt& from, const HostAt& to, Overwrite overwrite,
                      const CopyProgressFn& progress, const volatile bool* cancel,
                      std::string_view to_label) {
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
  if (::fstatat(to.dir, to.name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0) {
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
  bool use_kernel_copy = true;
  std::uint64_t offset = 0;
  bool sized = total == 0;  // the temporary file has the source's size already
  // A file with as many blocks as bytes has no holes to look for.
  const bool dense = static_cast<std::uint64_t>(st.st_blocks) * 512 >= total;
  if (dense && total > 0) {
    Status s = CopyRange(in.get(), out.get(), 0, total, total, progress, cancel, to_label, to.host,
                         use_kernel_copy, &offset);
    if (!s.ok()) return s;
    if (offset < total) offset = total;  // the source shrank: sized below
    else sized = true;
  }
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
                         use_kernel_copy);
    if (!s.ok()) return s;
    offset = static_cast<std::uint64_t>(hole);
  }
  if (cancel != nullptr && *cancel) return Status::Error(kErrorCancelled, "copy cancelled");
  // A dense copy that got every byte has its size already; a source that
  // shrank while it was read, or ends in a hole, is sized here.
  if (!sized) {
    if (::ftruncate(out.get(), static_cast<off_t>(total)) != 0) return Errno(errno, to.host);
  }

  char attrib[256];
  if (ssize_t n = ::fgetxattr(in.get(), kAttribXattr, attrib, sizeof attrib); n >= 0) {
    ::fsetxattr(out.get(), kAttribXattr, attrib, static_cast<size_t>(n), 0);
  }
  // The copy grants nobody more than the source did: run as root it keeps
  // the source's owner and group as well as its mode (the owner first, as a
  // change of owner clears the set-id bits).
  if (::geteuid() == 0 && ::fchown(out.get(), st.st_uid, st.st_gid) != 0) return Errno(errno, to.host);
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) return Errno(errno, to.host);
  // Where an access list cannot be kept, the copy is its owner's alone:
  // no more readable than the strictest reading of the source.
  if (!CopySecurityXattrs(in.get(), out.get()) &&
      ::fchmod(out.get(), st.st_mode & 07700) != 0) {
    return Errno(errno, to.host);
  }
  // No flush per file: a caller that must know its copies are on the disk
  // flushes the volume once after all of them (SyncVolume). Until then a
  // copy below that volume's deferred folder carries the record of its
  // bytes, which tells a copy a crash cut short from a whole one.
  if (HostFlushDeferred(to.host)) {
    if (Status kept = internal::KeepCopyRecord(out.get(), to.host); !kept.ok()) return kept;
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

// Creates the folders from below root down to path (root itself must exist),
// each one in the folder opened before it.
Status MakeFolders(const std::string& root, const std::string& path, unsigned mode = 0777) {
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
Status CopyTree(const HostAt& from, const HostAt& to, std::string_view label,
                const CopyProgressFn& progress = nullptr, const volatile bool* cancel = nullptr);

Status CopyEntry(const HostAt& from, const HostAt& to, std::string_view label,
                 const CopyProgressFn& progress = nullptr, const volatile bool* cancel = nullptr) {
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
                const CopyProgressFn& progress, const volatile bool* cancel) {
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

}  // namespace

// --- link race hook ---------------------------------------------------------

namespace {
PathCheckedHook& CheckedHook() {
  static PathCheckedHook* hook = new PathCheckedHook();
  return *hook;
}
}  // namespace

void SetPathCheckedHook(PathCheckedHook hook) { CheckedHook() = std::move(hook); }

void NotePathChecked(const std::string& host_path) {
  if (PathCheckedHook& hook = CheckedHook(); hook) hook(host_path);
}


// --- internal ---------------------------------------------------------------

namespace internal {

Status CheckNotHeld(const std::string& host_path) {
  Fd fd(::open(host_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok()) return Status::Ok();
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Status::Ok();
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    return Status::Error(kErrorSharingViolation, host_path + ": held by another process");
  }
  return Status::Ok();
}

std::string TemporaryFileName() { return TemporaryName(); }

EntryAt::~EntryAt() {
  if (dir_ >= 0) ::close(dir_);
}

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

Result<EntryAt> OpenEntryFolder(std::string_view windows_path, MissingFolders missing) {
  Result<HostLocation> location = ResolveHostPath(windows_path);
  if (!location.ok()) return location.status();
  const std::string& path = location->path;
  const std::string parent = HostParentOf(path);
  if (path == location->root || parent.size() < location->root.size()) {
    // The drive's own folder, as the table names it: the entry "." in it.
    Fd dir(::open(path.empty() ? "/" : path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) return Status::Error(kErrorPathNotFound, path + ": drive folder missing");
    NotePathChecked(path);
    return EntryAt(dir.Release(), ".", path);
  }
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
  Fd file(::openat(at.dir(), at.name().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.ok()) return Errno(errno, at.host());
  struct stat opened;
  if (::fstat(file.get(), &opened) != 0) return Errno(errno, at.host());
  if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino || !S_ISREG(opened.st_mode)) {
    return Status::Error(kErrorAccessDenied, at.host() + ": changed while it was opened");
  }
  ::fcntl(file.get(), F_SETFL, 0);
  return file.Release();
}

Status MakeHostFolders(const std::string& root, const std::string& path, unsigned mode) {
  return MakeFolders(root, path, mode);
}

}  // namespace internal

FileSystem& LocalFileSystem() {
  static Local* local = new Local();
  return *local;
}

// --- queries ----------------------------------------------------------------

Result<std::vector<FileInfo>> ListFolder(std::string_view windows_folder, ListDetail detail) {
  return Files().List(Location::Of(windows_folder), detail);
}

Result<std::vector<FileInfo>> Local::List(const Location& folder, ListDetail detail) {
  const std::string_view windows_folder = folder.windows();
  Result<std::string> host = std::string();
  int folder_fd = internal::OpenAsWritten(windows_folder, O_RDONLY | O_DIRECTORY, &*host);
  if (folder_fd < 0) {
    host = ToHostPath(windows_folder);
    if (!host.ok()) return host.status();
    // The folder itself may be a link only when root owns it.
    folder_fd = ::open(host->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (folder_fd < 0 && (errno == ELOOP || errno == ENOTDIR)) {
    struct stat st;
    const bool link = ::lstat(host->c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    if (link && st.st_uid != 0) {
      return Status::Error(kErrorAccessDenied, *host + ": a link not owned by root");
    }
    if (link && internal::LinksRefusedAt(*host)) {
      return Status::Error(kErrorAccessDenied, *host + ": " + std::string(kLinkInStoreText));
    }
    folder_fd = ::open(host->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  DIR* dir = folder_fd < 0 ? nullptr : ::fdopendir(folder_fd);
  if (dir == nullptr && folder_fd >= 0) {
    const int err = errno;
    ::close(folder_fd);
    errno = err;
  }
  if (dir == nullptr) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) {
      return Status::Error(kErrorPathNotFound, *host + ": " + std::strerror(err));
    }
    return Errno(err, *host);
  }
  std::vector<FileInfo> out;
  int dfd = ::dirfd(dir);
  // A listing that fails part of the way (an I/O error) is no listing: a
  // caller must not take the entries it missed for deleted ones.
  for (;;) {
    errno = 0;
    struct dirent* de = ::readdir(dir);
    if (de == nullptr) {
      if (errno != 0) {
        const int err = errno;
        ::closedir(dir);
        return Errno(err, *host);
      }
      break;
    }
    std::string_view name = de->d_name;
    if (name == "." || name == "..") continue;
    struct statx sx;
    if (detail == ListDetail::kNames && de->d_type != DT_UNKNOWN) {
      std::memset(&sx, 0, sizeof sx);
      sx.stx_mode = de->d_type == DT_DIR   ? S_IFDIR
                    : de->d_type == DT_LNK ? S_IFLNK
                    : de->d_type == DT_REG ? S_IFREG | S_IWUSR
                                           : S_IFIFO;  // a FIFO, socket or device node
    } else if (::statx(dfd, de->d_name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
      if (errno == ENOENT) continue;  // gone since the folder was read
      // An entry that cannot be looked at is not a missing one either.
      const int err = errno;
      ::closedir(dir);
      return Errno(err, JoinHost(*host, name));
    }
    out.push_back(InfoFromStatx(std::string(name), sx,
                                detail == ListDetail::kFull ? ReadXattr(JoinHost(*host, name)) : std::nullopt));
  }
  ::closedir(dir);
  return out;
}

Result<FileInfo> GetFileInfo(std::string_view windows_path) { return Files().Info(Location::Of(windows_path)); }

Result<FileInfo> Local::Info(const Location& path) {
  Result<std::string> host = ToHostPath(path.windows());
  if (!host.ok()) return host.status();
  return InfoOfHost(*host);
}

bool FileExists(std::string_view windows_path) { return Files().IsFile(Location::Of(windows_path)); }

bool Local::IsFile(const Location& path) {
  Result<std::string> host = ToHostPath(path.windows());
  struct stat st;
  return host.ok() && ::stat(host->c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool FolderExists(std::string_view windows_path) { return Files().IsFolder(Location::Of(windows_path)); }

bool Local::IsFolder(const Location& path) {
  Result<std::string> host = ToHostPath(path.windows());
  struct stat st;
  return host.ok() && ::stat(host->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// --- attributes and times -----------------------------------------------------

Status SetAttributes(std::string_view windows_path, std::uint32_t attributes) {
  Result<internal::EntryAt> at = internal::OpenEntryFolder(windows_path);
  if (!at.ok()) return at.status();
  const std::string& host = at->host();
  Result<Fd> fd = OpenEntrySelf(*at);
  if (!fd.ok()) return fd.status();
  struct stat st;
  if (::fstat(fd->get(), &st) != 0) return Errno(errno, host);
  if (S_ISLNK(st.st_mode)) return Status::Ok();  // links carry no attributes of their own
  if (attributes & kAttrNormal) attributes = 0;
  // From here on the entry is reached through its descriptor only.
  const std::string self = FdPath(fd->get());

  if (S_ISREG(st.st_mode)) {
    mode_t mode = st.st_mode & 07777;
    mode_t wanted = (attributes & kAttrReadOnly) ? (mode & ~mode_t{0222}) : (mode | S_IWUSR);
    if (wanted != mode && ::chmod(self.c_str(), wanted) != 0) return Errno(errno, host);
  }

  std::optional<std::string> old_text = ReadXattrOf(self);
  StoredAttributes stored = ParseStored(old_text);
  stored.hidden = (attributes & kAttrHidden) != 0;
  stored.system = (attributes & kAttrSystem) != 0;
  stored.archive_cleared = S_ISREG(st.st_mode) && (attributes & kAttrArchive) == 0;
  stored.cleared_mtime_ns = Ns(st.st_mtim);
  stored.cleared_size = static_cast<std::uint64_t>(st.st_size);
  if (!stored.archive_cleared) {
    stored.cleared_mtime_ns = 0;
    stored.cleared_size = 0;
  }
  if (FormatStored(stored) == old_text.value_or("")) return Status::Ok();
  Status written = WriteStored(self, host, stored);
  if (written.code() == kErrorNotSupported) {
    // No extended attributes here: a cleared archive just reads as set
    // (the file is backed up again), but hidden and system would be lost.
    if (!stored.hidden && !stored.system) return Status::Ok();
  }
  return written;
}

Status SetFileTimes(std::string_view windows_path, std::int64_t last_write_ns,
                    std::int64_t last_access_ns) {
  return Files().SetTimes(Location::Of(windows_path), last_write_ns, last_access_ns);
}

Status Local::SetTimes(const Location& path, std::int64_t last_write_ns, std::int64_t last_access_ns) {
  const std::string_view windows_path = path.windows();
  Result<std::string> host = ToHostPath(windows_path);
  if (!host.ok()) return host.status();
  Result<internal::EntryAt> at = internal::OpenEntryFolder(windows_path);
  if (!at.ok()) return at.status();
  Result<Fd> fd = OpenEntrySelf(*at);
  if (!fd.ok()) return fd.status();
  struct stat before;
  if (::fstat(fd->get(), &before) != 0) return Errno(errno, *host);
  // A link is given its own times; it has no attribute to keep.
  const bool link = S_ISLNK(before.st_mode);
  const std::string self = FdPath(fd->get());
  StoredAttributes stored = link ? StoredAttributes() : ParseStored(ReadXattrOf(self));
  bool was_cleared =
      ArchiveCleared(stored, Ns(before.st_mtim), static_cast<std::uint64_t>(before.st_size));

  struct timespec times[2];
  times[0] = last_access_ns == kKeepTime ? timespec{0, UTIME_OMIT} : ToTimespec(last_access_ns);
  times[1] = last_write_ns == kKeepTime ? timespec{0, UTIME_OMIT} : ToTimespec(last_write_ns);
  const int set = link ? ::utimensat(at->dir(), at->name().c_str(), times, AT_SYMLINK_NOFOLLOW)
                       : ::utimensat(AT_FDCWD, self.c_str(), times, 0);
  if (set != 0) return Errno(errno, *host);

  // Setting a time is not a write: a cleared archive stays cleared.
  if (was_cleared && last_write_ns != kKeepTime) {
    struct stat after;
    if (::fstat(fd->get(), &after) == 0) {
      stored.cleared_mtime_ns = Ns(after.st_mtim);
      return WriteStored(self, *host, stored);
    }
  }
  return Status::Ok();
}

// --- whole files --------------------------------------------------------------

Result<std::string> ReadWholeFile(std::string_view windows_path, std::uint64_t max_bytes) {
  return Files().ReadWhole(Location::Of(windows_path), max_bytes);
}

Result<std::string> Local::ReadWhole(const Location& path, std::uint64_t max_bytes) {
  const std::string_view windows_path = path.windows();
  // Without blocking: a FIFO put in a file's place must not hang the reader.
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  Result<std::string> host = std::string();
  Fd fd(internal::OpenAsWritten(windows_path, kFlags, &*host));
  if (!fd.ok()) {
    host = ToHostPath(windows_path);
    if (!host.ok()) return host.status();
    fd.Reset(::open(host->c_str(), kFlags));
  }
  if (!fd.ok()) return Errno(errno, *host);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Errno(errno, *host);
  if (S_ISDIR(st.st_mode)) return Status::Error(kErrorAccessDenied, *host + ": is a folder");
  if (!S_ISREG(st.st_mode)) return Status::Error(kErrorAccessDenied, *host + ": not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    return Status::Error(kErrorAccessDenied, *host + ": larger than " + std::to_string(max_bytes) + " bytes");
  }
  std::string data;
  data.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errno(errno, *host);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    // A file that grows while it is read (or reports no size) is still cut.
    if (data.size() > max_bytes) {
      return Status::Error(kErrorAccessDenied, *host + ": larger than " + std::to_string(max_bytes) + " bytes");
    }
  }
  return data;
}

Result<bool> SameContents(std::string_view windows_a, std::string_view windows_b) {
  std::string hosts[2];
  Fd fds[2];
  const std::string_view paths[2] = {windows_a, windows_b};
  for (int i = 0; i < 2; ++i) {
    if (Status fault = CheckFileFault(FileOp::kRead, paths[i]); !fault.ok()) return fault;
    Result<std::string> host = ToHostPath(paths[i]);
    if (!host.ok()) return host.status();
    hosts[i] = *host;
    fds[i].Reset(::open(hosts[i].c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fds[i].ok()) return Errno(errno, hosts[i]);
  }
  constexpr std::size_t kChunk = 1 << 20;
  std::string buffers[2] = {std::string(kChunk, '\0'), std::string(kChunk, '\0')};
  for (;;) {
    std::size_t got[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
      while (got[i] < kChunk) {
        ssize_t n = ::read(fds[i].get(), buffers[i].data() + got[i], kChunk - got[i]);
        if (n < 0) {
          if (errno == EINTR) continue;
          return Errno(errno, hosts[i]);
        }
        if (n == 0) break;
        got[i] += static_cast<std::size_t>(n);
      }
    }
    if (got[0] != got[1] || std::memcmp(buffers[0].data(), buffers[1].data(), got[0]) != 0) return false;
    if (got[0] < kChunk) return true;
  }
}

namespace {

// The host folder below which WriteFileAtomic does not flush; empty when
// none. Guarded, as a run's threads may write while another sets it.
struct DeferredFlushes {
  std::mutex mutex;
  std::string host_folder;
};

DeferredFlushes& Deferred() {
  static DeferredFlushes* deferred = new DeferredFlushes();
  return *deferred;
}

bool HostFlushDeferred(std::string_view host_path) {
  DeferredFlushes& deferred = Deferred();
  std::lock_guard<std::mutex> lock(deferred.mutex);
  const std::string& folder = deferred.host_folder;
  if (folder.empty()) return false;
  // "/x/Backup" holds "/x/Backup/a" but not "/x/Backup2/a" or itself; the
  // host root "/" holds everything below it.
  const bool root = folder == "/";
  return host_path.size() > folder.size() + (root ? 0 : 1) && host_path.substr(0, folder.size()) == folder &&
         (root || host_path[folder.size()] == '/');
}

}  // namespace

Status DeferFlushesBelow(std::string_view windows_folder) {
  Result<std::string> host = ToHostPath(windows_folder);
  DeferredFlushes& deferred = Deferred();
  std::lock_guard<std::mutex> lock(deferred.mutex);
  deferred.host_folder.clear();
  if (!host.ok()) return host.status();
  deferred.host_folder = *host;
  while (deferred.host_folder.size() > 1 && deferred.host_folder.back() == '/') deferred.host_folder.pop_back();
  return Status::Ok();
}

void ClearDeferredFlushes() {
  DeferredFlushes& deferred = Deferred();
  std::lock_guard<std::mutex> lock(deferred.mutex);
  deferred.host_folder.clear();
}

bool FlushDeferredFor(std::string_view windows_path) {
  Result<std::string> host = ToHostPath(windows_path);
  return host.ok() && HostFlushDeferred(*host);
}

Status WriteFileAtomic(std::string_view windows_path, std::string_view bytes, unsigned mode, FileAccess access) {
  return Files().WriteAtomic(Location::Of(windows_path), bytes, mode, access);
}

Status Local::WriteAtomic(const Location& path, std::string_view bytes, unsigned mode, FileAccess access) {
  const std::string_view windows_path = path.windows();
  Result<std::string> host = ToHostPath(windows_path);
  if (!host.ok()) return host.status();
  struct stat existing;
  bool replacing = ::stat(host->c_str(), &existing) == 0;
  if (replacing && S_ISDIR(existing.st_mode)) {
    return Status::Error(kErrorAccessDenied, *host + ": is a folder");
  }
  std::string folder = internal::HostParentOf(*host);
  std::string tmp;
  Fd fd;
  for (int attempt = 0; attempt < 100 && !fd.ok(); ++attempt) {
    tmp = JoinHost(folder, TemporaryName());
    // A secret is its writer's alone until it is the administrators'.
    const unsigned create_mode = access == FileAccess::kAdministrators ? 0600 : mode & 07777;
    fd.Reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode));
    if (!fd.ok() && errno != EEXIST) return Errno(errno, *host);
  }
  if (!fd.ok()) return Errno(EEXIST, *host);
  TempGuard guard(tmp);
  if (access == FileAccess::kAdministrators) {
    if (!RestrictToAdministrators(fd.get()).ok() && ::fchmod(fd.get(), 0600) != 0) return Errno(errno, *host);
  } else if (replacing) {
    ::fchmod(fd.get(), existing.st_mode & 07777);
    if (::geteuid() == 0) {
      if (::fchown(fd.get(), existing.st_uid, existing.st_gid) != 0) return Errno(errno, *host);
    }
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errno(errno, *host);
    }
    done += static_cast<size_t>(n);
  }
  if (!HostFlushDeferred(*host) && ::fdatasync(fd.get()) != 0) return Errno(errno, *host);
  if (fd.Close() != 0) return Errno(errno, *host);
  if (Status fault = CheckFileFault(FileOp::kRename, windows_path); !fault.ok()) return fault;
  if (::rename(tmp.c_str(), host->c_str()) != 0) return Errno(errno, *host);
  guard.Release();
  internal::NoteEntryAdded(*host);
  return Status::Ok();
}

namespace {

Status WriteAllAt(int fd, std::string_view bytes, const std::string& host) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errno(errno, host);
    }
    done += static_cast<size_t>(n);
  }
  return Status::Ok();
}

}  // namespace

Status AppendToFile(std::string_view windows_path, std::string_view bytes) {
  if (Status fault = CheckFileFault(FileOp::kWrite, windows_path); !fault.ok()) return fault;
  Result<std::string> host = ToHostPath(windows_path);
  if (!host.ok()) return host.status();
  Fd fd(::open(host->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!fd.ok()) return Errno(errno, *host);
  if (Status written = WriteAllAt(fd.get(), bytes, *host); !written.ok()) return written;
  if (fd.Close() != 0) return Errno(errno, *host);
  internal::NoteEntryAdded(*host);
  return Status::Ok();
}

Status CreateEmptyFile(std::string_view windows_path) {
  if (Status fault = CheckFileFault(FileOp::kWrite, windows_path); !fault.ok()) return fault;
  Result<std::string> host = ToHostPath(windows_path);
  if (!host.ok()) return host.status();
  Fd fd(::open(host->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.ok()) return Errno(errno, *host);
  // Truncating a file that is empty already need not move its time.
  if (::futimens(fd.get(), nullptr) != 0) return Errno(errno, *host);
  if (fd.Close() != 0) return Errno(errno, *host);
  internal::NoteEntryAdded(*host);
  return Status::Ok();
}

Status TruncateFile(std::string_view windows_path, std::uint64_t size) {
  if (Status fault = CheckFileFault(FileOp::kWrite, windows_path); !fault.ok()) return fault;
  Result<std::string> host = ToHostPath(windows_path);
  if (!host.ok()) return host.status();
  Fd fd(::open(host->c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok()) return Errno(errno, *host);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Errno(errno, *host);
  if (static_cast<std::uint64_t>(st.st_size) > size && ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
    return Errno(errno, *host);
  }
  if (fd.Close() != 0) return Errno(errno, *host);
  return Status::Ok();
}

bool IsTemporaryName(std::string_view name) {
  constexpr std::string_view kPrefix = ".~vek";
  if (!name.starts_with(kPrefix) || name.size() == kPrefix.size()) return false;
  for (char c : name.substr(kPrefix.size())) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string NewTemporaryName() { return TemporaryName(); }

Status CreateNewFile(std::string_view windows_path) {
  if (Status fault = CheckFileFault(FileOp::kWrite, windows_path); !fault.ok()) return fault;
  Result<std::string> host = ToHostPath(windows_path);
  if (!host.ok()) return host.status();
  Fd fd(::open(host->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.ok()) return Errno(errno, *host);
  if (fd.Close() != 0) return Errno(errno, *host);
  internal::NoteEntryAdded(*host);
  return Status::Ok();
}

AppendingFile::~AppendingFile() { Close(); }

AppendingFile::AppendingFile(AppendingFile&& other) noexcept
    : fd_(other.fd_), windows_path_(std::move(other.windows_path_)), host_path_(std::move(other.host_path_)) {
  other.fd_ = -1;
}

AppendingFile& AppendingFile::operator=(AppendingFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    windows_path_ = std::move(other.windows_path_);
    host_path_ = std::move(other.host_path_);
    other.fd_ = -1;
  }
  return *this;
}

void AppendingFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<AppendingFile> AppendingFile::Open(std::string_view windows_path) {
  if (Status fault = CheckFileFault(FileOp::kWrite, windows_path); !fault.ok()) return fault;
  Result<std::string> host = ToHostPath(windows_path);
  if (!host.ok()) return host.status();
  int fd = ::open(host->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Errno(errno, *host);
  internal::NoteEntryAdded(*host);
  return AppendingFile(fd, std::string(windows_path), std::move(*host));
}

Status AppendingFile::Append(std::string_view bytes) {
  if (fd_ < 0) return Status::Error(kErrorInvalidHandle, "append to a closed file");
  if (Status fault = CheckFileFault(FileOp::kWrite, windows_path_); !fault.ok()) return fault;
  return WriteAllAt(fd_, bytes, host_path_);
}

// --- folders and single files -------------------------------------------------

Status CreateFolders(std::string_view windows_path) { return Files().CreatePath(Location::Of(windows_path)); }

Status Local::CreatePath(const Location& folder) {
  const std::string_view windows_path = folder.windows();
  // Most folders asked for exist already.
  std::string as_written;
  if (Fd existing(internal::OpenAsWritten(windows_path, O_PATH | O_DIRECTORY, &as_written)); existing.ok()) {
    return Status::Ok();
  }
  Result<HostLocation> location = ResolveHostPath(windows_path);
  if (!location.ok()) return location.status();
  return MakeFolders(location->root, location->path);
}

Status SetUpFolder(std::string_view windows_path, FolderAccess access) {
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
  return DeleteHostFile(HostAt{at->dir(), at->name(), at->host()});
}

Status RemoveFolder(std::string_view windows_path) { return Files().RemoveEmpty(Location::Of(windows_path)); }

Status Local::RemoveEmpty(const Location& folder) {
  Result<internal::EntryAt> at = internal::OpenEntryFolder(folder.windows());
  if (!at.ok()) return at.status();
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
  if (S_ISREG(st.st_mode)) {
    if (Status held = CheckNotHeldAt(src); !held.ok()) return held;
  }
  if (S_ISDIR(st.st_mode) && IsBelow(to_host, from_host)) {
    return Status::Error(kErrorInvalidParameter, to_host + ": inside " + from_host);
  }
  const Status exists = Status::Error(kErrorAlreadyExists, to_host + ": exists");
  struct stat existing;
  if (::fstatat(dst.dir, dst.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && to_host != from_host) {
    if (overwrite == Overwrite::kNo) return exists;
    if (S_ISDIR(existing.st_mode)) return Status::Error(kErrorAccessDenied, to_host + ": is a folder");
    if (Status held = CheckNotHeldAt(dst); !held.ok()) return held;
  }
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
  if (errno == EEXIST) return exists;
  if (errno == EXDEV) return MoveAcross(src, dst, overwrite, to);
  return Errno(errno, to_host);
}

Status CopyFileEx(std::string_view from, std::string_view to, Overwrite overwrite,
                  const CopyProgressFn& progress, const volatile bool* cancel) {
  return Files().Copy(Location::Of(from), Location::Of(to), overwrite, progress, cancel);
}

Status Local::Copy(const Location& from_location, const Location& to_location, Overwrite overwrite,
                   const CopyProgressFn& progress, const volatile bool* cancel) {
  const std::string_view from = from_location.windows();
  const std::string_view to = to_location.windows();
  Result<internal::EntryAt> source = internal::OpenEntryFolder(from);
  if (!source.ok()) return source.status();
  Result<internal::EntryAt> target = internal::OpenEntryFolder(to);
  if (!target.ok()) return target.status();
  return CopyHostFileAt(HostAt{source->dir(), source->name(), source->host()},
                        HostAt{target->dir(), target->name(), target->host()}, overwrite, progress, cancel, to);
}

// --- open folders ----------------------------------------------------------------

Result<OpenFolder> OpenFolder::Open(std::string_view windows_folder) {
  if (Status fault = CheckFileFault(FileOp::kRead, windows_folder); !fault.ok()) return fault;
  auto opened = [&](int fd, std::string host) {
    OpenFolder folder;
    folder.windows_ = std::string(windows_folder);
    if (folder.windows_.empty() || folder.windows_.back() != '\\') folder.windows_ += '\\';
    folder.host_ = std::move(host);
    folder.fd_ = fd;
    return folder;
  };
  std::string as_written;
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

OpenFolder::~OpenFolder() {
  if (fd_ >= 0) ::close(fd_);
}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept
    : windows_(std::move(other.windows_)), host_(std::move(other.host_)), fd_(other.fd_) {
  other.fd_ = -1;
}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
  if (this != &other) {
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
                  const volatile bool* cancel) {
  const std::string from_label = from.windows_path() + std::string(from_name);
  if (Status fault = CheckFileFault(FileOp::kRead, from_label); !fault.ok()) return fault;
  if (from.fd() < 0 || to.fd() < 0) return Status::Error(kErrorInvalidParameter, "folder not open");
  const std::string from_host = WindowsNameToHost(from_name);
  const std::string to_host = WindowsNameToHost(to_name);
  const HostAt source{from.fd(), from_host, JoinHost(from.host_path(), from_host)};
  const HostAt target{to.fd(), to_host, JoinHost(to.host_path(), to_host)};
  return CopyHostFileAt(source, target, overwrite, progress, cancel, to.windows_path() + std::string(to_name));
}

Status CreateFolderIn(const OpenFolder& in, std::string_view name) {
  const std::string label = in.windows_path() + std::string(name);
  if (Status fault = CheckFileFault(FileOp::kCreate, label); !fault.ok()) return fault;
  if (in.fd() < 0) return Status::Error(kErrorInvalidParameter, "folder not open");
  const std::string host_name = WindowsNameToHost(name);
  const std::string host = JoinHost(in.host_path(), host_name);
  if (::mkdirat(in.fd(), host_name.c_str(), 0777) != 0) {
    const int error = errno;
    struct stat st;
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
  if (S_ISDIR(st.st_mode)) return Status::Error(kErrorAccessDenied, from_host + ": is a folder");
  if (S_ISREG(st.st_mode)) {
    if (Status held = CheckNotHeldAt(HostAt{from.fd(), from_name_host, from_host}); !held.ok()) return held;
  }
  struct stat target;
  if (::fstatat(to.fd(), to_name_host.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(target.st_mode)) return Status::Error(kErrorAccessDenied, to_host + ": is a folder");
    if (Status held = CheckNotHeldAt(HostAt{to.fd(), to_name_host, to_host}); !held.ok()) return held;
  }
  if (::renameat(from.fd(), from_name_host.c_str(), to.fd(), to_name_host.c_str()) != 0) {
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
  if (::geteuid() == 0 && (now.st_uid != source.st_uid || now.st_gid != source.st_gid)) {
    if (::fchownat(fd, "", source.st_uid, source.st_gid, AT_EMPTY_PATH) != 0) return Errno(errno, host);
    if (::fstat(fd, &now) != 0) return Errno(errno, host);  // a new owner clears the set-id bits
  }
  if ((now.st_mode & 07777) != (source.st_mode & 07777)) {
    // chmod has no form for an O_PATH descriptor; its /proc name is the
    // entry itself, whatever has been renamed or linked meanwhile.
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (::chmod(proc, source.st_mode & 07777) != 0) return Errno(errno, host);
  }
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
  size_t slash = path.find_last_of('\\');
  if (slash == std::string_view::npos) return std::string();
  return std::string(path.substr(0, slash + 1));
}

}  // namespace

Status CopyFolderAccess(const OpenFolder& from, const OpenFolder& to) {
  if (from.fd() < 0 || to.fd() < 0) return Status::Error(kErrorInvalidParameter, "folder not open");
  struct stat source;
  if (::fstat(from.fd(), &source) != 0) return Errno(errno, from.host_path());
  return ApplyAccess(to.fd(), source, from.fd(), to.host_path());
}

Status CopyFolderAccessAlong(std::string_view source_folder, std::string_view store_folder) {
  std::string source(source_folder);
  std::string store(store_folder);
  Status first;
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
    if (source_name.empty() || !NamesEqualIgnoringCase(source_name, store_name)) break;
    Result<OpenFolder> from = OpenFolder::Open(source);
    Result<OpenFolder> to = OpenFolder::Open(store);
    if (from.ok() && to.ok()) Keep(first, CopyFolderAccess(*from, *to));
    source = source_parent;
    store = store_parent;
  }
  return first;
}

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

// --- shell operations -----------------------------------------------------------

std::string CollisionName(std::string_view name, int n) {
  std::size_t dot = name.find_last_of('.');
  if (dot == 0 || dot == std::string_view::npos) dot = name.size();
  return std::string(name.substr(0, dot)) + " (" + std::to_string(n) + ")" + std::string(name.substr(dot));
}

Status ShellCopy(std::string_view from, std::string_view to, ShellCollision collision,
                 const CopyProgressFn& progress, const volatile bool* cancel) {
  return Files().CopyShell(Location::Of(from), Location::Of(to), collision, progress, cancel);
}

Status Local::CopyShell(const Location& from_location, const Location& to_location, ShellCollision collision,
                        const CopyProgressFn& progress, const volatile bool* cancel) {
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

// --- private folders ------------------------------------------------------------

Result<PrivateFolder> PrivateFolder::Create(std::string_view windows_parent) {
  Result<std::string> parent = ToHostPath(windows_parent);
  if (!parent.ok()) return parent.status();
  std::string user = UserName();
  for (char& c : user) {
    if (c == '/' || c == '\\') c = '_';
  }
  std::string name = JoinHost(*parent, "vek-" + user + "-XXXXXX");
  // mkdtemp makes a new folder of mode 0700 under a name nobody had.
  if (::mkdtemp(name.data()) == nullptr) return Errno(errno, name);
  internal::NoteEntryAdded(name);
  PrivateFolder folder;
  folder.windows_ = ToWindowsPath(name);
  if (folder.windows_.empty()) {
    ::rmdir(name.c_str());
    return Status::Error(kErrorPathNotFound, name + ": on no drive");
  }
  if (!folder.windows_.ends_with('\\')) folder.windows_ += '\\';
  return folder;
}

PrivateFolder::~PrivateFolder() { Remove(); }

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept : windows_(std::exchange(other.windows_, {})) {}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
  if (this != &other) {
    Remove();
    windows_ = std::exchange(other.windows_, {});
  }
  return *this;
}

void PrivateFolder::Remove() {
  if (!windows_.empty()) (void)ShellDelete(windows_.substr(0, windows_.size() - 1));
  windows_.clear();
}

// --- exclusive files ------------------------------------------------------------

ExclusiveFile::~ExclusiveFile() { Close(); }

ExclusiveFile::ExclusiveFile(ExclusiveFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

ExclusiveFile& ExclusiveFile::operator=(ExclusiveFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void ExclusiveFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<ExclusiveFile> ExclusiveFile::Open(std::string_view windows_path) {
  if (Status fault = CheckFileFault(FileOp::kCreate, windows_path); !fault.ok()) return fault;
  Result<std::string> host = ToHostPath(windows_path);
  if (!host.ok()) return host.status();
  // A holder that deletes the file between our open and our lock leaves us
  // locking a file no longer in the folder: open again until the locked
  // file is the one under the name.
  for (int attempt = 0; attempt < 10; ++attempt) {
    Fd fd(::open(host->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd.ok()) return Errno(errno, *host);
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) {
        return Status::Error(kErrorSharingViolation, *host + ": held by another process");
      }
      return Errno(errno, *host);
    }
    struct stat held;
    struct stat named;
    if (::fstat(fd.get(), &held) == 0 && ::stat(host->c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      internal::NoteEntryAdded(*host);
      return ExclusiveFile(fd.Release());
    }
  }
  return Status::Error(kErrorSharingViolation, *host + ": keeps changing");
}

}  // namespace vek::platform
