// Pieces of the local back-end shared by its sources (files*.cc); not for
// use outside them. Host paths here are already resolved; everything acts
// relative to a folder opened without following links (files.h,
// internal::EntryAt).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/copy_record.h"
#include "platform/file_system.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/status.h"

struct statx;
struct statx_timestamp;

namespace vek::platform::local {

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
  Status Append(const Location& file, std::string_view bytes) override;
  Status SetAttributes(const Location& path, std::uint32_t attributes) override;
  Result<VolumeSpace> Space(const Location& path) override;
  Result<std::unique_ptr<OpenedFile>> Open(const Location& path, OpenFor purpose, std::string_view bytes) override;
  Result<std::unique_ptr<OpenedFile>> Lock(const Location& path, LockMode mode, LockTakeover* takeover) override;
  Result<OpenFolder> OpenFolderAt(const Location& folder) override;
  Result<PrivateFolder> CreatePrivateFolder(const Location& parent) override;
};

// Whether the process runs as root: its effective user, asked once per
// process rather than for every file copied or written.
bool RunAsRoot();

// Writes all of `bytes` at the descriptor's offset.
Status WriteAllAt(int fd, std::string_view bytes, const std::string& host);

// The figures of a local drive's volume (GetVolumeSpace).
Result<VolumeSpace> VolumeSpaceOf(std::string_view windows_path);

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

// --- basic pieces and the folder walk (files.cc) ------------------------------

// OpenFolder::Open of a local folder, as the local back-end does it.
Result<OpenFolder> OpenLocalFolder(std::string_view windows_folder);
// The folder `name` of an open folder, opened relative to it with `access`
// (O_PATH, or O_RDONLY to read it too); a link at the name is refused.
Result<OpenFolder> OpenLocalFolderIn(const OpenFolder& parent, std::string_view name, int access);

std::int64_t Ns(const struct statx_timestamp& t);
std::int64_t Ns(const struct timespec& t);
struct timespec ToTimespec(std::int64_t ns);
std::string TemporaryName();
std::string JoinHost(const std::string& folder, std::string_view name);
// The last name of a Windows path, as written by the caller.
std::string LastWindowsName(std::string_view path);
Status Errno(int err, const std::string& host);
// The name under which the kernel reaches an open descriptor's own entry.
std::string FdPath(int fd);
// The folder that the link `name` in `dir` leads to, when root owns the link.
Result<Fd> OpenThroughRootLink(int dir, const std::string& name, const std::string& host);
// Opens the host folder `path`, at or below the drive folder `root`, one
// name at a time from `root`, through no link that root does not own.
Result<Fd> OpenHostFolder(const std::string& root, const std::string& path, internal::MissingFolders missing,
                          unsigned mode = 0777);

// --- the attribute extended attribute (files_info.cc) -------------------------

struct StoredAttributes {
  bool hidden = false;
  bool system = false;
  bool archive_cleared = false;
  std::int64_t cleared_mtime_ns = 0;
  std::uint64_t cleared_size = 0;
  std::vector<std::string> unknown;  // kept as they are
};

std::optional<std::string> ReadXattr(const std::string& host);
StoredAttributes ParseStored(const std::optional<std::string>& text);
std::string FormatStored(const StoredAttributes& a);
Status WriteStored(const std::string& self, const std::string& host, const StoredAttributes& a);
std::optional<std::string> ReadXattrOf(const std::string& self);
Result<Fd> OpenEntrySelf(const internal::EntryAt& at);
bool ArchiveCleared(const StoredAttributes& a, std::int64_t mtime_ns, std::uint64_t size);
FileInfo InfoFromStatx(std::string name, const struct statx& sx, const std::optional<std::string>& xattr);
Result<FileInfo> InfoOfHost(const std::string& host);

// --- copying (files_copy.cc) ----------------------------------------------------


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

char* CopyBuffer();
Status CopyRange(int in, int out, std::uint64_t begin, std::uint64_t end, std::uint64_t total,
                 const CopyProgressFn& progress, const volatile bool* cancel,
                 std::string_view to_label, const std::string& to_host, bool& use_kernel_copy,
                 int& kernel_refusal, std::uint64_t* reached = nullptr,
                 internal::CopyRecordBuilder** record = nullptr);
Status PlaceFile(const HostAt& tmp, const HostAt& target, Overwrite overwrite, Status exists_status);
bool UnnamedFilesCanBeLinked();
int LinkDescriptor(int fd, int dir, const char* name);
Status LinkUnnamed(int fd, const HostAt& target, Overwrite overwrite, const Status& exists_status);
// internal::CheckNotHeld for a name in an open folder.
Status CheckNotHeldAt(const HostAt& at);
bool IsSecurityXattr(std::string_view name);
bool PathOnly(int fd);
// Extended attribute calls on an open descriptor: the f-calls, or the
// path calls through FdPath for an O_PATH descriptor. kOpened: the caller
// knows the descriptor is no O_PATH one, so it is not asked.
class XattrCalls {
 public:
  enum class Kind { kOpened, kPathOnly };
  explicit XattrCalls(int fd);
  XattrCalls(int fd, Kind kind) : fd_(fd), path_only_(kind == Kind::kPathOnly) {}
  ssize_t List(char* list, size_t size) const;
  ssize_t Get(const char* name, void* value, size_t size) const;
  int Set(const char* name, const void* value, size_t size) const;

 private:
  int fd_;
  bool path_only_;
};
// The NUL-separated names of the extended attributes of `of`, kept in
// `buffer`; empty when it has none or they cannot be listed.
std::string_view ListXattrNames(const XattrCalls& of, std::vector<char>& buffer);
bool HasXattr(std::string_view names, std::string_view name);
// Copies the security attributes among `names` (those of `from`) to `to`.
// False when one that the source has could not be given to the copy; a
// security label the kernel refuses to set does not count.
bool CopySecurityXattrs(const XattrCalls& from, const XattrCalls& to, std::string_view names);
// The same for every security attribute `from` has.
bool CopySecurityXattrs(int from, int to);
Status CopyHostFileAt(const HostAt& from, const HostAt& to, Overwrite overwrite,
                      const CopyProgressFn& progress, const volatile bool* cancel,
                      std::string_view to_label, TargetName target_name = TargetName::kMayExist);

// --- deferred flushes (files_write.cc) -----------------------------------------

// Whether the host path lies below the folder of DeferFlushesBelow.
bool HostFlushDeferred(std::string_view host_path);

// --- trees, deletes and moves (files_shell.cc) ---------------------------------

Status MakeFolders(const std::string& root, const std::string& path, unsigned mode = 0777);
HostAt FreeName(const HostAt& at);
void Keep(Status& first, Status s);
Result<std::vector<std::string>> NamesIn(int folder, const std::string& host);
Status CopyTree(const HostAt& from, const HostAt& to, std::string_view label,
                const CopyProgressFn& progress = nullptr, const volatile bool* cancel = nullptr);
Status CopyEntry(const HostAt& from, const HostAt& to, std::string_view label,
                 const CopyProgressFn& progress = nullptr, const volatile bool* cancel = nullptr);
Status DeleteHostFile(const HostAt& at);
Status DeleteTree(const HostAt& at);
bool IsBelow(const std::string& inner, const std::string& outer);
std::string MoveTarget(const std::string& from_host, std::string to_host, std::string_view to);
Status MoveAcross(const HostAt& from, const HostAt& to, Overwrite overwrite, std::string_view label);
Status MoveHost(const HostAt& from, const HostAt& to, std::string_view label);

}  // namespace vek::platform::local
