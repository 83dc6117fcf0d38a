// Private folders and exclusive files of the local back-end.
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

// --- private folders ------------------------------------------------------------

Result<PrivateFolder> PrivateFolder::Create(std::string_view windows_parent) {
  // Create goes through the back-end that Files() returns; on success the returned PrivateFolder
  // owns the new folder and deletes it when it is destroyed.
  return Files().CreatePrivateFolder(Location::Of(windows_parent));
}

// The name joins the host parent, the user name and a suffix that mkdtemp fills in. For example,
// parent /tmp and user a/b give /tmp/vek-a_b-XXXXXX, with the X's replaced by a unique suffix.
Result<PrivateFolder> Local::CreatePrivateFolder(const Location& location) {
  Result<std::string> parent = ToHostPath(location.windows());
  if (!parent.ok()) return parent.status();
  std::string user = UserName();
  // Slashes in the user name become underscores, so the name stays a single component under the
  // parent.
  for (char& c : user) {
    if (c == '/' || c == '\\') c = '_';
  }
  std::string name = JoinHost(*parent, "vek-" + user + "-XXXXXX");
  // mkdtemp makes a new folder of mode 0700 under a name nobody had.
  if (::mkdtemp(name.data()) == nullptr) return Errno(errno, name);
  internal::NoteEntryAdded(name);
  std::string windows = ToWindowsPath(name);
  // A folder that maps to no Windows path is removed again, because no PrivateFolder would ever
  // delete it.
  if (windows.empty()) {
    ::rmdir(name.c_str());
    return Status::Error(kErrorPathNotFound, name + ": on no drive");
  }
  // The stored path always ends in a backslash; Remove strips that last character before deleting.
  if (!windows.ends_with('\\')) windows += '\\';
  return PrivateFolder(std::move(windows));
}

PrivateFolder::~PrivateFolder() { Remove(); }

// The moved-from folder is left with an empty path, so its destructor deletes nothing.
PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept : windows_(std::exchange(other.windows_, {})) {}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
  if (this != &other) {
    // The folder this object already owns is deleted before it takes over the other one.
    Remove();
    windows_ = std::exchange(other.windows_, {});
  }
  return *this;
}

void PrivateFolder::Remove() {
  // The result of ShellDelete is discarded; the path is cleared either way, so a second Remove
  // does nothing.
  if (!windows_.empty()) (void)ShellDelete(windows_.substr(0, windows_.size() - 1));
  windows_.clear();
}

// --- exclusive files, new files and lock files ---------------------------------------

namespace {

// A local file held through its descriptor.
class LocalOpened final : public OpenedFile {
 public:
  LocalOpened(Fd fd, std::string host) : fd_(std::move(fd)), host_(std::move(host)) {}
  // Replaces the whole content through the held descriptor: seek to the start, write, then
  // truncate to the new length so no old tail survives. Rewriting 10 bytes with 4 leaves a 4-byte
  // file.
  Status Rewrite(std::string_view bytes) override {
    if (::lseek(fd_.get(), 0, SEEK_SET) != 0) return Errno(errno, host_);
    if (Status written = WriteAllAt(fd_.get(), bytes, host_); !written.ok()) return written;
    if (::ftruncate(fd_.get(), static_cast<off_t>(bytes.size())) != 0) return Errno(errno, host_);
    return Status::Ok();
  }

 private:
  Fd fd_;
  std::string host_;
};

// A local lock file (lock_file.h).
class LocalLock final : public OpenedFile {
 public:
  explicit LocalLock(LockFile lock) : lock_(std::move(lock)) {}
  // Rewriting a lock file goes to the lock's holder record rather than to a raw descriptor.
  Status Rewrite(std::string_view bytes) override { return lock_.WriteHolder(bytes); }

 private:
  LockFile lock_;
};

// The file is opened and checked relative to its opened folder, so the
// path is resolved once.
Result<std::unique_ptr<OpenedFile>> OpenHeld(const internal::EntryAt& at) {
  const std::string& host = at.host();
  // A holder that deletes the file between our open and our lock leaves us
  // locking a file no longer in the folder: open again until the locked
  // file is the one under the name.
  for (int attempt = 0; attempt < 10; ++attempt) {
    // With O_NOFOLLOW, a link at the name makes the open fail instead of being followed.
    Fd fd(::openat(at.dir(), at.name().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd.ok()) return Errno(errno, host);
    // With LOCK_NB, a lock held elsewhere fails at once as a sharing violation instead of waiting.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) {
        return Status::Error(kErrorSharingViolation, host + ": held by another process");
      }
      return Errno(errno, host);
    }
    struct stat held;
    struct stat named;
    // The locked descriptor must match the entry now under the name by device and inode. A
    // mismatch or a failed stat starts a new attempt with a new descriptor.
    if (::fstat(fd.get(), &held) == 0 && ::fstatat(at.dir(), at.name().c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      internal::NoteEntryAdded(host);
      return std::unique_ptr<OpenedFile>(std::make_unique<LocalOpened>(std::move(fd), host));
    }
  }
  // This is reached only after ten attempts in which the name pointed elsewhere each time.
  return Status::Error(kErrorSharingViolation, host + ": keeps changing");
}

}  // namespace

Result<std::unique_ptr<OpenedFile>> Local::Open(const Location& path, OpenFor purpose, std::string_view bytes) {
  Result<internal::EntryAt> at = internal::OpenEntryFolder(path.windows());
  if (!at.ok()) return at.status();
  // Only kExclusive keeps the file open and locked; every other purpose writes, closes and returns
  // an empty pointer.
  if (purpose == OpenFor::kExclusive) return OpenHeld(*at);
  const std::string& host = at->host();
  // For kNew, O_EXCL makes the open fail if the name already exists; the other purposes truncate
  // an existing file.
  const int flags = purpose == OpenFor::kNew ? O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC
                                             : O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
  Fd fd(::openat(at->dir(), at->name().c_str(), flags, 0644));
  if (!fd.ok()) return Errno(errno, host);
  if (Status written = WriteAllAt(fd.get(), bytes, host); !written.ok()) return written;
  // Truncating a file that is empty already need not move its time.
  if (purpose == OpenFor::kEmpty && ::futimens(fd.get(), nullptr) != 0) return Errno(errno, host);
  if (fd.Close() != 0) return Errno(errno, host);
  internal::NoteEntryAdded(host);
  // The empty pointer means nothing stays held once the bytes are written.
  return std::unique_ptr<OpenedFile>();
}

Result<std::unique_ptr<OpenedFile>> Local::Lock(const Location& path, LockMode mode, LockTakeover*) {
  Result<std::string> host = ToHostPath(path.windows());
  if (!host.ok()) return host.status();
  // A zero wait makes the acquisition a single try, so a held lock fails at once.
  Result<LockFile> lock = LockFile::Acquire(*host, std::chrono::milliseconds(0), AdministratorsGroupId(), mode);
  if (!lock.ok()) return lock.status();
  return std::unique_ptr<OpenedFile>(std::make_unique<LocalLock>(std::move(*lock)));
}

Result<VolumeSpace> Local::Space(const Location& path) { return VolumeSpaceOf(path.windows()); }

ExclusiveFile::ExclusiveFile() = default;

ExclusiveFile::~ExclusiveFile() { Close(); }

// Moving the pointer leaves the other object holding nothing, so its destructor closes nothing.
ExclusiveFile::ExclusiveFile(ExclusiveFile&& other) noexcept : file_(std::move(other.file_)) {}

ExclusiveFile& ExclusiveFile::operator=(ExclusiveFile&& other) noexcept {
  // Assigning over file_ releases the file this object held before.
  if (this != &other) file_ = std::move(other.file_);
  return *this;
}

void ExclusiveFile::Close() { file_.reset(); }

// The file is opened with no bytes; it stays held until Close or destruction.
Result<ExclusiveFile> ExclusiveFile::Open(std::string_view windows_path) {
  Result<std::unique_ptr<OpenedFile>> opened = Files().Open(Location::Of(windows_path), OpenFor::kExclusive, {});
  if (!opened.ok()) return opened.status();
  ExclusiveFile file;
  file.file_ = std::move(*opened);
  return file;
}
}  // namespace vek::platform
