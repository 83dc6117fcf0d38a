// A backup drive brought from another machine can hold anything: links in
// place of folders, an index whose records climb out of the store or count
// beyond reason, files that are no INI text at all. Real runs of the `vek`
// program (a backup, the clean-up and a restore) on such a store end, and
// touch nothing outside the store.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/testing/program_folder.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "testing/temp_dir.h"

namespace vek::engine {
namespace {

namespace fs = std::filesystem;
using platform::Hive;

// Every file below a host folder with its contents, and every link.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      files[rel] = "link -> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      files[rel] = vek::testing::ReadHostFile(it->path().string());
    } else {
      files[rel] = "folder";
    }
  }
  return files;
}

TEST(HostileStoreTest, PlantedStoreReachesNothingOutsideIt) {
  testing::ProgramFolder program;
  vek::testing::TempDir source;
  vek::testing::TempDir store;
  vek::testing::TempDir outside;
  platform::Registry& reg = platform::Registry::Default();
  ASSERT_TRUE(reg.WriteString(Hive::kLocalMachine, platform::kDosDevicesKey, "C:", "/").ok());
  ASSERT_TRUE(reg.WriteString(Hive::kLocalMachine, platform::kDosDevicesKey, "S:", source.path()).ok());
  ASSERT_TRUE(reg.WriteString(Hive::kLocalMachine, platform::kDosDevicesKey, "E:", store.path()).ok());
  ASSERT_TRUE(reg.WriteString(Hive::kLocalMachine, platform::kDosDevicesKey, "T:", outside.Sub("restored")).ok());
  ASSERT_TRUE(reg.WriteString(Hive::kLocalMachine, "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
                              "ComputerName", "PC1")
                  .ok());
  fs::create_directories(outside.Sub("restored"));
  program.dir().Write("sessions/sessions.vek",
                      "[General]\r\nBackupDrive=E\r\nHistoryDays=30\r\nBackupPercent=100\r\nMoveToRecycle=0\r\n"
                      "[Daily]\r\nItems Number=1\r\nItem1=S:\\Data\\*.*\r\nSub1=Yes\r\nKeep1=1\r\n");
  source.Write("Data/readme.txt", "v1");
  source.Write("Data/Sub/b.txt", "b1");
  source.Write("Data/Gone/c.txt", "c1");
  ASSERT_EQ(program.Run({"Daily"}), 0);

  // What lies outside the store, for the planted records to aim at.
  outside.Write("folder/-=DELETED=-x", "victim");
  outside.Write("folder/c.txt", "victim");
  outside.Write("old run/PC1/S/Data/readme.txt", "victim");
  const std::string backup = store.Sub("Backup");
  // An index that counts beyond any file, with records that climb out of Backup, to a folder beside it on the drive.
  store.Write("victim3/PC1/S/Data/readme.txt", "victim");
  store.Write("Backup/Database/PC1/S/Data/files.vek",
              "[readme.txt]\r\nHistories_Number=9000000000000000000\r\nHistory1=..\\..\\..\\victim3\r\n"
              "History2=..\\..\\victim3\r\n[Sub]\r\nHistories_Number=-5\r\n");
  // Damaged files where indexes should be.
  store.Write("Backup/Database/PC1/S/Data/Sub/files.vek", std::string("\0\xff[\r\n=\x01", 7));
  // A store folder and a run folder that are links to folders outside.
  fs::remove_all(backup + "/Current/PC1/S/Data/Gone");
  fs::create_directory_symlink(outside.Sub("folder"), backup + "/Current/PC1/S/Data/Gone");
  fs::create_directories(backup + "/History");
  fs::create_directory_symlink(outside.Sub("old run"), backup + "/History/2003-06-01 120000 Daily");
  const std::map<std::string, std::string> before = Snapshot(outside.path());
  const std::map<std::string, std::string> beside = Snapshot(store.Sub("victim3"));

  source.Write("Data/readme.txt", "v2 changed");
  source.Write("Data/Sub/b.txt", "b2 changed");
  fs::remove_all(source.Sub("Data/Gone"));
  EXPECT_EQ(program.Run({"Daily"}), 0);
  EXPECT_EQ(program.Run({"VEK_Delete"}), 0);
  program.dir().Write("sessions/sessions.vek",
                      "[General]\r\nBackupDrive=E\r\n[VEK_Restore]\r\nOriginal_Location=0\r\nFull_Path=0\r\n"
                      "New_Location=T:\\\r\nDuplicate=1\r\nItems_Number=1\r\n"
                      "Item1=E:\\Backup\\Current\\PC1\\S\\Data\\\r\n");
  EXPECT_EQ(program.Run({"VEK_Restore"}), 0);

  // Outside the store, only the restore's own target changed.
  std::map<std::string, std::string> after = Snapshot(outside.path());
  std::erase_if(after, [](const auto& entry) { return entry.first.starts_with("restored"); });
  std::map<std::string, std::string> expected = before;
  std::erase_if(expected, [](const auto& entry) { return entry.first.starts_with("restored"); });
  EXPECT_EQ(after, expected);
  EXPECT_EQ(Snapshot(store.Sub("victim3")), beside);
  EXPECT_EQ(vek::testing::ReadHostFile(outside.Sub("restored/readme.txt")), "v2 changed");
}

}  // namespace
}  // namespace vek::engine
