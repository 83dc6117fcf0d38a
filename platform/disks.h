// The machine's physical disks for the drive check: which there are, how
// big they are, and sector reads that really reach the disk.
//
// Numbering: the entries of /sys/block in name order ("nvme0n1" before
// "sda" before "sdb" before "vda"), leaving out loop, ram and zram devices
// (they are not disks) and device-mapper and md devices (they are made of
// disks already counted). Drive n is the n-th of these, counted from 0. The
// order stays the same from pass to pass while no disk is added or removed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace vek::platform {

struct PhysicalDisk {
  int number = 0;
  std::string name;         // "sda"
  std::string device_path;  // "/dev/sda"
  bool removable = false;   // /sys/block/<name>/removable is 1
};

// The disks under `sys_block` (normally "/sys/block"), with device paths
// under `dev_folder` (normally "/dev").
std::vector<PhysicalDisk> ListPhysicalDisks(std::string_view sys_block = "/sys/block",
                                            std::string_view dev_folder = "/dev");

// Media types of the geometry query.
inline constexpr int kRemovableMedia = 11;
inline constexpr int kFixedMedia = 12;

// A disk has no cylinders, heads or tracks any more: its geometry is its
// sector count as cylinders of one track of one sector, so that the product
// of the three is the number of sectors.
struct DiskGeometry {
  std::uint64_t cylinders = 0;
  std::uint32_t tracks_per_cylinder = 1;
  std::uint32_t sectors_per_track = 1;
  std::uint32_t bytes_per_sector = 512;
  int media_type = kFixedMedia;
};

// A disk opened for reading only (never for writing: a check must not be
// able to change a disk), with direct I/O so that reads come from the disk
// and not from the page cache. A regular file stands in for a disk in
// tests: its size is the disk size, 512-byte sectors.
class DiskReader {
 public:
  DiskReader() = default;
  ~DiskReader();
  DiskReader(DiskReader&& other) noexcept;
  DiskReader& operator=(DiskReader&& other) noexcept;
  DiskReader(const DiskReader&) = delete;
  DiskReader& operator=(const DiskReader&) = delete;

  static Result<DiskReader> Open(std::string_view device_path, bool removable = false);
  // Size and logical sector size of the device (BLKGETSIZE64, BLKSSZGET).
  Result<DiskGeometry> Geometry() const;
  // Reads one sector; the number of bytes read (short at the end, an error
  // for an unreadable sector).
  Result<std::size_t> ReadSector(std::uint64_t sector, std::uint32_t bytes_per_sector);

 private:
  int fd_ = -1;
  bool removable_ = false;
  bool direct_ = false;
};

}  // namespace vek::platform
