// The database rebuild on stores made by real backup runs: the indexes come
// back as the runs wrote them, ghosts come back for deleted entries, and a
// rebuild cut short (cancelled or killed) and run again gives the same store.
#include "config/store_rebuild.h"

#include <gtest/gtest.h>

#include "config/testing/real_store.h"
#include "platform/files.h"
#include "platform/process.h"

namespace vek::config {
namespace {

using testing::RealStore;
namespace fs = std::filesystem;

class StoreRebuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(store_.Build());
    before_ = store_.VersionLists();
    ASSERT_FALSE(before_.empty());
    ASSERT_EQ(lock_.Acquire(store_.layout()), MaintenanceLock::Outcome::kHeld);
  }

  RebuildResult Rebuild(const RebuildObserver& observer = nullptr) {
    return RebuildDatabase(store_.layout(), "", lock_, observer);
  }

  RealStore store_;
  MaintenanceLock lock_;
  std::map<std::string, std::string> before_;
};

TEST_F(StoreRebuildTest, GivesBackTheIndexesTheRunsWrote) {
  // The version lists the runs wrote, as the rebuild must find them again.
  const std::string& r2 = store_.runs()[0];
  const std::string& r3 = store_.runs()[1];
  EXPECT_EQ(before_["PC1/S/Data|a.txt"], "2: " + r2 + " " + r3);
  EXPECT_EQ(before_["PC1/S/Data/Sub|b.txt"], "2: " + r2 + " " + r3);
  EXPECT_EQ(before_["PC1/S/Data/Old|c.txt"], "1: " + r2);
  EXPECT_EQ(before_["PC1/S/Data|Old"], "1: " + r2);

  fs::remove_all(store_.Host("Database"));
  const RebuildResult result = Rebuild();
  EXPECT_EQ(result.end, WalkEnd::kFinished);
  EXPECT_EQ(result.objects, 2u);  // a.txt and b.txt; ghosts are no objects
  EXPECT_EQ(store_.VersionLists(), before_);
  // Sizes: a file's "DirSize" is 0.00KB, a folder's its Current copy; the
  // root has the whole tree.
  EXPECT_EQ(store_.IndexValue("PC1\\S\\Data\\", "a.txt", "DirSize"), "0.00KB");
  EXPECT_EQ(store_.IndexValue("PC1\\S\\Data\\", "Sub", "DirSize"), "0.01KB");
  EXPECT_EQ(store_.IndexValue("PC1\\S\\Data\\", "Sub", "HistSize"), "11");  // "b1" and "b2 longer"
  EXPECT_EQ(store_.IndexValue("", "Current", "DirSize"), "0.03KB");
}

TEST_F(StoreRebuildTest, KeepsCopiesToKeepAndRemovesGhostsWithoutVersions) {
  IniFile(store_.layout().IndexPath("PC1\\S\\Data\\")).WriteString("Sub", "CopiesToKeep", "4");
  // A ghost whose versions are gone from every run.
  engine::testing::WriteHost(store_.Host("Current/PC1/S/Data/-=DELETED=-never.txt"), "");
  ASSERT_EQ(Rebuild().end, WalkEnd::kFinished);
  EXPECT_EQ(store_.IndexValue("PC1\\S\\Data\\", "Sub", "CopiesToKeep"), "4");
  EXPECT_FALSE(fs::exists(store_.Host("Current/PC1/S/Data/-=DELETED=-never.txt")));
  EXPECT_EQ(store_.IndexValue("PC1\\S\\Data\\", "never.txt", "Histories_Number"), "<none>");
  EXPECT_EQ(store_.VersionLists(), before_);
}

TEST_F(StoreRebuildTest, RecoversGhostsOfDeletedEntries) {
  // Ghosts lost: the deleted folder's own ghost and the ghost files in it.
  fs::remove_all(store_.Host("Current/PC1/S/Data/-=DELETED=-Old"));
  fs::remove_all(store_.Host("Database"));
  const GhostRecoveryResult recovered = RecoverGhosts(store_.layout(), lock_, nullptr);
  EXPECT_EQ(recovered.end, WalkEnd::kFinished);
  EXPECT_TRUE(fs::is_directory(store_.Host("Current/PC1/S/Data/-=DELETED=-Old")));
  EXPECT_TRUE(fs::is_regular_file(store_.Host("Current/PC1/S/Data/-=DELETED=-Old/-=DELETED=-c.txt")));
  EXPECT_TRUE(fs::is_directory(store_.Host("Current/PC1/S/Data/-=DELETED=-Old/-=DELETED=-Deep")));
  // Live entries get none, though the runs hold versions of them.
  EXPECT_FALSE(fs::exists(store_.Host("Current/PC1/S/Data/-=DELETED=-a.txt")));
  EXPECT_FALSE(fs::exists(store_.Host("Current/PC1/S/Data/Sub/-=DELETED=-b.txt")));
  // A second recovery finds nothing to do.
  EXPECT_EQ(RecoverGhosts(store_.layout(), lock_, nullptr).created, 0u);
  ASSERT_EQ(Rebuild().end, WalkEnd::kFinished);
  EXPECT_EQ(store_.VersionLists(), before_);
}

TEST_F(StoreRebuildTest, EmptyHistoryTreeLeavesNoVersionsAndNoGhosts) {
  for (const std::string& run : store_.runs()) fs::remove_all(store_.Host("History/" + run));
  ASSERT_EQ(Rebuild().end, WalkEnd::kFinished);
  for (const auto& [entry, list] : store_.VersionLists()) EXPECT_EQ(list, "0:") << entry;
  EXPECT_FALSE(fs::exists(store_.Host("Current/PC1/S/Data/-=DELETED=-Old")));
  EXPECT_FALSE(fs::exists(store_.Host("Database/PC1/S/Data/Old")));
}

TEST_F(StoreRebuildTest, CancelledAndRunAgainGivesTheSameStore) {
  fs::remove_all(store_.Host("Database"));
  int reports = 0;
  const RebuildResult cut = Rebuild([&](const RebuildProgress&) { return ++reports < 2; });
  EXPECT_EQ(cut.end, WalkEnd::kCancelled);
  EXPECT_NE(store_.VersionLists(), before_);
  EXPECT_EQ(Rebuild().end, WalkEnd::kFinished);
  EXPECT_EQ(store_.VersionLists(), before_);
}

TEST_F(StoreRebuildTest, KilledAndRunAgainGivesTheSameStore) {
  lock_.Release();
  // Indexes damaged by hand, so that the rebuild has every one to write.
  for (const auto& entry : fs::recursive_directory_iterator(store_.Host("Database"))) {
    if (entry.path().filename() == "files.vek") engine::testing::WriteHost(entry.path(), "[x]\r\nHistories_Number=7\r\n");
  }
  const std::string helper = std::string(VEK_BINARY_DIR) + "/config/rebuild_helper";
  for (const char* kill_at : {"rename 1", "rename 4", "write 3", "create 2"}) {
    SCOPED_TRACE(kill_at);
    ::setenv("VEK_TEST_KILL_AT", kill_at, 1);
    Result<platform::StartedProcess> run = platform::StartProgram(
        {helper, {"E"}}, {platform::ProcessWindow::kHidden, platform::ProcessPriority::kNormal, platform::ProcessWait::kYes});
    ::unsetenv("VEK_TEST_KILL_AT");
    ASSERT_TRUE(run.ok());
    EXPECT_NE(run->exit_code, std::optional<int>(0));
  }
  ASSERT_EQ(lock_.Acquire(store_.layout()), MaintenanceLock::Outcome::kHeld);
  EXPECT_EQ(Rebuild().end, WalkEnd::kFinished);
  EXPECT_EQ(store_.VersionLists(), before_);
  // The half-written indexes of the killed rebuilds are gone.
  EXPECT_EQ(store_.bench().TemporaryFiles(), std::vector<std::string>{});
}

TEST_F(StoreRebuildTest, StartFolderAndFieldMap) {
  const engine::StoreLayout& layout = store_.layout();
  EXPECT_EQ(RebuildStartMap(layout, ""), "");
  EXPECT_EQ(RebuildStartMap(layout, "E:\\Backup\\Current\\PC1\\S"), "PC1\\S\\");
  EXPECT_EQ(RebuildStartMap(layout, "e:\\backup\\current\\PC1\\S\\Data\\"), "PC1\\S\\Data\\");
  EXPECT_EQ(RebuildStartMap(layout, "E:\\Other\\PC1"), "");
  // A rebuild of one folder writes only below it.
  fs::remove_all(store_.Host("Database/PC1/S/Data/Sub"));
  fs::remove(store_.Host("Database/files.vek"));
  ASSERT_EQ(RebuildDatabase(layout, "PC1\\S\\Data\\Sub\\", lock_, nullptr).end, WalkEnd::kFinished);
  EXPECT_FALSE(fs::exists(store_.Host("Database/files.vek")));
  EXPECT_EQ(store_.VersionLists()["PC1/S/Data/Sub|b.txt"], before_["PC1/S/Data/Sub|b.txt"]);
}

TEST_F(StoreRebuildTest, MissingCurrentTreeIsAnError) {
  fs::rename(store_.Host("Current"), store_.Host("Elsewhere"));
  EXPECT_EQ(Rebuild().end, WalkEnd::kNoStore);
}

}  // namespace
}  // namespace vek::config
