// Store maintenance on stores made by real backup runs: rename keeps every
// index consistent, deletes remove copies and records, sizes and find, and
// the store lock against running backups.
#include "config/store_maintenance.h"

#include <gtest/gtest.h>

#include <atomic>

#include "config/store_rebuild.h"
#include "config/testing/real_store.h"
#include "engine/testing/test_monitor.h"
#include "platform/fault_injection.h"
#include "platform/files.h"

namespace vek::config {
namespace {

using testing::RealStore;
namespace fs = std::filesystem;

// AnnotatedCaption pads each size with leading blanks to 8 characters: "1.45MB" (6) gets two and
// "12.00KB" (7) gets one, while "123456.78GB" (11) is already longer and is kept whole rather than
// cut.
TEST(SizeAnnotationTest, CaptionsAndStripping) {
  EXPECT_EQ(AnnotatedCaption({"1.45MB", "12.00KB"}, "Data"), " [  1.45MB] { 12.00KB}Data");
  EXPECT_EQ(AnnotatedCaption({"123456.78GB", "0.00KB"}, "x"), " [123456.78GB] {  0.00KB}x");
  // Stripping is repeated, so both annotation pairs of "Twice" go; " [" with no "}" after it, as
  // in "Plain [x", is left as it is.
  const struct {
    const char* caption;
    const char* bare;
  } cases[] = {
      {" [  1.45MB] { 12.00KB}Data", "Data"},
      {" [Current Size] {History Size}Current", "Current"},
      {" [1] {2} [3] {4}Twice", "Twice"},
      {"Plain [x", "Plain [x"},
      {"Plain", "Plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(StripSizeAnnotations(c.caption), c.bare) << c.caption;
}

// Each test starts from a store made by real backup runs, with the maintenance lock already held,
// because every changing entry refuses with kNotHeld otherwise.
class StoreMaintenanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(store_.Build());
    ASSERT_EQ(lock_.Acquire(store_.layout()), MaintenanceLock::Outcome::kHeld);
  }

  // The version lists the store would have if its indexes were made again
  // from its trees: a consistent store has exactly these.
  std::map<std::string, std::string> RebuiltLists() {
    // The live Database tree is moved aside, rebuilt from the trees, read, and then put back, so
    // the comparison leaves the store under test exactly as it was.
    const fs::path saved = store_.Host("Database.saved");
    fs::rename(store_.Host("Database"), saved);
    // An empty start map rebuilds the whole tree; the held lock_ is what lets RebuildDatabase run
    // at all.
    EXPECT_EQ(RebuildDatabase(store_.layout(), "", lock_, nullptr).end, WalkEnd::kFinished);
    std::map<std::string, std::string> lists = store_.VersionLists();
    fs::remove_all(store_.Host("Database"));
    fs::rename(saved, store_.Host("Database"));
    return lists;
  }

  RealStore store_;
  MaintenanceLock lock_;
};

TEST_F(StoreMaintenanceTest, RenameOfTheComputerKeepsEveryIndexConsistent) {
  const std::map<std::string, std::string> before = store_.VersionLists();
  const std::string root_section_before = store_.IndexValue("", "PC1", "Histories_Number");
  ASSERT_EQ(RenameStoredFolder(store_.layout(), "", "PC1", "PC2", lock_), RenameOutcome::kRenamed);

  std::map<std::string, std::string> expected;
  for (const auto& [entry, list] : before) {
    // A key is "<folder>|<name>": every entry below the computer starts with "PC1" and gets "PC2"
    // instead ("PC1/S/Data|a.txt" becomes "PC2/S/Data|a.txt"), and the computer's own entry in the
    // root index is "|PC1".
    expected[entry.starts_with("PC1") ? "PC2" + entry.substr(3) : entry == "|PC1" ? "|PC2" : entry] = list;
  }
  EXPECT_EQ(store_.VersionLists(), expected);
  // The root section moves under its new name with its keys unchanged.
  EXPECT_EQ(store_.IndexValue("", "PC2", "Histories_Number"), root_section_before);
  for (const char* gone : {"Current/PC1", "Database/PC1"}) EXPECT_FALSE(fs::exists(store_.Host(gone))) << gone;
  for (const std::string& run : store_.runs()) {
    EXPECT_FALSE(fs::exists(store_.Host("History/" + run + "/PC1")));
    // Each history run has its copy of the computer folder renamed, with the files inside kept.
    EXPECT_TRUE(fs::exists(store_.Host("History/" + run + "/PC2/S/Data/a.txt")));
  }
  EXPECT_EQ(engine::testing::ReadHost(store_.Host("Current/PC2/S/Data/a.txt")), "a3 longer still");
  // What the indexes say is what the trees hold.
  EXPECT_EQ(RebuiltLists(), store_.VersionLists());
}

// Renames Data\Sub against names the folder already holds: the extra "Other" folder collides with
// "other" because letter case is ignored.
TEST_F(StoreMaintenanceTest, RenameRefusals) {
  fs::create_directories(store_.Host("Current/PC1/S/Data/Other"));
  const std::map<std::string, std::string> before = store_.VersionLists();
  const struct {
    const char* name;
    RenameOutcome outcome;
  } cases[] = {
      {"", RenameOutcome::kNothingToDo},     {"  ", RenameOutcome::kNothingToDo},
      {"Sub", RenameOutcome::kNothingToDo},  {"other", RenameOutcome::kDuplicate},
      {"a.TXT", RenameOutcome::kDuplicate},  {"Old", RenameOutcome::kDuplicate},  // the ghost folder's name
      {"..", RenameOutcome::kBadName},       {"x\\y", RenameOutcome::kBadName},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RenameStoredFolder(store_.layout(), "PC1\\S\\Data\\", "Sub", c.name, lock_), c.outcome) << c.name;
  }
  // No refused case changed any version list.
  EXPECT_EQ(store_.VersionLists(), before);
  // A lock that was never acquired is refused before any other check.
  MaintenanceLock not_held;
  EXPECT_EQ(RenameStoredFolder(store_.layout(), "PC1\\S\\Data\\", "Sub", "New", not_held), RenameOutcome::kNotHeld);
}

TEST_F(StoreMaintenanceTest, RenameCutShortIsFinishedWhenTheLockIsTakenAgain) {
  const std::map<std::string, std::string> before = store_.VersionLists();
  {
    // The move of the Current folder fails: index, history and Database
    // folders are renamed, the Current folder is not.
    platform::ScopedFileFault fault([](platform::FileOp op, std::string_view path) {
      // Every rename whose path holds "Current" fails, so the Current folder is the only step left
      // undone and the note "vek.rename" stays behind.
      return op == platform::FileOp::kRename && path.find("Current") != std::string_view::npos
                 ? Status::Error(kErrorAccessDenied, "refused")
                 : Status::Ok();
    });
    EXPECT_EQ(RenameStoredFolder(store_.layout(), "PC1\\S\\Data\\", "Sub", "Renamed", lock_),
              RenameOutcome::kUnfinished);
  }
  EXPECT_TRUE(fs::exists(store_.Host("Current/PC1/S/Data/Sub")));
  EXPECT_TRUE(fs::exists(store_.Host("vek.rename")));
  // Taking the lock again finishes the noted rename before anything else, so the note is gone and
  // Sub's content sits under the new name.
  lock_.Release();
  ASSERT_EQ(lock_.Acquire(store_.layout()), MaintenanceLock::Outcome::kHeld);
  EXPECT_FALSE(fs::exists(store_.Host("vek.rename")));
  EXPECT_TRUE(fs::exists(store_.Host("Current/PC1/S/Data/Renamed/b.txt")));
  // The version list of b.txt moves to the new folder unchanged.
  EXPECT_EQ(store_.VersionLists()["PC1/S/Data/Renamed|b.txt"], before.at("PC1/S/Data/Sub|b.txt"));
  EXPECT_EQ(RebuiltLists(), store_.VersionLists());
}

// runs() lists the runs in order: deleting the first leaves a.txt and b.txt with one version each,
// renumbered as "1: " plus the later run.
TEST_F(StoreMaintenanceTest, DeleteOfAHistoryRunRemovesItsRecords) {
  const std::string r2 = store_.runs()[0];
  const std::string r3 = store_.runs()[1];
  EXPECT_EQ(DeleteHistoryRuns(store_.layout(), {r2}, lock_), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(store_.Host("History/" + r2)));
  const std::map<std::string, std::string> lists = store_.VersionLists();
  EXPECT_EQ(lists.at("PC1/S/Data|a.txt"), "1: " + r3);
  EXPECT_EQ(lists.at("PC1/S/Data/Sub|b.txt"), "1: " + r3);
  // The deleted folder had its only versions in that run: ghost and records go.
  EXPECT_EQ(lists.count("PC1/S/Data|Old"), 0u);
  EXPECT_FALSE(fs::exists(store_.Host("Current/PC1/S/Data/-=DELETED=-Old")));
  for (const auto& [entry, list] : lists) EXPECT_EQ(list.find(r2), std::string::npos) << entry;
  EXPECT_EQ(RebuiltLists(), lists);
}

// Sub holds one file, b.txt: the report counts the folder once and the file once.
TEST_F(StoreMaintenanceTest, DeleteItemsRemovesCopiesSectionsAndEmptyIndexes) {
  const DeleteReport folder = DeleteStoredItems(store_.layout(), "PC1\\S\\Data\\", {"Sub"}, lock_);
  EXPECT_EQ(folder.folders_removed, 1u);
  EXPECT_EQ(folder.files_removed, 1u);
  EXPECT_FALSE(fs::exists(store_.Host("Current/PC1/S/Data/Sub")));
  EXPECT_FALSE(fs::exists(store_.Host("Database/PC1/S/Data/Sub")));
  // Sub's section has left the Data index, while its versions stay in the history run.
  EXPECT_EQ(store_.IndexValue("PC1\\S\\Data\\", "Sub", "Histories_Number"), "<none>");
  // The versions stay in their runs.
  EXPECT_TRUE(fs::exists(store_.Host("History/" + store_.runs()[0] + "/PC1/S/Data/Sub/b.txt")));

  // Everything of a deleted folder: its indexes and Database folders go.
  const DeleteReport ghost = DeleteStoredItems(store_.layout(), "PC1\\S\\Data\\-=DELETED=-Old\\",
                                               {"-=DELETED=-c.txt", "-=DELETED=-Deep"}, lock_);
  // Two files are counted, c.txt and the file inside Deep, and one folder, Deep itself.
  EXPECT_EQ(ghost.files_removed, 2u);
  EXPECT_EQ(ghost.folders_removed, 1u);
  EXPECT_EQ(store_.IndexValue("PC1\\S\\Data\\Old\\", "c.txt", "Histories_Number"), "<none>");
  // Old's index is left empty, so the index and its Database folder are removed; Old's own section
  // in the Data index stays.
  EXPECT_FALSE(fs::exists(store_.Host("Database/PC1/S/Data/Old")));
  EXPECT_EQ(store_.IndexValue("PC1\\S\\Data\\", "Old", "Histories_Number"), "1");
}

TEST_F(StoreMaintenanceTest, FolderSizesAreReadOrMeasuredAndKept) {
  const engine::StoreLayout& layout = store_.layout();
  // No "DirSize" yet: measured, and written while the lock is held.
  MaintenanceLock not_held;
  // Without the lock the sizes are measured but not written, so DirSize stays absent.
  const FolderSizes measured = StoredFolderSizes(layout, "PC1\\S\\Data\\", "Sub", not_held);
  // The 15 bytes of the current copy of b.txt are 15/1024 KB, shown as "0.01KB"; the history
  // versions are 2 + 9 = 11 bytes.
  EXPECT_EQ(measured.current, "0.01KB");   // "b3 longer still"
  EXPECT_EQ(measured.history, "0.01KB");   // "b1", "b2 longer"
  EXPECT_EQ(store_.IndexValue("PC1\\S\\Data\\", "Sub", "DirSize"), "<none>");
  EXPECT_EQ(StoredFolderSizes(layout, "PC1\\S\\Data\\", "Sub", lock_).current, "0.01KB");
  EXPECT_EQ(store_.IndexValue("PC1\\S\\Data\\", "Sub", "DirSize"), "0.01KB");
  // HistSize is stored as plain bytes, while DirSize is stored as size text.
  EXPECT_EQ(store_.IndexValue("PC1\\S\\Data\\", "Sub", "HistSize"), "11");
  // Read from the index once there; bytes shown as a size text.
  IniFile(layout.IndexPath("PC1\\S\\Data\\")).WriteString("Sub", "HistSize", "3145728");
  EXPECT_EQ(StoredFolderSizes(layout, "PC1\\S\\Data\\", "Sub", lock_).history, "3.00MB");
  // The root history total sums the sections' HistSize values after the [Current] one is deleted,
  // so only PC1's 2048 bytes count, shown as "2.00KB".
  IniFile(layout.IndexPath("")).WriteString("Current", "HistSize", "99");
  IniFile(layout.IndexPath("")).WriteString("PC1", "HistSize", "2048");
  const FolderSizes root = StoredRootSizes(layout, lock_);
  EXPECT_EQ(root.history, "2.00KB");
  EXPECT_EQ(store_.IndexValue("", "Current", "HistSize"), "<none>");
}

TEST_F(StoreMaintenanceTest, FindByName) {
  const struct {
    const char* start;
    const char* pattern;
    std::vector<std::string> folders;
  } cases[] = {
      // Ghosts are files of their folders too.
      {"", "*.TXT",
       {"PC1\\S\\Data\\", "PC1\\S\\Data\\-=DELETED=-Old\\", "PC1\\S\\Data\\-=DELETED=-Old\\-=DELETED=-Deep\\",
        "PC1\\S\\Data\\Sub\\"}},
      {"", " b.txt ", {"PC1\\S\\Data\\Sub\\"}},
      {"PC1\\S\\Data\\Sub\\", "a.txt", {}},
      {"", "*c.txt", {"PC1\\S\\Data\\-=DELETED=-Old\\"}},
      {"", "nothing*", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> found = FindStoredFiles(store_.layout(), c.start, c.pattern, nullptr);
    // Results come in the order of a depth-first walk; sorting makes the comparison independent of
    // that order.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.folders) << c.pattern;
  }
  int asked = 0;
  // keep_going answers true at the first ask and false at the second, so the search stops after
  // its second entry with at most one folder found.
  EXPECT_LE(FindStoredFiles(store_.layout(), "", "*", [&] { return ++asked < 2; }).size(), 1u);
}

// The monitor callback runs while the backup run waits on it, so the lock is tried while the run
// holds the store; the refused + held guard makes only the first backup record try.
TEST_F(StoreMaintenanceTest, LockIsRefusedWhileARunHoldsTheStore) {
  lock_.Release();
  std::atomic<int> refused{0};
  std::atomic<int> held{0};
  engine::testing::TestMonitor monitor([&](const engine::testing::ReceivedRecord& record) {
    if (record.status.state != engine::RunState::kBackup || refused + held > 0) return;
    // The run waits for this record to be handled, holding the store.
    MaintenanceLock during;
    const MaintenanceLock::Outcome outcome = during.Acquire(store_.layout());
    ++(outcome == MaintenanceLock::Outcome::kBusy ? refused : held);
  });
  ASSERT_TRUE(monitor.ok());
  // The file is changed so that the run has something to back up.
  store_.Write("Data/a.txt", "a4", 40);
  ASSERT_EQ(store_.bench().Run("Daily"), 0);
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(held, 0);
  EXPECT_EQ(LockRefusal(MaintenanceLock::Outcome::kBusy), kStoreBusyMessage);
  // Once the run has ended, the lock can be taken again.
  EXPECT_EQ(lock_.Acquire(store_.layout()), MaintenanceLock::Outcome::kHeld);
}

}  // namespace
}  // namespace vek::config
