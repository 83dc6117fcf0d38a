#include "config/backup_drive.h"

#include <gtest/gtest.h>

#include "common/ini.h"
#include "platform/registry.h"
#include "testing/temp_dir.h"

namespace vek::config {
namespace {

using platform::DriveType;

TEST(BackupDrive, RowsAndPicks) {
  auto entry = [](char letter, DriveType type, bool network, bool present, std::uint64_t total) {
    platform::DriveEntry e;
    e.letter = letter;
    e.type = type;
    e.network = network;
    e.present = present;
    e.target = network ? "\\\\srv\\share" : "/mnt/" + std::string(1, letter);
    if (present && !network) e.space = platform::VolumeSpace{total / 4, total};
    return e;
  };
  const std::vector<platform::DriveEntry> drives = {
      entry('A', DriveType::kRemovable, false, true, 0),  // below C: is never listed
      entry('C', DriveType::kFixed, false, true, 100ull << 30),
      entry('E', DriveType::kRemovable, false, true, 8ull << 20),
      entry('F', DriveType::kRemovable, false, false, 0),
      entry('G', DriveType::kRemote, true, false, 0),
      entry('H', DriveType::kCdrom, false, true, 0),
      entry('I', DriveType::kUnknown, false, true, 0),
  };
  static const struct {
    char letter;
    const char* drive;
    const char* volume;
    const char* total;
    const char* free;
    DrivePick pick;
  } expected[] = {
      {'C', "C:\\", "/mnt/C", "102400", "25600", DrivePick::kTake},
      {'E', "E:\\", "/mnt/E", "8", "2", DrivePick::kAskRemovable},
      {'F', "F:\\", "?", "?", "?", DrivePick::kAskRemovable},
      {'G', "", "Remote Drive", "?", "?", DrivePick::kNotLegal},
      {'H', "", "CDROM", "?", "?", DrivePick::kNotLegal},
      {'I', "", "Unsupported Drive", "?", "?", DrivePick::kNotLegal},
  };
  const std::vector<DriveRow> rows = DriveRows(drives);
  ASSERT_EQ(rows.size(), std::size(expected));
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].letter, expected[i].letter);
    EXPECT_EQ(rows[i].drive, expected[i].drive) << rows[i].letter;
    EXPECT_EQ(rows[i].volume, expected[i].volume) << rows[i].letter;
    EXPECT_EQ(rows[i].total_mb, expected[i].total) << rows[i].letter;
    EXPECT_EQ(rows[i].free_mb, expected[i].free) << rows[i].letter;
    EXPECT_EQ(CheckDrivePick(rows[i]), expected[i].pick) << rows[i].letter;
  }
  EXPECT_EQ(DriveMissingText('E'), "The backup drive [E:]\nis currently not present.");
}

TEST(BackupDrive, IgnoreAndChoose) {
  testing::TempSystemRoot root;
  testing::TempDir dir;
  platform::Registry::Default().WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "C:", dir.path());
  dir.Write("data/sessions.vek", "[General]\r\nBackupDrive=E\r\n");
  EXPECT_FALSE(StoreFolderPresent("C:\\backup\\"));
  ASSERT_TRUE(IgnoreMissingDrive("C:\\data\\").ok());
  EXPECT_EQ(dir.Read("data/sessions.vek"), "[General]\r\nBackupDrive=E\r\nRemovableDrive=1\r\n");
  ASSERT_TRUE(ChooseBackupDrive("C:\\data\\", "C:\\vek", 'F', false).ok());
  EXPECT_EQ(dir.Read("data/sessions.vek"), "[General]\r\nBackupDrive=F\r\nRemovableDrive=0\r\n");
  EXPECT_EQ(IniFile("C:\\vek\\sessions\\position.vek").ReadString("General", "BackupDrive", ""), "F");
  ASSERT_TRUE(ChooseBackupDrive("C:\\data\\", "C:\\vek", 'G', std::nullopt).ok());
  EXPECT_EQ(dir.Read("data/sessions.vek"), "[General]\r\nBackupDrive=G\r\nRemovableDrive=0\r\n");
}

}  // namespace
}  // namespace vek::config
