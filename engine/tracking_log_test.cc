/*
 * Tests the tracking log's line and file-name format, which size fills which column, and the
 * permissions of the log folders. Each test maps drive C: to a temporary root through the
 * registry's DOS-devices key, so Windows paths land in that root. A fixed clock makes the file
 * name and times exact.
 */
#include "engine/tracking_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "engine/log_unit.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "platform/registry.h"
#include "testing/temp_dir.h"

namespace vek::engine {
namespace {

namespace fs = std::filesystem;

// Covers an empty path, a doubled quote inside a path, and a size above 32 bits (5368709120 is 5
// GiB).
TEST(TrackingLineTest, Fields) {
  struct Case {
    TrackingEntry entry;
    const char* line;
  } cases[] = {
      {{"Daily 2003-06-01 120000", "Daily", "01/06/2003", "12:00:00", "session start", "", 0, 0},
       "'Daily 2003-06-01 120000','Daily',#01/06/2003#,#12:00:00#,'session start','',0,0"},
      {{"Daily 2003-06-01 120000", "Daily", "01/06/2003", "12:00:01", "update", "C:\\Ann's\\a.txt", 5368709120, 7},
       "'Daily 2003-06-01 120000','Daily',#01/06/2003#,#12:00:01#,'update','C:\\Ann''s\\a.txt',5368709120,7"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatTrackingLine(c.entry), c.line);
  EXPECT_EQ(TrackingLogFileName("2003-06-01 120000", "Daily"), "2003-06-01 120000 Daily VEK Tracking Log.csv");
}

TEST(TrackingLogTest, NamedByTheFirstEntryAndSizedPerEvent) {
  testing::TempSystemRoot root;
  fs::create_directories(root.dir().Sub("c/logs"));
  // Maps C: to the root's "c" folder, so "C:\\logs\\" resolves to c/logs under the temporary root.
  ASSERT_TRUE(platform::Registry::Default()
                  .WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "C:", root.dir().Sub("c"))
                  .ok());
  root.dir().Write("c/hist/a.txt", "12345");

  // With this fixed time, the file name's time text is "2003-06-01 120000".
  platform::FixedClock clock(platform::MakeDateTime(2003, 6, 1, 12, 0, 0));
  TrackingLog log("C:\\logs\\", "Daily", clock, platform::RegionalSettings{});
  ASSERT_TRUE(log.Write(kTrackSessionStart, "", 0, "").ok());
  // This is 61 seconds, so the later lines show 12:01:01 while the file name keeps 12:00:00.
  clock.Advance(61'000'000'000);  // a later entry does not rename the file
  // The history file holds the 5 bytes written above, so this line's sizes are 9,5; none.txt does
  // not exist and gives 9,0; the delete gives 0,44.
  ASSERT_TRUE(log.Write(kTrackUpdate, "C:\\hist\\a.txt", 9, "C:\\src\\a.txt").ok());
  ASSERT_TRUE(log.Write(kTrackUpdate, "C:\\hist\\none.txt", 9, "C:\\src\\b.txt").ok());
  ASSERT_TRUE(log.Write(kTrackDelete, "C:\\hist\\a.txt", 44, "C:\\src\\c.txt").ok());

  EXPECT_EQ(log.path(), "C:\\logs\\TrackLogs\\2003-06-01 120000 Daily VEK Tracking Log.csv");
  // The expected lines show the date and time texts that default regional settings produce.
  EXPECT_EQ(root.dir().Read("c/logs/TrackLogs/2003-06-01 120000 Daily VEK Tracking Log.csv"),
            "'Daily 2003-06-01 120000','Daily',#01/06/2003#,#12:00:00#,'session start','',0,0\r\n"
            "'Daily 2003-06-01 120000','Daily',#01/06/2003#,#12:01:01#,'update','C:\\src\\a.txt',9,5\r\n"
            "'Daily 2003-06-01 120000','Daily',#01/06/2003#,#12:01:01#,'update','C:\\src\\b.txt',9,0\r\n"
            "'Daily 2003-06-01 120000','Daily',#01/06/2003#,#12:01:01#,'delete','C:\\src\\c.txt',0,44\r\n");
}

// Run logs and tracking logs name files inside every user's folders: their
// folders are root's and the administrators' alone, as the store's Database
// is, also where an older version left them open to everybody.
TEST(TrackingLogTest, LogFoldersAreForAdministratorsAlone) {
  testing::TempSystemRoot root;
  fs::create_directories(root.dir().Sub("c/logs/TrackLogs"));
  // The folders start open to everybody (0755), so the test proves the logs narrow permissions
  // that already exist.
  for (const char* folder : {"c/logs", "c/logs/TrackLogs"}) fs::permissions(root.dir().Sub(folder), fs::perms(0755));
  ASSERT_TRUE(platform::Registry::Default()
                  .WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "C:", root.dir().Sub("c"))
                  .ok());
  platform::FixedClock clock(platform::MakeDateTime(2003, 6, 1, 12, 0, 0));
  SessionLog run_log;
  run_log.set_logs_folder("C:\\logs\\");
  run_log.OpenRunLogName(clock, "Daily", nullptr);
  ASSERT_TRUE(run_log.WriteLine("a line").ok());
  TrackingLog tracking("C:\\logs\\", "Daily", clock, platform::RegionalSettings{});
  ASSERT_TRUE(tracking.Write(kTrackSessionStart, "", 0, "").ok());
  for (const char* folder : {"c/logs", "c/logs/TrackLogs"}) {
    struct stat st {};
    ASSERT_EQ(::stat(root.dir().Sub(folder).c_str(), &st), 0);
    // Other users must have no access bits at all, however the test is run.
    EXPECT_EQ(st.st_mode & 0007, 0u) << folder;
    // Owner, group and exact mode are checked only as root and where an administrators group
    // exists, since changing owners needs root.
    if (std::optional<gid_t> admins = platform::AdministratorsGroupId(); admins && ::geteuid() == 0) {
      EXPECT_EQ(st.st_mode & 07777, 0750u) << folder;
      EXPECT_EQ(st.st_uid, 0u) << folder;
      EXPECT_EQ(st.st_gid, *admins) << folder;
    }
  }
}

}  // namespace
}  // namespace vek::engine
