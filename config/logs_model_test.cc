// The logs viewer's model on a run history made by real runs of `vek` in a
// temporary program folder and system root: one good and one failed run.
#include "config/logs_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/ini.h"
#include "engine/testing/program_folder.h"
#include "platform/files.h"
#include "platform/registry.h"

namespace vek::config {
namespace {

namespace fs = std::filesystem;
using ::vek::testing::Has;

// Two runs: "Good" backs up two files; "Bad" has no items and ends with
// errors. Both are done once for each test program run.
class LogsModelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bench_ = new Bench;
    bench_->Run();
  }
  static void TearDownTestSuite() {
    delete bench_;
    bench_ = nullptr;
  }

  struct Bench {
    engine::testing::ProgramFolder program;
    vek::testing::TempDir source, store;
    std::string good, bad;  // run log names

    void Run() {
      platform::Registry& reg = platform::Registry::Default();
      reg.WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "C:", "/");
      reg.WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "S:", source.path());
      reg.WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "E:", store.path());
      source.Write("Data/a.txt", "alpha");
      source.Write("Data/b.txt", std::string(3000, 'b'));
      program.dir().Write("sessions/sessions.vek",
                          "[General]\r\nBackupDrive=E\r\nMoveToRecycle=0\r\nHistoryDays=30\r\nBackupPercent=100\r\n"
                          "Sessions Number=3\r\nSession1=-=default=-\r\nSession2=Good\r\nSession3=Bad\r\n"
                          "[-=default=-]\r\nItems Number=0\r\n"
                          "[Good]\r\nItems Number=1\r\nItem1=S:\\Data\\*.*\r\nSub1=Yes\r\n"
                          "[Bad]\r\nItems Number=0\r\n");
      EXPECT_EQ(program.Run({"Good"}), 0);
      // The failed run starts in a later second: its name sorts first.
      std::this_thread::sleep_for(std::chrono::milliseconds(1100));
      EXPECT_EQ(program.Run({"Bad"}), 0);
      for (const LogRow& row : ListLogs(histories(), kAllLogsFilter, {})) {
        (row.name.ends_with(" Good") ? good : bad) = row.name;
      }
    }
    std::string sessions_folder() const { return program.windows() + "\\sessions\\"; }
    std::string histories() const { return sessions_folder() + "histories.vek"; }
    std::string sessions() const { return sessions_folder() + "sessions.vek"; }
  };
  static Bench* bench_;
};
LogsModelTest::Bench* LogsModelTest::bench_ = nullptr;

TEST_F(LogsModelTest, RunsOfTheHistoryWithTheirFiguresAndOutcome) {
  ASSERT_FALSE(bench_->good.empty());
  ASSERT_FALSE(bench_->bad.empty());
  const std::vector<LogRow> rows = ListLogs(bench_->histories(), kAllLogsFilter, {});
  ASSERT_EQ(rows.size(), 2u);
  // Newest first: the failed run came second.
  EXPECT_EQ(rows[0].name, bench_->bad);
  EXPECT_EQ(rows[0].outcome, LogOutcome::kError);
  EXPECT_EQ(rows[1].name, bench_->good);
  EXPECT_EQ(rows[1].outcome, LogOutcome::kSuccess);
  const std::array<std::string, 8>& good = rows[1].figures;
  EXPECT_EQ(good[0], "2");  // scanned
  EXPECT_EQ(good[1], "2");  // new
  EXPECT_EQ(good[2], "0");
  EXPECT_EQ(good[3], "0");
  EXPECT_TRUE(good[4].ends_with("KB")) << good[4];
  EXPECT_EQ(good[5].size(), 8u) << good[5];  // hh:nn:ss
  EXPECT_TRUE(good[6].ends_with("B")) << good[6];
  EXPECT_TRUE(good[7].ends_with("%")) << good[7];
}

TEST_F(LogsModelTest, SessionAndOutcomeFilters) {
  struct Case {
    std::string filter;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"-= All =-", {bench_->bad, bench_->good}},
      {"Good", {bench_->good}},
      {"gOOD", {bench_->good}},  // letter case does not matter
      {"Bad", {bench_->bad}},
      {"Goo", {}},
      {"Restore", {}},
      {"VEK_Delete", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    std::vector<std::string> names;
    for (const LogRow& row : ListLogs(bench_->histories(), c.filter, {})) names.push_back(row.name);
    EXPECT_EQ(names, c.names);
  }
  const std::vector<LogRow> all = ListLogs(bench_->histories(), kAllLogsFilter, {});
  ASSERT_EQ(KeepOutcome(all, LogOutcome::kError).size(), 1u);
  EXPECT_EQ(KeepOutcome(all, LogOutcome::kError)[0].name, bench_->bad);
  ASSERT_EQ(KeepOutcome(all, LogOutcome::kSuccess).size(), 1u);
  EXPECT_EQ(KeepOutcome(all, LogOutcome::kSuccess)[0].name, bench_->good);
  EXPECT_TRUE(KeepOutcome(all, LogOutcome::kWarning).empty());
}

TEST_F(LogsModelTest, EachRowFindsItsLog) {
  const std::string logs = LogsFolder(bench_->sessions_folder(), bench_->program.windows());
  struct Case {
    std::string run, line;
  };
  for (const Case& c : {Case{bench_->good, "Backup finished successfully!"},
                        Case{bench_->bad, "Cannot read session settings"}}) {
    const Result<std::string> text = platform::ReadWholeFile(LogPath(logs, c.run));
    ASSERT_TRUE(text.ok()) << LogPath(logs, c.run);
    EXPECT_TRUE(Has(*text, c.line)) << *text;
  }
  EXPECT_EQ(MissingLogMessage(LogPath("C:\\l\\", "x")), "Log file <C:\\l\\x.log> does not exist.");
  // Another logs folder named in position.vek.
  bench_->program.dir().Write("sessions/position.vek", "[ChangeRemote]\r\nChLogs=D:\\Reports\r\n");
  EXPECT_EQ(LogsFolder(bench_->sessions_folder(), bench_->program.windows()), "D:\\Reports\\");
  fs::remove(bench_->program.dir().Sub("sessions/position.vek"));
}

TEST_F(LogsModelTest, StaleSessionsByTheirLastGoodRun) {
  platform::CivilTime run_day{};
  ASSERT_EQ(std::sscanf(bench_->good.c_str(), "%4d-%2d-%2d", &run_day.year, &run_day.month, &run_day.day), 3);
  struct Case {
    std::int64_t days, later;
    std::vector<StaleSession> stale;
  };
  const Case cases[] = {
      {7, 0, {{"Bad", "", -1}}},                     // never ran well
      {7, 7, {{"Bad", "", -1}}},                     // seven days is not more than seven
      {7, 8, {{"Good", bench_->good, 8}, {"Bad", "", -1}}},
      {0, 30, {}},                                   // 0 flags nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.days * 1000 + c.later);
    EXPECT_EQ(StaleSessions(bench_->sessions(), bench_->histories(), c.days, platform::AddDays(run_day, c.later)),
              c.stale);
  }
  EXPECT_EQ(ReadStaleDays(bench_->sessions()), kDefaultStaleDays);
  ASSERT_TRUE(WriteStaleDays(bench_->sessions(), 3).ok());
  EXPECT_EQ(ReadStaleDays(bench_->sessions()), 3);
}

TEST_F(LogsModelTest, DeleteKeepsTheMostRecentRunAndEverythingElse) {
  const std::string logs = LogsFolder(bench_->sessions_folder(), bench_->program.windows());
  EXPECT_EQ(DeleteLogsQuestion({bench_->good}), "Are you really want to delete log <" + bench_->good + "> ?");
  EXPECT_EQ(DeleteLogsQuestion({"a", "b"}), "Are you really want to delete <2> logs ?");
  const std::string before = *platform::ReadWholeFile(bench_->histories());
  const Result<DeleteLogsResult> done = DeleteLogs(bench_->histories(), logs, {bench_->bad, bench_->good});
  ASSERT_TRUE(done.ok()) << done.status().message();
  EXPECT_EQ(done->refused, std::vector<std::string>{bench_->bad});  // Last_Log
  EXPECT_EQ(done->deleted, std::vector<std::string>{bench_->good});
  EXPECT_FALSE(platform::FileExists(LogPath(logs, bench_->good)));
  EXPECT_TRUE(platform::FileExists(LogPath(logs, bench_->bad)));
  // Only the good run's section went.
  BigIniFile after(bench_->histories());
  EXPECT_FALSE(after.SectionExists(bench_->good));
  EXPECT_EQ(after.ReadString("Names", "Last_Log", ""), bench_->bad);
  EXPECT_EQ(after.ReadString(bench_->bad, "Type", ""), "0");
  const std::vector<LogRow> rows = ListLogs(bench_->histories(), kAllLogsFilter, {});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, bench_->bad);
  EXPECT_LT(platform::ReadWholeFile(bench_->histories())->size(), before.size());
}

TEST(LogsFiguresTest, TotalForms) {
  platform::RegionalSettings regional;
  regional.thousand = ".";
  regional.decimal = ",";
  struct Case {
    std::string total;
    std::array<std::string, 8> figures;
  };
  const Case cases[] = {
      {"1234,12,0,3,1.45MB,00:00:07,2097152,61.20",
       {"1.234", "12", "0", "3", "1.45MB", "00:00:07", "2,00GB", "61.20%"}},
      // The clean-up run: five empty fields.
      {",,,,,00:01:02,1048576,45.00", {"", "", "", "", "", "00:01:02", "1,00GB", "45.00%"}},
      // Fewer fields: the last one present is shown as it would be.
      {"5,1,0,0,2KB,00:00:01", {"5", "1", "0", "0", "2KB", "00:00:01", "", ""}},
      {"5,1,0,0,2KB,00:00:01,512", {"5", "1", "0", "0", "2KB", "00:00:01", "512,00KB", ""}},
      // The older fixed-column form.
      {"     1234    12       3        0      15.20MB", {"1234", "12", "3", "0", "15.20MB", "", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    EXPECT_EQ(TotalFigures(c.total, regional), c.figures);
  }
}

TEST(LogsFiguresTest, MonitorMessageAndRestoreRowsOfAHistory) {
  vek::testing::TempSystemRoot root;
  vek::testing::TempDir dir;
  dir.Write("histories.vek",
            "[Names]\r\nLast_Log=2026-01-03 100000 restore\r\n"
            "[2026-01-01 100000 MonitorMessage]\r\nType=1\r\nTotal=1,2,3,4,5KB,00:00:01,10,1.00\r\n"
            "[2026-01-02 100000 Daily]\r\nType=x\r\n"
            "[2026-01-03 100000 restore]\r\nType=2\r\n");
  const std::string path = platform::ToWindowsPath(dir.Sub("histories.vek"));
  const std::vector<LogRow> monitor = ListLogs(path, "monitormessage", {});
  ASSERT_EQ(monitor.size(), 1u);
  EXPECT_EQ(monitor[0].figures, (std::array<std::string, 8>{}));
  const std::vector<LogRow> restore = ListLogs(path, "Restore", {});
  ASSERT_EQ(restore.size(), 1u);
  EXPECT_EQ(restore[0].outcome, LogOutcome::kWarning);
  const std::vector<LogRow> all = ListLogs(path, " -= All =- ", {});
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].outcome, LogOutcome::kWarning);  // a Type that is no digit
  EXPECT_EQ(all[2].figures[7], "1.00%");
  EXPECT_TRUE(ListLogs(platform::ToWindowsPath(dir.Sub("missing.vek")), kAllLogsFilter, {}).empty());
}

TEST(LogsPrintTest, LongLinesArePrintedInPiecesOf84) {
  const std::vector<std::string> lines = PrintLines(std::string(200, 'x') + "\r\n\r\nshort\r\n");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].size(), 84u);
  EXPECT_EQ(lines[1].size(), 84u);
  EXPECT_EQ(lines[2].size(), 32u);
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "short");
}

}  // namespace
}  // namespace vek::config
