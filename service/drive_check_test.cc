// The drive check on a test disk: a plain file of 1,000,000 sectors in a
// temporary /dev, listed by a temporary /sys/block, and a temporary backup
// drive E:.
#include "service/drive_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/ini.h"
#include "platform/disks.h"
#include "platform/notify.h"
#include "platform/paths.h"
#include "platform/regional.h"
#include "platform/registry.h"
#include "testing/temp_dir.h"

namespace vek::service {
namespace {

namespace fs = std::filesystem;

// Each case traces S = sectors - 1, Z = S / reads, highest = Z - 2: for 1,000,000 sectors and 100
// reads, S = 999,999, Z = 9,999 and the highest sector is 9,997; for 5,000 reads Z = 199 gives
// 197.
TEST(DriveCheckArithmeticTest, ReadsStayInTheFirstZone) {
  struct Case {
    std::uint64_t sectors;
    int reads;
    std::uint64_t highest;
  };
  // The last case has 2^33 sectors, so its expected value only comes out when the division is done
  // in 64 bits.
  const Case cases[] = {
      {1000000, 100, 9997},
      {1000000, 10, 99997},
      {1000000, 5000, 197},
      {150, 100, 0},  // Z = 1: only sector 0
      {0, 100, 0},
      {std::uint64_t{1} << 33, 100, ((std::uint64_t{1} << 33) - 1) / 100 - 2},  // 4 TB: no 32-bit wrap
  };
  for (const Case& c : cases) {
    platform::DiskGeometry g;
    g.cylinders = c.sectors;
    EXPECT_EQ(HighestReadSector(g, c.reads), c.highest) << c.sectors << " / " << c.reads;
  }
}

TEST(DriveCheckArithmeticTest, MediaTypeTexts) {
  EXPECT_EQ(MediaTypeText(12), "Fixed hard disk media");
  EXPECT_EQ(MediaTypeText(11), "Removable media other than floppy");
  EXPECT_EQ(MediaTypeText(0), "Format is unknown");
  // Code 13 has no text, so such a disk's Type column would stay empty.
  EXPECT_EQ(MediaTypeText(13), "");
}

TEST(DriveCheckArithmeticTest, BackupFolderMessages) {
  EXPECT_EQ(BackupFolderMessage(0, false), "");
  // Each set bit adds its own line after a heading line, and every line ends in CR LF; with the
  // removable flag the heading is the not-present line instead.
  EXPECT_EQ(BackupFolderMessage(kFolderListBit | kFolderWriteBit, false),
            "Error!!!\r\nBackup folder unaccessable\r\nBackup folder files unaccessable\r\n");
  EXPECT_EQ(BackupFolderMessage(kFolderTimeBit, true),
            "Drive is removable and not currently present.\r\nBackup folder properties unaccessable\r\n");
}

class DriveCheckTest : public ::testing::Test {
 protected:
  // The fixture lists three block devices but makes device files only for sda and sdb; each is
  // 512,000,000 bytes, that is 1,000,000 sectors of 512 bytes, and resize_file leaves them sparse.
  DriveCheckTest() {
    fs::create_directories(sessions_.path());
    // Drive 0: the test disk, 1,000,000 sectors of 512 bytes (sparse).
    sys_.Write("sda/removable", "0\n");
    // sdb is marked removable, which its row later shows as "Removable media other than floppy".
    sys_.Write("sdb/removable", "1\n");
    sys_.Write("loop0/removable", "0\n");
    fs::create_directories(dev_.path());
    for (const char* name : {"sda", "sdb"}) {
      std::ofstream(dev_.Sub(name)).close();
      fs::resize_file(dev_.Sub(name), 512000000);
    }
    fs::create_directories(backup_.Sub("Backup"));
    // Drive letters are resolved through the DOS-devices registry key: C: maps to the root and E:,
    // which the passes test when sessions.vek names no drive, maps to the temporary backup folder.
    platform::Registry::Default().WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "C:", "/");
    platform::Registry::Default().WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "E:",
                                              backup_.path());
    // A fixed local time lets last_time and the minutes given to the event query be compared
    // exactly.
    clock_.SetLocal(platform::MakeDateTime(2026, 12, 14, 10, 0, 0));
  }

  DriveCheckSettings Settings() {
    DriveCheckSettings s;
    s.sessions_folder = platform::ToWindowsPath(sessions_.path()) + "\\";
    s.sys_block = sys_.path();
    s.dev_folder = dev_.path();
    s.clock = &clock_;
    // The vector's size after each push decides: odd sizes pick sector 0 and even sizes pick
    // highest + extra_, so with extra_ = 0 the reads alternate between sectors 0 and 9,997.
    s.pick = [this](std::uint64_t highest) {
      highest_.push_back(highest);
      // Alternately the first and the last sector of the range.
      return highest_.size() % 2 ? 0 : highest + extra_;
    };
    // Each message is kept as its numeric type, a space and the text, such as "0 Error!!!...".
    s.message = [this](std::string_view text, MessageType type) {
      messages_.push_back(std::to_string(static_cast<int>(type)) + " " + std::string(text));
    };
    return s;
  }

  std::string Activity() const { return sessions_.Read("activity.vek"); }
  std::string EventLog() const { return root_.dir().Read("eventlog.txt"); }

  vek::testing::TempSystemRoot root_;
  vek::testing::TempDir sessions_;
  vek::testing::TempDir sys_;
  vek::testing::TempDir dev_;
  vek::testing::TempDir backup_;
  platform::FixedClock clock_;
  std::vector<std::uint64_t> highest_;
  std::uint64_t extra_ = 0;
  std::vector<std::string> messages_;
};

TEST_F(DriveCheckTest, HealthyDisksAreReadInTheirFirstSectorsAndReportedOk) {
  DriveCheck check(Settings());
  check.RunPass();
  // 200 calls are 100 reads of sda and 100 of sdb; loop0 has no device file and gets no row.
  ASSERT_EQ(highest_.size(), 200u);  // 100 reads of each disk
  for (std::uint64_t h : highest_) EXPECT_EQ(h, 9997u);
  EXPECT_EQ(check.rows(), (std::vector<DriveRow>{{0, "Drive 0", "Fixed hard disk media", "100"},
                                                  {1, "Drive 1", "Removable media other than floppy", "100"}}));
  const std::string activity = Activity();
  EXPECT_NE(activity.find("[General]\r\nTime="), std::string::npos) << activity;
  EXPECT_NE(activity.find("\r\nDrive0= - Drive is OK.\r\n"), std::string::npos) << activity;
  EXPECT_NE(activity.find("\r\nDrive1= - Drive is OK.\r\n"), std::string::npos) << activity;
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(check.last_time(), platform::FormatSystemDateTime(clock_.NowLocal()));

  // The next pass starts the section afresh.
  check.RunPass();
  // After a second pass activity.vek still holds only [General] and one Drive0= key, so each pass
  // rewrites the section instead of adding to it.
  EXPECT_EQ(IniFile(Settings().sessions_folder + "activity.vek").ReadSections(),
            std::vector<std::string>{"General"});
  EXPECT_EQ(Activity().find("Drive0="), Activity().rfind("Drive0="));
}

TEST_F(DriveCheckTest, UnreadableSectorsMakeTheDriveNotReadyAndLogIt) {
  // With extra_ = 2,000,000 every even pick is 2,009,997, beyond the 1,000,000 sectors of the
  // file; the alternation runs on across both disks, so each disk meets a read past its end.
  extra_ = 2000000;  // every second read lies beyond the end of the disk
  DriveCheck check(Settings());
  check.RunPass();
  ASSERT_EQ(check.rows().size(), 2u);
  // A failed disk's row shows the error text and "0" in the read column.
  EXPECT_EQ(check.rows()[0], (DriveRow{0, "Drive 0", " - ERROR!!!", "0"}));
  EXPECT_NE(Activity().find("Drive0= - Drive is not ready.\r\n"), std::string::npos);
  // When a system log daemon listens, the entries go there and eventlog.txt under the temporary
  // system root cannot be checked.
  if (platform::SyslogListens()) return;  // the entries went to the system's log
  const std::string log = EventLog();
  EXPECT_NE(log.find("VEK DiskAlive"), std::string::npos) << log;
  EXPECT_NE(log.find("Drive 0 may be dead!"), std::string::npos) << log;
  EXPECT_NE(log.find("Drive 1 may be dead!"), std::string::npos) << log;
}

TEST_F(DriveCheckTest, AnExcludedDriveIsNotReadInLaterPasses) {
  DriveCheck check(Settings());
  check.RunPass();
  // Excluding drive 1 changes its row at once, without a pass, and stores NotCheck1 in [NotCheck]
  // of activity.vek with the value "No".
  check.SetExcluded(1, true);
  EXPECT_EQ(check.rows()[1], (DriveRow{1, "Drive 1", "Not checking...", ""}));
  EXPECT_EQ(IniFile(Settings().sessions_folder + "activity.vek").ReadString("NotCheck", "NotCheck1", ""), "No");
  highest_.clear();
  check.RunPass();
  // 100 calls: only drive 0 was read, while drive 1 is still written to activity.vek as not
  // checked.
  EXPECT_EQ(highest_.size(), 100u);  // drive 0 only
  EXPECT_EQ(check.rows()[1], (DriveRow{1, "Drive 1", "Not checking...", ""}));
  EXPECT_NE(Activity().find("Drive1= - Drive is not checked\r\n"), std::string::npos) << Activity();

  check.SetExcluded(1, false);
  // Unexcluding shows "Checking..." with "?" reads until the next pass fills the row.
  EXPECT_EQ(check.rows()[1], (DriveRow{1, "Drive 1", "Checking...", "?"}));
  highest_.clear();
  check.RunPass();
  EXPECT_EQ(highest_.size(), 200u);
}

TEST_F(DriveCheckTest, BackupFolderBitsOnTheBackupDrive) {
  // The lower-case 'e' finds the E: mapping; with Backup present, listable and writable no bit is
  // set.
  EXPECT_EQ(BackupFolderBits('e', clock_.NowLocal()), 0);
  fs::remove_all(backup_.Sub("Backup"));
  // With the folder gone it can be neither listed nor written, while the time bit stays clear.
  EXPECT_EQ(BackupFolderBits('e', clock_.NowLocal()), kFolderListBit | kFolderWriteBit);
  // A non-empty folder named .jkl blocks the probe, so only the write bit is set.
  fs::create_directories(backup_.Sub("Backup/.jkl/inside"));  // the probe file cannot be made
  EXPECT_EQ(BackupFolderBits('e', clock_.NowLocal()), kFolderWriteBit);
  fs::remove_all(backup_.Sub("Backup/.jkl"));
  // A folder made "in the future" of the clock.
  clock_.SetLocal(platform::MakeDateTime(2001, 1, 1, 0, 0, 0));
  EXPECT_EQ(BackupFolderBits('e', clock_.NowLocal()), kFolderTimeBit);
}

TEST_F(DriveCheckTest, UnreachableBackupFolderBecomesAMonitorMessage) {
  // F: has no mapping, so the folder can be neither listed nor written: bits 2 and 4, sent as
  // message type 0.
  sessions_.Write("sessions.vek", "[General]\r\nBackupDrive=F:\r\n");  // F: is not mapped
  DriveCheck check(Settings());
  check.RunPass();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], "0 Error!!!\r\nBackup folder unaccessable\r\nBackup folder files unaccessable\r\n");

  // With RemovableDrive=1 the same failure is sent as type 2 and opens with the not-present line.
  sessions_.Write("sessions.vek", "[General]\r\nBackupDrive=F:\r\nRemovableDrive=1\r\n");
  check.RunPass();
  ASSERT_EQ(messages_.size(), 2u);
  EXPECT_EQ(messages_[1].substr(0, 49), "2 Drive is removable and not currently present.\r\n");
}

TEST_F(DriveCheckTest, WatchedEventsAreWrittenAsCheckevent) {
  sessions_.Write("checkeventlog.vek", "[disk]\r\nEventID=7\r\nSource=disk\r\nMessage=Bad block\r\n"
                                       "[other]\r\nEventID=9\r\nSource=x\r\nMessage=never\r\n");
  DriveCheckSettings s = Settings();
  std::vector<std::string> calls;
  // The query must get whole minutes since the Unix epoch of the clock, nanoseconds divided by
  // 60,000,000,000.
  s.query_events = [&](int id, const std::string& source, int k, std::int64_t minutes) {
    calls.push_back(std::to_string(id) + " " + source + " " + std::to_string(k));
    EXPECT_EQ(minutes, clock_.NowUnixNs() / 60000000000);
    return id == 7 && k == 2 ? 1 : 0;
  };
  DriveCheck check(s);
  check.RunPass();
  // Six calls for two sections are three calls per watched event with different k; only event 7
  // with k = 2 is found, so only the disk section reaches checkevent.
  EXPECT_EQ(calls.size(), 6u);
  EXPECT_EQ(IniFile(s.sessions_folder + "activity.vek").ReadString("General", "checkevent", ""),
            "Message! Check Event Log:EventID: 7.Source : disk.Message: Bad block.");
}

}  // namespace
}  // namespace vek::service
