#include "engine/store.h"

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "platform/registry.h"
#include "testing/temp_dir.h"

namespace vek::engine {
namespace {

namespace fs = std::filesystem;
using platform::Hive;
using platform::Registry;

DriveFacts FakeDrives(std::map<char, std::string> remote, std::string network_letters) {
  DriveFacts facts;
  facts.remote_name = [remote](char drive) -> std::optional<std::string> {
    auto it = remote.find(drive);
    if (it == remote.end()) return std::nullopt;
    return it->second;
  };
  facts.is_network_drive = [network_letters](char drive) {
    return network_letters.find(drive) != std::string::npos;
  };
  return facts;
}

TEST(StoreMapTest, SourceFolders) {
  const DriveFacts drives = FakeDrives({{'F', "\\\\Srv\\Share"}}, "FG");
  struct Case {
    const char* source;
    const char* host;
    const char* shadow;
    const char* map;
  } cases[] = {
      {"C:\\Data\\Sub\\", "PC1", "", "PC1\\C\\Data\\Sub\\"},
      {"C:\\Data\\a.txt", "PC1", "", "PC1\\C\\Data\\"},
      {"C:\\", "PC1", "", "PC1\\C\\"},
      {"C:\\Data\\", "-=Local_Drives=-", "", "-=Local_Drives=-\\C\\Data\\"},
      {"\\\\Server\\Share\\Dir\\", "PC1", "", "Server\\Share\\Dir\\"},
      // A mapped drive is handled as its share.
      {"F:\\Docs\\x.doc", "PC1", "", "Srv\\Share\\Docs\\"},
      // A network drive whose share is not known keeps its letter, without host.
      {"G:\\Docs\\", "PC1", "", "G\\Docs\\"},
      {"C:\\Shadow\\Inbox\\m.msg", "PC1", "C:\\Shadow", "-=Outlook Shadow=-\\Inbox\\"},
      {"c:\\shadow\\Inbox\\", "PC1", "C:\\Shadow\\", "-=Outlook Shadow=-\\Inbox\\"},
      {"C:\\Shadow\\", "PC1", "C:\\Shadow", "-=Outlook Shadow=-\\"},
      // Only a whole folder name counts as inside the shadow folder.
      {"C:\\Shadowy\\", "PC1", "C:\\Shadow", "PC1\\C\\Shadowy\\"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MapSourceFolder(c.source, MapSettings{c.host, c.shadow}, drives), c.map) << c.source;
  }
}

TEST(StoreMapTest, FtpFolders) {
  EXPECT_EQ(MapFtpFolder("ftp.a.b", "/pub/x/"), "-=FTP=-\\ftp.a.b\\pub\\x\\");
  EXPECT_EQ(MapFtpFolder("ftp.a.b", "pub/x"), "-=FTP=-\\ftp.a.b\\pub\\x\\");
  EXPECT_EQ(MapFtpFolder("ftp.a.b", "/"), "-=FTP=-\\ftp.a.b\\");
}

TEST(StoreLayoutTest, Paths) {
  StoreLayout layout('E');
  const std::string run = "2003-06-01 120000 Daily";
  EXPECT_EQ(layout.CurrentPath("PC1\\C\\Data\\", "a.txt"), "E:\\Backup\\Current\\PC1\\C\\Data\\a.txt");
  EXPECT_EQ(layout.HistoryPath(run, "PC1\\C\\Data\\", "a.txt"),
            "E:\\Backup\\History\\2003-06-01 120000 Daily\\PC1\\C\\Data\\a.txt");
  EXPECT_EQ(layout.IndexPath("PC1\\C\\Data\\"), "E:\\Backup\\Database\\PC1\\C\\Data\\files.vek");
  EXPECT_EQ(layout.IndexPath(""), "E:\\Backup\\Database\\files.vek");
  // A map that starts with "\" does not double the separator.
  EXPECT_EQ(layout.HistoryPath(run, "\\PC1\\", "a"), "E:\\Backup\\History\\2003-06-01 120000 Daily\\PC1\\a");
  EXPECT_EQ(CollapseDoubleBackslashes("\\\\srv\\\\x\\\\\\y"), "\\\\srv\\x\\y");
  EXPECT_EQ(GhostName("a.txt"), "-=DELETED=-a.txt");
  EXPECT_TRUE(IsGhostName("-=DELETED=-a.txt"));
  EXPECT_FALSE(IsGhostName("a-=DELETED=-.txt"));
}

// A store on drive E: in a temporary folder.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_.dir().Sub("e"));
    ASSERT_TRUE(Registry::Default().WriteString(Hive::kLocalMachine, platform::kDosDevicesKey, "E:",
                                                root_.dir().Sub("e")).ok());
  }
  // Host path of a store path below "E:\Backup\".
  std::string Host(std::string_view below_backup) const {
    std::string rel(below_backup);
    for (char& c : rel) {
      if (c == '\\') c = '/';
    }
    return root_.dir().Sub("e/Backup/" + rel);
  }
  void Touch(std::string_view below_backup, std::string_view contents = "x") const {
    fs::create_directories(fs::path(Host(below_backup)).parent_path());
    root_.dir().Write(Host(below_backup).substr(root_.path().size() + 1), contents);
  }

  testing::TempSystemRoot root_;
  StoreLayout layout_{'E'};
};

TEST_F(StoreTest, RecordAndTrimKeepsTheNewestVersions) {
  const std::string map = "PC1\\C\\Data\\";
  std::vector<std::string> runs;
  for (int k = 1; k <= 5; ++k) {
    runs.push_back("2003-06-0" + std::to_string(k) + " 120000 Daily");
    // Version 2 has no file: a run that recorded without moving.
    if (k != 2) Touch("History\\" + runs.back() + "\\" + map + "a.txt");
  }
  ASSERT_TRUE(platform::CreateFolders(layout_.DatabaseFolder(map)).ok());
  BigIniFile index(layout_.IndexPath(map));
  for (const std::string& run : runs) RecordVersion(index, "a.txt", run);
  EXPECT_EQ(VersionCount(index, "a.txt"), 5);
  EXPECT_EQ(index.ReadString("a.txt", "History5", ""), runs[4]);

  std::vector<std::string> log;
  StoreFileOps ops;
  TrimVersions(index, "a.txt", 2, TrimContext{&layout_, map, &ops, [&](const std::string& l) { log.push_back(l); }});

  EXPECT_EQ(VersionCount(index, "a.txt"), 2);
  EXPECT_EQ(index.ReadString("a.txt", "History1", ""), runs[3]);
  EXPECT_EQ(index.ReadString("a.txt", "History2", ""), runs[4]);
  EXPECT_FALSE(index.ValueExists("a.txt", "History3"));
  EXPECT_FALSE(index.ValueExists("a.txt", "History5"));
  EXPECT_FALSE(fs::exists(Host("History\\" + runs[0] + "\\" + map + "a.txt")));
  EXPECT_FALSE(fs::exists(Host("History\\" + runs[2] + "\\" + map + "a.txt")));
  EXPECT_TRUE(fs::exists(Host("History\\" + runs[3] + "\\" + map + "a.txt")));
  EXPECT_EQ(log, (std::vector<std::string>{
                     "File E:\\Backup\\History\\" + runs[0] + "\\" + map + "a.txt was deleted. Its history number: 3",
                     "File E:\\Backup\\History\\" + runs[2] + "\\" + map + "a.txt was deleted. Its history number: 5",
                 }));

  // Nothing to do when the entry holds no more than the keep count.
  TrimVersions(index, "a.txt", 2, TrimContext{&layout_, map, &ops, nullptr});
  EXPECT_EQ(index.ReadString("a.txt", "History1", ""), runs[3]);

  // The index survives a round trip through the file.
  ASSERT_TRUE(index.Close().ok());
  BigIniFile again(layout_.IndexPath(map));
  EXPECT_EQ(again.ReadString("a.txt", "Histories_Number", ""), "2");
}

TEST_F(StoreTest, TrimToZeroToTheRecycleBin) {
  const std::string map = "PC1\\C\\Data\\";
  const std::string run = "2003-06-01 120000 Daily";
  Touch("History\\" + run + "\\" + map + "a.txt");
  std::string trash_home = root_.dir().Sub("xdg");
  fs::create_directories(trash_home);
  const char* old = std::getenv("XDG_DATA_HOME");
  std::string saved = old ? old : "";
  ::setenv("XDG_DATA_HOME", trash_home.c_str(), 1);

  BigIniFile index(layout_.IndexPath(map));
  RecordVersion(index, "a.txt", run);
  StoreFileOps ops(StoreFileOps::Options{Recycle::kYes, nullptr, nullptr});
  TrimVersions(index, "a.txt", 0, TrimContext{&layout_, map, &ops, nullptr});

  if (old) ::setenv("XDG_DATA_HOME", saved.c_str(), 1); else ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(VersionCount(index, "a.txt"), 0);
  EXPECT_FALSE(index.ValueExists("a.txt", "History1"));
  EXPECT_FALSE(fs::exists(Host("History\\" + run + "\\" + map + "a.txt")));
  EXPECT_TRUE(fs::exists(trash_home + "/Trash/files/a.txt"));
}

TEST_F(StoreTest, DirectoryHistoryOfAnItem) {
  const std::string run = "2003-06-01 120000 Daily";
  const std::string other = "2003-05-01 120000 Daily";
  // Current tree of item C:\Data\ with a changed file two levels down, a
  // folder the run did not touch and a ghost folder.
  Touch("Current\\PC1\\C\\Data\\Sub\\Deep\\f.txt");
  Touch("Current\\PC1\\C\\Data\\Quiet\\q.txt");
  Touch("Current\\PC1\\C\\Data\\-=DELETED=-Gone\\g.txt");
  Touch("History\\" + run + "\\PC1\\C\\Data\\Sub\\Deep\\f.txt");
  Touch("History\\" + run + "\\PC1\\C\\Data\\-=DELETED=-Gone\\g.txt");
  // Another run's History is not looked at.
  Touch("History\\" + other + "\\PC1\\C\\Data\\Quiet\\q.txt");

  RecordDirectoryHistory(layout_, "PC1\\C\\Data\\", run);

  struct Expect {
    const char* index_map;
    const char* section;
    int count;
  } expected[] = {
      {"PC1\\C\\Data\\", "Sub", 1},  {"PC1\\C\\Data\\Sub\\", "Deep", 1},
      {"PC1\\C\\Data\\", "Quiet", 0}, {"PC1\\C\\Data\\", "-=DELETED=-Gone", 0},
      {"", "PC1", 1},                {"PC1\\", "C", 1},
      {"PC1\\C\\", "Data", 1},
  };
  for (const Expect& e : expected) {
    BigIniFile index(layout_.IndexPath(e.index_map));
    EXPECT_EQ(VersionCount(index, e.section), e.count) << e.index_map << " [" << e.section << "]";
    if (e.count == 1) EXPECT_EQ(index.ReadString(e.section, "History1", ""), run);
  }

  // A second item of the same run under the same host adds one more entry
  // to the shared ancestors.
  RecordDirectoryHistory(layout_, "PC1\\C\\Data\\", run);
  BigIniFile root(layout_.IndexPath(""));
  EXPECT_EQ(VersionCount(root, "PC1"), 2);
}

TEST_F(StoreTest, FolderListingIgnoresLetterCase) {
  Touch("Current\\PC1\\A.TXT", "abc");
  Result<StoreFolderListing> listing = StoreFolderListing::Read("E:\\Backup\\Current\\PC1\\");
  ASSERT_TRUE(listing.ok());
  const platform::FileInfo* found = listing->Find("a.txt");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->name, "A.TXT");
  EXPECT_EQ(found->size, 3u);
  listing->Remove("a.Txt");
  EXPECT_EQ(listing->Find("A.TXT"), nullptr);

  Result<StoreFolderListing> missing = StoreFolderListing::Read("E:\\Backup\\Current\\Nothing\\");
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->size(), 0u);
}

}  // namespace
}  // namespace vek::engine
