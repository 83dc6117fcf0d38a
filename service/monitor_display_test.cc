// The monitor window's display, computed from the run rows of a running
// service: states, panels, counters, rows added, stepped, freed and
// renumbered, and the "&Last Session" button.
#include "service/monitor_display.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "testing/service_fixture.h"

namespace vek::service {
namespace {

using engine::RunState;
using testing::At;

// Fixed counters let each test check exact texts; for example, 1500 KB appears as "1.46MB" and 77
// appears as "77 Rate KB/sec".
engine::t_run_status Record(std::string name, std::uint32_t pid, RunState state) {
  engine::t_run_status r;
  r.session_name = std::move(name);
  r.process_id = pid;
  r.state = state;
  r.scanned = 12;
  r.updated = 3;
  r.new_files = 4;
  r.deleted = 5;
  r.retry_entries = 6;
  r.size_kb = 1500;
  r.rate_kb_per_second = 77;
  r.folder = "C:\\home\\ann\\docs";
  return r;
}

// Default settings use "." as the decimal separator, as the size test's default case shows.
platform::RegionalSettings Dot() { return {}; }

// Each state is run on a fresh single row. Even kFinished, which shows the waiting view, still
// reports the row's process id.
TEST(MonitorDisplayTest, EachStateShowsItsPanelsAndTexts) {
  struct Case {
    RunState state;
    std::string status;
    bool next, backup, restore, path, stop;
    TrayIcon tray;
  };
  const Case cases[] = {
      {RunState::kBackup, "VEK is in backup mode", false, true, false, true, true, TrayIcon::kRun},
      {RunState::kCleanUp, "VEK is deleting old histories and logs", false, false, false, true, true, TrayIcon::kRun},
      {RunState::kRestore, "VEK is in restore mode", false, false, true, true, true, TrayIcon::kRun},
      {RunState::kFinished, "VEK is waiting", true, false, false, false, false, TrayIcon::kPlay},
      {RunState::kRetryPass, "VEK is doing the second phase on files with error", false, true, false, true, true,
       TrayIcon::kRun},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    RunRows rows;
    rows.Update(Record("Weekly", 4321, c.state));
    const MonitorView v = ViewOfRows(rows, false, Dot());
    EXPECT_EQ(v.status, c.status);
    EXPECT_EQ(v.next_panel, c.next);
    EXPECT_EQ(v.backup_panel, c.backup);
    EXPECT_EQ(v.restore_panel, c.restore);
    EXPECT_EQ(v.path_panel, c.path);
    EXPECT_EQ(v.stop_enabled, c.stop);
    EXPECT_EQ(v.tray, c.tray);
    EXPECT_EQ(v.process_id, "4321");
  }
}

// Each view is built from MonitorView's defaults, so the backup view keeps the default restore
// texts, and the restore view keeps the default backup counters.
TEST(MonitorDisplayTest, CounterTextsOfBackupAndRestore) {
  RunRows rows;
  rows.Update(Record("Weekly", 10, RunState::kBackup));
  MonitorView v = ViewOfRows(rows, false, Dot());
  EXPECT_EQ(v.session, "Session: Weekly");
  EXPECT_EQ(v.checked, "12 Files checked");
  EXPECT_EQ(v.updated, "3 Files updated");
  EXPECT_EQ(v.added, "4 New files added");
  EXPECT_EQ(v.deleted, "5 Files deleted");
  EXPECT_EQ(v.errors, "6 Files not backed up (Errors)");
  EXPECT_EQ(v.size, "1.46MB Backed up to VEK");
  EXPECT_EQ(v.rate, "77 Rate KB/sec");
  EXPECT_EQ(v.folder, "C:\\home\\ann\\docs");
  EXPECT_EQ(v.restored_files, "0 files restored");

  // A second update with the same process id makes the current row show the restore state.
  rows.Update(Record("Weekly", 10, RunState::kRestore));
  v = ViewOfRows(rows, false, Dot());
  EXPECT_EQ(v.restored_files, "12 Files restored");
  EXPECT_EQ(v.restored_size, "1500 KB Restored");
  EXPECT_EQ(v.checked, "0 files checked");
}

// Units step by 1024: 999 KB stays in KB, 1500 KB becomes 1.46 MB, and 5*1024*1024 KB, which is
// 5242880, becomes 5.00 GB. Every result has two decimals, and the separator comes from the
// settings.
TEST(MonitorDisplayTest, SizeTextUnitsAndSeparator) {
  platform::RegionalSettings comma;
  comma.decimal = ",";
  struct Case {
    std::uint32_t kb;
    const platform::RegionalSettings* regional;
    std::string text;
  };
  const platform::RegionalSettings dot;
  const Case cases[] = {
      {0, &dot, "0.00KB Backed up to VEK"},
      {999, &dot, "999.00KB Backed up to VEK"},
      {1500, &dot, "1.46MB Backed up to VEK"},
      {1500, &comma, "1,46MB Backed up to VEK"},
      {5u * 1024 * 1024, &dot, "5.00GB Backed up to VEK"},
  };
  for (const Case& c : cases) EXPECT_EQ(BackedUpText(c.kb, *c.regional), c.text) << c.kb;
}

// Paused with no rows, the view still shows "Paused." and the pause icon. With a backup row, the
// stop button stays enabled, because pausing changes only the status and the icon.
TEST(MonitorDisplayTest, PausedShowsPauseIconAndStatus) {
  RunRows rows;
  MonitorView v = ViewOfRows(rows, true, Dot());
  EXPECT_EQ(v.status, "Paused.");
  EXPECT_EQ(v.tray, TrayIcon::kPause);
  rows.Update(Record("Weekly", 10, RunState::kBackup));
  v = ViewOfRows(rows, true, Dot());
  EXPECT_EQ(v.tray, TrayIcon::kPause);
  EXPECT_TRUE(v.stop_enabled);
}

// Covers three cases: kNoScheduleDate gives both "No" texts; kNeverDate cannot be shown as a time
// but keeps its name; a real date is formatted with the same settings the test passes.
TEST(MonitorDisplayTest, NextSessionTexts) {
  const platform::RegionalSettings regional;
  EXPECT_EQ(NextSessionView(NextJob{"-=unknown=-", kNoScheduleDate}, regional),
            (NextSessionTexts{"No scheduler defined", "No session defined"}));
  EXPECT_EQ(NextSessionView(NextJob{"-=undefined=-", kNeverDate}, regional),
            (NextSessionTexts{"Not within 32 days", "-=undefined=-"}));
  const NextSessionTexts at =
      NextSessionView(NextJob{"Weekly", platform::ToOleDate(platform::MakeDateTime(2026, 12, 14, 22, 30, 0))},
                      regional);
  EXPECT_EQ(at.name, "Weekly");
  EXPECT_EQ(at.time, platform::FormatSystemDateTime(platform::MakeDateTime(2026, 12, 14, 22, 30, 0), regional));
}

// The rows as a running service keeps them: two runs at once, stepping,
// the end of the current run, the end of the other.
class MonitorRowsTest : public testing::ServiceFixture {};

// Rows follow the order in which the statuses arrive. After a Next and a Previous, the finished
// first run leaves both the rows and the running list, and the second run becomes row 1. When both
// runs end, the view equals the default MonitorView.
TEST_F(MonitorRowsTest, TwoRunsAreSteppedAndTheEndedOneLeavesRowAndRunningList) {
  StartAt(At(14, 10, 0, 0));
  ASSERT_TRUE(service_->StartSession("First", platform::ProcessPriority::kNormal));
  ASSERT_TRUE(service_->StartSession("Second", platform::ProcessPriority::kNormal));
  service_->HandleStatus(Record("First", 100, RunState::kBackup));
  service_->HandleStatus(Record("Second", 200, RunState::kRestore));

  MonitorView v = ViewOfRows(service_->rows(), false, Dot());
  EXPECT_EQ(v.session, "Session: First");
  EXPECT_EQ(v.row_count, "2");
  EXPECT_EQ(v.row_number, "1");
  EXPECT_FALSE(v.previous_enabled);
  EXPECT_TRUE(v.next_enabled);

  ASSERT_TRUE(service_->rows().Next());
  v = ViewOfRows(service_->rows(), false, Dot());
  EXPECT_EQ(v.status, "VEK is in restore mode");
  EXPECT_EQ(v.row_number, "2");
  EXPECT_EQ(v.process_id, "200");
  EXPECT_TRUE(v.previous_enabled);
  EXPECT_FALSE(v.next_enabled);
  ASSERT_TRUE(service_->rows().Previous());

  // The current run ends: the other becomes current as row 1.
  service_->HandleStatus(Record("First", 100, RunState::kFinished));
  EXPECT_EQ(service_->running(), std::vector<std::string>{"Second"});
  v = ViewOfRows(service_->rows(), false, Dot());
  EXPECT_EQ(v.row_count, "1");
  EXPECT_EQ(v.row_number, "1");
  EXPECT_EQ(v.process_id, "200");
  EXPECT_EQ(v.status, "VEK is in restore mode");
  EXPECT_FALSE(v.next_enabled);

  service_->HandleStatus(Record("Second", 200, RunState::kFinished));
  EXPECT_TRUE(service_->running().empty());
  v = ViewOfRows(service_->rows(), false, Dot());
  EXPECT_EQ(v, MonitorView{});
}

// 100 updates with distinct process ids leave 99 rows, so the hundredth is not added. 98 Next
// steps from row 1 reach row 99, which is process 99. After Drop the same process is still
// current, now numbered 98.
TEST(MonitorDisplayTest, NinetyNineRowsAtMostAndRenumbering) {
  RunRows rows;
  for (std::uint32_t pid = 1; pid <= 100; ++pid) rows.Update(Record("S", pid, RunState::kBackup));
  MonitorView v = ViewOfRows(rows, false, Dot());
  EXPECT_EQ(v.row_count, "99");
  for (int i = 0; i < 98; ++i) rows.Next();
  v = ViewOfRows(rows, false, Dot());
  EXPECT_EQ(v.row_number, "99");
  EXPECT_EQ(v.process_id, "99");
  rows.Drop(50);  // a row before the current one: numbers close up
  v = ViewOfRows(rows, false, Dot());
  EXPECT_EQ(v.row_count, "98");
  EXPECT_EQ(v.row_number, "98");
  EXPECT_EQ(v.process_id, "99");
}

// The histories file is rewritten for each case. An empty file or type 3 disables the button, and
// a missing Type gives glyph 2.
TEST_F(MonitorRowsTest, LastSessionButtonFollowsTheHistory) {
  StartAt(At(14, 10, 0, 0));
  const std::string logs = program_windows_ + "\\logs\\";
  struct Case {
    std::string histories;
    LastSessionView view;
  };
  const Case cases[] = {
      {"", {}},
      {"[Names]\r\nLast_Log=Run A\r\n[Run A]\r\nType=0\r\n", {true, 0, logs + "Run A.log"}},
      {"[Names]\r\nLast_Log=Run B\r\n[Run B]\r\nType=1\r\n", {true, 1, logs + "Run B.log"}},
      {"[Names]\r\nLast_Log=Run C\r\n", {true, 2, logs + "Run C.log"}},
      {"[Names]\r\nLast_Log=Run D\r\n[Run D]\r\nType=3\r\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.histories);
    WriteSessionsFile("histories.vek", c.histories);
    EXPECT_EQ(ReadLastSession(Sessions(), logs), c.view);
  }
}

// Pausing writes a MonitorMessage log named after the clock's local time, and records it as the
// last history entry with the yellow glyph. The test also checks that the log file exists.
TEST_F(MonitorRowsTest, StartedAndPausedServiceLeavesTheYellowPauseMessageLast) {
  StartAt(At(14, 10, 0, 0));
  clock_.SetLocal(At(14, 10, 0, 5));
  service_->Pause();
  const LastSessionView last = ReadLastSession(Sessions(), MonitorLogsFolder(program_windows_, Sessions()));
  ASSERT_TRUE(last.enabled);
  EXPECT_EQ(last.glyph, 2);
  EXPECT_NE(last.log_path.find("2026-12-14 100005 MonitorMessage.log"), std::string::npos) << last.log_path;
  EXPECT_TRUE(platform::FileExists(last.log_path));
}

// All four combinations are listed; only an unattached window in a systemd unit stops the unit.
TEST(StopServiceActionTest, OnlyTheUnitsOwnProcessStopsTheUnit) {
  struct Case {
    bool attached;
    bool systemd_service;
    StopServiceAction action;
  } cases[] = {
      {true, false, StopServiceAction::kAskTheService},
      {true, true, StopServiceAction::kAskTheService},
      {false, true, StopServiceAction::kStopTheUnit},
      {false, false, StopServiceAction::kEndThisProgram},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StopServiceActionFor(c.attached, c.systemd_service), c.action) << c.attached << c.systemd_service;
  }
}

// The record keeps its default state, and with no scheduler everything is reset: no rows are
// counted and nothing can be stopped.
TEST(MonitorViewTest, NoSchedulerIsShownPlainly) {
  RunRows rows;
  engine::t_run_status record;
  record.session_name = "Daily";
  record.process_id = 7;
  rows.Update(record);
  const MonitorView view = ViewOfRows(rows, false, platform::RegionalSettings(), false);
  EXPECT_EQ(view.status, "No scheduler runs");
  EXPECT_EQ(view.tray, TrayIcon::kPause);
  EXPECT_FALSE(view.stop_enabled);
  EXPECT_EQ(view.row_count, "0");
}

}  // namespace
}  // namespace vek::service
