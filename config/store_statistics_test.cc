/*
 * Checks the statistics rows and report text against worked figures, reading the drive status from
 * an activity file, and the saving and loading of the stored counts.
 */
#include "config/store_statistics.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "platform/paths.h"

namespace vek::config {
namespace {

TEST(StoreStatisticsTest, RowsAndReport) {
  platform::RegionalSettings regional;
  StoreStatistics stats;
  stats.objects = 12345;
  stats.backup_mb = 2048;
  // 3.5 MB, which shows as "3.50 Mb" and gives a record size of 3,670,016 / 12,345 = 297 bytes
  // after truncation.
  stats.database_bytes = 3 * 1024 * 1024 + 512 * 1024;
  stats.drive_bytes = 10240LL * 1024 * 1024;
  // A quarter of the drive is free, so "Using" comes out as 75.00%.
  stats.drive_free = 2560LL * 1024 * 1024;
  const StatisticsRows data = BackupDataRows(stats, regional);
  const StatisticsRows expected_data = {{"Objects count", "12,345"},
                                        {"Backup size", "2,048 Mb"},
                                        {"Database size", "3.50 Mb"},
                                        {"Record Size", "297 bytes"}};
  EXPECT_EQ(data, expected_data);
  const StatisticsRows expected_drive = {
      {"Backup drive size", "10,240 MB"}, {"Backup drive free", "2,560 MB"}, {"Using", "75.00%"}};
  EXPECT_EQ(BackupDriveRows(stats, regional), expected_drive);
  EXPECT_EQ(StatisticsReport(stats, platform::MakeDateTime(2026, 12, 13, 9, 5, 0, 0), regional),
            "VEK Statistic, generated 13/12/2026 09:05:00\r\n\r\nObjects count : 12,345\r\nBackup size : 2,048 Mb\r\n"
            "Database size : 3.50 Mb\r\nRecord Size : 297 bytes\r\n\r\nBackup drive size : 10,240 MB\r\n"
            "Backup drive free : 2,560 MB\r\nUsing : 75.00%\r\n");

  // A default StoreStatistics has every figure at -1, so every row of both groups must read
  // unknown.
  const StoreStatistics unknown;
  for (const auto& [label, value] : BackupDataRows(unknown, regional)) EXPECT_EQ(value, "-=unknown=-") << label;
  for (const auto& [label, value] : BackupDriveRows(unknown, regional)) EXPECT_EQ(value, "-=unknown=-") << label;
  // Zero objects take the division-free branch of "Record Size".
  StoreStatistics empty = stats;
  empty.objects = 0;
  EXPECT_EQ(BackupDataRows(empty, regional)[3].second, "0 bytes");
}

TEST(StoreStatisticsTest, DriveStatusFromActivityFile) {
  vek::testing::TempSystemRoot root;
  vek::testing::TempDir dir;
  // The trailing backslash is needed because the functions append file names directly to the
  // folder.
  const std::string sessions = platform::ToWindowsPath(dir.path()) + "\\";
  DriveStatus missing = ReadDriveStatus(sessions);
  EXPECT_EQ(missing.last_checking_time, "-=unknown=-");
  ASSERT_EQ(missing.rows.size(), 1u);
  EXPECT_EQ(missing.rows[0].text, "-=unknown=-");

  // Drive4 holds "-=empty=-" and gets no row, so only drives 3 and 5 are expected.
  dir.Write("activity.vek",
            "[General]\r\nTime=13/12/2026 04:00:00\r\nDrive3= - Drive is OK.\r\nDrive4=-=empty=-\r\n"
            "Drive5= - ERROR!!!\r\n");
  const DriveStatus status = ReadDriveStatus(sessions);
  EXPECT_EQ(status.last_checking_time, "13/12/2026 04:00:00");
  ASSERT_EQ(status.rows.size(), 2u);
  EXPECT_EQ(status.rows[0].text, "Drive 3 - Drive is OK.");
  EXPECT_TRUE(status.rows[0].ok);
  EXPECT_EQ(status.rows[1].text, "Drive 5 - ERROR!!!");
  EXPECT_FALSE(status.rows[1].ok);
}

TEST(StoreStatisticsTest, StoredCountsRoundTrip) {
  vek::testing::TempSystemRoot root;
  vek::testing::TempDir dir;
  const std::string sessions = platform::ToWindowsPath(dir.path()) + "\\";
  StoreStatistics stats;
  // Nothing has been saved yet, so the count loads as unknown.
  LoadStoredCounts(sessions, stats);
  EXPECT_EQ(stats.objects, -1);
  stats.objects = 100000;
  // A value beyond 32 bits, to check that the stored counts keep all 64 bits.
  stats.backup_mb = 5000000000LL;
  SaveStoredCounts(sessions, stats);
  StoreStatistics loaded;
  LoadStoredCounts(sessions, loaded);
  EXPECT_EQ(loaded.objects, 100000);
  EXPECT_EQ(loaded.backup_mb, 5000000000LL);
}

}  // namespace
}  // namespace vek::config
