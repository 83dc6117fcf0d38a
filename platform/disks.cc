/*
 * Lists the machine's block devices from a sysfs-style folder and reads single sectors from one of
 * them. ListPhysicalDisks filters the folder's entries by name prefix, sorts them and numbers them
 * by their position. DiskReader owns one read-only descriptor, which it opens with direct I/O
 * where the file system allows that and without it otherwise. Geometry takes the size from
 * block-device ioctls or, for a regular file, from its stat size. ReadSector reads into a
 * 4096-aligned buffer and drops direct I/O once if the kernel rejects its alignment.
 */
#include "platform/disks.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

namespace vek::platform {
namespace {

// This is a prefix match, so any name that starts with one of these prefixes is left out, such as
// "md127" or "dm-0".
bool LeftOut(const std::string& name) {
  for (std::string_view prefix : {"loop", "ram", "zram", "dm-", "md"}) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

// Returns the first line without its newline. A missing or unreadable file gives an empty string,
// so the disk's removable flag then reads as false.
std::string ReadLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

Status Errno(std::string_view what) {
  return Status::Error(static_cast<std::uint32_t>(errno), std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

// If sys_block cannot be opened, ec is set and the loop never runs, so the result is no disks
// rather than an error. Numbers are given after sorting: the entries sdb, sda and nvme0n1 become 0
// nvme0n1, 1 sda, 2 sdb.
std::vector<PhysicalDisk> ListPhysicalDisks(std::string_view sys_block, std::string_view dev_folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(sys_block), ec)) {
    const std::string name = entry.path().filename().string();
    if (!LeftOut(name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::vector<PhysicalDisk> disks;
  for (const std::string& name : names) {
    PhysicalDisk disk;
    disk.number = static_cast<int>(disks.size());
    disk.name = name;
    disk.device_path = std::string(dev_folder) + "/" + name;
    disk.removable = ReadLine(std::filesystem::path(sys_block) / name / "removable") == "1";
    disks.push_back(std::move(disk));
  }
  return disks;
}

DiskReader::~DiskReader() {
  if (fd_ >= 0) ::close(fd_);
}

// The moved-from reader is left with fd -1, so its destructor closes nothing and exactly one
// object owns the descriptor.
DiskReader::DiskReader(DiskReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), removable_(other.removable_), direct_(other.direct_) {}

DiskReader& DiskReader::operator=(DiskReader&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    removable_ = other.removable_;
    direct_ = other.direct_;
  }
  return *this;
}

Result<DiskReader> DiskReader::Open(std::string_view device_path, bool removable) {
  const std::string path(device_path);
  DiskReader reader;
  reader.removable_ = removable;
  // O_NOFOLLOW makes the open fail when the last path component is a symlink. direct_ records
  // whether this first open, with O_DIRECT, succeeded; after the cached fallback below it stays
  // false.
  reader.fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC | O_NOFOLLOW);
  reader.direct_ = reader.fd_ >= 0;
  // File systems without direct I/O (tmpfs) refuse it; a file standing in
  // for a disk there is read through the cache.
  if (reader.fd_ < 0 && errno == EINVAL) reader.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (reader.fd_ < 0) return Errno("cannot open " + path);
  return reader;
}

// For a block device the sector size comes from BLKSSZGET. For a regular file it keeps the default
// of 512, so a 2048-byte file gives 4 cylinders. Any other kind of file fails with ENOTBLK.
Result<DiskGeometry> DiskReader::Geometry() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return Errno("fstat");
  DiskGeometry geometry;
  geometry.media_type = removable_ ? kRemovableMedia : kFixedMedia;
  std::uint64_t size = 0;
  if (S_ISBLK(st.st_mode)) {
    int sector_size = 0;
    if (::ioctl(fd_, BLKGETSIZE64, &size) != 0) return Errno("BLKGETSIZE64");
    if (::ioctl(fd_, BLKSSZGET, &sector_size) != 0 || sector_size <= 0) return Errno("BLKSSZGET");
    geometry.bytes_per_sector = static_cast<std::uint32_t>(sector_size);
  } else if (S_ISREG(st.st_mode)) {
    size = static_cast<std::uint64_t>(st.st_size);
  } else {
    errno = ENOTBLK;
    return Errno("not a disk");
  }
  geometry.cylinders = size / geometry.bytes_per_sector;
  return geometry;
}

Result<std::size_t> DiskReader::ReadSector(std::uint64_t sector, std::uint32_t bytes_per_sector) {
  // Direct I/O wants a buffer, offset and length aligned to the logical
  // block size; 4096 covers every sector size in use.
  const std::size_t length = bytes_per_sector;
  // Rounds the length up to whole 4096-byte pages and takes at least one page: 512 gives 4096, and
  // 4097 gives 8192.
  const std::size_t capacity = std::max<std::size_t>(4096, (length + 4095) / 4096 * 4096);
  std::unique_ptr<void, decltype(&std::free)> buffer(std::aligned_alloc(4096, capacity), &std::free);
  if (!buffer) return Status::Error(ENOMEM, "no memory");
  const off_t offset = static_cast<off_t>(sector * bytes_per_sector);
  ssize_t got = ::pread(fd_, buffer.get(), length, offset);
  // Only the first EINVAL under direct I/O gets the retry. O_DIRECT is cleared on the descriptor
  // itself, so every later read also goes through the cache.
  if (got < 0 && errno == EINVAL && direct_) {
    // A file whose file system wants other alignments than its stand-in
    // sectors: read it through the cache.
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0 && ::fcntl(fd_, F_SETFL, flags & ~O_DIRECT) == 0) {
      direct_ = false;
      got = ::pread(fd_, buffer.get(), length, offset);
    }
  }
  // A read wholly past the end returns 0 bytes and is not an error.
  if (got < 0) return Errno("read of sector " + std::to_string(sector));
  return static_cast<std::size_t>(got);
}

}  // namespace vek::platform
