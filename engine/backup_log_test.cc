/*
 * Checks the log formats against fixed facts with default or altered regional settings, and checks
 * the settings-file side effects inside a temporary system root. The pure builders are compared
 * line for line. The file tests write activity, sessions and histories files, call the Write*
 * functions and read the files back. BackupLogFilesTest maps drive C: onto a folder of the
 * temporary root, so the engine's sessions path lands there.
 */
#include "engine/backup_log.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "testing/temp_dir.h"

namespace vek::engine {
namespace {

namespace fs = std::filesystem;
using platform::MakeDateTime;
using Lines = std::vector<std::string>;

TEST(BackupHeaderTest, Lines) {
  HeaderFacts facts;
  facts.file_version = "1.93.2.0";
  facts.computer_name = "PC1";
  facts.drive_check.time = "01/06/2003 11:50:00";
  facts.drive_check.drives = {{0, " - Drive is OK."}, {3, " - Drive is not ready."}};
  // The event text exercises the split: the lead up to "EventID:" and three '.'-separated pieces,
  // each on its own line between blank lines.
  facts.drive_check.check_event = "Message! Check Event Log:EventID: 7.Source : disk.Message: Bad block.";
  facts.start = MakeDateTime(2003, 6, 1, 12, 0, 0);
  facts.start_kind = StartKind::kCurrentUser;
  facts.user_name = "ann";
  facts.session_name = "Daily";
  EXPECT_EQ(BuildBackupHeader(facts, platform::RegionalSettings{}),
            (Lines{
                "Quorvane VEK - Vektorium ver. 1.93.2.0 ",
                "Computer name: PC1",
                "Disk Alive Status. Last checked at: 01/06/2003 11:50:00",
                "Physical Drive #0  - Drive is OK.",
                "Physical Drive #3  - Drive is not ready.",
                "",
                "Message! Check Event Log:",
                "",
                "EventID: 7",
                "Source : disk",
                "Message: Bad block",
                "",
                "The backup started at: 01/06/2003 12:00:00",
                "Manually run by: Current user Login (ann)",
                "Session name: Daily",
            }));

  // A default report keeps the unknown time and has no drives or event, so no drive or event lines
  // appear. A scheduled start writes no "Manually run by" line.
  facts.drive_check = DriveCheckReport{};
  facts.start_kind = StartKind::kScheduled;
  platform::RegionalSettings german;
  // Only the start date follows the altered short date and separator, giving "01.06.2003"; the
  // other lines are unchanged.
  german.short_date = "dd.MM.yyyy";
  german.date_separator = ".";
  EXPECT_EQ(BuildBackupHeader(facts, german),
            (Lines{
                "Quorvane VEK - Vektorium ver. 1.93.2.0 ",
                "Computer name: PC1",
                "Disk Alive Status. Last checked at: -=unknown=-",
                "The backup started at: 01.06.2003 12:00:00",
                "Session name: Daily",
            }));
}

TEST(BackupHeaderTest, DriveCheckVerdict) {
  // Each case sets a report's drives and event and states the verdict of Failed. A not-checked
  // drive passes, while any not-ready drive or any event fails.
  struct Case {
    std::vector<std::pair<int, std::string>> drives;
    const char* event;
    bool failed;
  } cases[] = {
      {{}, "", false},
      {{{0, " - Drive is OK."}, {1, " - Drive is OK."}}, "", false},
      {{{0, " - Drive is not ready."}, {1, " - Drive is OK."}}, "", true},  // any drive, not only the last
      {{{0, " - Drive is OK."}, {1, " - Drive is not checked"}}, "", false},
      {{{0, " - Drive is OK."}}, "Message! Check Event Log:EventID: 7.", true},
  };
  for (const Case& c : cases) {
    DriveCheckReport report;
    report.drives = c.drives;
    report.check_event = c.event;
    // The first drive's text and the event identify a failing case in the message.
    EXPECT_EQ(report.Failed(), c.failed) << (c.drives.empty() ? "" : c.drives[0].second) << c.event;
  }
}

// A sessions folder C:\vek\sessions\ in a temporary system root.
class BackupLogFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_.dir().Sub("c/vek/sessions"));
    // The registry entry maps "C:" onto the temporary folder's c, so sessions_ resolves to the
    // folder made just above.
    ASSERT_TRUE(platform::Registry::Default()
                    .WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "C:", root_.dir().Sub("c"))
                    .ok());
  }
  // Both helpers work in the mapped sessions folder, under the names the engine uses.
  std::string Read(std::string_view file) const { return root_.dir().Read("c/vek/sessions/" + std::string(file)); }
  void Write(std::string_view file, std::string_view text) const {
    root_.dir().Write("c/vek/sessions/" + std::string(file), text);
  }

  testing::TempSystemRoot root_;
  const std::string sessions_ = "C:\\vek\\sessions\\";
};

TEST_F(BackupLogFilesTest, HeaderReadsTheDriveCheckAndRecordsTheStart) {
  // There are two Time keys, and the header must show the first, 11:50. FlagService=1 must come
  // out as a session-account start and be written back as 2.
  Write("activity.vek",
        "[General]\r\nTime=01/06/2003 11:50:00\r\nDrive0= - Drive is OK.\r\nTime=01/06/2003 11:51:00\r\n"
        "Drive1= - Drive is not ready.\r\nFlagService=1\r\n");
  // Items Number shows that writing LastRun leaves the section's other keys alone.
  Write("sessions.vek", "[Daily]\r\nItems Number=1\r\n");
  HeaderContext context{sessions_, "Daily", "PC1", "1.93.2.0", "ann", MakeDateTime(2003, 6, 1, 12, 0, 0)};
  Lines written;
  HeaderFacts facts =
      WriteBackupLogHeader(context, platform::RegionalSettings{}, [&](const std::string& l) { written.push_back(l); });

  EXPECT_EQ(facts.start_kind, StartKind::kSessionAccount);
  // Drive1 is not ready, so the check fails even though Drive0 is OK.
  EXPECT_TRUE(facts.drive_check.Failed());
  EXPECT_EQ(written, (Lines{
                         "Quorvane VEK - Vektorium ver. 1.93.2.0 ",
                         "Computer name: PC1",
                         "Disk Alive Status. Last checked at: 01/06/2003 11:50:00",
                         // The INI facility trims the blank before the dash.
                         "Physical Drive #0 - Drive is OK.",
                         "Physical Drive #1 - Drive is not ready.",
                         "The backup started at: 01/06/2003 12:00:00",
                         "Manually run by: Session account",
                         "Session name: Daily",
                     }));
  IniFile activity(sessions_ + "activity.vek");
  EXPECT_EQ(activity.ReadInteger("General", "FlagService", -1), 2);
  IniFile sessions(sessions_ + "sessions.vek");
  // LastRun holds the start in settings form, independent of the regional date.
  EXPECT_EQ(sessions.ReadString("Daily", "LastRun", ""), "2003-06-01 12:00:00");
  EXPECT_EQ(sessions.ReadString("Daily", "Items Number", ""), "1");
}

platform::VolumeSpace FourGiBQuarterFree() {
  // 1 GiB free of 4 GiB, which the log and Total show as 1,048,576 KB free and 75.00 % used.
  return platform::VolumeSpace{1ull << 30, 4ull << 30};
}

TEST(BackupClosingTest, Lines) {
  ClosingFacts facts;
  facts.stopped_by_user = true;
  facts.run.scanned = 12345;
  facts.run.new_files = 2;
  facts.run.updated = 1000;
  facts.run.deleted = 0;
  // 1,485 KB appears as 1.45MB in the size column.
  facts.run.size_kb = 1485;
  facts.add_ftp = true;
  facts.ftp_lines = {"FTP line"};
  facts.skipped = 3;
  facts.start = MakeDateTime(2003, 6, 1, 12, 0, 0);
  facts.end = MakeDateTime(2003, 6, 2, 13, 2, 3);  // more than a day
  // No transfer time gives a rate of 0 kb/second.
  facts.transfer_ms = 0;
  facts.disk = FourGiBQuarterFree();
  // With default settings the counts are grouped and right-aligned in 7 characters, and "25:02:03"
  // shows the hours running past 24.
  EXPECT_EQ(BuildClosingLines(facts, platform::RegionalSettings{}),
            (Lines{
                "Backup stopped by user!",
                "=======  =======  =======  =======  ===========",
                " 12,345        2    1,000        0      1.45MB",
                "",
                "FTP line",
                "",
                "Files skipped by Limitations - 3",
                "",
                "The backup ended at: 02/06/2003 13:02:03",
                "Elapsed time: 25:02:03",
                "Actual Backup approximate rate: 0 kb/second",
                "Disk Free Space: 1,048,576kb (75.00% of the disk is used)",
                "",
            }));
}

TEST(BackupClosingTest, SizeLimitRateAndUnreadableDrive) {
  ClosingFacts facts;
  // 10,000,000 KB over 2,000 ms gives 5,000,000 kb/second. No disk is given, so the free-space
  // line reads 0kb and 100.00%.
  facts.run.size_kb = 10'000'000;
  facts.transfer_ms = 2000;
  facts.start = MakeDateTime(2003, 6, 1, 12, 0, 0);
  facts.end = MakeDateTime(2003, 6, 1, 12, 0, 5);
  facts.size_limit = SizeLimitStop::kRemovableUnavailable;
  Lines lines = BuildClosingLines(facts, platform::RegionalSettings{});
  // The first line, the ruler, is skipped because the run was not stopped by the user. The two
  // blank lines follow the counters even without FTP lines.
  EXPECT_EQ(Lines(lines.begin() + 1, lines.end()),
            (Lines{
                "      0        0        0        0      9.54GB",
                "",
                "",
                "(!!!) Backup drive is a removable disk.",
                "(!!!) Backup not started because backup drive is not available.",
                "",
                "The backup ended at: 01/06/2003 12:00:05",
                "Elapsed time: 00:00:05",
                "Actual Backup approximate rate: 5,000,000 kb/second",
                "Disk Free Space: 0kb (100.00% of the disk is used)",
                "",
            }));

  facts.size_limit = SizeLimitStop::kDriveUnavailable;
  lines = BuildClosingLines(facts, platform::RegionalSettings{});
  // Without the removable line, the missing-drive message moves up to index 4, right after the
  // counters' two blank lines.
  EXPECT_EQ(Lines(lines.begin() + 4, lines.begin() + 7),
            (Lines{"(!!!) Backup not started because backup drive is not available.", "",
                   "The backup ended at: 01/06/2003 12:00:05"}));

  facts.size_limit = SizeLimitStop::kLimitReached;
  lines = BuildClosingLines(facts, platform::RegionalSettings{});
  // The limit block fills indices 4 to 9 and is closed by its blank line at index 10.
  EXPECT_EQ(lines[4], "(!!!) Backup not started because Backup Size Limit was reached");
  EXPECT_EQ(lines[9],
            "       <VEK Config><Restore> point to the required object in the upper right window and with the "
            "right mouse click press <Delete item>");
  EXPECT_EQ(lines[10], "");
}

TEST(RunHistoryTest, OutcomeAndType) {
  // In the removable case, outcome and Type disagree: the run failed, yet its Type is 2. A missing
  // fixed drive gets 0.
  struct Case {
    const char* name;
    OutcomeFacts facts;
    RunOutcome outcome;
    int type;
  } cases[] = {
      {"clean", {}, RunOutcome::kSuccess, 1},
      {"copy errors", {.no_copy_errors = false}, RunOutcome::kSuccessWithCopyErrors, 2},
      {"failed", {.success = false}, RunOutcome::kFailed, 0},
      {"failed with copy errors", {.success = false, .no_copy_errors = false}, RunOutcome::kFailed, 0},
      {"drive check", {.drive_check_failed = true}, RunOutcome::kFailed, 0},
      {"size limit", {.size_limit = SizeLimitStop::kLimitReached}, RunOutcome::kFailed, 0},
      {"size limit, removable", {.size_limit = SizeLimitStop::kRemovableUnavailable, .removable_drive = true},
       RunOutcome::kFailed, 2},
      {"fixed drive missing", {.size_limit = SizeLimitStop::kDriveUnavailable}, RunOutcome::kFailed, 0},
  };
  for (const Case& c : cases) {
    // The outcome is fed into HistoryType exactly as the run's end does it.
    RunOutcome outcome = DecideOutcome(c.facts);
    EXPECT_EQ(outcome, c.outcome) << c.name;
    EXPECT_EQ(HistoryType(outcome, c.facts), c.type) << c.name;
  }
  EXPECT_EQ(FinalLine(RunOutcome::kSuccessWithCopyErrors), "Backup finished successfully, but with some Error copying");
  EXPECT_EQ(FinalTrackingEvent(RunOutcome::kFailed), "session end with errors");
}

TEST(RunHistoryTest, TotalNeverHoldsARegionalComma) {
  RunCounters run;
  run.scanned = 12345;
  run.new_files = 2;
  run.updated = 3;
  run.deleted = 1;
  run.size_kb = 1485;
  // The counters are ungrouped and the percentage uses a dot. An unreadable disk gives 0 free and
  // 100.00.
  EXPECT_EQ(TotalText(run, "01:02:03", FourGiBQuarterFree()), "12345,2,3,1,1.45MB,01:02:03,1048576,75.00");
  EXPECT_EQ(TotalText(RunCounters{}, "00:00:00", std::nullopt), "0,0,0,0,0.00KB,00:00:00,0,100.00");
}

TEST_F(BackupLogFilesTest, HistoryOfARun) {
  const std::string run = "2003-06-01 120000 Daily";
  // The default stage, kStarted, writes Last_Log and a Type of 2.
  WriteRunStart(sessions_, run);
  {
    BigIniFile histories(sessions_ + "histories.vek");
    EXPECT_EQ(histories.ReadString("Names", "Last_Log", ""), run);
    EXPECT_EQ(histories.ReadString(run, "Type", ""), "2");
  }
  // A Type of 1 left by an earlier run, so the test can see it replaced.
  Write("sessions.vek", "[Daily]\r\nType=1\r\n");
  // Only no_copy_errors is false, so the outcome is success with copy errors and Type is 2 in both
  // files.
  RunHistory history{sessions_, "Daily", run, OutcomeFacts{.no_copy_errors = false}, "1,0,0,0,0.00KB,00:00:01,5,1.00"};
  Lines written;
  // Without a tracking log only the final line is written, and no tracking entry is made.
  RunOutcome outcome = WriteRunHistory(history, [&](const std::string& l) { written.push_back(l); }, nullptr);

  EXPECT_EQ(outcome, RunOutcome::kSuccessWithCopyErrors);
  EXPECT_EQ(written, Lines{"Backup finished successfully, but with some Error copying"});
  BigIniFile histories(sessions_ + "histories.vek");
  EXPECT_EQ(histories.ReadString("Names", "Last_Log", ""), run);
  EXPECT_EQ(histories.ReadString(run, "Type", ""), "2");
  EXPECT_EQ(histories.ReadString(run, "Total", ""), "1,0,0,0,0.00KB,00:00:01,5,1.00");
  EXPECT_EQ(IniFile(sessions_ + "sessions.vek").ReadString("Daily", "Type", ""), "2");
}

}  // namespace
}  // namespace vek::engine
