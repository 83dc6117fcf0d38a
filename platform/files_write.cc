// Whole files of the local back-end: reads, atomic writes with their
// deferred flushes, appends, markers and claims.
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
using namespace local;  // NOLINT: the back-end's own pieces

// --- whole files --------------------------------------------------------------

Result<std::string> ReadWholeFile(std::string_view windows_path, std::uint64_t max_bytes) {
  // Goes through Files() rather than straight to the host, so the size cap and the errors come
  // from whichever back-end Files() returns.
  return Files().ReadWhole(Location::Of(windows_path), max_bytes);
}

namespace {

// The whole of the file open at `fd`; `host` names it in messages.
Result<std::string> ReadOpened(int fd, const std::string& host, std::uint64_t max_bytes) {
  // fstat is taken on the open descriptor, not the name, so every check below describes the very
  // file that is then read, even if the name is replaced meanwhile.
  struct stat st;
  if (::fstat(fd, &st) != 0) return Errno(errno, host);
  if (S_ISDIR(st.st_mode)) return Status::Error(kErrorAccessDenied, host + ": is a folder");
  if (!S_ISREG(st.st_mode)) return Status::Error(kErrorAccessDenied, host + ": not a regular file");
  // An oversized file is refused before any read or allocation: with max_bytes 100, a file
  // reporting 101 bytes fails at once.
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    return Status::Error(kErrorAccessDenied, host + ": larger than " + std::to_string(max_bytes) + " bytes");
  }
  std::string data;
  // Reserving the reported size lets a file of that size fill the string without reallocating; a
  // file reporting zero reserves nothing and grows as read.
  data.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errno(errno, host);
    }
    // A read of zero is the end: an empty file leaves the loop on the first read and yields an
    // empty string.
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    // A file that grows while it is read (or reports no size) is still cut.
    if (data.size() > max_bytes) {
      return Status::Error(kErrorAccessDenied, host + ": larger than " + std::to_string(max_bytes) + " bytes");
    }
    // A regular file reads short only at its end: one that ends where its
    // size said needs no further read to find the end.
    if (static_cast<size_t>(n) < sizeof buf && st.st_size > 0 && data.size() == static_cast<size_t>(st.st_size)) {
      break;
    }
  }
  return data;
}


}  // namespace

Result<std::string> Local::ReadWhole(const Location& path, std::uint64_t max_bytes) {
  const std::string_view windows_path = path.windows();
  // Without blocking: a FIFO put in a file's place must not hang the reader.
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  // Starts as an empty string so OpenAsWritten can write through the pointer; on its failure the
  // host path is derived afresh below.
  Result<std::string> host = std::string();
  Fd fd(internal::OpenAsWritten(windows_path, kFlags, &*host));
  // Fallback: translate the Windows path and open the host file directly with the same
  // non-blocking flags; a path that cannot be translated returns that status.
  if (!fd.ok()) {
    host = ToHostPath(windows_path);
    if (!host.ok()) return host.status();
    fd.Reset(::open(host->c_str(), kFlags));
  }
  if (!fd.ok()) return Errno(errno, *host);
  return ReadOpened(fd.get(), *host, max_bytes);
}

// Each file is fault-checked, translated and opened in turn, and the first failure is returned;
// O_NOFOLLOW makes a link at either final name fail to open rather than be compared through.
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
  // Two 1 MiB buffers are allocated once and reused for every round of the comparison.
  constexpr std::size_t kChunk = 1 << 20;
  std::string buffers[2] = {std::string(kChunk, '\0'), std::string(kChunk, '\0')};
  for (;;) {
    std::size_t got[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
      // Each buffer is filled until full or at end of file, so short reads on one side never shift
      // the offsets compared.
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
    // Unequal fill counts mean the files end at different places: for sizes 1 MiB+10 and 1 MiB+12
    // the second round gets 10 against 12 and returns false.
    if (got[0] != got[1] || std::memcmp(buffers[0].data(), buffers[1].data(), got[0]) != 0) return false;
    // A short round means both files ended with equal contents. Two empty files get 0 and 0,
    // compare zero bytes and are equal; two files of exactly 1 MiB need a second round of 0 and 0.
    if (got[0] < kChunk) return true;
  }
}

namespace local {

// The host folder below which WriteFileAtomic does not flush; empty when
// none. Guarded, as a run's threads may write while another sets it.
struct DeferredFlushes {
  std::mutex mutex;
  std::string host_folder;
};

// Allocated once and never deleted, so no destructor runs at exit while other threads may still be
// writing.
DeferredFlushes& Deferred() {
  static DeferredFlushes* deferred = new DeferredFlushes();
  return *deferred;
}

// True only for a path strictly below the folder set by DeferFlushesBelow; false when none is set.
bool HostFlushDeferred(std::string_view host_path) {
  DeferredFlushes& deferred = Deferred();
  std::lock_guard<std::mutex> lock(deferred.mutex);
  const std::string& folder = deferred.host_folder;
  if (folder.empty()) return false;
  // "/x/Backup" holds "/x/Backup/a" but not "/x/Backup2/a" or itself; the
  // host root "/" holds everything below it.
  const bool root = folder == "/";
  // With folder "/x/Backup" (9 chars), "/x/Backup/a" has 11 > 10 chars, the prefix matches and
  // char 9 is '/', so true; with folder "/", "/a" has 2 > 1 chars and is held, while "/" itself is
  // not.
  return host_path.size() > folder.size() + (root ? 0 : 1) && host_path.substr(0, folder.size()) == folder &&
         (root || host_path[folder.size()] == '/');
}

}  // namespace local

// Only one folder is kept: a new call replaces the old one.
Status DeferFlushesBelow(std::string_view windows_folder) {
  Result<std::string> host = ToHostPath(windows_folder);
  DeferredFlushes& deferred = Deferred();
  std::lock_guard<std::mutex> lock(deferred.mutex);
  // Cleared before the conversion is checked, so a failed call leaves no deferral at all rather
  // than the previous folder.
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
  // A path that cannot be translated is never deferred.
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
  // stat follows a link, so the type, mode, owner and size used below are those of its target,
  // while the rename replaces the name itself.
  bool replacing = ::stat(host->c_str(), &existing) == 0;
  if (replacing && S_ISDIR(existing.st_mode)) {
    return Status::Error(kErrorAccessDenied, *host + ": is a folder");
  }
  // The temporary file is made in the target's own folder so the rename stays inside one file
  // system.
  std::string folder = internal::HostParentOf(*host);
  std::string tmp;
  Fd fd;
  // Up to 100 names are tried; O_EXCL fails with EEXIST on a clash, which is retried, while any
  // other error ends the write at once.
  for (int attempt = 0; attempt < 100 && !fd.ok(); ++attempt) {
    tmp = JoinHost(folder, TemporaryName());
    // A secret is its writer's alone until it is the administrators'.
    const unsigned create_mode = access == FileAccess::kAdministrators ? 0600 : mode & 07777;
    fd.Reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode));
    if (!fd.ok() && errno != EEXIST) return Errno(errno, *host);
  }
  if (!fd.ok()) return Errno(EEXIST, *host);
  // Release is called only after the rename succeeds, so every earlier return leaves tmp to the
  // guard.
  TempGuard guard(tmp);
  if (access == FileAccess::kAdministrators) {
    // Failing to restrict to the administrators falls back to owner-only 0600; the write fails
    // only when both fail.
    if (!RestrictToAdministrators(fd.get()).ok() && ::fchmod(fd.get(), 0600) != 0) return Errno(errno, *host);
  } else if (replacing) {
    ::fchmod(fd.get(), existing.st_mode & 07777);
    // Ownership is copied only as root, since changing a file's owner needs that privilege; a
    // failure here aborts the write.
    if (RunAsRoot()) {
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
  // A deferred flush is safe only for a file that replaces nothing worth
  // keeping: after a power failure a rename can reach the disk before the
  // bytes do, and the file it replaced (an index holding the records of
  // earlier runs) would be gone with nothing whole in its place.
  const bool replaces_contents = replacing && existing.st_size > 0;
  // A new file below the deferred folder skips fdatasync, and so does one replacing an empty file
  // there; replacing a 10-byte file is always synced.
  if ((replaces_contents || !HostFlushDeferred(*host)) && ::fdatasync(fd.get()) != 0) return Errno(errno, *host);
  // close is checked too, as it can report a write error the writes did not.
  if (fd.Close() != 0) return Errno(errno, *host);
  // The injected fault sits after the bytes are written but before the target is replaced, so
  // tests can leave the old file in place.
  if (Status fault = CheckFileFault(FileOp::kRename, windows_path); !fault.ok()) return fault;
  if (::rename(tmp.c_str(), host->c_str()) != 0) return Errno(errno, *host);
  guard.Release();
  internal::NoteEntryAdded(*host);
  return Status::Ok();
}

// Loops until every byte is written, resuming after partial writes and retrying EINTR; empty bytes
// write nothing and succeed.
Status local::WriteAllAt(int fd, std::string_view bytes, const std::string& host) {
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


Result<std::string> ReadFileIn(const OpenFolder& folder, std::string_view name, std::uint64_t max_bytes) {
  const std::string label = folder.windows_path() + std::string(name);
  if (Status fault = CheckFileFault(FileOp::kRead, label); !fault.ok()) return fault;
  if (folder.fd() < 0) return Status::Error(kErrorInvalidParameter, "folder not open");
  const std::string host = JoinHost(folder.host_path(), WindowsNameToHost(name));
  // Opened relative to the folder's descriptor; O_NOFOLLOW refuses a link at the name and
  // O_NONBLOCK keeps a FIFO from blocking, as in ReadWhole.
  Fd fd(::openat(folder.fd(), WindowsNameToHost(name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (!fd.ok()) {
    // A missing file maps to kErrorFileNotFound so callers can tell it from other failures.
    if (errno == ENOENT) return Status::Error(kErrorFileNotFound, host + ": no such file");
    return Errno(errno, host);
  }
  return ReadOpened(fd.get(), host, max_bytes);
}

Result<std::string> ReadFileInSub(const OpenFolder& folder, std::string_view sub, std::string_view name,
                                  std::uint64_t max_bytes) {
  const std::string label = folder.windows_path() + std::string(sub) + "\\" + std::string(name);
  if (Status fault = CheckFileFault(FileOp::kRead, label); !fault.ok()) return fault;
  if (folder.fd() < 0) return Status::Error(kErrorInvalidParameter, "folder not open");
  const std::string host_sub = WindowsNameToHost(sub);
  const std::string host_name = WindowsNameToHost(name);
  const std::string relative = host_sub + "/" + host_name;
  const std::string host = JoinHost(folder.host_path(), relative);
  // Both parts are checked before any open: a sub of "..", an empty name or one holding '/' is
  // refused as an invalid name.
  for (const std::string& part : {host_sub, host_name}) {
    if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos) {
      return Status::Error(kErrorInvalidName, host + ": not a name in the folder");
    }
  }
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  Fd fd(internal::OpenWithoutLinks(folder.fd(), relative, kFlags));
  // These errors send it down the two-step path; any other failure goes straight to the error
  // mapping below.
  if (!fd.ok() && (errno == ENOSYS || errno == EPERM || errno == E2BIG)) {
    // No openat2 here: one name at a time, neither through a link.
    const Fd in_sub(::openat(folder.fd(), host_sub.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (in_sub.ok()) fd = Fd(::openat(in_sub.get(), host_name.c_str(), kFlags | O_NOFOLLOW));
  }
  if (!fd.ok()) {
    if (errno == ENOENT) return Status::Error(kErrorFileNotFound, host + ": no such file");
    // ELOOP and ENOTDIR come from a link or a non-folder on the way and are reported as access
    // denied.
    if (errno == ELOOP || errno == ENOTDIR) return Status::Error(kErrorAccessDenied, host + ": a link on the way");
    return Errno(errno, host);
  }
  return ReadOpened(fd.get(), host, max_bytes);
}

Status WriteFileIn(const OpenFolder& folder, std::string_view name, std::string_view bytes) {
  const std::string label = folder.windows_path() + std::string(name);
  if (Status fault = CheckFileFault(FileOp::kWrite, label); !fault.ok()) return fault;
  if (folder.fd() < 0) return Status::Error(kErrorInvalidParameter, "folder not open");
  const std::string host_name = WindowsNameToHost(name);
  const std::string host = JoinHost(folder.host_path(), host_name);
  // Truncates and rewrites in place, without a temporary file or a flush, so a reader meanwhile
  // can see partial contents; 0644 applies only when the file is new.
  Fd fd(::openat(folder.fd(), host_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.ok()) return Errno(errno, host);
  if (Status written = WriteAllAt(fd.get(), bytes, host); !written.ok()) return written;
  if (fd.Close() != 0) return Errno(errno, host);
  return Status::Ok();
}

Status AppendToFile(std::string_view windows_path, std::string_view bytes) {
  return Files().Append(Location::Of(windows_path), bytes);
}

Status Local::Append(const Location& file, std::string_view bytes) {
  Result<std::string> host = ToHostPath(file.windows());
  if (!host.ok()) return host.status();
  // O_APPEND puts each write at the file's current end; with empty bytes this only creates the
  // file, which AppendingFile::Open relies on.
  Fd fd(::open(host->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!fd.ok()) return Errno(errno, *host);
  if (Status written = WriteAllAt(fd.get(), bytes, *host); !written.ok()) return written;
  if (fd.Close() != 0) return Errno(errno, *host);
  internal::NoteEntryAdded(*host);
  return Status::Ok();
}

Status CreateEmptyFile(std::string_view windows_path) {
  Result<std::unique_ptr<OpenedFile>> made = Files().Open(Location::Of(windows_path), OpenFor::kEmpty, {});
  // The handle Open returns is dropped at once; only the status is kept.
  return made.ok() ? Status::Ok() : made.status();
}

Status TruncateFile(std::string_view windows_path, std::uint64_t size) {
  if (Status fault = CheckFileFault(FileOp::kWrite, windows_path); !fault.ok()) return fault;
  Result<std::string> host = ToHostPath(windows_path);
  if (!host.ok()) return host.status();
  Fd fd(::open(host->c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok()) return Errno(errno, *host);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Errno(errno, *host);
  // Only shrinks: a 100-byte file cut to 40 becomes 40 bytes, while a size of 200 leaves it
  // untouched.
  if (static_cast<std::uint64_t>(st.st_size) > size && ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
    return Errno(errno, *host);
  }
  if (fd.Close() != 0) return Errno(errno, *host);
  return Status::Ok();
}

bool IsTemporaryName(std::string_view name) {
  constexpr std::string_view kPrefix = ".~vek";
  // Needs at least one hex digit after the prefix: ".~vek" alone and ".~vekz" are false, ".~vek1a"
  // is true.
  if (!name.starts_with(kPrefix) || name.size() == kPrefix.size()) return false;
  for (char c : name.substr(kPrefix.size())) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string NewTemporaryName() { return TemporaryName(); }

Status CreateNewFile(std::string_view windows_path, std::string_view bytes) {
  Result<std::unique_ptr<OpenedFile>> made = Files().Open(Location::Of(windows_path), OpenFor::kNew, bytes);
  return made.ok() ? Status::Ok() : made.status();
}

AppendingFile::~AppendingFile() { Close(); }

AppendingFile::AppendingFile(AppendingFile&& other) noexcept
    : fd_(other.fd_),
      on_share_(other.on_share_),
      windows_path_(std::move(other.windows_path_)),
      host_path_(std::move(other.host_path_)) {
  // The moved-from object is left closed, so its destructor cannot close the handle now owned
  // here.
  other.fd_ = -1;
  other.on_share_ = false;
}

AppendingFile& AppendingFile::operator=(AppendingFile&& other) noexcept {
  // The self-check matters because Close would otherwise shut the very handle about to be kept.
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    on_share_ = other.on_share_;
    windows_path_ = std::move(other.windows_path_);
    host_path_ = std::move(other.host_path_);
    other.fd_ = -1;
    other.on_share_ = false;
  }
  return *this;
}

// Closing twice is harmless: fd_ is -1 after the first call.
void AppendingFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  on_share_ = false;
}

Result<AppendingFile> AppendingFile::Open(std::string_view windows_path) {
  if (Status fault = CheckFileFault(FileOp::kWrite, windows_path); !fault.ok()) return fault;
  if (Location::Of(windows_path).on_share()) {
    // No handle is kept across a share: each Append opens, writes at the
    // end and closes. The file is made here, as a local one is.
    if (Status made = AppendToFile(windows_path, {}); !made.ok()) return made;
    // A share file keeps no descriptor and no host path; on_share_ routes each Append through
    // AppendToFile.
    AppendingFile file(-1, std::string(windows_path), "");
    file.on_share_ = true;
    return file;
  }
  Result<std::string> host = ToHostPath(windows_path);
  if (!host.ok()) return host.status();
  int fd = ::open(host->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Errno(errno, *host);
  // A local file keeps its append-mode descriptor open until Close or destruction.
  internal::NoteEntryAdded(*host);
  return AppendingFile(fd, std::string(windows_path), std::move(*host));
}

Status AppendingFile::Append(std::string_view bytes) {
  if (!is_open()) return Status::Error(kErrorInvalidHandle, "append to a closed file");
  // The fault check runs on every append, not only at open.
  if (Status fault = CheckFileFault(FileOp::kWrite, windows_path_); !fault.ok()) return fault;
  if (on_share_) return AppendToFile(windows_path_, bytes);
  return WriteAllAt(fd_, bytes, host_path_);
}

}  // namespace vek::platform
