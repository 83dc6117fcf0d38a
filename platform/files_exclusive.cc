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
