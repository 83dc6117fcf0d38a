// Delete to the Recycle Bin: the freedesktop.org Trash specification.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace vek::platform {
namespace {

// Percent-encoding of a path for the info file: everything but the
// unreserved characters of RFC 2396 and "/".
std::string EncodePath(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '/' || c == '-' || c == '_' || c == '.' || c == '!' || c == '~' ||
                 c == '*' || c == '\'' || c == '(' || c == ')';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string LocalDeletionDate() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

std::string HomeTrash() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home != nullptr && data_home[0] == '/') return std::string(data_home) + "/Trash";
  const char* home = std::getenv("HOME");
  std::string home_dir;
  if (home != nullptr && home[0] == '/') {
    home_dir = home;
  } else if (const struct passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir) {
    home_dir = pw->pw_dir;
  }
  if (home_dir.empty()) return std::string();
  return home_dir + "/.local/share/Trash";
}

// The device of a path that may not exist yet: that of its nearest
// existing folder.
bool DeviceOf(std::string path, dev_t& dev) {
  struct stat st;
  while (::stat(path.c_str(), &st) != 0) {
    if (path == "/" || path.empty()) return false;
    path = internal::HostParentOf(path);
  }
  dev = st.st_dev;
  return true;
}

// The top folder of the mount that holds host: the highest folder above it
// on the same device.
std::string MountTop(const std::string& host, dev_t dev) {
  std::string top = internal::HostParentOf(host);
  while (top != "/") {
    std::string up = internal::HostParentOf(top);
    struct stat st;
    if (::stat(up.c_str(), &st) != 0 || st.st_dev != dev) break;
    top = up;
  }
  return top;
}

// A trash folder we may use: a real folder (not a link) owned by us.
bool UsableTrashFolder(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

// Creates the folder (mode 0700) unless it is there.
bool EnsureFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  return errno == EEXIST;
}

// The entry goes by name from its opened folder: a folder on its way that
// somebody swaps for a link meanwhile does not change what is moved.
Status TrashInto(const std::string& trash, const internal::EntryAt& at, const std::string& info_path) {
  const std::string& host = at.host();
  std::string files = trash + "/files";
  std::string info = trash + "/info";
  if (!EnsureFolder(files) || !EnsureFolder(info) || !UsableTrashFolder(files) ||
      !UsableTrashFolder(info)) {
    return Status::Error(kErrorAccessDenied, trash + ": trash cannot be used");
  }
  std::string name = internal::HostBaseOf(host);
  size_t dot = name.find_last_of('.');
  if (dot == 0 || dot == std::string::npos) dot = name.size();
  std::string contents = "[Trash Info]\nPath=" + EncodePath(info_path) +
                         "\nDeletionDate=" + LocalDeletionDate() + "\n";
  for (int n = 1; n < 100000; ++n) {
    std::string candidate =
        n == 1 ? name : name.substr(0, dot) + "." + std::to_string(n) + name.substr(dot);
    std::string info_file = info + "/" + candidate + ".trashinfo";
    int fd = ::open(info_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return HostPathError(errno, info_file, info_file);
    }
    std::string target = files + "/" + candidate;
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0) {
      // A leftover without its info file: keep it and take the next name.
      ::close(fd);
      ::unlink(info_file.c_str());
      continue;
    }
    bool written = ::write(fd, contents.data(), contents.size()) ==
                   static_cast<ssize_t>(contents.size());
    int err = errno;
    if (::close(fd) != 0 && written) {
      written = false;
      err = errno;
    }
    if (!written) {
      ::unlink(info_file.c_str());
      return HostPathError(err, info_file, info_file);
    }
    if (::renameat(at.dir(), at.name().c_str(), AT_FDCWD, target.c_str()) != 0) {
      err = errno;
      ::unlink(info_file.c_str());
      return HostPathError(err, host, host);
    }
    internal::NoteEntryRemoved(host);
    return Status::Ok();
  }
  return Status::Error(kErrorAccessDenied, trash + ": no free name for " + name);
}

}  // namespace

Status MoveToTrash(std::string_view windows_path) {
  if (Status fault = CheckFileFault(FileOp::kDelete, windows_path); !fault.ok()) return fault;
  Result<internal::EntryAt> at = internal::OpenEntryFolder(windows_path);
  if (!at.ok()) return at.status();
  const std::string& host = at->host();
  struct stat st;
  if (::fstatat(at->dir(), at->name().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return HostPathError(errno, host, host);
  if (S_ISREG(st.st_mode)) {
    if (Status held = internal::CheckNotHeld(host); !held.ok()) return held;
  }

  std::string home_trash = HomeTrash();
  dev_t home_dev;
  if (!home_trash.empty() && DeviceOf(home_trash, home_dev) && home_dev == st.st_dev) {
    if (Status made = internal::MakeHostFolders("/", home_trash, 0700); !made.ok()) return made;
    return TrashInto(home_trash, *at, host);
  }

  std::string top = MountTop(host, st.st_dev);
  std::string relative = host.substr(top == "/" ? 1 : top.size() + 1);
  std::string uid = std::to_string(::getuid());
  std::string shared = (top == "/" ? "" : top) + "/.Trash";
  struct stat shared_st;
  if (::lstat(shared.c_str(), &shared_st) == 0 && S_ISDIR(shared_st.st_mode) &&
      (shared_st.st_mode & S_ISVTX) != 0) {
    std::string mine = shared + "/" + uid;
    if (EnsureFolder(mine) && UsableTrashFolder(mine)) return TrashInto(mine, *at, relative);
  }
  std::string own = (top == "/" ? "" : top) + "/.Trash-" + uid;
  if (EnsureFolder(own) && UsableTrashFolder(own)) return TrashInto(own, *at, relative);
  return Status::Error(kErrorAccessDenied, host + ": no trash on its volume");
}

}  // namespace vek::platform
