// Listing, file information, attributes and times of the local back-end.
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
#include "platform/path_count.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "platform/files_local.h"

namespace vek::platform {
namespace local {

// --- the attribute extended attribute --------------------------------------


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
  const bool hidden_name = !name.empty() && name[0] == '.';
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
  if (hidden_name || stored.hidden) attr |= kAttrHidden;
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


// The entries of the folder open for reading at `folder_fd`, read straight
// from the kernel's records (no directory stream, whose set-up looks at the
// descriptor twice more); `host` names the folder in messages. The
// descriptor stays open and is the caller's.
Result<std::vector<FileInfo>> ListFolderFd(int folder_fd, const std::string& host, ListDetail detail) {
  std::vector<FileInfo> out;
  // Whole records only; 32 KB holds a few hundred names.
  alignas(8) char buffer[32768];
  // A listing that fails part of the way (an I/O error) is no listing: a
  // caller must not take the entries it missed for deleted ones.
  for (;;) {
    const ssize_t got = ::getdents64(folder_fd, buffer, sizeof buffer);
    if (got < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      if (err == ENOENT || err == ENOTDIR) {
        return Status::Error(kErrorPathNotFound, host + ": " + std::strerror(err));
      }
      return Errno(err, host);
    }
    if (got == 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* de = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += de->d_reclen;
      const std::string_view name = de->d_name;
      if (name == "." || name == "..") continue;
      struct statx sx;
      if (detail == ListDetail::kNames && de->d_type != DT_UNKNOWN) {
        std::memset(&sx, 0, sizeof sx);
        sx.stx_mode = de->d_type == DT_DIR   ? S_IFDIR
                      : de->d_type == DT_LNK ? S_IFLNK
                      : de->d_type == DT_REG ? S_IFREG | S_IWUSR
                                             : S_IFIFO;  // a FIFO, socket or device node
      } else if (::statx(folder_fd, de->d_name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
        if (errno == ENOENT) continue;  // gone since the folder was read
        // An entry that cannot be looked at is not a missing one either.
        return Errno(errno, JoinHost(host, name));
      }
      out.push_back(InfoFromStatx(std::string(name), sx,
                                  detail == ListDetail::kFull ? ReadXattr(JoinHost(host, name)) : std::nullopt));
    }
  }
  return out;
}

// The same for a descriptor that is taken over and closed (a negative one
// is a failed opening, with errno telling why).
Result<std::vector<FileInfo>> ListOpened(int folder_fd, const std::string& host, ListDetail detail) {
  if (folder_fd < 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) {
      return Status::Error(kErrorPathNotFound, host + ": " + std::strerror(err));
    }
    return Errno(err, host);
  }
  Result<std::vector<FileInfo>> listed = ListFolderFd(folder_fd, host, detail);
  ::close(folder_fd);
  return listed;
}

}  // namespace local

using namespace local;  // NOLINT: the back-end's own pieces

// --- queries ----------------------------------------------------------------

Result<std::vector<FileInfo>> ListFolder(std::string_view windows_folder, ListDetail detail) {
  return Files().List(Location::Of(windows_folder), detail);
}

Result<std::vector<FileInfo>> Local::List(const Location& folder, ListDetail detail) {
  const std::string_view windows_folder = folder.windows();
  internal::CountFolderOpen();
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
  return ListOpened(folder_fd, *host, detail);
}

Result<std::vector<FileInfo>> ListFolder(const OpenFolder& folder, ListDetail detail) {
  if (Status fault = CheckFileFault(FileOp::kRead, folder.windows_path()); !fault.ok()) return fault;
  if (folder.fd() < 0) return Status::Error(kErrorInvalidParameter, "folder not open");
  // The open folder is an O_PATH descriptor; reading it takes one of its own.
  internal::CountFolderOpen();
  const int folder_fd = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) return Errno(errno, folder.host_path());
  return ListOpened(folder_fd, folder.host_path(), detail);
}

Result<OpenListing> OpenAndList(const OpenFolder& parent, std::string_view name, ListDetail detail) {
  // Opened for reading: a descriptor that also serves every look-up by name
  // an O_PATH one would.
  Result<OpenFolder> opened = OpenLocalFolderIn(parent, name, O_RDONLY);
  if (!opened.ok()) return opened.status();
  Result<std::vector<FileInfo>> entries = ListFolderFd(opened->fd(), opened->host_path(), detail);
  if (!entries.ok()) return entries.status();
  return OpenListing{std::move(*opened), std::move(*entries)};
}

Result<FileInfo> GetFileInfoIn(const OpenFolder& folder, std::string_view name) {
  const std::string label = folder.windows_path() + std::string(name);
  if (Status fault = CheckFileFault(FileOp::kRead, label); !fault.ok()) return fault;
  if (folder.fd() < 0) return Status::Error(kErrorInvalidParameter, "folder not open");
  const std::string host_name = WindowsNameToHost(name);
  const std::string host = JoinHost(folder.host_path(), host_name);
  if (name.empty() || host_name == "." || host_name == ".." || host_name.find('/') != std::string::npos) {
    return Status::Error(kErrorInvalidName, host + ": not a name in the folder");
  }
  struct statx sx;
  if (::statx(folder.fd(), host_name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    return Errno(errno, host);
  }
  return InfoFromStatx(host_name, sx, ReadXattr(host));
}

Result<FileInfo> OpenFolder::Info() const {
  if (fd_ < 0) return Status::Error(kErrorInvalidParameter, "folder not open");
  struct statx sx;
  if (::statx(fd_, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    return Errno(errno, host_);
  }
  return InfoFromStatx(internal::HostBaseOf(host_), sx, std::nullopt);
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
  return Files().SetAttributes(Location::Of(windows_path), attributes);
}

Status Local::SetAttributes(const Location& path, std::uint32_t attributes) {
  Result<internal::EntryAt> at = internal::OpenEntryFolder(path.windows());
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

}  // namespace vek::platform
