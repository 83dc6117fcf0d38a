// Runs that overlap, are killed, lose their last writes or fill the drive:
// real runs of the engine on a temporary backup drive, checked for lost
// versions, records and Current copies.
#include "testing/temp_dir.h"
#include "engine/store_guard.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <regex>
#include <thread>

#include "common/ini.h"
#include "engine/names.h"
#include "engine/testing/store_check.h"
#include "platform/clock.h"
#include "platform/copy_record.h"
#include "platform/files.h"
#include "platform/lock_file.h"

namespace vek::engine {
namespace {

using testing::NothingLost;
using testing::ReadHost;
using testing::StoreBench;
namespace fs = std::filesystem;

using ::vek::testing::Has;

// A file's modification time some seconds from now, so a change is seen
// whatever the clock's resolution.
void Touch(const fs::path& path, int seconds) {
  fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(seconds));
}

// Data/d<k>/f<i>.txt, three folders of six files, naming their generation.
void WriteDataGeneration(const StoreBench& bench, int generation) {
  for (int d = 0; d < 3; ++d) {
    for (int i = 0; i < 6; ++i) {
      const fs::path path = bench.source() / "Data" / ("d" + std::to_string(d)) / ("f" + std::to_string(i) + ".txt");
      testing::WriteHost(path, "generation " + std::to_string(generation) + " " + path.string());
      Touch(path, generation * 10);
    }
  }
}

// The files whose versions the run `run` recorded (below S:\, as the
// tracking log names them) that have no "update" or "delete" line in any
// tracking log: a run killed at any moment has written the line of every
// file that an index of the store says it handled.
std::vector<std::string> RecordedWithoutTrackingLine(const StoreBench& bench, const std::string& run) {
  std::string tracked;
  const fs::path track_folder = fs::path(bench.program().Host("Logs")) / "TrackLogs";
  if (fs::exists(track_folder)) {
    for (const auto& entry : fs::directory_iterator(track_folder)) tracked += ReadHost(entry.path());
  }
  std::vector<std::string> missing;
  const fs::path database = bench.store() / "Database" / "PC1" / "S";
  if (!fs::exists(database)) return missing;
  for (const auto& entry : fs::recursive_directory_iterator(database)) {
    if (entry.path().filename() != "files.vek") continue;
    const fs::path folder = fs::relative(entry.path().parent_path(), database);
    const BigIniFile index(platform::ToWindowsPath(entry.path().string()));
    for (const std::string& name : index.ReadSections()) {
      const fs::path relative = folder / name;
      const std::vector<std::string> runs = bench.RecordedVersions(relative.string());
      if (std::find(runs.begin(), runs.end(), run) == runs.end()) continue;
      if (!fs::is_regular_file(bench.store() / "History" / run / "PC1" / "S" / relative)) continue;
      std::string path = "S:\\" + relative.string();
      std::replace(path.begin(), path.end(), '/', '\\');
      if (!Has(tracked, "'update','" + path + "'") && !Has(tracked, "'delete','" + path + "'")) {
        missing.push_back(path);
      }
    }
  }
  return missing;
}

// Every earlier version is kept.
constexpr const char* kDaily = "[Daily]\r\nItems Number=1\r\nItem1=S:\\Data\\*.*\r\nSub1=Yes\r\nKeep1=9999999\r\n";

class StoreGuardTest : public ::testing::Test {
 protected:
  // Files Data/d<k>/f<i>.txt with contents naming their generation.
  void WriteSources(int generation, int folders = 3, int files = 6) {
    for (int d = 0; d < folders; ++d) {
      for (int i = 0; i < files; ++i) {
        const fs::path path = bench_.source() / "Data" / ("d" + std::to_string(d)) / ("f" + std::to_string(i) + ".txt");
        testing::WriteHost(path, "generation " + std::to_string(generation) + " of " + path.filename().string() +
                                     std::string(static_cast<std::size_t>(i * 300), 'x'));
        Touch(path, generation * 10);
      }
    }
  }
  std::string LastLogName() const {
    std::vector<std::string> logs = bench_.Logs();
    return logs.empty() ? "" : logs.back().substr(0, logs.back().size() - 4);
  }

  StoreBench bench_;
};

TEST_F(StoreGuardTest, RunLogNameTakenInItsSecondWaitsForTheNext) {
  // The next seconds' names are held by a log or a History folder of
  // another run, or claimed in the store by another computer's run (the
  // same session started there in the same second): the run takes the
  // first free second, and claims it for its own computer.
  enum class Holder { kLog, kHistoryFolder, kOtherComputersClaim };
  for (Holder holder : {Holder::kLog, Holder::kHistoryFolder, Holder::kOtherComputersClaim}) {
    SCOPED_TRACE(holder == Holder::kLog ? "log" : holder == Holder::kHistoryFolder ? "History folder" : "claim");
    StoreBench bench;
    bench.WriteSessions(kDaily);
    testing::WriteHost(bench.source() / "Data" / "a.txt", "a");
    const std::int64_t now_ns = platform::SystemClock().NowUnixNs();
    std::set<std::string> held;
    for (int s = 0; s < 3; ++s) {
      const std::string name = RunLogName(platform::LocalFromUnixNs(now_ns + s * 1'000'000'000LL), "Daily");
      held.insert(name);
      if (holder == Holder::kLog) {
        bench.program().dir().Write("Logs/" + name + ".log", "another run\r\n");
      } else if (holder == Holder::kHistoryFolder) {
        fs::create_directories(bench.store() / "History" / name);
      } else {
        testing::WriteHost(bench.store() / "Runs" / (name + ".vek"), "[Run]\r\nComputer=PC2\r\n");
      }
    }
    ASSERT_EQ(bench.Run("Daily"), 0);

    std::string run;
    for (const std::string& log : bench.Logs()) {
      const std::string name = log.substr(0, log.size() - 4);
      if (held.count(name) == 0) run = name;
    }
    ASSERT_NE(run, "");
    EXPECT_GT(run, *held.rbegin());
    EXPECT_TRUE(Has(bench.LogText(run + ".log"), "Backup finished successfully!")) << bench.LogText(run + ".log");
    EXPECT_EQ(bench.HistoryType(run), "1");
    if (holder == Holder::kLog) {
      for (const std::string& name : held) EXPECT_EQ(bench.LogText(name + ".log"), "another run\r\n");
    }
    if (holder == Holder::kOtherComputersClaim) {
      for (const std::string& name : held) EXPECT_EQ(RunOwner(StoreLayout('E'), name), "PC2");
    }
    EXPECT_EQ(RunOwner(StoreLayout('E'), run), "PC1");
  }
}

// A run waiting for the store lock sees a stop request at its next look,
// not after the whole wait; its line names the holder, as the lock file
// does while it is held, and a released lock names nobody.
TEST_F(StoreGuardTest, StopRequestEndsTheWaitForTheLockWhoseHolderIsNamed) {
  StoreLockHolder who;
  who.computer = "PC2";
  who.session = "Daily";
  who.process_id = 4711;
  StoreLock holder;
  ASSERT_EQ(holder.Acquire("E:\\Backup\\", who, nullptr, nullptr, std::chrono::seconds(0)),
            StoreLock::Outcome::kHeld);
  const fs::path lock_file = bench_.store() / "vek.lock";
  const std::optional<StoreLockHolder> written = ParseStoreLockHolder(ReadHost(lock_file));
  ASSERT_TRUE(written.has_value()) << ReadHost(lock_file);
  EXPECT_EQ(written->computer, "PC2");
  EXPECT_EQ(written->session, "Daily");
  EXPECT_EQ(written->process_id, 4711);
  EXPECT_TRUE(std::regex_match(written->since, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << written->since;

  StoreLock waiter;
  std::vector<std::string> lines;
  int looks = 0;
  const StoreLock::Outcome outcome =
      waiter.Acquire("E:\\Backup\\", StoreLockHolder{"PC1", "Texts", 1, ""},
                     [&lines](const std::string& line) { lines.push_back(line); },
                     [&looks] { return ++looks == 2; }, std::chrono::seconds(30));
  EXPECT_EQ(outcome, StoreLock::Outcome::kStopped);
  EXPECT_EQ(looks, 2);
  EXPECT_FALSE(waiter.held());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Another run is using the backup store E:\\Backup\\ (computer PC2, session \"Daily\", process "
                      "4711, since " + written->since + "): waiting until it ends.");
  holder.Release();
  EXPECT_FALSE(ParseStoreLockHolder(ReadHost(lock_file)).has_value());
}

// Two runs whose "RunBefore" commands wait for each other: neither holds
// the store while its command runs, so both commands meet, and both runs
// then back up one after the other, losing nothing.
TEST_F(StoreGuardTest, RunBeforeCommandsOfTwoRunsOverlap) {
  StoreBench& bench = bench_;
  vek::testing::TempDir meeting;
  const fs::path meet = meeting.path();
  // Says it is ready, waits (at most 20 s) for the other, notes a meeting.
  testing::WriteHost(meet / "meet.sh",
                     "touch \"$1/$2.ready\"; i=0\n"
                     "while [ ! -e \"$1/$3.ready\" ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i+1)); done\n"
                     "[ -e \"$1/$3.ready\" ] && touch \"$1/$2.met\"\n");
  auto session = [&](const std::string& name, const std::string& other) {
    return "[" + name + "]\r\nItems Number=1\r\nItem1=S:\\Data\\*.*\r\nSub1=Yes\r\nKeep1=9999999\r\nRunBefore=C:\\bin\\sh " +
           (meet / "meet.sh").string() + " " + meet.string() + " " + name + " " + other + "\r\n";
  };
  bench.WriteSessions(session("First", "Second") + session("Second", "First"));
  WriteSources(1);
  NothingLost check(bench);
  std::vector<int> codes(2, -1);
  std::thread first([&] { codes[0] = bench.Run("First"); });
  std::thread second([&] { codes[1] = bench.Run("Second"); });
  first.join();
  second.join();
  EXPECT_EQ(codes, (std::vector<int>{0, 0}));
  EXPECT_TRUE(fs::exists(meet / "First.met"));
  EXPECT_TRUE(fs::exists(meet / "Second.met"));
  check.CheckAfterCompletedRun();
  for (const std::string& log : bench.Logs()) {
    EXPECT_TRUE(Has(bench.LogText(log), "Backup finished successfully!")) << bench.LogText(log);
  }
}

// Runs of different computers hold their own parts of the store at the
// same time; a run waits only for one that holds a part it needs, or for
// the whole store (the clean-up, a repair), and its line names that run.
TEST_F(StoreGuardTest, PartsOfTheStoreAreHeldByOneRunEach) {
  const std::string kRoot = "E:\\Backup\\";
  auto holder = [](const char* computer) { return StoreLockHolder{computer, "Daily", 7, ""}; };
  static const struct {
    std::vector<std::string> held;    // parts held by PC1's run; empty: the whole store
    std::vector<std::string> wanted;  // parts PC2's run takes; empty: the whole store
    bool waits;
  } kCases[] = {
      {{"PC1"}, {"PC2"}, false},
      {{"PC1", "SERVER"}, {"PC2", "-=FTP=-"}, false},
      {{"PC1"}, {"PC2", "pc1"}, true},  // parts are folder names: letter case does not matter
      {{"PC1", "SERVER"}, {"PC2", "SERVER"}, true},
      {{"PC1"}, {}, true},
      {{}, {"PC2"}, true},
      {{}, {}, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.held) + " / " + ::testing::PrintToString(c.wanted));
    StoreLock first;
    const StoreLock::Outcome taken =
        c.held.empty() ? first.Acquire(kRoot, holder("PC1"), nullptr, nullptr, std::chrono::seconds(0))
                       : first.AcquireParts(kRoot, c.held, holder("PC1"), nullptr, nullptr, std::chrono::seconds(0));
    ASSERT_EQ(taken, StoreLock::Outcome::kHeld);
    StoreLock second;
    std::vector<std::string> lines;
    const GuardLog log = [&lines](const std::string& line) { lines.push_back(line); };
    int looks = 0;
    const auto stop = [&looks] { return ++looks == 2; };
    const StoreLock::Outcome outcome =
        c.wanted.empty() ? second.Acquire(kRoot, holder("PC2"), log, stop, std::chrono::seconds(30))
                         : second.AcquireParts(kRoot, c.wanted, holder("PC2"), log, stop, std::chrono::seconds(30));
    EXPECT_EQ(outcome, c.waits ? StoreLock::Outcome::kStopped : StoreLock::Outcome::kHeld);
    if (c.waits) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(Has(lines[0], "(computer PC1, session \"Daily\", process 7, since ")) << lines[0];
      // Nothing of what it wanted is held while it waits.
      first.Release();
      StoreLock third;
      EXPECT_EQ(third.Acquire(kRoot, holder("PC3"), nullptr, nullptr, std::chrono::seconds(0)),
                StoreLock::Outcome::kHeld);
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

// The root index has a section for every part of the store: runs holding
// different parts record their folders' versions there at the same time,
// and none loses another's.
TEST_F(StoreGuardTest, RunsOfDifferentPartsShareTheRootIndex) {
  const StoreLayout layout('E');
  constexpr int kParts = 4;
  constexpr int kRuns = 25;
  for (int p = 0; p < kParts; ++p) {
    for (int r = 0; r < kRuns; ++r) {
      fs::create_directories(bench_.store() / "History" / ("2003-06-01 1200" + std::to_string(10 + r) + " D" +
                                                           std::to_string(p)) /
                             ("PC" + std::to_string(p)) / "C");
    }
  }
  std::vector<std::thread> computers;
  for (int p = 0; p < kParts; ++p) {
    computers.emplace_back([&layout, p] {
      for (int r = 0; r < kRuns; ++r) {
        const std::string run = "2003-06-01 1200" + std::to_string(10 + r) + " D" + std::to_string(p);
        RecordDirectoryHistory(layout, "PC" + std::to_string(p) + "\\C\\", run);
      }
    });
  }
  for (std::thread& computer : computers) computer.join();
  const BigIniFile root(layout.IndexPath(""));
  for (int p = 0; p < kParts; ++p) {
    EXPECT_EQ(root.ReadInteger("PC" + std::to_string(p), "Histories_Number", 0), kRuns) << p;
  }
}

TEST_F(StoreGuardTest, OverlappingRunsKeepEveryVersionAndRecord) {
  // Two runs of one session started together, and two sessions whose
  // items share store folders.
  struct Case {
    const char* name;
    std::string sessions;
    std::vector<std::string> runs;
  };
  const Case cases[] = {
      {"same session twice", kDaily, {"Daily", "Daily"}},
      {"two sessions",
       std::string(kDaily) + "[Texts]\r\nItems Number=1\r\nItem1=S:\\Data\\*.txt\r\nSub1=Yes\r\nKeep1=9999999\r\n",
       {"Daily", "Texts"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreBench bench;
    bench.WriteSessions(c.sessions);
    NothingLost check(bench);
    for (int generation = 1; generation <= 3; ++generation) {
      for (int d = 0; d < 3; ++d) {
        for (int i = 0; i < 30; ++i) {
          const fs::path path = bench.source() / "Data" / ("d" + std::to_string(d)) / ("f" + std::to_string(i) + ".txt");
          testing::WriteHost(path, "generation " + std::to_string(generation) + " " + path.string());
          Touch(path, generation * 10);
        }
      }
      std::vector<std::thread> runs;
      std::vector<int> codes(c.runs.size(), -1);
      for (std::size_t r = 0; r < c.runs.size(); ++r) {
        runs.emplace_back([&, r] { codes[r] = bench.Run(c.runs[r]); });
      }
      for (std::thread& run : runs) run.join();
      for (int code : codes) EXPECT_EQ(code, 0);
      check.CheckAfterCompletedRun();
    }
    // Every run has its own log, and none was told "finished" wrongly.
    const std::vector<std::string> logs = bench.Logs();
    EXPECT_EQ(logs.size(), 3 * c.runs.size());
    for (const std::string& log : logs) {
      EXPECT_TRUE(Has(bench.LogText(log), "Backup finished successfully!")) << log << bench.LogText(log);
    }
    // Each replaced version is recorded once, under the run that moved it.
    for (int i = 0; i < 30; ++i) {
      const std::string file = "Data/d1/f" + std::to_string(i) + ".txt";
      const std::vector<std::string> versions = bench.RecordedVersions(file);
      EXPECT_EQ(versions.size(), 2u) << file;
      EXPECT_EQ(std::set<std::string>(versions.begin(), versions.end()).size(), versions.size()) << file;
    }
  }
}

TEST_F(StoreGuardTest, BackupDuringTheCleanUpRunLosesNoRecord) {
  bench_.WriteSessions(kDaily);
  NothingLost check(bench_);
  WriteSources(1, 3, 20);
  ASSERT_EQ(bench_.Run("Daily"), 0);
  // A deleted file gets its ghost and record; the clean-up must keep both.
  fs::remove(bench_.source() / "Data" / "d0" / "f0.txt");
  WriteSources(2, 3, 20);
  fs::remove(bench_.source() / "Data" / "d0" / "f0.txt");
  ASSERT_EQ(bench_.Run("Daily"), 0);
  WriteSources(3, 3, 20);
  fs::remove(bench_.source() / "Data" / "d0" / "f0.txt");
  int cleanup = -1;
  int backup = -1;
  std::thread first([&] { cleanup = bench_.Run("VEK_Delete"); });
  std::thread second([&] { backup = bench_.Run("Daily"); });
  first.join();
  second.join();
  EXPECT_EQ(cleanup, 0);
  EXPECT_EQ(backup, 0);
  check.CheckAfterCompletedRun();
  EXPECT_TRUE(fs::exists(bench_.CurrentOf("Data/d0/-=DELETED=-f0.txt")));
  EXPECT_EQ(bench_.RecordedVersions("Data/d0/f0.txt").size(), 1u);
  for (const std::string& log : bench_.Logs()) {
    if (log.find("VEK_Delete") != std::string::npos) {
      EXPECT_TRUE(Has(bench_.LogText(log), "Bad ghosts found: 0")) << bench_.LogText(log);
    }
  }
}

// A marker on its way (written under the claim lock as a temporary file,
// then renamed) is left alone by another run's look for unfinished runs,
// which removes only what a planting cut short left behind.
TEST_F(StoreGuardTest, MarkerBeingPlantedIsLeftToItsRun) {
  const StoreLayout layout('E');
  const fs::path folder = bench_.store() / "Unfinished" / "PC2";
  fs::create_directories(folder);
  const fs::path on_its_way = folder / platform::NewTemporaryName();
  testing::WriteHost(on_its_way, "[Run]\r\nHostLabel=PC2\r\n");
  {
    Result<platform::LockFile> claim = TakeClaimLock(layout.root());
    ASSERT_TRUE(claim.ok()) << claim.status().message();
    std::thread look([&layout] { RepairNeeded(layout, "PC1"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(fs::exists(on_its_way)) << "removed while its planting held the claim lock";
    fs::rename(on_its_way, folder / "Daily 2026-12-14 02-40-00.vek");
    claim->Release();
    look.join();
  }
  EXPECT_TRUE(fs::exists(folder / "Daily 2026-12-14 02-40-00.vek"));

  // Left over from a planting cut short: removed.
  const fs::path left_over = folder / platform::NewTemporaryName();
  testing::WriteHost(left_over, "[Run");
  RepairNeeded(layout, "PC1");
  EXPECT_FALSE(fs::exists(left_over));
}

TEST_F(StoreGuardTest, KilledRunsAreRepairedByTheNextRun) {
  // Kill points through the run: early copies, the moves of old copies to
  // History, just after the first folder's index, while the replaced
  // indexes wait for the run's flush under temporary names, index writes,
  // the run's end.
  struct Case {
    const char* kill_at;
  };
  const Case cases[] = {{"rename 3"}, {"rename 12"}, {"rename 26"}, {"rename 36"}, {"write 20"}, {"write 45"}, {"create 12"}, {"any 150"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kill_at);
    StoreBench bench;
    bench.WriteSessions(kDaily);
    NothingLost check(bench);
    auto write = [&](int generation) { WriteDataGeneration(bench, generation); };
    write(1);
    ASSERT_EQ(bench.Run("Daily"), 0);
    check.CheckAfterCompletedRun();
    write(2);
    const int killed = bench.Run("Daily", c.kill_at);
    ASSERT_EQ(killed, 137) << "the run was not killed";
    std::vector<std::string> logs = bench.Logs();
    const std::string killed_run = logs.back().substr(0, logs.back().size() - 4);
    EXPECT_EQ(RecordedWithoutTrackingLine(bench, killed_run), std::vector<std::string>());
    write(3);
    ASSERT_EQ(bench.Run("Daily"), 0);
    check.CheckAfterCompletedRun();
    // The killed run reads as failed, with a line saying why; its flag
    // file is gone.
    EXPECT_EQ(bench.HistoryType(killed_run), "0");
    EXPECT_TRUE(Has(bench.LogText(killed_run + ".log"), "The run ended without finishing")) << killed_run;
    EXPECT_TRUE(bench.program().List("sessions/flags").empty());
    logs = bench.Logs();
    EXPECT_TRUE(Has(bench.LogText(logs.back()), "Repaired the backup store after the unfinished run \"" + killed_run))
        << bench.LogText(logs.back());
  }
}

// A killed run of PC1 is found by the next run of a computer on the same
// store. Its own computer repairs all of it; another computer (PC2) only
// the store's side: it cannot reach PC1's sources, records, flags or logs
// (their paths are PC1's), so those wait for PC1's next run, and the
// marker waits with them.
TEST_F(StoreGuardTest, KilledRunIsRepairedWholeOnlyByItsOwnComputer) {
  for (const char* repairer : {"PC1", "PC2"}) {
    SCOPED_TRACE(repairer);
    const bool own = std::string(repairer) == "PC1";
    StoreBench bench;
    bench.WriteSessions(kDaily);
    NothingLost check(bench);
    auto write = [&](int generation) { WriteDataGeneration(bench, generation); };
    write(1);
    ASSERT_EQ(bench.Run("Daily"), 0);
    check.CheckAfterCompletedRun();
    write(2);
    ASSERT_EQ(bench.Run("Daily", "rename 16"), 137);
    const std::vector<std::string> logs = bench.Logs();
    const std::string killed = logs.back().substr(0, logs.back().size() - 4);
    const std::vector<std::string> markers = {"PC1/" + killed + ".vek"};
    ASSERT_EQ(bench.Markers(), markers);
    ASSERT_FALSE(bench.program().List("sessions/flags").empty());

    std::vector<std::string> lines;
    const std::vector<RepairReport> reports = RepairUnfinishedRuns(
        StoreLayout('E'), repairer, [&lines](const std::string& line) { lines.push_back(line); });
    ASSERT_EQ(reports.size(), 1u);
    const RepairReport& report = reports[0];
    EXPECT_EQ(report.computer, "PC1");
    EXPECT_EQ(report.store_side_only, !own);
    EXPECT_EQ(report.copies_checked > 0, own) << report.copies_checked;
    EXPECT_TRUE(report.index_errors.empty());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Has(lines[0], "\"" + killed + "\" of computer PC1:"), !own) << lines[0];
    // The run's own records: its history entry, its log, its flag file.
    EXPECT_EQ(bench.HistoryType(killed), own ? "0" : "2");
    EXPECT_EQ(Has(bench.LogText(killed + ".log"), "The run ended without finishing"), own);
    EXPECT_EQ(bench.program().List("sessions/flags").empty(), own);
    EXPECT_EQ(bench.Markers(), own ? std::vector<std::string>{} : markers);
    // The store side is done once: the marker now waits for its computer.
    EXPECT_TRUE(RepairUnfinishedRuns(StoreLayout('E'), repairer, nullptr).empty());

    // PC1's next run finishes what is left, whoever began.
    write(3);
    ASSERT_EQ(bench.Run("Daily"), 0);
    check.CheckAfterCompletedRun();
    EXPECT_EQ(bench.HistoryType(killed), "0");
    EXPECT_TRUE(Has(bench.LogText(killed + ".log"), "The run ended without finishing"));
    EXPECT_TRUE(bench.program().List("sessions/flags").empty());
    const std::string next = bench.LogText(bench.Logs().back());
    EXPECT_EQ(Has(next, "Repaired the backup store after the unfinished run \"" + killed + "\":"), !own) << next;
  }
}

// The repair of PC1's killed run, by PC1 itself or by PC3, looks after
// PC1's part of the Current tree only. PC2's part, with a copy its own
// killed run left without its record and one that lost its bytes, is left
// for PC2's own repair: nothing there is read, removed or recorded.
TEST_F(StoreGuardTest, RepairOfAKilledRunStaysInItsComputersPart) {
  for (const char* repairer : {"PC1", "PC3"}) {
    SCOPED_TRACE(repairer);
    StoreBench bench;
    bench.WriteSessions(kDaily);
    WriteDataGeneration(bench, 1);
    ASSERT_EQ(bench.Run("Daily"), 0);
    WriteDataGeneration(bench, 2);
    ASSERT_EQ(bench.Run("Daily", "rename 16"), 137);
    // PC2's copies, made after the kill.
    testing::WriteHost(bench.store() / "Runs" / "2026-03-02 100000 Daily.vek", "[Run]\r\nComputer=PC2\r\n");
    const fs::path other = bench.store() / "Current" / "PC2" / "C" / "Data";
    testing::WriteHost(other / "unrecorded.txt", "PC2's copy");
    testing::WriteHost(other / "damaged.txt", "PC2's copy, its bytes lost");
    const std::string record = "5 0000000000000000000000000000000000000000";
    ASSERT_EQ(::setxattr((other / "damaged.txt").c_str(), platform::kCopyRecordXattr, record.data(), record.size(), 0),
              0)
        << std::strerror(errno);

    const std::vector<RepairReport> reports = RepairUnfinishedRuns(StoreLayout('E'), repairer, nullptr);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].damaged_removed, 0u);
    EXPECT_EQ(ReadHost(other / "unrecorded.txt"), "PC2's copy");
    EXPECT_EQ(ReadHost(other / "damaged.txt"), "PC2's copy, its bytes lost");
    EXPECT_FALSE(fs::exists(bench.store() / "Database" / "PC2"));
  }
}

TEST_F(StoreGuardTest, CopiesLostByAPowerFailureAreNeverTakenForVersions) {
  // Keep 1: the genuine earlier version is the only one kept, so a damaged
  // copy taken for a version would make it go. After the power came back
  // the user may have edited the files before the next run: a damaged copy
  // then differs from its source in time as well.
  for (const bool edited : {false, true}) {
    SCOPED_TRACE(edited ? "edited after the power failure" : "not edited");
    StoreBench bench;
    bench.WriteSessions("[Daily]\r\nItems Number=1\r\nItem1=S:\\Data\\*.*\r\nSub1=Yes\r\nKeep1=1\r\n");
    std::map<std::string, std::set<std::string>> genuine;
    auto write = [&](int generation) {
      for (int d = 0; d < 3; ++d) {
        for (int i = 0; i < 6; ++i) {
          const fs::path path = bench.source() / "Data" / ("d" + std::to_string(d)) / ("f" + std::to_string(i) + ".txt");
          testing::WriteHost(path, "generation " + std::to_string(generation) + " of " + path.filename().string() +
                                       std::string(static_cast<std::size_t>(i * 300), 'x'));
          Touch(path, generation * 10);
        }
      }
      for (const auto& [relative, contents] : bench.SourceFiles()) genuine[relative].insert(contents);
    };
    write(1);
    ASSERT_EQ(bench.Run("Daily"), 0);
    write(2);
    ASSERT_EQ(bench.Run("Daily"), 0);
    const std::map<std::string, std::string> second = bench.SourceFiles();
    write(3);
    ASSERT_EQ(bench.Run("Daily", "rename 30"), 137);

    // The power failure: the run's copies made after its marker reached the
    // disk lost their contents (length 0, or cut short), keeping their
    // names and times.
    const fs::path unfinished = bench.store() / "Unfinished";
    ASSERT_TRUE(fs::exists(unfinished));
    std::int64_t marker_time = 0;
    for (const auto& entry : fs::recursive_directory_iterator(unfinished)) {
      if (!entry.is_regular_file()) continue;
      marker_time = platform::GetFileInfo(platform::ToWindowsPath(entry.path().string()))->last_write_ns;
    }
    int cut = 0;
    for (const auto& entry : fs::recursive_directory_iterator(bench.store() / "Current")) {
      if (!entry.is_regular_file() || platform::IsTemporaryName(entry.path().filename().string())) continue;
      const Result<platform::FileInfo> info = platform::GetFileInfo(platform::ToWindowsPath(entry.path().string()));
      if (info->creation_ns < marker_time) continue;
      const auto time = fs::last_write_time(entry.path());
      fs::resize_file(entry.path(), cut % 2 == 0 ? 0 : info->size / 2);
      fs::last_write_time(entry.path(), time);
      ++cut;
    }
    ASSERT_GT(cut, 0);
    if (edited) write(4);

    ASSERT_EQ(bench.Run("Daily"), 0);
    for (const auto& [relative, contents] : bench.SourceFiles()) {
      EXPECT_EQ(ReadHost(bench.CurrentOf(relative)), contents) << relative;
      // Every version kept is a genuine one, and the second generation is
      // among them (or stays current when the killed run had not reached
      // the file).
      const std::set<std::string> stored = bench.StoredContents(relative);
      EXPECT_TRUE(stored.count(second.at(relative)) != 0) << relative;
      for (const std::string& version : stored) EXPECT_EQ(genuine[relative].count(version), 1u) << relative;
    }
    const std::vector<std::string> logs = bench.Logs();
    EXPECT_TRUE(Has(bench.LogText(logs.back()), std::to_string(cut) + " damaged copies removed"))
        << bench.LogText(logs.back());
  }
}

TEST_F(StoreGuardTest, FullDriveKeepsCurrentCopiesAndIndex) {
  // A small file system of its own as the backup drive.
  if (::mount("tmpfs", bench_.store_host().c_str(), "tmpfs", 0, "size=512k") != 0) {
    GTEST_SKIP() << "cannot mount a small file system here (" << std::strerror(errno) << ")";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{bench_.store_host()};
  bench_.WriteSessions(kDaily);
  for (int i = 0; i < 4; ++i) {
    const fs::path path = bench_.source() / "Data" / ("f" + std::to_string(i) + ".bin");
    testing::WriteHost(path, std::string(60 * 1024, static_cast<char>('a' + i)));
    Touch(path, 10);
  }
  ASSERT_EQ(bench_.Run("Daily"), 0);
  const std::vector<std::string> first_logs = bench_.Logs();
  ASSERT_TRUE(Has(bench_.LogText(first_logs.back()), "Backup finished successfully!"));
  // Updates that do not fit.
  for (int i = 0; i < 4; ++i) {
    const fs::path path = bench_.source() / "Data" / ("f" + std::to_string(i) + ".bin");
    testing::WriteHost(path, std::string(300 * 1024, static_cast<char>('A' + i)));
    Touch(path, 20);
  }
  ASSERT_EQ(bench_.Run("Daily"), 0);
  int updated = 0;
  for (int i = 0; i < 4; ++i) {
    const std::string file = "Data/f" + std::to_string(i) + ".bin";
    const std::string current = ReadHost(bench_.CurrentOf(file));
    const std::vector<std::string> versions = bench_.RecordedVersions(file);
    if (current == std::string(60 * 1024, static_cast<char>('a' + i))) {
      // Not copied: the old copy stays current and nothing is recorded.
      EXPECT_TRUE(versions.empty()) << file;
    } else {
      // Copied: the old copy is a recorded version.
      ++updated;
      EXPECT_EQ(current, std::string(300 * 1024, static_cast<char>('A' + i))) << file;
      EXPECT_EQ(versions.size(), 1u) << file;
    }
  }
  EXPECT_LT(updated, 4);
  const std::vector<std::string> logs = bench_.Logs();
  const std::string log = bench_.LogText(logs.back());
  EXPECT_TRUE(Has(log, "(112)")) << log;
  EXPECT_TRUE(Has(log, "Backup finished with errors!")) << log;
  EXPECT_EQ(bench_.TemporaryFiles(), std::vector<std::string>{});
}

TEST_F(StoreGuardTest, KilledCleanUpIsRepairedByTheNextRun) {
  // The clean-up rewrites indexes all over the Database tree (expired runs,
  // folder sizes): a kill leaves a half-written one behind, which the next
  // run removes.
  int left_behind = 0;
  for (const int kill_at : {4, 8, 16, 32, 64}) {
    SCOPED_TRACE(kill_at);
    StoreBench bench;
    bench.WriteSessions(kDaily);
    NothingLost check(bench);
    auto write = [&](int generation) {
      for (int d = 0; d < 4; ++d) {
        for (int i = 0; i < 3; ++i) {
          const fs::path path = bench.source() / "Data" / ("d" + std::to_string(d)) / ("f" + std::to_string(i) + ".txt");
          testing::WriteHost(path, "generation " + std::to_string(generation) + " " + path.string());
          Touch(path, generation * 10);
        }
      }
    };
    write(1);
    ASSERT_EQ(bench.Run("Daily"), 0);
    write(2);
    ASSERT_EQ(bench.Run("Daily"), 0);
    check.CheckAfterCompletedRun();
    if (bench.Run("VEK_Delete", "rename " + std::to_string(kill_at)) != 137) continue;
    if (!bench.TemporaryFiles().empty()) ++left_behind;
    write(3);
    ASSERT_EQ(bench.Run("Daily"), 0);
    check.CheckAfterCompletedRun();
    EXPECT_EQ(bench.TemporaryFiles(), std::vector<std::string>{});
    // The killed clean-up may have started in the same second as this run,
    // and its log's name then sorts after this one's.
    std::vector<std::string> logs = bench.Logs();
    std::erase_if(logs, [](const std::string& name) { return !name.ends_with(" Daily.log"); });
    ASSERT_FALSE(logs.empty());
    EXPECT_TRUE(Has(bench.LogText(logs.back()), "Repaired the backup store after the unfinished run \""))
        << bench.LogText(logs.back());
    // A clean-up run after it finds nothing more to repair.
    ASSERT_EQ(bench.Run("VEK_Delete"), 0);
    EXPECT_EQ(bench.TemporaryFiles(), std::vector<std::string>{});
    EXPECT_FALSE(Has(bench.LogText(bench.Logs().back()), "Repaired the backup store"));
  }
  EXPECT_GT(left_behind, 0) << "no kill left a half-written index";
}

TEST_F(StoreGuardTest, LinksInsideTheStoreAreNeverFollowed) {
  // A store folder swapped for a link to a folder outside (owned by root
  // when the test runs as root, as a drive formatted elsewhere may hold
  // it): nothing in the folder outside is read, moved or written, the link
  // stays, and the run fails.
  const struct {
    const char* name;
    const char* swapped;  // below the store root
  } cases[] = {
      {"a Current folder", "Current/PC1/S/Data/d1"},
      {"a Current folder above the item's", "Current/PC1/S"},
      {"a Database folder", "Database/PC1/S/Data/d1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreBench bench;
    bench.WriteSessions(kDaily);
    for (int d = 0; d < 2; ++d) {
      testing::WriteHost(bench.source() / "Data" / ("d" + std::to_string(d)) / "f.txt", "one");
    }
    ASSERT_EQ(bench.Run("Daily"), 0);
    vek::testing::TempDir outside;
    outside.Write("victimfile.txt", "victim");
    const fs::path swapped = bench.store() / c.swapped;
    fs::remove_all(swapped);
    fs::create_directory_symlink(outside.path(), swapped);
    for (int d = 0; d < 2; ++d) {
      const fs::path path = bench.source() / "Data" / ("d" + std::to_string(d)) / "f.txt";
      testing::WriteHost(path, "two");
      Touch(path, 10);
    }
    ASSERT_EQ(bench.Run("Daily"), 0);
    std::map<std::string, std::string> outside_files;
    for (const auto& entry : fs::recursive_directory_iterator(outside.path())) {
      if (!entry.is_regular_file()) continue;
      outside_files[fs::relative(entry.path(), outside.path()).string()] = ReadHost(entry.path());
    }
    EXPECT_EQ(outside_files, (std::map<std::string, std::string>{{"victimfile.txt", "victim"}}));
    EXPECT_TRUE(fs::is_symlink(swapped));
    const std::string log = bench.LogText(bench.Logs().back());
    // Run as root, the link is root's; a plain user's run meets its own
    // link, which is refused before that as one not owned by root.
    EXPECT_TRUE(Has(log, ::geteuid() == 0 ? "a link inside the backup store" : "a link not owned by root")) << log;
    EXPECT_TRUE(Has(log, "Backup finished with errors!")) << log;
  }
}

TEST_F(StoreGuardTest, RunKilledJustAfterItsLogWasMadeIsRecordedAsFailed) {
  // Kills at the first file operations of a run: whenever its log exists,
  // its history entry says it failed (written by the run or by the repair).
  int checked = 0;
  for (const char* kill_at : {"create 1", "create 2", "create 3", "create 4", "create 5", "create 6", "create 7",
                              "write 1", "write 2", "write 3", "write 4", "write 5", "write 6", "write 7", "write 8",
                              "rename 1", "rename 2", "rename 3", "rename 4", "rename 5"}) {
    SCOPED_TRACE(kill_at);
    StoreBench bench;
    bench.WriteSessions(kDaily);
    testing::WriteHost(bench.source() / "Data" / "a.txt", "a");
    if (bench.Run("Daily", kill_at) != 137) continue;
    const std::vector<std::string> logs = bench.Logs();
    if (logs.empty()) continue;  // killed before its log was made
    const std::string killed = logs.back().substr(0, logs.back().size() - 4);
    ASSERT_EQ(bench.Run("Daily"), 0);
    EXPECT_EQ(bench.HistoryType(killed), "0") << bench.LogText(logs.back());
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

TEST_F(StoreGuardTest, UnreadableSourceFolderMarksNothingAndFails) {
  // A folder whose listing fails says nothing about its files: none of them
  // is marked deleted, and the run does not say it succeeded.
  const struct {
    const char* name;
    int error;
  } cases[] = {{"I/O error", EIO}, {"access denied", EACCES}, {"share gone", EHOSTDOWN}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreBench bench;
    bench.WriteSessions(kDaily);
    for (const char* folder : {"good", "bad"}) {
      for (int i = 0; i < 5; ++i) {
        testing::WriteHost(bench.source() / "Data" / folder / ("f" + std::to_string(i) + ".txt"), folder);
      }
    }
    ASSERT_EQ(bench.Run("Daily"), 0);
    const std::string unreadable = std::to_string(c.error) + " S:\\Data\\bad\\";
    ::setenv("VEK_TEST_UNREADABLE", unreadable.c_str(), 1);
    const int code = bench.Run("Daily");
    ::unsetenv("VEK_TEST_UNREADABLE");
    ASSERT_EQ(code, 0);
    const std::vector<std::string> logs = bench.Logs();
    const std::string run = logs.back().substr(0, logs.back().size() - 4);
    const std::string log = bench.LogText(logs.back());
    EXPECT_TRUE(Has(log, "Cannot read folder: S:\\Data\\bad\\")) << log;
    EXPECT_TRUE(Has(log, "Backup finished with errors!")) << log;
    EXPECT_EQ(bench.HistoryType(run), "0");
    for (int i = 0; i < 5; ++i) {
      const std::string file = "Data/bad/f" + std::to_string(i) + ".txt";
      EXPECT_EQ(ReadHost(bench.CurrentOf(file)), "bad") << file;
      EXPECT_FALSE(fs::exists(bench.CurrentOf("Data/bad/-=DELETED=-f" + std::to_string(i) + ".txt"))) << file;
      EXPECT_TRUE(bench.RecordedVersions(file).empty()) << file;
    }
    EXPECT_FALSE(fs::exists(bench.store() / "History" / run)) << "nothing moved";
  }
}

TEST(SourceOfCurrentPathTest, MapsBackWhereTheMapCameFrom) {
  const StoreLayout layout('E');
  struct Case {
    const char* current;
    std::optional<std::string> source;
  } cases[] = {
      {"E:\\Backup\\Current\\PC1\\C\\Data\\a.txt", "C:\\Data\\a.txt"},
      {"E:\\Backup\\Current\\pc1\\D\\a.txt", "D:\\a.txt"},
      {"E:\\Backup\\Current\\Server\\Share\\a.txt", "\\\\Server\\Share\\a.txt"},
      {"E:\\Backup\\Current\\-=FTP=-\\host\\a.txt", std::nullopt},
      {"E:\\Backup\\Current\\-=Outlook Shadow=-\\Inbox\\a.msg", std::nullopt},
      {"E:\\Backup\\History\\PC1\\C\\a.txt", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(SourceOfCurrentPath(layout, c.current, "PC1"), c.source) << c.current;
}

}  // namespace
}  // namespace vek::engine
