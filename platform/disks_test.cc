// The disks of the drive check: their numbering from a temporary
// /sys/block, and reads of a plain file standing in for a disk.
#include "platform/disks.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/temp_dir.h"

namespace vek::platform {
namespace {

TEST(PhysicalDisksTest, NameOrderWithoutLoopRamAndMappedDevices) {
  vek::testing::TempDir sys;
  for (const char* name : {"sdb", "loop0", "sda", "nvme0n1", "zram0", "ram1", "dm-0", "md127", "vda"}) {
    sys.Write(std::string(name) + "/removable", std::string(name) == "sdb" ? "1\n" : "0\n");
  }
  const std::vector<PhysicalDisk> disks = ListPhysicalDisks(sys.path(), "/dev");
  std::vector<std::string> seen;
  for (const PhysicalDisk& d : disks) {
    seen.push_back(std::to_string(d.number) + " " + d.device_path + (d.removable ? " removable" : ""));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"0 /dev/nvme0n1", "1 /dev/sda", "2 /dev/sdb removable", "3 /dev/vda"}));
}

TEST(DiskReaderTest, StandInDiskGeometryAndReads) {
  vek::testing::TempDir dir;
  std::string bytes(512 * 4, 'a');
  bytes[512 * 3] = 'z';
  dir.Write("sda", bytes);
  Result<DiskReader> reader = DiskReader::Open(dir.Sub("sda"));
  ASSERT_TRUE(reader.ok()) << reader.status().message();
  Result<DiskGeometry> geometry = reader->Geometry();
  ASSERT_TRUE(geometry.ok());
  EXPECT_EQ(geometry->cylinders, 4u);
  EXPECT_EQ(geometry->bytes_per_sector, 512u);
  EXPECT_EQ(geometry->media_type, kFixedMedia);
  Result<std::size_t> got = reader->ReadSector(3, 512);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, 512u);
  got = reader->ReadSector(4, 512);  // beyond the end: nothing read
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, 0u);
  EXPECT_FALSE(DiskReader::Open(dir.Sub("missing")).ok());
  // A folder is no disk.
  Result<DiskReader> folder = DiskReader::Open(dir.path());
  if (folder.ok()) {
    EXPECT_FALSE(folder->Geometry().ok());
  }
}

}  // namespace
}  // namespace vek::platform
