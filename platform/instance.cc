#include "platform/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/system.h"

namespace vek::platform {

Result<std::unique_ptr<InstanceLock>> InstanceLock::Acquire(std::string_view name) {
  const std::string folder = SystemRoot() + "/instances";
  // Shared by every user, like /tmp: each user's lock file is their own.
  if (::mkdir(folder.c_str(), 01777) == 0) ::chmod(folder.c_str(), 01777);
  const std::string path = folder + "/" + std::string(name) + "." + std::to_string(::geteuid()) + ".lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Status::FromErrno(errno, path);
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Status::Error(kErrorAccessDenied, path + ": not a lock file of this user");
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return Status::Error(kErrorAlreadyExists, path + ": held by another process");
    return Status::FromErrno(err, path);
  }
  return std::unique_ptr<InstanceLock>(new InstanceLock(fd));
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace vek::platform
