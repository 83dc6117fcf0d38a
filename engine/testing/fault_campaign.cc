// The long failing-hardware campaign, run by hand with the crash campaign
// (ctest -C Campaign -L campaign), as root with /dev/fuse and loop devices:
//
// Power cuts: the backup drive (ext4 through the fault file system) loses
// every write from a random moment of a run: the run stopped at a random
// file operation (the journal committed or not, some time let pass) or cut
// while it runs; then the power comes back, the user may edit the files,
// and sometimes the power fails again during the run that repairs. After
// every completed run every source file equals its Current copy, every
// version kept is one the file really had, with Keep 9999999 every content
// seen by a completed run is still there, and no temporary file or run
// marker remains.
//
// Failing sources: listings of random folders and reads of random changed
// files fail with I/O errors part of the way. Such a run marks nothing
// deleted, keeps no short copy and ends with errors; the next run on the
// healthy disk loses nothing.
//
// A full drive: the backup drive (a small tmpfs) fills at a random moment
// of a run, copies, moves, index writes or log lines; then it grows again
// and the next run loses nothing.
//
// VEK_CAMPAIGN_ROUNDS sets the number of rounds of each (default 12),
// VEK_CAMPAIGN_FIRST_ROUND the first one (default 0).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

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

int Rounds() {
  const char* text = std::getenv("VEK_CAMPAIGN_ROUNDS");
  return text != nullptr ? std::atoi(text) : 12;
}

// Each round draws from its own seed, so that a failing round can be run
// again alone: VEK_CAMPAIGN_FIRST_ROUND=n starts there.
int FirstRound() {
  const char* text = std::getenv("VEK_CAMPAIGN_FIRST_ROUND");
  return text != nullptr ? std::atoi(text) : 0;
}

std::string Relative(int folder, int file) {
  return "Data/d" + std::to_string(folder) + "/f" + std::to_string(file) + ".txt";
}

// Changes, adds and deletes some of the source files; the paths changed.
std::vector<std::string> ChangeSources(const StoreBench& bench, int generation, std::mt19937& random,
                                       Written& written) {
  std::vector<std::string> changed;
  for (int d = 0; d < 4; ++d) {
    for (int i = 0; i < 12; ++i) {
      const std::string relative = Relative(d, i);
      const fs::path path = bench.source() / relative;
      const unsigned roll = random() % 10;
      if (generation > 1 && roll < 4) continue;  // unchanged
      if (generation > 1 && roll == 4) {
        fs::remove(path);
        continue;
      }
      const std::string contents = "generation " + std::to_string(generation) + " " + relative +
                                   std::string(random() % 60000, static_cast<char>('a' + generation % 26));
      testing::WriteHost(path, contents);
      fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(generation * 10));
      written[relative].insert(contents);
      changed.push_back(relative);
    }
  }
  return changed;
}

struct Figures {
  int runs = 0;
  int cuts = 0;
  int cuts_in_repairs = 0;
  int cuts_after_the_end = 0;  // the run had ended before the moment came
  int edits = 0;
  int damaged_removed = 0;  // copies the cuts emptied or cut short, removed by the repairs
  std::uint64_t files_checked = 0;
  std::uint64_t versions_checked = 0;
};

// One run on the drive with the power cut at a random moment; whether it was
// cut before its end.
bool CutRun(const StoreBench& bench, testing::PowerCutDrive& drive, std::mt19937& random) {
  // Renames place copies and move old ones to History: the moments that
  // matter most come up more often.
  static const char* const kinds[] = {"rename", "rename", "write", "create", "delete", "read", "any"};
  const bool stopped = random() % 3 != 0;
  const std::string stop_at =
      stopped ? std::string(kinds[random() % std::size(kinds)]) + " " + std::to_string(1 + random() % 120) : "";
  testing::StoppableRun run(bench.program().Host("vek"), "Daily", stop_at);
  bool cut_before_the_end = true;
  if (stopped) {
    cut_before_the_end = run.WaitUntilStopped();
    if (random() % 2 == 0) drive.CommitTheJournal();
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 2500));
  } else {
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 800000));
  }
  EXPECT_TRUE(drive.CutThePower());
  if (!stopped) std::this_thread::sleep_for(std::chrono::microseconds(random() % 200000));
  run.Kill();
  drive.PowerOff();
  return cut_before_the_end;
}

TEST(FaultCampaign, PowerCutsLoseNothing) {
  if (const std::string missing = testing::MissingForPowerCutDrive(); !missing.empty()) GTEST_SKIP() << missing;
  Figures figures;
  // Every round runs, so that the figures say how many of them lost anything.
  int rounds = 0;
  int failing_rounds = 0;
  const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
  for (int round = FirstRound(); round < FirstRound() + Rounds(); ++round) {
    std::mt19937 random(20261213 + round);
    const int failures_before = result->total_part_count();
    ++rounds;
    const int keep = round % 2 == 0 ? 9999999 : 1;
    SCOPED_TRACE("round " + std::to_string(round) + ", Keep " + std::to_string(keep));
    StoreBench bench;
    testing::PowerCutDrive drive(bench.store_host());
    ASSERT_EQ(drive.Start(), "");
    bench.WriteSessions("[Daily]\r\nItems Number=1\r\nItem1=S:\\Data\\*.*\r\nSub1=Yes\r\nKeep1=" +
                        std::to_string(keep) + "\r\n");
    NothingLost check(bench);
    Written written;
    ChangeSources(bench, 1, random, written);
    ASSERT_EQ(bench.Run("Daily"), 0) << "the run's log:\n" << bench.LastLogText();
    ++figures.runs;
    check.CheckAfterCompletedRun();
    int generation = 1;
    for (int cycle = 0; cycle < 5; ++cycle) {
      ChangeSources(bench, ++generation, random, written);
      ++figures.runs;
      ++figures.cuts;
      if (!CutRun(bench, drive, random)) ++figures.cuts_after_the_end;
      ASSERT_EQ(drive.PowerOn(), "");
      if (random() % 2 == 0) {
        ChangeSources(bench, ++generation, random, written);
        ++figures.edits;
      }
      // Now and then the power fails again while the next run repairs.
      if (random() % 4 == 0) {
        ++figures.runs;
        ++figures.cuts;
        ++figures.cuts_in_repairs;
        if (!CutRun(bench, drive, random)) ++figures.cuts_after_the_end;
        ASSERT_EQ(drive.PowerOn(), "");
      }
      ASSERT_EQ(bench.Run("Daily"), 0) << "the run's log:\n" << bench.LastLogText();
      ++figures.runs;
      const std::string log = bench.LastLogText();
      EXPECT_TRUE(Has(log, "Backup finished successfully!")) << log;
      for (std::size_t at = log.find(" damaged copies removed"); at != std::string::npos;
           at = log.find(" damaged copies removed", at + 1)) {
        const std::size_t begin = log.find_last_of(' ', at - 1) + 1;
        figures.damaged_removed += std::atoi(log.c_str() + begin);
      }
      if (keep == 1) {
        for (const auto& [relative, contents] : bench.SourceFiles()) {
          EXPECT_EQ(ReadHost(bench.CurrentOf(relative)), contents) << relative;
          ++figures.files_checked;
        }
        EXPECT_EQ(bench.TemporaryFiles(), std::vector<std::string>{});
      } else {
        check.CheckAfterCompletedRun();
      }
      figures.versions_checked += static_cast<std::uint64_t>(testing::ExpectOnlyGenuineVersions(bench, written));
    }
    figures.files_checked += check.files_checked();
    if (result->total_part_count() != failures_before) ++failing_rounds;
  }
  std::printf(
      "power-cut campaign: %d rounds (%d of them lost or damaged something), %d cuts (%d during a repair, %d after the run had ended), %d edits, %d runs, "
      "%d damaged copies removed by repairs, %llu files checked, %llu versions checked, nothing lost or damaged: %s\n",
      rounds, failing_rounds, figures.cuts, figures.cuts_in_repairs, figures.cuts_after_the_end, figures.edits, figures.runs,
      figures.damaged_removed,
      static_cast<unsigned long long>(figures.files_checked),
      static_cast<unsigned long long>(figures.versions_checked), HasFailure() ? "no" : "yes");
}

TEST(FaultCampaign, FailingSourcesMarkNothingAndFail) {
  if (const std::string missing = testing::MissingForFaultFs(); !missing.empty()) GTEST_SKIP() << missing;
  int runs = 0;
  int failing_runs = 0;
  int unlistable_folders = 0;
  int unreadable_files = 0;
  std::uint64_t versions_checked = 0;
  std::uint64_t files_checked = 0;
  for (int round = FirstRound(); round < FirstRound() + Rounds() && !HasFailure(); ++round) {
    std::mt19937 random(40261213 + round);
    SCOPED_TRACE("round " + std::to_string(round));
    StoreBench bench;
    bench.WriteSessions("[Daily]\r\nItems Number=1\r\nItem1=S:\\Data\\*.*\r\nSub1=Yes\r\nKeep1=9999999\r\n");
    NothingLost check(bench);
    Written written;
    ChangeSources(bench, 1, random, written);
    ASSERT_EQ(bench.Run("Daily"), 0) << "the run's log:\n" << bench.LastLogText();
    ++runs;
    check.CheckAfterCompletedRun();
    for (int generation = 2; generation <= 4 && !HasFailure(); ++generation) {
      const std::vector<std::string> changed = ChangeSources(bench, generation, random, written);
      std::vector<std::string> arguments = {"source", bench.source().string(), bench.source().string()};
      // Some folders fail to list, now and then the item's own folder.
      std::set<std::string> unlistable;
      for (int d = -1; d < 4; ++d) {
        const std::string folder = d < 0 ? "Data" : "Data/d" + std::to_string(d);
        if (random() % (d < 0 ? 6 : 3) == 0) {
          unlistable.insert(folder);
          arguments.insert(arguments.end(), {"--unlistable", folder});
        }
      }
      std::set<std::string> unreadable;
      for (const std::string& relative : changed) {
        const std::uintmax_t size = fs::file_size(bench.source() / relative);
        if (random() % 4 != 0 || size == 0) continue;
        unreadable.insert(relative);
        arguments.insert(arguments.end(), {"--unreadable", relative + "@" + std::to_string(random() % size)});
      }
      // A file of an unlistable folder is not reached, so not read.
      bool fails = !unlistable.empty();
      for (const std::string& relative : unreadable) {
        if (unlistable.count(fs::path(relative).parent_path().string()) == 0 && unlistable.count("Data") == 0) {
          fails = true;
        }
      }
      unlistable_folders += static_cast<int>(unlistable.size());
      unreadable_files += static_cast<int>(unreadable.size());
      // Ghosts of files deleted earlier (a file deleted and made again
      // keeps its ghost until a copy of it succeeds).
      auto ghost_of = [&](const std::string& relative) {
        return bench.CurrentOf(fs::path(relative).parent_path() /
                               ("-=DELETED=-" + fs::path(relative).filename().string()));
      };
      std::set<std::string> ghosts_before;
      for (const auto& [relative, contents] : bench.SourceFiles()) {
        if (fs::exists(ghost_of(relative))) ghosts_before.insert(relative);
      }
      {
        testing::FaultFs failing;
        ASSERT_EQ(failing.Start(arguments, bench.source().string()), "");
        ASSERT_EQ(bench.Run("Daily"), 0) << "the run's log:\n" << bench.LastLogText();
        ++runs;
      }
      const std::string log = bench.LastLogText();
      if (fails) {
        ++failing_runs;
        EXPECT_TRUE(Has(log, "Backup finished with errors!")) << log;
      }
      // Nothing was marked deleted that is still there; every copy kept is
      // whole.
      for (const auto& [relative, contents] : bench.SourceFiles()) {
        EXPECT_FALSE(fs::exists(ghost_of(relative)) && ghosts_before.count(relative) == 0)
            << relative << " marked deleted\n" << log;
        ++files_checked;
      }
      versions_checked += static_cast<std::uint64_t>(testing::ExpectOnlyGenuineVersions(bench, written));
      // The disk is healthy again.
      ASSERT_EQ(bench.Run("Daily"), 0) << "the run's log:\n" << bench.LastLogText();
      ++runs;
      EXPECT_TRUE(Has(bench.LastLogText(), "Backup finished successfully!")) << bench.LastLogText();
      check.CheckAfterCompletedRun();
      versions_checked += static_cast<std::uint64_t>(testing::ExpectOnlyGenuineVersions(bench, written));
    }
    files_checked += check.files_checked();
  }
  std::printf(
      "failing-source campaign: %d runs, %d on a failing source (%d folders failing to list, %d files failing to "
      "read), %llu files checked, %llu versions checked, nothing lost, marked or reported wrongly: %s\n",
      runs, failing_runs, unlistable_folders, unreadable_files, static_cast<unsigned long long>(files_checked),
      static_cast<unsigned long long>(versions_checked), HasFailure() ? "no" : "yes");
}

TEST(FaultCampaign, FullDriveAtRandomMomentsLosesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small drive";
  int runs = 0;
  int full_runs = 0;
  int index_write_errors = 0;
  std::uint64_t files_checked = 0;
  for (int round = FirstRound(); round < FirstRound() + Rounds() && !HasFailure(); ++round) {
    std::mt19937 random(60261213 + round);
    SCOPED_TRACE("round " + std::to_string(round));
    StoreBench bench;
    // A drive with room for a random part of each run's copies, indexes
    // and logs: it fills at a random moment of the run.
    const std::string drive = bench.store_host();
    auto resize = [&](std::uint64_t bytes) {
      const std::string options = "size=" + std::to_string(bytes / 4096 * 4096 + 4096);
      return ::mount("tmpfs", drive.c_str(), "tmpfs", MS_REMOUNT, options.c_str()) == 0;
    };
    ASSERT_EQ(::mount("tmpfs", drive.c_str(), "tmpfs", 0, "size=64m"), 0) << std::strerror(errno);
    struct Unmount {
      std::string path;
      ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{drive};
    bench.WriteSessions("[Daily]\r\nItems Number=1\r\nItem1=S:\\Data\\*.*\r\nSub1=Yes\r\nKeep1=9999999\r\n");
    NothingLost check(bench);
    Written written;
    for (int generation = 1; generation <= 5 && !HasFailure(); ++generation) {
      ChangeSources(bench, generation, random, written);
      struct statvfs space {};
      ASSERT_EQ(::statvfs(drive.c_str(), &space), 0);
      const std::uint64_t used = (space.f_blocks - space.f_bfree) * space.f_frsize;
      ASSERT_TRUE(resize(used + random() % (1500 * 1024))) << std::strerror(errno);
      ASSERT_EQ(bench.Run("Daily"), 0) << "the run's log:\n" << bench.LastLogText();
      ++runs;
      const std::string log = bench.LastLogText();
      if (Has(log, "(112)") || Has(log, "No space left on device")) {
        ++full_runs;
        EXPECT_FALSE(Has(log, "Backup finished successfully!")) << log;
      }
      if (Has(log, "Cannot write the index")) ++index_write_errors;
      // The drive grows again (a clean-up, a new disk): the next run
      // completes and loses nothing.
      ASSERT_TRUE(resize(64 << 20)) << std::strerror(errno);
      ASSERT_EQ(bench.Run("Daily"), 0) << "the run's log:\n" << bench.LastLogText();
      ++runs;
      EXPECT_TRUE(Has(bench.LastLogText(), "Backup finished successfully!")) << bench.LastLogText();
      check.CheckAfterCompletedRun();
      testing::ExpectOnlyGenuineVersions(bench, written);
    }
    files_checked += check.files_checked();
  }
  std::printf(
      "full-drive campaign: %d runs, %d on a drive that filled (%d with an index write error), %llu files checked, "
      "nothing lost: %s\n",
      runs, full_runs, index_write_errors, static_cast<unsigned long long>(files_checked),
      HasFailure() ? "no" : "yes");
}

}  // namespace
}  // namespace vek::engine
