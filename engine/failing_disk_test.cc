// Hardware that fails: a backup drive whose power is cut in the middle of a
// run (every write from that moment on is lost, as the drive's cache is),
// and a source disk whose listings and reads fail with I/O errors part of
// the way. Real runs of the engine on the fault file system
// (engine/testing/fault_fs.cc); skipped without root, /dev/fuse or loop
// devices.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "common/ini.h"
#include "engine/index_batch.h"
#include "engine/store.h"
#include "engine/testing/fault_fs.h"
#include "engine/testing/store_check.h"

namespace vek::engine {
namespace {

using testing::NothingLost;
using testing::ReadHost;
using testing::StoreBench;
using ::vek::testing::Has;
namespace fs = std::filesystem;

using testing::Written;

void Touch(const fs::path& path, int seconds) {
  fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(seconds));
}

void WriteSource(const StoreBench& bench, const std::string& relative, const std::string& contents, int generation,
                 Written& written) {
  testing::WriteHost(bench.source() / relative, contents);
  Touch(bench.source() / relative, generation * 10);
  written[relative].insert(contents);
}

// Files Data/d<k>/f<i>.txt of a few bytes to some tens of kilobytes, with
// contents naming their generation.
void WriteGeneration(const StoreBench& bench, int generation, Written& written) {
  for (int d = 0; d < 3; ++d) {
    for (int i = 0; i < 6; ++i) {
      const std::string relative = "Data/d" + std::to_string(d) + "/f" + std::to_string(i) + ".txt";
      WriteSource(bench, relative,
                  "generation " + std::to_string(generation) + " of " + relative +
                      std::string(static_cast<std::size_t>(i * i * 1500), static_cast<char>('a' + generation)),
                  generation, written);
    }
  }
}

std::string Session(int keep) {
  return "[Daily]\r\nItems Number=1\r\nItem1=S:\\Data\\*.*\r\nSub1=Yes\r\nKeep1=" + std::to_string(keep) + "\r\n";
}

// Runs the session "Daily" until it reaches `stop_at`, cuts the power with
// what the drive's journal holds at that moment, and brings the drive back.
void CutThePowerDuringARun(StoreBench& bench, testing::PowerCutDrive& drive, const char* stop_at) {
  {
    testing::StoppableRun run(bench.program().Host("vek"), "Daily", stop_at);
    ASSERT_TRUE(run.WaitUntilStopped());
    drive.CommitTheJournal();
    ASSERT_TRUE(drive.CutThePower());
    run.Kill();
  }
  drive.PowerOff();
  ASSERT_EQ(drive.PowerOn(), "");
}

TEST(PowerCutTest, NoVersionIsLostOrDamagedWhereverThePowerIsCut) {
  if (const std::string missing = testing::MissingForPowerCutDrive(); !missing.empty()) GTEST_SKIP() << missing;
  // The run is stopped at a file operation, the journal committed and the
  // power cut; after it comes back the user may edit the files before the
  // next run. With Keep 1 a damaged copy taken for a version would make
  // the genuine one expire.
  const struct {
    const char* stop_at;
    int keep;
    bool edited;
  } cases[] = {
      {"rename 14", 1, true},
      {"rename 24", 9999999, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stop_at) + ", Keep " + std::to_string(c.keep) + (c.edited ? ", edited" : ""));
    StoreBench bench;
    testing::PowerCutDrive drive(bench.store_host());
    ASSERT_EQ(drive.Start(), "");
    bench.WriteSessions(Session(c.keep));
    NothingLost check(bench);
    Written written;
    WriteGeneration(bench, 1, written);
    ASSERT_EQ(bench.Run("Daily"), 0);
    check.CheckAfterCompletedRun();
    WriteGeneration(bench, 2, written);
    ASSERT_NO_FATAL_FAILURE(CutThePowerDuringARun(bench, drive, c.stop_at));
    if (c.edited) WriteGeneration(bench, 3, written);

    ASSERT_EQ(bench.Run("Daily"), 0);
    const std::string log = bench.LastLogText();
    EXPECT_TRUE(Has(log, "Backup finished successfully!")) << log;
    if (c.keep == 1) {
      for (const auto& [relative, contents] : bench.SourceFiles()) {
        EXPECT_EQ(ReadHost(bench.CurrentOf(relative)), contents) << relative;
      }
    } else {
      check.CheckAfterCompletedRun();
    }
    EXPECT_GT(testing::ExpectOnlyGenuineVersions(bench, written), 0);
  }
}

// The power cut soon after a run planted its marker, with copies under way
// on the workers (the marker is planted before the run's log is made and
// without a flush of its own): the next run repairs the store, loses no
// version, and the cut run reads as failed.
TEST(PowerCutTest, CutWithCopiesUnderWaySoonAfterTheMarker) {
  if (const std::string missing = testing::MissingForPowerCutDrive(); !missing.empty()) GTEST_SKIP() << missing;
  const struct {
    const char* stop_at;
    bool first_run;  // the cut run is the first one (every copy new)
  } cases[] = {
      {"write 8", true}, {"write 16", true}, {"rename 6", true},
      {"write 8", false}, {"write 16", false}, {"rename 6", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stop_at) + (c.first_run ? ", first run" : ", second run"));
    StoreBench bench;
    testing::PowerCutDrive drive(bench.store_host());
    ASSERT_EQ(drive.Start(), "");
    bench.WriteSessions(Session(9999999));
    NothingLost check(bench);
    Written written;
    WriteGeneration(bench, 1, written);
    if (!c.first_run) {
      ASSERT_EQ(bench.Run("Daily"), 0);
      check.CheckAfterCompletedRun();
      WriteGeneration(bench, 2, written);
    }
    ASSERT_NO_FATAL_FAILURE(CutThePowerDuringARun(bench, drive, c.stop_at));

    ASSERT_EQ(bench.Run("Daily"), 0);
    const std::string log = bench.LastLogText();
    EXPECT_TRUE(Has(log, "Backup finished successfully!")) << log;
    check.CheckAfterCompletedRun();
    EXPECT_GT(testing::ExpectOnlyGenuineVersions(bench, written), 0);
    // Every run recorded has ended: the completed ones as such, the cut one
    // (where it was recorded at all) as failed.
    const IniFile histories(bench.program().windows() + "\\sessions\\histories.vek");
    int completed = 0;
    int recorded = 0;
    for (const std::string& run : histories.ReadSections()) {
      if (run == "Names") continue;
      ++recorded;
      const std::string type = histories.ReadString(run, "Type", "");
      EXPECT_TRUE(type == "0" || type == "1") << run << " Type " << type;
      if (type == "1") ++completed;
      const std::vector<std::string> logs = bench.Logs();
      if (type == "0" && std::find(logs.begin(), logs.end(), run + ".log") != logs.end()) {
        EXPECT_TRUE(Has(bench.LogText(run + ".log"), "The run ended without finishing")) << run;
      }
    }
    EXPECT_EQ(completed, c.first_run ? 1 : 2);
    EXPECT_EQ(recorded, completed + 1) << "the cut run was not under way";
  }
}

// An index that replaces the records of earlier runs reaches the disk
// before its name does, even while the run defers its flushes: after a
// power failure the folder holds the old index or the new one, never an
// empty file in place of both. The drive is mounted without ext4's own
// flush on a replacing rename, so only the writer's flush keeps the bytes.
TEST(PowerCutTest, AnIndexThatReplacesRecordsIsNeverLeftEmpty) {
  if (const std::string missing = testing::MissingForPowerCutDrive(); !missing.empty()) GTEST_SKIP() << missing;
  StoreBench bench;
  testing::PowerCutDrive drive(bench.store_host());
  ASSERT_EQ(drive.Start("commit=1,noauto_da_alloc"), "");
  fs::create_directories(bench.store() / "Current" / "PC1");
  const std::string index = "E:\\Backup\\Current\\PC1\\files.vek";
  const std::string old_records = "[a.txt]\r\nHistories_Number=1\r\nHistory1=Daily 2026-12-12 22-00-00\r\n";
  const std::string new_records = old_records + "[b.txt]\r\nHistories_Number=0\r\n";
  ASSERT_TRUE(platform::WriteFileAtomic(index, old_records).ok());
  drive.CommitTheJournal();
  ASSERT_TRUE(platform::DeferFlushesBelow("E:\\Backup\\").ok());
  const auto written = platform::WriteFileAtomic(index, new_records);
  platform::ClearDeferredFlushes();
  ASSERT_TRUE(written.ok()) << written.message();
  drive.CommitTheJournal();
  ASSERT_TRUE(drive.CutThePower());
  drive.PowerOff();
  ASSERT_EQ(drive.PowerOn(), "");
  const std::string survived = ReadHost(bench.store() / "Current" / "PC1" / "files.vek");
  EXPECT_TRUE(survived == old_records || survived == new_records) << survived.size() << " bytes: " << survived;
}

// Indexes replaced together wait under temporary names for one flush of
// the volume and take their names only after it: wherever the power is
// cut, each folder holds its old index or its new one whole, and once the
// batch has taken its place, the new ones whole. The drive is mounted without
// ext4's own flush on a replacing rename.
TEST(PowerCutTest, IndexesReplacedTogetherAreOldOrWhole) {
  if (const std::string missing = testing::MissingForPowerCutDrive(); !missing.empty()) GTEST_SKIP() << missing;
  const struct {
    const char* name;
    bool committed;  // the batch took its place before the cut
  } cases[] = {{"cut while staged", false}, {"cut after the batch took its place", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreBench bench;
    testing::PowerCutDrive drive(bench.store_host());
    ASSERT_EQ(drive.Start("commit=1,noauto_da_alloc"), "");
    const StoreLayout layout('E');
    const std::vector<std::string> maps = {"PC1\\", "PC1\\d0\\", "PC1\\d1\\"};
    auto records = [](const std::string& map, int generation) {
      std::string text;
      for (int i = 0; i <= generation; ++i) {
        text += "[f" + std::to_string(i) + ".txt]\r\nHistories_Number=1\r\nHistory1=Daily " + map + "\r\n";
      }
      return text;
    };
    for (const std::string& map : maps) {
      ASSERT_TRUE(platform::CreateFolders(layout.DatabaseFolder(map)).ok());
      ASSERT_TRUE(platform::WriteFileAtomic(layout.IndexPath(map), records(map, 1)).ok());
    }
    drive.CommitTheJournal();
    ASSERT_TRUE(platform::DeferFlushesBelow(layout.root()).ok());
    {
      IndexBatch batch(layout);
      for (const std::string& map : maps) {
        BigIniFile index(layout.IndexPath(map));
        index.WriteInteger("f2.txt", "Histories_Number", 1);
        index.WriteString("f2.txt", "History1", "Daily " + map);
        batch.Close(index);
      }
      if (c.committed) {
        EXPECT_TRUE(batch.Commit().empty());
      }
      drive.CommitTheJournal();
      ASSERT_TRUE(drive.CutThePower());
    }
    platform::ClearDeferredFlushes();
    drive.PowerOff();
    ASSERT_EQ(drive.PowerOn(), "");
    for (const std::string& map : maps) {
      std::string host_map = map;
      std::replace(host_map.begin(), host_map.end(), '\\', '/');
      const std::string survived = ReadHost(bench.store() / "Database" / host_map / "files.vek");
      EXPECT_EQ(survived, records(map, c.committed ? 2 : 1)) << map;
    }
  }
}

TEST(FailingSourceTest, ListingOrReadFailingPartOfTheWayLosesNothingAndFails) {
  if (const std::string missing = testing::MissingForFaultFs(); !missing.empty()) GTEST_SKIP() << missing;
  // A folder's listing that gives some entries and then fails says nothing
  // about the entries it did not give; a copy whose source read fails part
  // of the way is not a version of the file.
  const std::string big(300 * 1024, 'b');
  const std::vector<std::string> reads = {"--unreadable", "Data/big.bin@100000", "--unreadable", "Data/new.bin@100000"};
  const struct {
    const char* name;
    std::vector<std::string> faults;
    int keep;  // with Keep 0 a copy replaces the old one without moving it
    const char* logged;
  } cases[] = {
      {"listing", {"--unlistable", "Data/bad"}, 9999999, "Cannot read folder: S:\\Data\\bad\\"},
      {"reads", reads, 9999999, "Error copying: S:\\Data\\big.bin"},
      {"reads, Keep 0", reads, 0, "Error copying: S:\\Data\\big.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreBench bench;
    bench.WriteSessions(Session(c.keep));
    Written written;
    for (int i = 0; i < 8; ++i) {
      WriteSource(bench, "Data/bad/f" + std::to_string(i) + ".txt", "bad " + std::to_string(i), 1, written);
    }
    WriteSource(bench, "Data/good.txt", "good", 1, written);
    WriteSource(bench, "Data/big.bin", "first " + big, 1, written);
    ASSERT_EQ(bench.Run("Daily"), 0);
    WriteSource(bench, "Data/big.bin", "second " + big, 2, written);
    WriteSource(bench, "Data/new.bin", "new " + big, 2, written);

    std::vector<std::string> arguments = {"source", bench.source().string(), bench.source().string()};
    arguments.insert(arguments.end(), c.faults.begin(), c.faults.end());
    testing::FaultFs failing;
    ASSERT_EQ(failing.Start(arguments, bench.source().string()), "");
    ASSERT_EQ(bench.Run("Daily"), 0);
    failing.Stop();

    const std::vector<std::string> logs = bench.Logs();
    const std::string run = logs.back().substr(0, logs.back().size() - 4);
    const std::string log = bench.LogText(logs.back());
    EXPECT_TRUE(Has(log, c.logged)) << log;
    EXPECT_TRUE(Has(log, "Backup finished with errors!")) << log;
    EXPECT_EQ(bench.HistoryType(run), "0");
    // Nothing was marked deleted, every copy kept is whole, and the last
    // whole copy of each file is still there.
    for (int i = 0; i < 8; ++i) {
      const std::string file = "Data/bad/f" + std::to_string(i) + ".txt";
      EXPECT_EQ(ReadHost(bench.CurrentOf(file)), "bad " + std::to_string(i)) << file;
      EXPECT_FALSE(fs::exists(bench.CurrentOf("Data/bad/-=DELETED=-f" + std::to_string(i) + ".txt"))) << file;
    }
    testing::ExpectOnlyGenuineVersions(bench, written);
    EXPECT_EQ(bench.StoredContents("Data/big.bin").count("first " + big), 1u);
    EXPECT_EQ(bench.TemporaryFiles(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace vek::engine
