/*
 * Implements LockFile. Acquire opens or creates a host file and takes an flock on it, polling
 * every 50 ms until a deadline. AcquireAt places a Windows path through Location, lets the file
 * system's Lock take it and keeps the opened file that Lock returns. A LockFile holds either a
 * descriptor or such an opened file. Release, the destructor and move assignment drop whichever
 * one is held, so the lock ends with the object.
 */
#include "platform/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "platform/file_system.h"
#include "platform/system.h"

namespace vek::platform {

namespace {

// Owner and group may read and write, others nothing.
constexpr mode_t kLockFileMode = 0660;
constexpr std::chrono::milliseconds kPollInterval{50};

// Brings a lock file to root and the administrators when this process may
// change it (root, or its owner); a file another user made stays as it is.
void RestrictLockFile(int fd, std::optional<gid_t> admins) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return;
  if (::geteuid() != 0 && st.st_uid != ::geteuid()) return;
  // Without an administrators group only the owner bits are kept: 0660 & 0700 gives 0600.
  mode_t wanted = admins ? kLockFileMode : (kLockFileMode & 0700);
  // Root wants the file owned by root; any other process gets this far only for a file it owns, so
  // the owner is accepted as it is.
  bool owner_ok = ::geteuid() != 0 || st.st_uid == 0;
  bool group_ok = !admins || st.st_gid == *admins;
  // RestrictToAdministrators is called only when the mode, owner or group differ from what is
  // wanted.
  if ((st.st_mode & 07777) == wanted && owner_ok && group_ok) return;
  (void)RestrictToAdministrators(fd, admins, kLockFileMode);
}

}  // namespace

Result<LockFile> LockFile::Acquire(const std::string& host_path, std::chrono::milliseconds limit) {
  return Acquire(host_path, limit, AdministratorsGroupId());
}

Result<LockFile> LockFile::Acquire(const std::string& host_path, std::chrono::milliseconds limit,
                                   std::optional<gid_t> admins, LockMode mode) {
  // Created without any permission for others from the start; the group
  // is handed over right after.
  int fd = ::open(host_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // When the file cannot be opened for writing, it is opened read-only instead, because flock
  // needs no write access.
  if (fd < 0 && errno == EACCES) fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return Status::FromErrno(errno, host_path);
  // Wrapped at once, so that every later return closes the descriptor through the destructor.
  LockFile lock(fd);
  RestrictLockFile(fd, admins);
  auto deadline = std::chrono::steady_clock::now() + limit;
  const int operation = mode == LockMode::kShared ? LOCK_SH : LOCK_EX;
  // Non-blocking tries keep the wait bounded; EINTR retries at once, without sleeping.
  while (::flock(fd, operation | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Status::FromErrno(errno, host_path);
    if (std::chrono::steady_clock::now() >= deadline) {
      // The limit is rounded up to whole seconds: 200 ms reports 1 s, and 20000 ms reports 20 s.
      long seconds = static_cast<long>((limit.count() + 999) / 1000);
      return Status::Error(kErrorLockViolation, host_path + ": locked by another program for more than " +
                                                    std::to_string(seconds) + " s");
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  return lock;
}

Result<LockFile> LockFile::AcquireAt(std::string_view windows_path, LockMode mode, LockTakeover* takeover) {
  const Location location = Location::Of(windows_path);
  // Location decides between the local and the SMB case; Files().Lock takes the lock without
  // waiting.
  Result<std::unique_ptr<OpenedFile>> taken = Files().Lock(location, mode, takeover);
  if (!taken.ok()) return taken.status();
  LockFile lock;
  lock.opened_ = std::move(*taken);
  return lock;
}

Status LockFile::WriteHolder(std::string_view text) {
  // A lock taken through AcquireAt is rewritten through its opened file.
  if (opened_ != nullptr) return opened_->Rewrite(text);
  if (fd_ < 0) return Status::Error(kErrorInvalidHandle, "lock not held");
  // Truncating first and then writing from offset 0 leaves exactly `text` in the file, even when
  // the old contents were longer.
  if (::ftruncate(fd_, 0) != 0) return Status::FromErrno(errno, "lock file");
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes also counts as failure, so the loop cannot spin without progress.
    if (n <= 0) return Status::FromErrno(errno, "lock file");
    done += static_cast<std::size_t>(n);
  }
  return Status::Ok();
}

LockFile::LockFile() = default;

LockFile::LockFile(int fd) : fd_(fd) {}

LockFile::~LockFile() { Release(); }

LockFile::LockFile(LockFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), opened_(std::move(other.opened_)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    // The lock this object holds is let go before the other's is taken over; the self-assignment
    // check keeps Release from dropping the lock being moved in.
    Release();
    fd_ = std::exchange(other.fd_, -1);
    opened_ = std::move(other.opened_);
  }
  return *this;
}

// A second call does nothing more, since fd_ is then -1 and opened_ is empty.
void LockFile::Release() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  fd_ = -1;
  opened_.reset();
}

}  // namespace vek::platform
