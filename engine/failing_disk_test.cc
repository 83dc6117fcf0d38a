// Hardware that fails: a backup drive whose power is cut in the middle of a
// run (every write from that moment on is lost, as the drive's cache is),
// and a source disk whose listings and reads fail with I/O errors part of
// the way. Real runs of the engine on the fault file system
// (engine/testing/fault_fs.cc); skipped without root, /dev/fuse or loop
// devices.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>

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
    {
      testing::StoppableRun run(bench.program().Host("vek"), "Daily", c.stop_at);
      ASSERT_TRUE(run.WaitUntilStopped());
      drive.CommitTheJournal();
      ASSERT_TRUE(drive.CutThePower());
      run.Kill();
    }
    drive.PowerOff();
    ASSERT_EQ(drive.PowerOn(), "");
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
