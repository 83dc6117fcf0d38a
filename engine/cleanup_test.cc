#include "engine/cleanup.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/ini.h"
#include "engine/names.h"
#include "engine/run.h"
#include "engine/store_guard.h"
#include "engine/testing/program_folder.h"
#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace vek::engine {
namespace {

namespace fs = std::filesystem;
using platform::CivilTime;
using platform::Hive;
using platform::MakeDate;
using platform::MakeDateTime;

const char kMap[] = "PC1\\C\\Data\\";

// Test folders go to a memory file system when there is one (unless TMPDIR
// says otherwise): every index write is flushed to the disk, and the table of
// interrupted runs below makes many of them.
const bool kOnMemoryFileSystem = [] {
  std::error_code ec;
  return fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0 && ::setenv("TMPDIR", "/dev/shm", 0) == 0;
}();

std::string Slashes(std::string_view windows_rel) {
  std::string out(windows_rel);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string RunOf(int month, int day, std::string_view session = "Daily") {
  return RunLogName(MakeDateTime(2003, month, day, 12, 0, 0), session);
}

// ---------------------------------------------------------------------------
// Dates of names.

TEST(ExpiryTest, WholeLocalDaysAfterTheRetention) {
  static const struct {
    const char* name;
    CivilTime today;
    std::int64_t retention;
    bool expired;
  } kCases[] = {
      // Thirty days kept across a month end: the 31st keeps it, the 1st ends it.
      {"2003-05-01 120000 Daily", MakeDateTime(2003, 5, 31, 23, 59, 59), 30, false},
      {"2003-05-01 120000 Daily", MakeDateTime(2003, 6, 1, 0, 0, 1), 30, true},
      {"2003-05-01 235959 Daily", MakeDateTime(2003, 6, 1, 0, 0, 0), 30, true},
      // Over the changes to summer time (30 March 2003, a day of 23 hours in
      // Berlin) and back (26 October, 25 hours): a day is a date, not 24 hours.
      {"2003-03-29 120000 Daily", MakeDateTime(2003, 3, 30, 5, 0, 0), 0, true},
      {"2003-03-29 120000 Daily", MakeDateTime(2003, 3, 30, 5, 0, 0), 1, false},
      {"2003-03-30 000000 Daily", MakeDateTime(2003, 3, 31, 0, 0, 0), 0, true},
      {"2003-03-30 120000 Daily", MakeDateTime(2003, 3, 31, 0, 30, 0), 0, true},
      {"2003-03-30 000000 Daily", MakeDateTime(2003, 4, 1, 0, 0, 0), 1, true},
      {"2003-03-30 000000 Daily", MakeDateTime(2003, 3, 31, 23, 59, 59), 1, false},
      {"2003-10-25 230000 Daily", MakeDateTime(2003, 10, 27, 0, 30, 0), 1, true},
      {"2003-10-26 000000 Daily", MakeDateTime(2003, 10, 27, 23, 59, 59), 1, false},
      {"2003-10-26 235959 Daily", MakeDateTime(2003, 10, 27, 0, 0, 0), 0, true},
      // Leap day and year end.
      {"2004-02-28 120000 Daily", MakeDate(2004, 3, 1), 1, true},
      {"2004-02-29 120000 Daily", MakeDate(2004, 3, 1), 1, false},
      {"2003-12-31 120000 Daily", MakeDate(2004, 1, 31), 30, true},
      {"2003-12-31 120000 Daily", MakeDate(2004, 1, 30), 30, false},
      // A date in the future is young.
      {"2010-01-01 120000 Daily", MakeDate(2003, 6, 1), 0, false},
      // Names without a readable date never expire.
      {"Daily", MakeDate(2003, 6, 1), 0, false},
      {"2003-13-01 120000 Daily", MakeDate(2003, 6, 1), 0, false},
      {"2003-02-30 120000 Daily", MakeDate(2003, 6, 1), 0, false},
      {"2003/05/01 120000 Daily", MakeDate(2003, 6, 1), 0, false},
      {"2003-5-1", MakeDate(2003, 6, 1), 0, false},
      {"2003-05-0", MakeDate(2003, 6, 1), 0, false},
  };
  // A zone with daylight saving time, so that days of 23 and 25 hours occur.
  vek::testing::ScopedEnvironment zone("TZ", "Europe/Berlin");
  for (const auto& c : kCases) {
    EXPECT_EQ(IsExpired(c.name, c.today, c.retention), c.expired) << c.name << " R=" << c.retention;
  }
}

TEST(ExpiryTest, CompletionMarkerGoesOnTheSecondDay) {
  static const struct {
    const char* name;
    bool expired;
  } kCases[] = {
      {"Daily 2003-05-31 2359.vek", false},           // yesterday
      {"Daily 2003-05-30 0000.vek", true},            // the day before
      {"Daily 2003-05-30 0000.VEK", true},            // any letter case of the extension
      {"Daily 2003-05-30 0000.Vek", true},
      {"My Weekly Run 2003-05-30 1200.vek", true},    // spaces in the session name
      {"My Weekly Run 2003-05-31 1200.vek", false},
      {" 2003-05-30 1200.vek", true},                 // an empty session name
      {"Daily 2003-06-01 0700.vek", false},           // today
      {"Daily 2003-06-05 0700.vek", false},           // future
      // Unreadable times count as now: the marker stays.
      {"Daily 2003-05-30 1260.vek", false},
      {"Daily 2003-05-30 12:0.vek", false},
      {"Daily2003-05-30 1200.vek", false},
      {"Daily 2003-05-30 1200.txt", false},
      {"notes.vek", false},
  };
  const CivilTime now = MakeDateTime(2003, 6, 1, 0, 5, 0);
  for (const auto& c : kCases) EXPECT_EQ(CompletionMarkerExpired(c.name, now), c.expired) << c.name;
}

// ---------------------------------------------------------------------------
// A program folder C:\Vek and a store on E:, both in a temporary folder.

class CleanUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Registry& registry = platform::Registry::Default();
    ASSERT_TRUE(registry.WriteString(Hive::kLocalMachine, platform::kDosDevicesKey, "C:", dir_.Sub("c")).ok());
    ASSERT_TRUE(registry.WriteString(Hive::kLocalMachine, platform::kDosDevicesKey, "E:", dir_.Sub("e")).ok());
    ASSERT_TRUE(registry
                    .WriteString(Hive::kLocalMachine, "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
                                 "ComputerName", "PC1")
                    .ok());
    fs::create_directories(dir_.Sub("c/Vek/sessions"));
    fs::create_directories(dir_.Sub("c/Data"));
    fs::create_directories(dir_.Sub("e/Backup/Current"));
    WriteSettings(30, 100);
  }

  void WriteSettings(std::int64_t history_days, std::int64_t backup_percent, bool delete_ghosts = true) {
    IniFile sessions("C:\\Vek\\sessions\\sessions.vek");
    sessions.WriteString("General", "BackupDrive", "E");
    sessions.WriteInteger("General", "HistoryDays", history_days);
    sessions.WriteInteger("General", "BackupPercent", backup_percent);
    sessions.WriteBool("General", "MoveToRecycle", false);
    sessions.WriteBool("General", "DeleteGhosts", delete_ghosts);
    sessions.WriteString("Daily", "Items Number", "1");
    sessions.WriteString("Daily", "Item1", "C:\\Data\\*.*");
    sessions.WriteString("Daily", "Sub1", "Yes");
    sessions.WriteString("Daily", "Keep1", "");
  }

  // Host paths.
  std::string Host(std::string_view windows) const {
    Result<std::string> host = platform::ToHostPath(windows);
    return host.ok() ? *host : std::string("?");
  }
  bool Exists(std::string_view windows) const { return fs::exists(Host(windows)); }
  static std::string Store(std::string_view rel) { return "E:\\Backup\\" + std::string(rel); }
  std::string Text(std::string_view windows) const {
    std::ifstream in(Host(windows), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Source files of C:\Data with a modification time on `day`.
  void WriteSource(std::string_view rel, std::string_view contents, const CivilTime& day) {
    dir_.Write("c/Data/" + Slashes(rel), contents);
    ASSERT_TRUE(platform::SetFileTimes("C:\\Data\\" + std::string(rel), *platform::UnixNsFromLocal(day),
                                       platform::kKeepTime)
                    .ok());
  }

  // A run of the engine at a fixed time, in this process.
  void RunEngineAt(const CivilTime& when, const std::string& session) {
    platform::FixedClock clock(when);
    EngineEnvironment environment;
    environment.clock = &clock;
    environment.program_folder = "C:\\Vek";
    ASSERT_EQ(RunEngine({session}, environment), 0);
  }

  // The clean-up run and the size refresh alone, at a fixed time; the text
  // of the clean-up's log.
  std::string CleanUpAt(const CivilTime& when) {
    return CleanUpOn("C:\\Vek", HostLabelOf(platform::ComputerName()), when);
  }
  // The same on another computer of the store: its program folder and
  // its host label.
  std::string CleanUpOn(const std::string& program_folder, const std::string& host_label, const CivilTime& when) {
    platform::FixedClock clock(when);
    EngineContext ctx;
    ctx.clock = &clock;
    ctx.registry = &platform::Registry::Default();
    ctx.session_name = std::string(kDeleteSession);
    ctx.status_name = ctx.session_name;
    ctx.program_folder = program_folder;
    ctx.sessions_folder = program_folder + "\\sessions\\";
    ctx.logs_folder = program_folder + "\\Logs\\";
    ctx.host_label = host_label;
    ctx.log.set_logs_folder(ctx.logs_folder);
    ctx.general = ReadGeneralSettings(ctx.sessions_folder);
    CleanUpRun(ctx);
    RefreshFolderSizes(ctx);
    return Text(ctx.log.path());
  }

  // Fixture stores: a version file of `run` and its index entry.
  void AddVersion(std::string_view run, std::string_view map, std::string_view name,
                  std::string_view contents = "old") {
    dir_.Write("e/Backup/History/" + std::string(run) + "/" + Slashes(map) + std::string(name), contents);
    ASSERT_TRUE(platform::CreateFolders(StoreLayout('E').DatabaseFolder(map)).ok());
    BigIniFile index(StoreLayout('E').IndexPath(map));
    RecordVersion(index, name, run);
    ASSERT_TRUE(index.Close().ok());
  }
  void RecordEntry(std::string_view map, std::string_view name, std::string_view run) {
    ASSERT_TRUE(platform::CreateFolders(StoreLayout('E').DatabaseFolder(map)).ok());
    BigIniFile index(StoreLayout('E').IndexPath(map));
    RecordVersion(index, name, run);
    ASSERT_TRUE(index.Close().ok());
  }

  void WriteCurrent(std::string_view map, std::string_view name, std::string_view contents) {
    dir_.Write("e/Backup/Current/" + Slashes(map) + std::string(name), contents);
  }
  void WriteIndexValue(std::string_view map, std::string_view section, std::string_view key, std::string_view value) {
    ASSERT_TRUE(platform::CreateFolders(StoreLayout('E').DatabaseFolder(map)).ok());
    BigIniFile index(StoreLayout('E').IndexPath(map));
    index.WriteString(section, key, value);
    ASSERT_TRUE(index.Close().ok());
  }

  // The versions an index lists for an entry, oldest first; "-" for a
  // missing section.
  std::vector<std::string> Versions(std::string_view map, std::string_view entry) const {
    BigIniFile index(StoreLayout('E').IndexPath(map));
    if (!index.SectionExists(entry)) return {"-"};
    std::vector<std::string> runs;
    for (std::int64_t k = 1; k <= VersionCount(index, entry); ++k) {
      runs.push_back(index.ReadString(entry, "History" + std::to_string(k), "?"));
    }
    return runs;
  }
  std::string IndexValue(std::string_view map, std::string_view section, std::string_view key) const {
    return BigIniFile(StoreLayout('E').IndexPath(map)).ReadString(section, key, "-");
  }

  vek::testing::TempSystemRoot root_;
  vek::testing::TempDir dir_;
};

// The table of the daily run over a store made by real backup runs of the
// engine with a fixed clock, retention 30 days.
TEST_F(CleanUpTest, RealRunsExpireOnTheFirstDayPastTheRetention) {
  const CivilTime kOld = MakeDate(2003, 4, 1);
  WriteSource("a.txt", "a0", kOld);
  WriteSource("gone.txt", "gone", kOld);
  WriteSource("two.txt", "t0", kOld);
  WriteSource("zero.txt", "zero", kOld);
  WriteSource("Sub\\c.txt", "c0", kOld);
  RunEngineAt(MakeDateTime(2003, 4, 30, 12, 0, 0), "Daily");
  WriteSource("a.txt", "a1", MakeDate(2003, 4, 2));
  WriteSource("Sub\\c.txt", "c1", MakeDate(2003, 4, 2));
  fs::remove(dir_.Sub("c/Data/gone.txt"));
  RunEngineAt(MakeDateTime(2003, 5, 1, 12, 0, 0), "Daily");
  WriteSource("two.txt", "t1", MakeDate(2003, 4, 3));
  fs::remove(dir_.Sub("c/Data/zero.txt"));
  RunEngineAt(MakeDateTime(2003, 5, 10, 12, 0, 0), "Daily");
  WriteSource("a.txt", "a2", MakeDate(2003, 4, 4));
  WriteSource("Sub\\c.txt", "c2", MakeDate(2003, 4, 4));
  fs::remove(dir_.Sub("c/Data/two.txt"));
  RunEngineAt(MakeDateTime(2003, 5, 20, 12, 0, 0), "Daily");
  // Set by hand: a folder's keep count, and a ghost whose versions were lost.
  WriteIndexValue(kMap, "Sub", "CopiesToKeep", "5");
  WriteIndexValue(kMap, "zero.txt", "Histories_Number", "0");
  ASSERT_EQ(Versions(kMap, "a.txt"), (std::vector<std::string>{RunOf(5, 1), RunOf(5, 20)}));
  ASSERT_EQ(Versions(kMap, "gone.txt"), std::vector<std::string>{RunOf(5, 1)});
  ASSERT_EQ(Versions(kMap, "two.txt"), (std::vector<std::string>{RunOf(5, 10), RunOf(5, 20)}));
  ASSERT_EQ(Versions(kMap, "Sub"), (std::vector<std::string>{RunOf(5, 1), RunOf(5, 20)}));
  ASSERT_TRUE(Exists(Store("Current\\PC1\\C\\Data\\-=DELETED=-gone.txt")));
  const std::string kFirst = Store("History\\" + RunOf(5, 1));

  // The 31st: thirty days after the first of May, everything of it stays.
  RunEngineAt(MakeDateTime(2003, 5, 31, 4, 0, 0), "VEK_Delete");
  EXPECT_TRUE(Exists(kFirst));
  EXPECT_TRUE(Exists("C:\\Vek\\Logs\\" + RunOf(5, 1) + ".log"));
  EXPECT_EQ(Versions(kMap, "a.txt"), (std::vector<std::string>{RunOf(5, 1), RunOf(5, 20)}));
  EXPECT_TRUE(Exists(Store("Current\\PC1\\C\\Data\\-=DELETED=-gone.txt")));
  // ... but the log of the 30th of April goes, with its run history.
  EXPECT_FALSE(Exists("C:\\Vek\\Logs\\" + RunOf(4, 30) + ".log"));
  EXPECT_FALSE(IniFile("C:\\Vek\\sessions\\histories.vek").SectionExists(RunOf(4, 30)));
  EXPECT_FALSE(Exists("C:\\Vek\\Logs\\TrackLogs\\" + RunOf(4, 30) + " VEK Tracking Log.csv"));
  EXPECT_TRUE(Exists("C:\\Vek\\Logs\\TrackLogs\\" + RunOf(5, 1) + " VEK Tracking Log.csv"));
  // The ghost without versions went at once; the one with two stays.
  EXPECT_FALSE(Exists(Store("Current\\PC1\\C\\Data\\-=DELETED=-zero.txt")));
  EXPECT_TRUE(Exists(Store("Current\\PC1\\C\\Data\\-=DELETED=-two.txt")));

  dir_.Write("c/Vek/Messages/My Weekly Run 2003-05-31 2300.vek", "");
  dir_.Write("c/Vek/Messages/My Weekly Run 2003-05-30 2359.vek", "");
  RunEngineAt(MakeDateTime(2003, 6, 1, 4, 0, 0), "VEK_Delete");

  // The run of the first of May is gone: folder, log, history section.
  EXPECT_FALSE(Exists(kFirst));
  EXPECT_FALSE(Exists("C:\\Vek\\Logs\\" + RunOf(5, 1) + ".log"));
  EXPECT_FALSE(IniFile("C:\\Vek\\sessions\\histories.vek").SectionExists(RunOf(5, 1)));
  EXPECT_TRUE(Exists(Store("History\\" + RunOf(5, 10))));
  // A live file keeps its current copy and its younger versions.
  EXPECT_EQ(Versions(kMap, "a.txt"), std::vector<std::string>{RunOf(5, 20)});
  EXPECT_EQ(Text(Store("Current\\PC1\\C\\Data\\a.txt")), "a2");
  // The deleted file's last version expired: ghost and section are gone.
  EXPECT_FALSE(Exists(Store("Current\\PC1\\C\\Data\\-=DELETED=-gone.txt")));
  EXPECT_EQ(Versions(kMap, "gone.txt"), std::vector<std::string>{"-"});
  // A ghost with two versions stays.
  EXPECT_TRUE(Exists(Store("Current\\PC1\\C\\Data\\-=DELETED=-two.txt")));
  EXPECT_EQ(Versions(kMap, "two.txt"), (std::vector<std::string>{RunOf(5, 10), RunOf(5, 20)}));
  // The folder entry lost one version and kept its keep count.
  EXPECT_EQ(Versions(kMap, "Sub"), std::vector<std::string>{RunOf(5, 20)});
  EXPECT_EQ(IndexValue(kMap, "Sub", "CopiesToKeep"), "5");
  EXPECT_EQ(Versions("PC1\\C\\", "Data"), (std::vector<std::string>{RunOf(5, 10), RunOf(5, 20)}));
  // Markers: yesterday's stays, the day before's goes.
  EXPECT_TRUE(Exists("C:\\Vek\\Messages\\My Weekly Run 2003-05-31 2300.vek"));
  EXPECT_FALSE(Exists("C:\\Vek\\Messages\\My Weekly Run 2003-05-30 2359.vek"));
  // Sizes: the Current copy and the History copy of Sub.
  EXPECT_EQ(IndexValue(kMap, "Sub", "DirSize"), "0.00KB");
  EXPECT_EQ(IndexValue(kMap, "Sub", "HistSize"), "2");

  const std::string run_name = RunLogName(MakeDateTime(2003, 6, 1, 4, 0, 0), "VEK_Delete");
  const std::string log = Text("C:\\Vek\\Logs\\" + run_name + ".log");
  EXPECT_TRUE(log.starts_with("Quorvane VEK - Vektorium ver. ")) << log;
  EXPECT_NE(log.find("\r\nComputer name: PC1\r\nDisk Alive Status. Last checked at: -=unknown=-\r\n"
                     "The session started at: 01/06/2003 04:00:00\r\n\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("History Directory: \"" + RunOf(5, 1) + "\" was erased\r\n"), std::string::npos) << log;
  // Its log went with its History folder.
  EXPECT_EQ(log.find("\nLog File: "), std::string::npos) << log;
  EXPECT_NE(log.find("Track Log File: \"" + RunOf(5, 1) + " VEK Tracking Log.csv\" was erased\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Deleteing old ghosts. (-=DELETED=- files without entires in history).\r\n"
                     "Directory scanned: "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\r\nBad ghosts found: 0\r\nBad Ghosts Deleted: 0\r\nErrors found: 0\r\n\r\n"
                     "The session ended at: 01/06/2003 04:00:00\r\n\r\nDisk Free Space: "),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Error!"), std::string::npos) << log;

  BigIniFile histories("C:\\Vek\\sessions\\histories.vek");
  EXPECT_EQ(histories.ReadString("Names", "Last_Log", ""), run_name);
  EXPECT_EQ(histories.ReadString(run_name, "Type", ""), "1");
  const std::string total = histories.ReadString(run_name, "Total", "");
  EXPECT_TRUE(total.starts_with(",,,,,00:00:00,")) << total;
  EXPECT_EQ(std::count(total.begin(), total.end(), ','), 7) << total;
}

// A store built by hand: two expired runs and a young one, a deleted file
// and a deleted folder whose last versions expire, a ghost without
// versions, logs, a tracking log, an orphaned run history and markers.
class FixtureStoreTest : public CleanUpTest {
 protected:
  const std::string kR1 = RunOf(4, 1);
  const std::string kR2 = RunOf(4, 15);
  const std::string kR3 = RunOf(5, 20);
  const std::string kWeekly = RunOf(4, 20, "Weekly");
  const CivilTime kNow = MakeDateTime(2003, 6, 1, 4, 0, 0);

  void Build() {
    WriteCurrent(kMap, "a.txt", "a-now");
    AddVersion(kR1, kMap, "a.txt", "a-1");
    AddVersion(kR3, kMap, "a.txt", "a-3");
    WriteCurrent(kMap, "-=DELETED=-gone.txt", "");
    AddVersion(kR1, kMap, "gone.txt", "gone-1");
    WriteCurrent(kMap, "-=DELETED=-zero.txt", "");
    WriteIndexValue(kMap, "zero.txt", "Histories_Number", "0");
    // The folder Old was deleted by R2; its file's only version is there.
    WriteCurrent(kMap + std::string("-=DELETED=-Old\\"), "-=DELETED=-x.txt", "");
    AddVersion(kR2, kMap + std::string("Old\\"), "x.txt", "x-2");
    RecordEntry(kMap, "Old", kR2);
    for (const std::string& run : {kR1, kR2, kR3}) {
      RecordDirectoryHistory(StoreLayout('E'), kMap, run);
      dir_.Write("c/Vek/Logs/" + run + ".log", "log");
      IniFile("C:\\Vek\\sessions\\histories.vek").WriteInteger(run, "Type", 1);
    }
    IniFile("C:\\Vek\\sessions\\histories.vek").WriteInteger(RunOf(5, 25, "Lost"), "Type", 1);
    IniFile("C:\\Vek\\sessions\\histories.vek").WriteString("Names", "Last_Log", kR3);
    dir_.Write("c/Vek/Logs/TrackLogs/" + kR1 + " VEK Tracking Log.csv", "x");
    // A log of a run that left no History folder.
    dir_.Write("c/Vek/Logs/" + kWeekly + ".log", "log");
    IniFile("C:\\Vek\\sessions\\histories.vek").WriteInteger(kWeekly, "Type", 1);
    dir_.Write("c/Vek/Messages/Daily 2003-05-20 1200.vek", "");
    dir_.Write("c/Vek/Messages/Daily 2003-05-31 1200.vek", "");
  }

  // Every file of the program folder and the store with its contents, but
  // the clean-up's own log and the run history (they carry the disk's free
  // space) and temporary files of interrupted writes.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const char* top : {"c/Vek", "e"}) {
      for (const auto& entry : fs::recursive_directory_iterator(dir_.Sub(top))) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".~vek") || name == "histories.vek" || name.ends_with("VEK_Delete.log")) continue;
        std::string rel = entry.path().string().substr(dir_.path().size());
        if (entry.is_directory()) {
          files[rel + "/"] = "";
        } else {
          std::ifstream in(entry.path(), std::ios::binary);
          files[rel] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
      }
    }
    return files;
  }

  void Rebuild() {
    fs::remove_all(dir_.Sub("c/Vek"));
    fs::remove_all(dir_.Sub("e"));
    fs::create_directories(dir_.Sub("c/Vek/sessions"));
    fs::create_directories(dir_.Sub("e/Backup/Current"));
    WriteSettings(30, 100);
    Build();
  }
};

TEST_F(FixtureStoreTest, ExpiresWhatNothingRefersTo) {
  Build();
  const std::string log = CleanUpAt(kNow);

  EXPECT_FALSE(Exists(Store("History\\" + kR1)));
  EXPECT_FALSE(Exists(Store("History\\" + kR2)));
  EXPECT_TRUE(Exists(Store("History\\" + kR3)));
  EXPECT_EQ(Versions(kMap, "a.txt"), std::vector<std::string>{kR3});
  EXPECT_EQ(Text(Store("Current\\PC1\\C\\Data\\a.txt")), "a-now");
  EXPECT_FALSE(Exists(Store("Current\\PC1\\C\\Data\\-=DELETED=-gone.txt")));
  EXPECT_EQ(Versions(kMap, "gone.txt"), std::vector<std::string>{"-"});
  // The deleted folder: ghost folder, section and Database folder.
  EXPECT_FALSE(Exists(Store("Current\\PC1\\C\\Data\\-=DELETED=-Old")));
  EXPECT_EQ(Versions(kMap, "Old"), std::vector<std::string>{"-"});
  EXPECT_FALSE(Exists(Store("Database\\PC1\\C\\Data\\Old")));
  EXPECT_FALSE(Exists(Store("Current\\PC1\\C\\Data\\-=DELETED=-zero.txt")));
  EXPECT_EQ(Versions("", "PC1"), std::vector<std::string>{kR3});
  // Logs, tracking log, run histories (the orphan too), markers.
  EXPECT_FALSE(Exists("C:\\Vek\\Logs\\" + kR1 + ".log"));
  EXPECT_FALSE(Exists("C:\\Vek\\Logs\\" + kR2 + ".log"));
  EXPECT_TRUE(Exists("C:\\Vek\\Logs\\" + kR3 + ".log"));
  EXPECT_FALSE(Exists("C:\\Vek\\Logs\\TrackLogs\\" + kR1 + " VEK Tracking Log.csv"));
  const IniFile histories("C:\\Vek\\sessions\\histories.vek");
  EXPECT_FALSE(histories.SectionExists(kR1));
  EXPECT_FALSE(histories.SectionExists(RunOf(5, 25, "Lost")));
  EXPECT_TRUE(histories.SectionExists(kR3));
  EXPECT_FALSE(Exists("C:\\Vek\\sessions\\tmp_hist.vek"));
  EXPECT_FALSE(Exists("C:\\Vek\\Messages\\Daily 2003-05-20 1200.vek"));
  EXPECT_TRUE(Exists("C:\\Vek\\Messages\\Daily 2003-05-31 1200.vek"));
  EXPECT_FALSE(Exists("C:\\Vek\\Logs\\" + kWeekly + ".log"));
  EXPECT_FALSE(histories.SectionExists(kWeekly));
  EXPECT_NE(log.find("\r\nLog File: \"" + kWeekly + ".log\" was erased\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Directory scanned: 4\r\nGhosts found: 1\r\nNormal ghosts found: 0\r\nBad ghosts found: 1\r\n"
                     "Bad Ghosts Deleted: 1\r\nErrors found: 0\r\n"),
            std::string::npos)
      << log;
}

// The run is killed before each deletion or file replacement in turn; the
// next clean-up then leaves exactly the store an uninterrupted one leaves.
TEST_F(FixtureStoreTest, KilledAtAnyStepTheNextRunFinishesTheJob) {
  int steps = 0;
  auto counted = [&steps](platform::FileOp op, std::string_view) {
    if (op == platform::FileOp::kDelete || op == platform::FileOp::kRename) ++steps;
    return Status();
  };
  Build();
  {
    platform::ScopedFileFault hook(counted);
    CleanUpAt(kNow);
  }
  const std::map<std::string, std::string> expected = Snapshot();
  ASSERT_GT(steps, 10);

  for (int kill_at = 1; kill_at <= steps; ++kill_at) {
    Rebuild();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int seen = 0;
      platform::SetFileFaultHook([&seen, kill_at](platform::FileOp op, std::string_view) {
        if ((op == platform::FileOp::kDelete || op == platform::FileOp::kRename) && ++seen == kill_at) ::_exit(42);
        return Status();
      });
      CleanUpAt(kNow);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42) << "step " << kill_at;

    const std::string log = CleanUpAt(kNow);
    EXPECT_EQ(Snapshot(), expected) << "killed before step " << kill_at;
    EXPECT_NE(log.find("Errors found: 0\r\n"), std::string::npos) << "step " << kill_at << "\n" << log;
  }
}

// A folder that was deleted and came back: the ghost folder goes, the live
// folder and its index stay.
TEST_F(FixtureStoreTest, AFolderThatCameBackKeepsItsIndex) {
  Build();
  WriteCurrent(kMap + std::string("Old\\"), "y.txt", "back");
  WriteIndexValue(kMap + std::string("Old\\"), "y.txt", "Histories_Number", "0");
  CleanUpAt(kNow);
  EXPECT_FALSE(Exists(Store("Current\\PC1\\C\\Data\\-=DELETED=-Old")));
  EXPECT_EQ(Text(Store("Current\\PC1\\C\\Data\\Old\\y.txt")), "back");
  EXPECT_EQ(IndexValue(kMap + std::string("Old\\"), "y.txt", "Histories_Number"), "0");
}

TEST_F(FixtureStoreTest, AnUnreadableIndexLetsNoGhostGo) {
  Build();
  const std::string index = StoreLayout('E').IndexPath(kMap);
  const std::string before = Text(index);
  {
    platform::ScopedFileFault hook([&index](platform::FileOp op, std::string_view path) {
      return op == platform::FileOp::kRead && path == index ? Status::Error(kErrorAccessDenied, "denied") : Status();
    });
    CleanUpAt(kNow);
  }
  EXPECT_EQ(Text(index), before);
  EXPECT_TRUE(Exists(Store("Current\\PC1\\C\\Data\\-=DELETED=-gone.txt")));
  EXPECT_TRUE(Exists(Store("Current\\PC1\\C\\Data\\-=DELETED=-zero.txt")));
  EXPECT_TRUE(Exists(Store("Current\\PC1\\C\\Data\\-=DELETED=-Old")));
  EXPECT_TRUE(Exists(Store("Database\\PC1\\C\\Data\\Old")));
  EXPECT_TRUE(Exists(Store("Current\\PC1\\C\\Data\\a.txt")));
}

// A deleted folder whose section runs out of versions while an index below
// it still lists a younger version: nothing below is lost.
TEST_F(FixtureStoreTest, AFolderGoesOnlyWhenNothingBelowListsAVersion) {
  Build();
  AddVersion(kR3, kMap + std::string("Old\\"), "x.txt", "x-3");
  CleanUpAt(kNow);
  EXPECT_TRUE(Exists(Store("Current\\PC1\\C\\Data\\-=DELETED=-Old\\-=DELETED=-x.txt")));
  EXPECT_EQ(Versions(kMap + std::string("Old\\"), "x.txt"), std::vector<std::string>{kR3});
}

TEST_F(CleanUpTest, SizeLimitLowersTheRetentionAtMostOnce) {
  static const std::string kLowered =
      "Error! Backup size limit was reached and there are no histories to delete,\r\n"
      "       one day from days to save history was decreased!!\r\n";
  static const std::string kNoneLeft = "Error! Backup size limit was reached and no histories to delete!!\r\n";
  auto kBelowOne = [](int days) {
    return "Error! HistoryDays=" + std::to_string(days) + " is below 1: no history or log was erased.\r\n";
  };
  static const struct {
    std::int64_t days;
    std::int64_t percent;  // 0: over the limit, 100: never
    std::vector<std::string> runs;
    std::string lines;
    std::int64_t days_after;
    std::vector<std::string> runs_after;
    const char* type;
  } kCases[] = {
      // R = 1 with a history folder left: nothing is lowered or written.
      {1, 0, {RunOf(5, 31)}, "", 1, {RunOf(5, 31)}, "1"},
      // R = 1 and nothing left to delete.
      {1, 0, {}, kNoneLeft, 1, {}, "0"},
      // Lowered once: 30 -> 29 ends the run of 2 May, the one of 3 May stays.
      {30, 0, {RunOf(5, 2), RunOf(5, 3)}, kLowered, 29, {RunOf(5, 3)}, "0"},
      // Lowered, and then nothing is left.
      {30, 0, {RunOf(5, 2)}, kLowered + kNoneLeft, 29, {}, "0"},
      // A retention below one day expires nothing and says so.
      {0, 0, {RunOf(6, 1)}, kBelowOne(0) + kNoneLeft, 0, {RunOf(6, 1)}, "0"},
      {-1, 100, {RunOf(5, 1), RunOf(6, 1)}, kBelowOne(-1), -1, {RunOf(5, 1), RunOf(6, 1)}, "0"},
      {30, 100, {RunOf(5, 2)}, "", 30, {RunOf(5, 2)}, "1"},
  };
  for (const auto& c : kCases) {
    fs::remove_all(dir_.Sub("e/Backup/History"));
    fs::remove_all(dir_.Sub("c/Vek/Logs"));
    WriteSettings(c.days, c.percent);
    for (const std::string& run : c.runs) AddVersion(run, kMap, "a.txt");
    const std::string log = CleanUpAt(MakeDateTime(2003, 6, 1, 4, 0, 0));
    const std::string context = "R=" + std::to_string(c.days) + " runs=" + std::to_string(c.runs.size());
    const std::size_t at = log.find("was erased\r\n") != std::string::npos ? log.rfind("was erased\r\n") + 12
                                                                            : log.find("\r\n\r\n") + 4;
    EXPECT_EQ(log.substr(at, log.find("Deleteing") - at), c.lines) << context << "\n" << log;
    EXPECT_EQ(IniFile("C:\\Vek\\sessions\\sessions.vek").ReadInteger("General", "HistoryDays", -1), c.days_after)
        << context;
    std::vector<std::string> left;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir_.Sub("e/Backup/History"), ec)) {
      left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.runs_after) << context;
    const std::string run_name = RunLogName(MakeDateTime(2003, 6, 1, 4, 0, 0), "VEK_Delete");
    EXPECT_EQ(IniFile("C:\\Vek\\sessions\\histories.vek").ReadString(run_name, "Type", ""), c.type) << context;
  }
}

// Two computers keep their runs in one store, each by its own retention:
// PC1 keeps 2 days, PC2 30. Runs claimed by a computer are its own; runs of
// an older engine (no claim) are judged by their host folders. Each row is
// one clean-up on 2003-06-01 by one computer, over the same store.
TEST_F(CleanUpTest, EachComputerExpiresOnlyItsOwnPartOfASharedStore) {
  struct Run {
    std::string name;
    const char* claimed_by;          // nullptr: no claim (an older engine's run)
    std::vector<std::string> parts;  // its host folders
  };
  const std::vector<Run> kRuns = {
      {RunOf(5, 28), "PC1", {"PC1"}},
      {RunOf(5, 28, "Nightly"), "PC2", {"PC2"}},
      {RunOf(4, 20, "Nightly"), "PC2", {"PC2"}},
      {RunOf(5, 27, "Shared"), nullptr, {"PC1", "PC2"}},  // both in one folder
      {RunOf(5, 26, "Old"), nullptr, {"PC2"}},
      {RunOf(5, 26, "Share"), nullptr, {"SERVER"}},        // a share's copies
  };
  static const std::string kShared =
      "The backup store is shared with other computers (PC2): their histories are erased only by their own "
      "clean-up.\r\n";
  static const struct {
    const char* computer;
    std::int64_t days;
    std::int64_t percent;
    std::vector<std::string> left;  // "<run>\\<part>" still there, sorted
    std::int64_t days_after;
    std::string size_lines;         // between the last erased line and the ghost lines
  } kCases[] = {
      {"PC1", 2, 100,
       {RunOf(4, 20, "Nightly") + "\\PC2", RunOf(5, 26, "Old") + "\\PC2", RunOf(5, 27, "Shared") + "\\PC2",
        RunOf(5, 28, "Nightly") + "\\PC2"},
       2, ""},
      {"PC2", 30, 100,
       {RunOf(5, 26, "Old") + "\\PC2", RunOf(5, 26, "Share") + "\\SERVER", RunOf(5, 27, "Shared") + "\\PC1",
        RunOf(5, 27, "Shared") + "\\PC2", RunOf(5, 28) + "\\PC1", RunOf(5, 28, "Nightly") + "\\PC2"},
       30, ""},
      {"PC2", 2, 100, {RunOf(5, 27, "Shared") + "\\PC1", RunOf(5, 28) + "\\PC1"}, 2, ""},
      // Over the size limit: PC1 shortens its own retention (4 -> 3) and
      // erases its own runs only; what is left over the limit is other
      // computers' and stays for their own clean-up.
      {"PC1", 4, 0,
       {RunOf(4, 20, "Nightly") + "\\PC2", RunOf(5, 26, "Old") + "\\PC2", RunOf(5, 27, "Shared") + "\\PC2",
        RunOf(5, 28, "Nightly") + "\\PC2"},
       3,
       "Error! Backup size limit was reached and there are no histories to delete,\r\n"
       "       one day from days to save history was decreased!!\r\n"
       "Error! Backup size limit was reached and no histories to delete!!\r\n" + kShared},
  };
  const std::string kPcMap = "\\C\\Data\\";
  for (const auto& c : kCases) {
    const std::string context = std::string(c.computer) + " R=" + std::to_string(c.days);
    fs::remove_all(dir_.Sub("e/Backup"));
    fs::create_directories(dir_.Sub("e/Backup/Current"));
    const StoreLayout layout('E');
    for (const Run& run : kRuns) {
      for (const std::string& part : run.parts) {
        const std::string map = part == "SERVER" ? "SERVER\\Share\\" : part + kPcMap;
        AddVersion(run.name, map, "a.txt", run.name);
        RecordDirectoryHistory(layout, map, run.name);
      }
      if (run.claimed_by != nullptr) {
        ASSERT_EQ(ClaimRunName(layout, run.name, run.claimed_by), RunClaim::kClaimed);
      }
    }
    // Runs that moved nothing leave only their claims.
    ASSERT_EQ(ClaimRunName(layout, RunOf(5, 20, "Quiet"), "PC1"), RunClaim::kClaimed);
    ASSERT_EQ(ClaimRunName(layout, RunOf(5, 20, "Still"), "PC2"), RunClaim::kClaimed);
    // PC2's last copy of a file deleted at its source: a ghost and one version.
    WriteCurrent("PC2" + kPcMap, "-=DELETED=-gone.txt", "");
    AddVersion(RunOf(5, 28, "Nightly"), "PC2" + kPcMap, "gone.txt", "gone");
    for (const char* folder : {"c/Vek", "c/Vek2"}) fs::remove_all(dir_.Sub(folder));
    fs::create_directories(dir_.Sub("c/Vek/sessions"));
    fs::create_directories(dir_.Sub("c/Vek2/sessions"));
    const std::string program = std::string(c.computer) == "PC1" ? "C:\\Vek" : "C:\\Vek2";
    {
      IniFile sessions(program + "\\sessions\\sessions.vek");
      sessions.WriteString("General", "BackupDrive", "E");
      sessions.WriteInteger("General", "HistoryDays", c.days);
      sessions.WriteInteger("General", "BackupPercent", c.percent);
      sessions.WriteBool("General", "MoveToRecycle", false);
    }
    const std::string log = CleanUpOn(program, c.computer, MakeDateTime(2003, 6, 1, 4, 0, 0));

    std::vector<std::string> left;
    for (const Run& run : kRuns) {
      for (const std::string& part : run.parts) {
        const std::string map = part == "SERVER" ? "SERVER\\Share\\" : part + kPcMap;
        const bool kept = Exists(Store("History\\" + run.name + "\\" + map + "a.txt"));
        if (kept) left.push_back(run.name + "\\" + part);
        // A part that stays keeps its records, one that goes loses them.
        const std::vector<std::string> versions = Versions(map, "a.txt");
        EXPECT_EQ(std::count(versions.begin(), versions.end(), run.name), kept ? 1 : 0)
            << context << " " << run.name << " " << part;
        const std::vector<std::string> top = Versions("", part);
        EXPECT_EQ(std::count(top.begin(), top.end(), run.name), kept ? 1 : 0)
            << context << " root index " << run.name << " " << part;
      }
      // The folder goes with its last part, and the claim with the folder.
      bool any = false;
      for (const std::string& part : run.parts) any = any || Exists(Store("History\\" + run.name + "\\" + part));
      EXPECT_EQ(Exists(Store("History\\" + run.name)), any) << context << " " << run.name;
      if (run.claimed_by != nullptr) {
        EXPECT_EQ(Exists(Store("Runs\\" + run.name + ".vek")), any) << context;
      }
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.left) << context << "\n" << log;
    // PC2's deleted file keeps its last copy and ghost while its run stays.
    const bool nightly_kept = Exists(Store("History\\" + RunOf(5, 28, "Nightly")));
    EXPECT_EQ(Exists(Store("Current\\PC2" + kPcMap + "-=DELETED=-gone.txt")), nightly_kept) << context;
    EXPECT_EQ(Versions("PC2" + kPcMap, "gone.txt"),
              nightly_kept ? std::vector<std::string>{RunOf(5, 28, "Nightly")} : std::vector<std::string>{"-"})
        << context;
    EXPECT_EQ(Exists(Store("Runs\\" + RunOf(5, 20, "Quiet") + ".vek")), std::string(c.computer) != "PC1") << context;
    EXPECT_EQ(Exists(Store("Runs\\" + RunOf(5, 20, "Still") + ".vek")),
              std::string(c.computer) != "PC2" || c.days >= 30) << context;
    // Only the erased parts are named in the log.
    for (const Run& run : kRuns) {
      if (!Exists(Store("History\\" + run.name))) continue;
      EXPECT_EQ(log.find("History Directory: \"" + run.name + "\" was erased"), std::string::npos) << context << log;
    }
    EXPECT_EQ(IniFile(program + "\\sessions\\sessions.vek").ReadInteger("General", "HistoryDays", -1), c.days_after)
        << context;
    const std::size_t erased = log.rfind(" was erased\r\n");
    const std::size_t from = erased == std::string::npos ? log.find("\r\n\r\n") + 4 : erased + 13;
    EXPECT_EQ(log.substr(from, log.find("Deleteing") - from), c.size_lines) << context << "\n" << log;
  }
}

TEST_F(CleanUpTest, OrphanedRunHistoriesGoThroughTheListFile) {
  dir_.Write("c/Vek/Logs/" + RunOf(5, 30) + ".log", "log");
  IniFile histories("C:\\Vek\\sessions\\histories.vek");
  histories.WriteString("Names", "Last_Log", RunOf(5, 30));
  histories.WriteInteger(RunOf(5, 30), "Type", 1);
  histories.WriteInteger(RunOf(5, 29, "Gone Session"), "Type", 0);

  // An old list that cannot be removed stops the step.
  dir_.Write("c/Vek/sessions/tmp_hist.vek", "old\r\n");
  {
    Result<platform::ExclusiveFile> held = platform::ExclusiveFile::Open("C:\\Vek\\sessions\\tmp_hist.vek");
    ASSERT_TRUE(held.ok());
    CleanUpAt(MakeDateTime(2003, 6, 1, 4, 0, 0));
    EXPECT_TRUE(histories.SectionExists(RunOf(5, 29, "Gone Session")));
  }
  CleanUpAt(MakeDateTime(2003, 6, 1, 4, 0, 0));
  EXPECT_FALSE(histories.SectionExists(RunOf(5, 29, "Gone Session")));
  EXPECT_TRUE(histories.SectionExists(RunOf(5, 30)));
  // The second clean-up started in the same second as the first: its run
  // log name is that of the next second.
  EXPECT_EQ(histories.ReadString("Names", "Last_Log", ""), RunLogName(MakeDateTime(2003, 6, 1, 4, 0, 1), "VEK_Delete"));
  EXPECT_FALSE(Exists("C:\\Vek\\sessions\\tmp_hist.vek"));
}

TEST_F(CleanUpTest, GhostCleanUpCanBeTurnedOff) {
  WriteSettings(30, 100, false);
  WriteCurrent(kMap, "-=DELETED=-zero.txt", "");
  const std::string log = CleanUpAt(MakeDateTime(2003, 6, 1, 4, 0, 0));
  EXPECT_TRUE(Exists(Store("Current\\PC1\\C\\Data\\-=DELETED=-zero.txt")));
  EXPECT_EQ(log.find("Deleteing old ghosts."), std::string::npos) << log;
}

TEST_F(CleanUpTest, GhostsAreClassifiedByTheIndexOfTheirFolder) {
  static const struct {
    const char* folder;   // below PC1\C\Data\ in the Current tree
    const char* ghost;
    const char* index;    // map of the index that decides
    const char* section;
    const char* count;    // "Histories_Number"; nullptr: no section
    bool stays;
  } kCases[] = {
      {"", "-=DELETED=-f0.txt", "PC1\\C\\Data\\", "f0.txt", "0", false},
      {"", "-=DELETED=-f1.txt", "PC1\\C\\Data\\", "f1.txt", "2", true},
      {"", "-=DELETED=-f2.txt", "PC1\\C\\Data\\", "f2.txt", nullptr, false},
      {"", "-=DELETED=--=DELETED=-f3.txt", "PC1\\C\\Data\\", "f3.txt", "1", true},
      // Inside a ghost folder the index is the one without the prefix.
      {"-=DELETED=-Gf\\", "-=DELETED=-g.txt", "PC1\\C\\Data\\Gf\\", "g.txt", "1", true},
      {"-=DELETED=-Gf\\", "-=DELETED=-h.txt", "PC1\\C\\Data\\Gf\\", "h.txt", "0", false},
  };
  for (const auto& c : kCases) {
    WriteCurrent(kMap + std::string(c.folder), c.ghost, "");
    if (c.count != nullptr) WriteIndexValue(c.index, c.section, "Histories_Number", c.count);
  }
  WriteCurrent(kMap, "live.txt", "live");
  WriteIndexValue(kMap, "Gf", "Histories_Number", "1");

  std::vector<std::pair<std::uint64_t, std::string>> progress;
  const GhostCounts counts = CleanUpGhosts(StoreLayout('E'), [&progress](std::uint64_t n, const std::string& folder) {
    progress.emplace_back(n, folder);
  });
  for (const auto& c : kCases) {
    EXPECT_EQ(Exists(Store("Current\\" + std::string(kMap) + c.folder + c.ghost)), c.stays) << c.ghost;
  }
  EXPECT_TRUE(Exists(Store("Current\\PC1\\C\\Data\\live.txt")));
  EXPECT_EQ(counts.folders, 5u);  // Current, PC1, C, Data, the ghost folder
  EXPECT_EQ(counts.ghosts, 7u);   // the ghost folder Gf included
  EXPECT_EQ(counts.normal, 4u);
  EXPECT_EQ(counts.bad, 3u);
  EXPECT_EQ(counts.deleted, 3u);
  EXPECT_EQ(counts.errors, 0u);
  // One record after every ghost of a folder but its first.
  ASSERT_EQ(progress.size(), 5u);
  EXPECT_EQ(progress[0], std::make_pair(std::uint64_t{2}, Store("Current\\PC1\\C\\Data\\-=DELETED=-Gf\\")));
  EXPECT_EQ(progress.back().first, 7u);
}

TEST_F(CleanUpTest, FolderSizesAndCompactedHistoryLists) {
  const std::string sub = std::string(kMap) + "Sub\\";
  WriteCurrent(sub, "x.bin", std::string(512, 'x'));
  WriteCurrent(kMap, "a.bin", std::string(1536, 'a'));
  WriteCurrent(kMap, "-=DELETED=-Gone\\-=DELETED=-g.txt", "");
  static const struct {
    const char* copies;  // "CopiesToKeep"; nullptr: none
    std::vector<std::string> after;
  } kCases[] = {
      {nullptr, {RunOf(5, 1), RunOf(5, 2), RunOf(5, 2), RunOf(5, 3)}},
      {"0", {RunOf(5, 1), RunOf(5, 2), RunOf(5, 2), RunOf(5, 3)}},
      {"2", {RunOf(5, 2), RunOf(5, 3)}},
      {"5", {RunOf(5, 1), RunOf(5, 2), RunOf(5, 2), RunOf(5, 3)}},
  };
  for (const std::string& run : {RunOf(5, 1), RunOf(5, 2), RunOf(5, 3)}) {
    dir_.Write("e/Backup/History/" + run + "/" + Slashes(sub) + "x.bin", std::string(100, 'h'));
  }
  for (const auto& c : kCases) {
    fs::remove_all(dir_.Sub("e/Backup/Database"));
    // History lists with an empty entry, a run that is gone and a run named
    // twice (both counted once in the history size).
    for (const std::string& run : {RunOf(5, 1), std::string("2003-01-01 000000 Gone"), RunOf(5, 2), RunOf(5, 2)}) {
      RecordEntry(kMap, "Sub", run);
    }
    WriteIndexValue(kMap, "Sub", "History5", "");
    WriteIndexValue(kMap, "Sub", "History6", RunOf(5, 3));
    WriteIndexValue(kMap, "Sub", "Histories_Number", "6");
    if (c.copies != nullptr) WriteIndexValue(kMap, "Sub", "CopiesToKeep", c.copies);

    RefreshFolderSizes(StoreLayout('E'));

    const std::string context = c.copies != nullptr ? c.copies : "none";
    std::vector<std::string> after = Versions(kMap, "Sub");
    EXPECT_EQ(after, c.after) << context;
    EXPECT_EQ(IndexValue(kMap, "Sub", "History" + std::to_string(after.size() + 1)), "-") << context;
    EXPECT_EQ(IndexValue(kMap, "Sub", "CopiesToKeep"), c.copies != nullptr ? c.copies : "-") << context;
    EXPECT_EQ(IndexValue(kMap, "Sub", "DirSize"), "0.50KB") << context;
    const std::set<std::string> distinct(after.begin(), after.end());
    EXPECT_EQ(IndexValue(kMap, "Sub", "HistSize"), std::to_string(100 * distinct.size())) << context;
    EXPECT_EQ(IndexValue("PC1\\C\\", "Data", "DirSize"), "2.00KB") << context;
    EXPECT_EQ(IndexValue("", "Current", "DirSize"), "2.00KB") << context;
    EXPECT_EQ(IndexValue("", "PC1", "DirSize"), "2.00KB") << context;
    // A ghost folder gets no entry of its own.
    EXPECT_EQ(IndexValue(kMap, "Gone", "DirSize"), "-") << context;
    EXPECT_EQ(IndexValue(kMap, "-=DELETED=-Gone", "DirSize"), "-") << context;
  }
}

// The ghost clean-up and the size refresh read each index at most once.
TEST_F(CleanUpTest, EachIndexIsReadOncePerWalk) {
  for (int f = 0; f < 6; ++f) {
    const std::string map = std::string(kMap) + "F" + std::to_string(f) + "\\";
    for (int g = 0; g < 4; ++g) {
      WriteCurrent(map, "-=DELETED=-g" + std::to_string(g) + ".txt", "");
      WriteCurrent(map + "Deep\\", "-=DELETED=-d" + std::to_string(g) + ".txt", "");
      WriteIndexValue(map, "g" + std::to_string(g) + ".txt", "Histories_Number", g % 2 ? "1" : "0");
      WriteCurrent(map, "file" + std::to_string(g), "x");
    }
  }
  for (int walk = 0; walk < 2; ++walk) {
    std::map<std::string, int> reads;
    {
      platform::ScopedFileFault hook([&reads](platform::FileOp op, std::string_view path) {
        if (op == platform::FileOp::kRead && path.ends_with("files.vek")) ++reads[std::string(path)];
        return Status();
      });
      if (walk == 0) {
        CleanUpGhosts(StoreLayout('E'), nullptr);
      } else {
        RefreshFolderSizes(StoreLayout('E'));
      }
    }
    EXPECT_FALSE(reads.empty());
    for (const auto& [path, count] : reads) EXPECT_EQ(count, 1) << (walk ? "sizes " : "ghosts ") << path;
  }
}

// Runs that expire together leave the indexes in one walk: each index is
// read once, however many of the runs it lists, and ends as if the runs had
// left one after the other.
TEST_F(CleanUpTest, RunsExpiringTogetherRewriteEachIndexOnce) {
  const std::vector<std::string> runs = {RunOf(5, 1), RunOf(5, 2), RunOf(5, 3)};
  for (int f = 0; f < 3; ++f) {
    const std::string map = std::string(kMap) + "F" + std::to_string(f) + "\\";
    for (const std::string& run : runs) {
      AddVersion(run, map, "a.txt");
      AddVersion(run, map, "gone.txt");
      RecordDirectoryHistory(StoreLayout('E'), map, run);
    }
    AddVersion(RunOf(5, 9), map, "a.txt");
    WriteCurrent(map, "a.txt", "now");
    WriteCurrent(map, "-=DELETED=-gone.txt", "");
  }
  const StoreLayout layout('E');
  std::vector<ExpiringRun> expiring;
  for (const std::string& run : runs) expiring.push_back(ExpiringRun{run, ""});
  std::map<std::string, int> reads;
  {
    platform::ScopedFileFault hook([&reads](platform::FileOp op, std::string_view path) {
      if (op == platform::FileOp::kRead && path.ends_with("files.vek")) ++reads[std::string(path)];
      return Status();
    });
    StoreFileOps ops;
    RemoveRunsFromIndexes(layout, expiring, ListRunFolders(layout), ops);
  }
  EXPECT_GE(reads.size(), 5u);
  for (const auto& [path, count] : reads) EXPECT_EQ(count, 1) << path;
  for (int f = 0; f < 3; ++f) {
    const std::string map = std::string(kMap) + "F" + std::to_string(f) + "\\";
    EXPECT_EQ(Versions(map, "a.txt"), std::vector<std::string>{RunOf(5, 9)}) << map;
    // The deleted file's last version is gone: its section and ghost too.
    EXPECT_EQ(Versions(map, "gone.txt"), std::vector<std::string>{"-"}) << map;
    EXPECT_FALSE(Exists(Store("Current\\" + map + "-=DELETED=-gone.txt"))) << map;
    EXPECT_EQ(Versions(kMap, "F" + std::to_string(f)), std::vector<std::string>()) << map;
  }
}

// On a store shared by two computers, the ghost clean-up and the size
// refresh of one of them walk its own part alone: the other computer's
// folders are not read, its ghosts and indexes stay as they are, and the
// size of the whole tree takes that computer's figure from the root index.
TEST_F(CleanUpTest, GhostAndSizeWalksStayInTheComputersOwnPart) {
  const StoreLayout layout('E');
  ASSERT_EQ(ClaimRunName(layout, RunOf(5, 1), "PC1"), RunClaim::kClaimed);
  ASSERT_EQ(ClaimRunName(layout, RunOf(5, 1, "Other"), "PC2"), RunClaim::kClaimed);
  for (const std::string computer : {"PC1", "PC2"}) {
    const std::string map = computer + "\\C\\Data\\";
    WriteCurrent(map, "a.txt", std::string(2048, 'x'));
    WriteCurrent(map, "-=DELETED=-bad.txt", "");  // no version: a bad ghost
    WriteIndexValue(map, "bad.txt", "Histories_Number", "0");
  }
  WriteIndexValue("", "PC2", "DirSize", "3.00KB");
  const StoreScope scope{"PC1", ComputersOfStore(layout)};
  ASSERT_EQ(scope.computers.size(), 2u);

  std::vector<std::string> read;
  {
    platform::ScopedFileFault hook([&read](platform::FileOp op, std::string_view path) {
      if (op == platform::FileOp::kRead) read.emplace_back(path);
      return Status();
    });
    const GhostCounts counts = CleanUpGhosts(layout, nullptr, scope);
    EXPECT_EQ(counts.ghosts, 1u);
    EXPECT_EQ(counts.deleted, 1u);
    RefreshFolderSizes(layout, scope);
  }
  EXPECT_FALSE(read.empty());
  for (const std::string& path : read) {
    EXPECT_EQ(AsciiLower(path).find("\\pc2"), std::string::npos) << path;
  }
  EXPECT_FALSE(Exists(Store("Current\\PC1\\C\\Data\\-=DELETED=-bad.txt")));
  EXPECT_TRUE(Exists(Store("Current\\PC2\\C\\Data\\-=DELETED=-bad.txt")));
  EXPECT_EQ(IndexValue("", "PC1", "DirSize"), "2.00KB");
  EXPECT_EQ(IndexValue("", "PC2", "DirSize"), "3.00KB");
  EXPECT_EQ(IndexValue("PC2\\C\\", "Data", "DirSize"), "-");
  EXPECT_EQ(IndexValue("", "Current", "DirSize"), "5.00KB");

  // The whole tree when the store knows no other computer.
  const GhostCounts alone = CleanUpGhosts(layout, nullptr, StoreScope{"PC1", {"PC1"}});
  EXPECT_EQ(alone.deleted, 1u);
  EXPECT_FALSE(Exists(Store("Current\\PC2\\C\\Data\\-=DELETED=-bad.txt")));
}

// The real program: "VEK_Delete" backs up its program folder, then cleans up
// by today's date.
TEST(CleanUpProgramTest, DailyRunOfTheRealProgram) {
  // The program is copied to the usual temporary folder: a memory file
  // system may not allow running programs.
  std::optional<testing::ProgramFolder> made;
  {
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string saved = tmpdir != nullptr ? tmpdir : "";
    if (kOnMemoryFileSystem) ::unsetenv("TMPDIR");
    made.emplace();
    if (tmpdir != nullptr) ::setenv("TMPDIR", saved.c_str(), 1);
  }
  const testing::ProgramFolder& program = *made;
  const vek::testing::TempDir store;
  platform::Registry& registry = platform::Registry::Default();
  ASSERT_TRUE(registry.WriteString(Hive::kLocalMachine, platform::kDosDevicesKey, "C:", "/").ok());
  ASSERT_TRUE(registry.WriteString(Hive::kLocalMachine, platform::kDosDevicesKey, "E:", store.path()).ok());
  program.dir().Write("sessions/sessions.vek",
                      "[General]\r\nBackupDrive=E\r\nHistoryDays=30\r\nBackupPercent=100\r\nMoveToRecycle=0\r\n");
  const CivilTime today = platform::SystemClock().NowLocal();
  const std::string old_run = RunLogName(platform::AddDays(today, -40), "Daily");
  const std::string young_run = RunLogName(platform::AddDays(today, -5), "Daily");
  store.Write("Backup/History/" + old_run + "/PC1/C/Data/a.txt", "old");
  store.Write("Backup/History/" + young_run + "/PC1/C/Data/a.txt", "young");
  store.Write("Backup/Database/PC1/C/Data/files.vek",
              "[a.txt]\r\nHistories_Number=2\r\nHistory1=" + old_run + "\r\nHistory2=" + young_run + "\r\n");
  store.Write("Backup/Current/PC1/C/Data/a.txt", "now");
  const std::string old_marker = CompletionMarkerName("Daily", platform::AddDays(today, -3));
  program.dir().Write("Messages/" + old_marker, "");

  ASSERT_EQ(program.Run({"VEK_Delete"}), 0);

  EXPECT_FALSE(fs::exists(store.Sub("Backup/History/" + old_run)));
  EXPECT_TRUE(fs::exists(store.Sub("Backup/History/" + young_run)));
  EXPECT_EQ(store.Read("Backup/Database/PC1/C/Data/files.vek"),
            "[a.txt]\r\nHistories_Number=1\r\nHistory1=" + young_run + "\r\n");
  EXPECT_EQ(store.Read("Backup/Current/PC1/C/Data/a.txt"), "now");
  EXPECT_TRUE(program.List("Messages").empty());
  // The self-backup kept the program folder in the store.
  const std::string program_map = StoreLayout('E').CurrentFolder(
      MapSourceFolder(program.windows() + "\\", MapSettings{platform::ComputerName(), ""}, DriveFacts()));
  EXPECT_TRUE(platform::FileExists(program_map + "sessions\\sessions.vek")) << program_map;
  // Two logs: the self-backup's and the clean-up's.
  const std::vector<std::string> logs = program.List("Logs");
  ASSERT_EQ(logs.size(), 3u);  // TrackLogs among them
  EXPECT_TRUE(logs[0].ends_with(" -=Self_Backup=-.log")) << logs[0];
  EXPECT_TRUE(logs[1].ends_with(" VEK_Delete.log")) << logs[1];
  const std::string log = program.dir().Read("Logs/" + logs[1]);
  EXPECT_NE(log.find("History Directory: \"" + old_run + "\" was erased\r\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace vek::engine
