/*
 * Appends a message to an mbox file under both locks that mail clients use, and tells the current
 * user's id and home folder. AppendToMailFile opens the folder of the target through
 * internal::OpenEntryFolder and takes the dot lock beside the file by an exclusive create. It then
 * opens the file relative to that folder, takes an fcntl write lock, writes and flushes the bytes,
 * and lets the locks go in reverse order. A failed write or flush cuts the file back to the size
 * it had under the lock.
 */
#include "platform/mail_files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/files.h"
#include "platform/paths.h"

namespace vek::platform {
namespace {

// With Pause between tries, this comes to about ten seconds before giving up.
constexpr int kLockTries = 100;           // a tenth of a second apart
constexpr time_t kStaleDotLockSeconds = 300;

void Pause() {
  struct timespec tenth{0, 100000000};
  ::nanosleep(&tenth, nullptr);
}

// The dot lock: true when made (or taken over from a dead writer), false
// when the folder cannot hold one; an error when another program keeps it.
Result<bool> TakeDotLock(int dir, const std::string& lock_name, const std::string& host) {
  for (int i = 0; i < kLockTries; ++i) {
    // O_EXCL makes the create itself the test, so only one writer can make the file.
    const int fd = ::openat(dir, lock_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    // A folder this process may not write, or a read-only one, cannot hold a dot lock, and the
    // append goes on with the fcntl lock alone.
    if (errno == EACCES || errno == EPERM || errno == EROFS) return false;
    if (errno != EEXIST) return Status::FromErrno(errno, host + ".lock");
    struct stat st;
    // A regular lock file last modified more than 300 seconds ago is removed, and the create is
    // retried at once without a pause; a link or another kind of file is only waited on.
    if (::fstatat(dir, lock_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        ::time(nullptr) - st.st_mtime > kStaleDotLockSeconds) {
      ::unlinkat(dir, lock_name.c_str(), 0);
      continue;
    }
    Pause();
  }
  return Status::Error(kErrorLockViolation, "The mail folder is locked by another program: " + host);
}

}  // namespace

Status AppendToMailFile(std::string_view windows_path, std::string_view bytes) {
  Result<internal::EntryAt> at = internal::OpenEntryFolder(windows_path);
  if (!at.ok()) return at.status();
  const std::string lock_name = at->name() + ".lock";
  Result<bool> dot = TakeDotLock(at->dir(), lock_name, at->host());
  if (!dot.ok()) return dot.status();
  // Removes the dot lock on every return below, but only when this call made it.
  struct DotLock {
    int dir;
    const std::string& name;
    bool held;
    ~DotLock() {
      if (held) ::unlinkat(dir, name.c_str(), 0);
    }
  } dot_lock{at->dir(), lock_name, *dot};

  const int fd = ::openat(at->dir(), at->name().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Status::FromErrno(errno, at->host());
  // Closes the file on every return; closing the file also drops the fcntl lock. Closer is
  // destroyed before DotLock, so the dot lock goes last.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return Status::FromErrno(errno, at->host());
  // Only a regular file is appended to; a FIFO or a device at the name is refused.
  if (!S_ISREG(st.st_mode)) return Status::Error(kErrorAccessDenied, "Not a mail folder file: " + at->host());

  // l_start and l_len are zero, so the lock covers the whole file, including bytes appended later.
  struct flock lock{};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  int tries = 0;
  while (::fcntl(fd, F_SETLK, &lock) != 0) {
    // Only a lock held elsewhere (EACCES or EAGAIN) is waited for; any other error, or the
    // hundredth try, ends the wait.
    if ((errno != EACCES && errno != EAGAIN) || ++tries >= kLockTries) {
      return Status::Error(kErrorLockViolation, "The mail folder is locked by another program: " + at->host());
    }
    Pause();
  }
  // The size under the lock: where this entry starts.
  if (::fstat(fd, &st) != 0) return Status::FromErrno(errno, at->host());
  const off_t before = st.st_size;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns zero bytes is reported as ENOSPC.
      const int err = n < 0 ? errno : ENOSPC;
      // The file is cut back to `before` so that no part of the entry remains; if the truncate
      // fails, the write error is still the one returned.
      if (::ftruncate(fd, before) != 0) {
        // Nothing more can be done: the message names the file.
      }
      return Status::FromErrno(err, at->host());
    }
    done += static_cast<std::size_t>(n);
  }
  // A failed flush removes the entry too.
  if (::fsync(fd) != 0) {
    const int err = errno;
    if (::ftruncate(fd, before) != 0) {
    }
    return Status::FromErrno(err, at->host());
  }
  lock.l_type = F_UNLCK;
  ::fcntl(fd, F_SETLK, &lock);
  return Status::Ok();
}

unsigned CurrentUserId() { return static_cast<unsigned>(::geteuid()); }

std::string HomeFolder() {
  // sysconf gives -1 when there is no fixed limit, and 16384 bytes are used then.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  struct passwd pw;
  struct passwd* found = nullptr;
  // A failed look-up, a missing entry or a home that is not an absolute path gives an empty
  // string.
  if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return {};
  }
  std::string home = ToWindowsPath(found->pw_dir);
  // A backslash is added unless one is already there, so callers can append a name directly.
  if (!home.empty() && home.back() != '\\') home.push_back('\\');
  return home;
}

}  // namespace vek::platform
