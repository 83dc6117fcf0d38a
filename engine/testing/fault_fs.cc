// A FUSE file system that fails as hardware does, for the power-cut and
// failing-disk tests and the campaign. Never installed. Two forms:
//
//   fault_fs disk IMAGE MOUNTPOINT
//     One file, MOUNTPOINT/disk.img, backed by IMAGE (a loop device over it
//     carries the file system under test). On SIGUSR1 the power is cut:
//     every later write and flush is acknowledged and dropped, so IMAGE
//     keeps what reached the disk before the cut. "cut" is written to the
//     standard output once the cut is in effect.
//
//   fault_fs source FOLDER MOUNTPOINT [--unlistable REL]... [--unreadable REL@OFFSET]...
//     A read-only view of FOLDER (which may be MOUNTPOINT itself: it is
//     opened before the mount). The listing of each unlistable folder gives
//     its first entries and then fails with EIO; each unreadable file reads
//     up to OFFSET and then fails with EIO. REL is relative to FOLDER,
//     without a leading "/".
//
// It runs in the foreground on one thread until unmounted.
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// --- disk ------------------------------------------------------------------

constexpr const char* kDiskName = "/disk.img";

int image_fd = -1;
std::atomic<bool> power_cut{false};

void CutThePower(int) {
  power_cut = true;
  static const char kSaid[] = "cut\n";
  [[maybe_unused]] ssize_t said = ::write(STDOUT_FILENO, kSaid, sizeof kSaid - 1);
}

int DiskGetattr(const char* path, struct stat* st, fuse_file_info*) {
  std::memset(st, 0, sizeof *st);
  if (std::strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  if (std::strcmp(path, kDiskName) != 0) return -ENOENT;
  struct stat image {};
  if (::fstat(image_fd, &image) != 0) return -errno;
  st->st_mode = S_IFREG | 0600;
  st->st_nlink = 1;
  st->st_size = image.st_size;
  st->st_blocks = image.st_blocks;
  st->st_mtim = image.st_mtim;
  return 0;
}

int DiskReaddir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  if (std::strcmp(path, "/") != 0) return -ENOTDIR;
  fill(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buf, kDiskName + 1, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  return 0;
}

int DiskOpen(const char* path, fuse_file_info* fi) {
  if (std::strcmp(path, kDiskName) != 0) return -ENOENT;
  // Every read and write reaches this program: nothing is cached above it.
  fi->direct_io = 1;
  return 0;
}

int DiskRead(const char*, char* buf, size_t size, off_t offset, fuse_file_info*) {
  const ssize_t n = ::pread(image_fd, buf, size, offset);
  return n < 0 ? -errno : static_cast<int>(n);
}

int DiskWrite(const char*, const char* buf, size_t size, off_t offset, fuse_file_info*) {
  if (power_cut) return static_cast<int>(size);
  const ssize_t n = ::pwrite(image_fd, buf, size, offset);
  return n < 0 ? -errno : static_cast<int>(n);
}

int DiskFsync(const char*, int, fuse_file_info*) {
  if (power_cut) return 0;
  return ::fdatasync(image_fd) != 0 ? -errno : 0;
}

int DiskTruncate(const char* path, off_t, fuse_file_info*) {
  return std::strcmp(path, kDiskName) == 0 ? 0 : -ENOENT;
}

// --- source ----------------------------------------------------------------

int folder_fd = -1;
std::set<std::string> unlistable;
std::map<std::string, off_t> unreadable;
// Entries an unlistable folder gives before its listing fails.
constexpr off_t kListedBeforeError = 3;

// The path below FOLDER: "." for the root.
std::string Relative(const char* path) {
  while (*path == '/') ++path;
  return *path == '\0' ? "." : path;
}

int SourceGetattr(const char* path, struct stat* st, fuse_file_info*) {
  return ::fstatat(folder_fd, Relative(path).c_str(), st, AT_SYMLINK_NOFOLLOW) != 0 ? -errno : 0;
}

int SourceReadlink(const char* path, char* buf, size_t size) {
  const ssize_t n = ::readlinkat(folder_fd, Relative(path).c_str(), buf, size - 1);
  if (n < 0) return -errno;
  buf[n] = '\0';
  return 0;
}

int SourceReaddir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset, fuse_file_info*,
                  fuse_readdir_flags) {
  const std::string relative = Relative(path);
  const int fd = ::openat(folder_fd, relative.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    return -error;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
  ::closedir(dir);
  // Each entry's offset is its place plus one: the kernel asks again from
  // there when the buffer is full, so a failing folder first gives some of
  // its entries and fails on the next request.
  const bool fails = unlistable.count(relative) != 0;
  for (off_t place = offset; place < static_cast<off_t>(names.size()); ++place) {
    if (fails && place >= kListedBeforeError) return place == offset ? -EIO : 0;
    if (fill(buf, names[static_cast<std::size_t>(place)].c_str(), nullptr, place + 1,
             static_cast<fuse_fill_dir_flags>(0)) != 0) {
      return 0;
    }
  }
  return fails && offset >= static_cast<off_t>(names.size()) ? -EIO : 0;
}

int SourceOpen(const char* path, fuse_file_info* fi) {
  if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  const std::string relative = Relative(path);
  const int fd = ::openat(folder_fd, relative.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -errno;
  fi->fh = static_cast<std::uint64_t>(fd);
  // Reads of a failing file reach this program as the reader makes them.
  if (unreadable.count(relative) != 0) fi->direct_io = 1;
  return 0;
}

int SourceRead(const char* path, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  if (const auto failing = unreadable.find(Relative(path)); failing != unreadable.end()) {
    if (offset >= failing->second) return -EIO;
    size = std::min<size_t>(size, static_cast<size_t>(failing->second - offset));
  }
  const ssize_t n = ::pread(static_cast<int>(fi->fh), buf, size, offset);
  return n < 0 ? -errno : static_cast<int>(n);
}

int SourceRelease(const char*, fuse_file_info* fi) {
  ::close(static_cast<int>(fi->fh));
  return 0;
}

int SourceStatfs(const char*, struct statvfs* st) { return ::fstatvfs(folder_fd, st) != 0 ? -errno : 0; }

int Usage() {
  std::fprintf(stderr,
               "usage: fault_fs disk IMAGE MOUNTPOINT\n"
               "       fault_fs source FOLDER MOUNTPOINT [--unlistable REL]... [--unreadable REL@OFFSET]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  const std::string form = argv[1];
  fuse_operations ops{};
  if (form == "disk" && argc == 4) {
    image_fd = ::open(argv[2], O_RDWR | O_CLOEXEC);
    if (image_fd < 0) {
      std::perror(argv[2]);
      return 1;
    }
    struct sigaction cut {};
    cut.sa_handler = CutThePower;
    cut.sa_flags = SA_RESTART;
    ::sigaction(SIGUSR1, &cut, nullptr);
    ops.getattr = DiskGetattr;
    ops.readdir = DiskReaddir;
    ops.open = DiskOpen;
    ops.read = DiskRead;
    ops.write = DiskWrite;
    ops.fsync = DiskFsync;
    ops.truncate = DiskTruncate;
  } else if (form == "source") {
    folder_fd = ::open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0) {
      std::perror(argv[2]);
      return 1;
    }
    for (int i = 4; i < argc; ++i) {
      const std::string option = argv[i];
      if (i + 1 >= argc) return Usage();
      const std::string value = argv[++i];
      if (option == "--unlistable") {
        unlistable.insert(value);
      } else if (const std::size_t at = value.rfind('@'); option == "--unreadable" && at != std::string::npos) {
        unreadable[value.substr(0, at)] = std::strtoll(value.c_str() + at + 1, nullptr, 10);
      } else {
        return Usage();
      }
    }
    ops.getattr = SourceGetattr;
    ops.readlink = SourceReadlink;
    ops.readdir = SourceReaddir;
    ops.open = SourceOpen;
    ops.read = SourceRead;
    ops.release = SourceRelease;
    ops.statfs = SourceStatfs;
  } else {
    return Usage();
  }
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::string fsname = "fsname=vekfault_" + form;
  std::vector<char*> args = {argv[0], const_cast<char*>("-f"), const_cast<char*>("-s"), const_cast<char*>("-o"),
                             fsname.data(), argv[3]};
  return fuse_main(static_cast<int>(args.size()), args.data(), &ops, nullptr);
}
