#include "platform/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>

#include "platform/system.h"

namespace vek::platform {
namespace {

// The folder of the locks of root and the administrators, and below it the
// one of everybody else. Root brings both to their owner and mode each
// time: a folder an older version left open to all is closed again.
Result<std::string> LockFolder(bool for_privileged) {
  const std::string folder = SystemRoot() + "/instances";
  const std::string users = folder + "/users";
  const bool root = ::geteuid() == 0;
  const std::optional<gid_t> admins = AdministratorsGroupId();
  // Only root and the administrators can make it (the system root is
  // theirs); another user finds it made or fails here.
  const bool made = ::mkdir(folder.c_str(), 0700) == 0;
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0) return Status::FromErrno(errno, folder);
  if (!S_ISDIR(st.st_mode)) return Status::Error(kErrorAccessDenied, folder + ": not a folder");
  if (root || made) {
    if (root && ::lchown(folder.c_str(), 0, admins ? *admins : 0) != 0) return Status::FromErrno(errno, folder);
    if (!root && admins) (void)::chown(folder.c_str(), static_cast<uid_t>(-1), *admins);
    if (::chmod(folder.c_str(), admins ? 01775 : 01755) != 0) return Status::FromErrno(errno, folder);
  } else if (st.st_uid != 0 && !IsAdministrator(st.st_uid)) {
    // Made by a user who may not: nothing in it is trusted.
    return Status::Error(kErrorAccessDenied, folder + ": not made by root or an administrator");
  }
  if (root || made || IsAdministrator(::geteuid())) {
    if (::mkdir(users.c_str(), 0700) == 0 || root) {
      struct stat ust;
      if (::lstat(users.c_str(), &ust) != 0 || !S_ISDIR(ust.st_mode)) return Status::Error(kErrorAccessDenied, users);
      if (root && ::lchown(users.c_str(), 0, 0) != 0) return Status::FromErrno(errno, users);
      if (::chmod(users.c_str(), 01777) != 0) return Status::FromErrno(errno, users);
    }
  }
  return for_privileged ? folder : users;
}

// Opens the lock file at `path`, created exclusively; an existing one is
// taken only when `owner_ok` accepts its owner, and otherwise replaced when
// this process is root.
Result<int> OpenLockFile(const std::string& path, mode_t mode, const std::function<bool(uid_t)>& owner_ok) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return Status::FromErrno(errno, path);
    fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    const bool ours = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && owner_ok(st.st_uid);
    if (ours) return fd;
    if (fd >= 0) ::close(fd);
    if (fd < 0 && errno != ELOOP && errno != EACCES && errno != ENXIO) return Status::FromErrno(errno, path);
    // Someone else's file under this name: root removes it and makes its own.
    if (::geteuid() != 0 || ::unlink(path.c_str()) != 0) {
      return Status::Error(kErrorAccessDenied, path + ": made by another user");
    }
  }
  return Status::Error(kErrorAccessDenied, path + ": made by another user");
}

Result<std::unique_ptr<InstanceLock>> Take(int fd, const std::string& path,
                                           std::unique_ptr<InstanceLock> (*make)(int)) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return Status::Error(kErrorAlreadyExists, path + ": held by another process");
    return Status::FromErrno(err, path);
  }
  return make(fd);
}

}  // namespace

Result<std::unique_ptr<InstanceLock>> InstanceLock::Acquire(std::string_view name) {
  const uid_t uid = ::geteuid();
  Result<std::string> folder = LockFolder(IsAdministrator(uid));
  if (!folder.ok()) return folder.status();
  const std::string path = *folder + "/" + std::string(name) + "." + std::to_string(uid) + ".lock";
  Result<int> fd = OpenLockFile(path, 0600, [uid](uid_t owner) { return owner == uid; });
  if (!fd.ok()) return fd.status();
  return Take(*fd, path, [](int f) { return std::unique_ptr<InstanceLock>(new InstanceLock(f)); });
}

Result<std::unique_ptr<InstanceLock>> InstanceLock::AcquireMachine(std::string_view name) {
  if (!IsAdministrator(::geteuid())) {
    return Status::Error(kErrorAccessDenied, std::string(name) + ": only root and the administrators may run it");
  }
  Result<std::string> folder = LockFolder(true);
  if (!folder.ok()) return folder.status();
  const std::string path = *folder + "/" + std::string(name) + ".lock";
  Result<int> fd = OpenLockFile(path, 0600, [](uid_t owner) { return IsAdministrator(owner); });
  if (!fd.ok()) return fd.status();
  // Every administrator must be able to open it, now and later.
  struct stat st;
  if (::fstat(*fd, &st) == 0 && (st.st_uid == ::geteuid() || ::geteuid() == 0)) {
    (void)RestrictToAdministrators(*fd, 0660);
  }
  return Take(*fd, path, [](int f) { return std::unique_ptr<InstanceLock>(new InstanceLock(f)); });
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace vek::platform
