/*
 * Tests the rows and pick rules of the drive selection, the writes that ignore a missing drive or
 * choose a new one, how the configured letter and the start check come from sessions.vek and
 * position.vek, and the wording of the fullness line. Tests that touch files write a C: mapping to
 * a temporary folder into the registry's DOS devices key. Windows paths such as "C:\data\" then
 * name files in that folder, which dir.Write and dir.Read also see.
 */
#include "config/backup_drive.h"

#include <gtest/gtest.h>

#include "common/ini.h"
#include "platform/registry.h"
#include "testing/temp_dir.h"

namespace vek::config {
namespace {

using platform::DriveType;

TEST(BackupDrive, RowsAndPicks) {
  // Builds one drive table entry. A network drive gets a UNC target and no space. A local drive
  // gets a host folder, and when present its space is a quarter free. For example, C: with 100ull
  // << 30 bytes gives total 102400 MB and free 25600 MB.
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
  // A: is in the table only to show that letters below C: never become rows, so the rows start at
  // C:.
  const std::vector<platform::DriveEntry> drives = {
      entry('A', DriveType::kRemovable, false, true, 0),  // below C: is never listed
      entry('C', DriveType::kFixed, false, true, 100ull << 30),
      entry('E', DriveType::kRemovable, false, true, 8ull << 20),
      entry('F', DriveType::kRemovable, false, false, 0),
      entry('G', DriveType::kRemote, true, false, 0),
      entry('H', DriveType::kCdrom, false, true, 0),
      entry('I', DriveType::kUnknown, false, true, 0),
  };
  // One expected row per listed drive, in table order. F: is removable but absent, so it keeps its
  // "F:\" text, shows "?" for host and sizes, and still asks. G:, H: and I: have no drive text, so
  // their pick is not legal whatever their kind.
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
  // The size check comes first so that indexing `expected` below stays in range.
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
  // Maps C: to the temporary folder, so "C:\data\sessions.vek" is dir's data/sessions.vek.
  platform::Registry::Default().WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "C:", dir.path());
  dir.Write("data/sessions.vek", "[General]\r\nBackupDrive=E\r\n");
  // The folder holds no backup folder, so the store root on C: is reported absent.
  EXPECT_FALSE(StoreFolderPresent("C:\\backup\\"));
  // Ignoring keeps BackupDrive and appends RemovableDrive=1 after it.
  ASSERT_TRUE(IgnoreMissingDrive("C:\\data\\").ok());
  EXPECT_EQ(dir.Read("data/sessions.vek"), "[General]\r\nBackupDrive=E\r\nRemovableDrive=1\r\n");
  // Choosing F with removable=false rewrites both keys in place. It also writes the letter into
  // position.vek under the program folder's sessions folder.
  ASSERT_TRUE(ChooseBackupDrive("C:\\data\\", "C:\\vek", 'F', false).ok());
  EXPECT_EQ(dir.Read("data/sessions.vek"), "[General]\r\nBackupDrive=F\r\nRemovableDrive=0\r\n");
  EXPECT_EQ(IniFile("C:\\vek\\sessions\\position.vek").ReadString("General", "BackupDrive", ""), "F");
  // With no removable flag, only the letter changes and RemovableDrive keeps the 0 written before.
  ASSERT_TRUE(ChooseBackupDrive("C:\\data\\", "C:\\vek", 'G', std::nullopt).ok());
  EXPECT_EQ(dir.Read("data/sessions.vek"), "[General]\r\nBackupDrive=G\r\nRemovableDrive=0\r\n");
}

// One default letter for every window, and the check at start: a drive
// counts only when it is mapped, present and holds the store.
TEST(BackupDrive, ConfiguredDriveAndItsState) {
  testing::TempSystemRoot root;
  testing::TempDir dir;
  platform::Registry::Default().WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "C:", dir.path());
  dir.Write("store/backup/current/x", "");
  // Every entry points at the store folder. Only the implicit, present and network flags change
  // from case to case.
  auto drive = [&](char letter, bool implicit, bool present, bool network) {
    platform::DriveEntry e;
    e.letter = letter;
    e.implicit = implicit;
    e.present = present;
    e.network = network;
    e.target = dir.Sub("store");
    return e;
  };
  // The letter comes from sessions.vek first, then position.vek, and is upper-cased: "f" in
  // position.vek gives 'F', and "e" in sessions.vek wins over position's F. BackupPercent alone
  // names no drive, so the state is kNotChosen. A network entry not marked present still counts as
  // ready while its store is there.
  static const struct {
    const char* sessions;  // sessions.vek
    const char* position;  // position.vek of the same folder
    char letter;
    std::vector<platform::DriveEntry> drives;
    bool store_there;
    DriveState state;
  } cases[] = {
      {"", "", 'C', {}, true, DriveState::kNotChosen},
      {"[General]\r\nBackupPercent=80\r\n", "", 'C', {}, true, DriveState::kNotChosen},
      {"", "[General]\r\nBackupDrive=f\r\n", 'F', {drive('F', false, true, false)}, true, DriveState::kReady},
      {"[General]\r\nBackupDrive=e\r\n", "[General]\r\nBackupDrive=F\r\n", 'E', {drive('E', false, true, false)},
       true, DriveState::kReady},
      // The host's root stands for C: by default: a "C:\backup" there is no backup drive.
      {"[General]\r\nBackupDrive=C\r\n", "", 'C', {drive('C', true, true, false)}, true, DriveState::kMissing},
      {"[General]\r\nBackupDrive=E\r\n", "", 'E', {drive('C', false, true, false)}, true, DriveState::kMissing},
      {"[General]\r\nBackupDrive=E\r\n", "", 'E', {drive('E', false, false, false)}, true, DriveState::kMissing},
      {"[General]\r\nBackupDrive=E\r\n", "", 'E', {drive('E', false, true, false)}, false, DriveState::kMissing},
      {"[General]\r\nBackupDrive=N\r\n", "", 'N', {drive('N', false, false, true)}, true, DriveState::kReady},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sessions) + "|" + c.position);
    dir.Write("s/sessions.vek", c.sessions);
    dir.Write("s/position.vek", c.position);
    EXPECT_EQ(ConfiguredBackupDrive("C:\\s\\"), c.letter);
    // Each case gets a store root that exists or one that does not, to test the store part of the
    // check.
    const std::string store = c.store_there ? "C:\\store\\backup\\" : "C:\\nothing\\backup\\";
    EXPECT_EQ(CheckBackupDriveState("C:\\s\\", c.letter, store, c.drives), c.state);
  }
}

// Traced: 10ull << 20 KB prints as "10.00 GB" and 2ull << 20 KB as "2 GB free". A reached limit
// adds the sentence that names the control.
TEST(BackupDrive, FullnessNamesTheLimitAndItsControl) {
  DriveFullness f;
  f.readable = true;
  f.used_percent = 81.2;
  f.limit_percent = 80;
  f.limit_reached = true;
  f.total_kb = 10ull << 20;
  f.free_kb = 2ull << 20;
  EXPECT_EQ(DriveFullnessText('E', f),
            "E: 81.20 % used of 10.00 GB, 2 GB free; backups stop above 80 % used. The limit is reached: raise "
            "Options > General > \"Enter backup size (in percent)\" or free space on the drive.");
  f.limit_reached = false;
  f.limit_percent = 90;
  EXPECT_EQ(DriveFullnessText('E', f), "E: 81.20 % used of 10.00 GB, 2 GB free; backups stop above 90 % used.");
  // An unreadable, default-built value prints "not found" with the default limit of 80.
  EXPECT_EQ(DriveFullnessText('F', DriveFullness{}), "F: not found; backups stop above 80 % used.");
}

}  // namespace
}  // namespace vek::config
