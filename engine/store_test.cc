#include "engine/store.h"

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include <limits>

#include <regex>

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
      // Folder names the store cannot hold as they are are escaped; the
      // drive, the server and the share stay as they are.
      {"C:\\a]b\\ x\\", "PC1", "", "PC1\\C\\-=ESC=-a%5db\\-=ESC=-%20x\\"},
      {"\\\\Server\\Share\\files.vek\\", "PC1", "", "Server\\Share\\-=ESC=-files.vek\\"},
      {"C:\\Shadow\\-=DELETED=-x\\", "PC1", "C:\\Shadow", "-=Outlook Shadow=-\\-=ESC=--%3d%44%45%4c%45%54%45%44%3d-x\\"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MapSourceFolder(c.source, MapSettings{c.host, c.shadow}, drives), c.map) << c.source;
  }
}

// Names as a source folder may hold them, with the store name each gets when
// it is the only one of its letter case in its folder.
struct NameCase {
  const char* why;
  std::string source;
  std::string store;
};
const NameCase kNameCases[] = {
    {"plain", "Report.doc", "Report.doc"},
    {"plain, blanks inside", "My Report (2).doc", "My Report (2).doc"},
    {"plain, not ASCII", "Gr\xC3\xBC\xC3\x9F" "e \xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82.txt",
     "Gr\xC3\xBC\xC3\x9F" "e \xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82.txt"},
    {"plain, ghost prefix cut short", "-=DELETED.txt", "-=DELETED.txt"},
    {"leading blank", " x.txt", "-=ESC=-%20x.txt"},
    {"trailing blank", "x.txt ", "-=ESC=-x.txt%20"},
    {"trailing tab", "x.txt\t", "-=ESC=-x.txt%09"},
    {"closing bracket", "a]b.txt", "-=ESC=-a%5db.txt"},
    {"looks like a ghost", "-=DELETED=-budget.xls", "-=ESC=--%3d%44%45%4c%45%54%45%44%3d-budget.xls"},
    {"ghost prefix inside", "a-=deleted=-b", "-=ESC=-a-%3ddeleted%3d-b"},
    {"index file name", "FILES.VEK", "-=ESC=-%46%49%4c%45%53.%56%45%4b"},
    {"temporary-file prefix", ".~vek0000abcd", "-=ESC=-.~vek0000abcd"},
    {"escape prefix", "-=esc=-x", "-=ESC=--%3desc%3d-x"},
    {"backslash stand-in", "a\xEF\x81\x9C" "b", "a\xEF\x81\x9C" "b"},
    {"line break", "new\nline.txt", "-=ESC=-new%0aline.txt"},
    {"delete character", "del\x7F", "-=ESC=-del%7f"},
    {"not UTF-8", "bad\xFF.txt", "-=ESC=-bad%ff.txt"},
    {"cut UTF-8", "cut\xC3", "-=ESC=-cut%c3"},
    {"percent and equals", " 100%=x", "-=ESC=-%20100%25%3dx"},
    {"upper-case Cyrillic", " \xD0\x9E\xD1\x82", "-=ESC=-%20%d0%9e\xD1\x82"},
};

TEST(StoreNameTest, NamesTheStoreCannotHoldAreEscapedAndComeBack) {
  for (const NameCase& c : kNameCases) {
    EXPECT_EQ(StoreName(c.source, CaseTwin::kNo), c.store) << c.why;
    EXPECT_EQ(NeedsEscape(c.source), c.store != c.source) << c.why;
    EXPECT_EQ(SourceName(c.store), c.source) << c.why;
  }
}

TEST(StoreNameTest, EscapedNamesHoldNothingTheStoreFoldsOrTrims) {
  for (const NameCase& c : kNameCases) {
    const std::string escaped = EscapeName(c.source);
    EXPECT_TRUE(escaped.starts_with(kEscapePrefix)) << c.why;
    // No blank or mark the index reads specially, no control character,
    // no upper-case ASCII letter after the prefix.
    const std::string body = escaped.substr(kEscapePrefix.size());
    EXPECT_EQ(body.find_first_of(" \t=]ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << c.why;
    for (unsigned char ch : body) EXPECT_FALSE(ch < 0x20 || ch == 0x7F) << c.why;
    EXPECT_EQ(SourceName(escaped), c.source) << c.why;
  }
}

TEST(StoreNameTest, CaseTwinsGetStoreNamesThatDifferBeyondLetterCase) {
  const std::vector<std::string> names = {"Report.doc", "REPORT.doc", "report.doc", "Other.doc",
                                          "\xD0\x9E.txt", "\xD0\xBE.txt"};
  std::vector<platform::FileInfo> entries;
  for (const std::string& name : names) entries.push_back(platform::FileInfo{name});
  const std::vector<std::string> store = StoreNames(entries);
  ASSERT_EQ(store.size(), names.size());
  EXPECT_EQ(store[0], "-=ESC=-%52eport.doc");
  EXPECT_EQ(store[1], "-=ESC=-%52%45%50%4f%52%54.doc");
  EXPECT_EQ(store[2], "-=ESC=-report.doc");
  EXPECT_EQ(store[3], "Other.doc");  // no twin: as it is
  EXPECT_EQ(store[4], "-=ESC=-%d0%9e.txt");
  EXPECT_EQ(store[5], "-=ESC=-\xD0\xBE.txt");
  for (std::size_t i = 0; i < store.size(); ++i) {
    EXPECT_EQ(SourceName(store[i]), names[i]);
    for (std::size_t j = i + 1; j < store.size(); ++j) {
      EXPECT_FALSE(platform::NamesEqualIgnoringCase(store[i], store[j])) << store[i] << " " << store[j];
    }
  }
}

// A folder of ASCII names alone gets the same store names.
TEST(StoreNameTest, CaseTwinsAmongAsciiNamesOnly) {
  std::vector<platform::FileInfo> entries;
  for (const char* name : {"Report.doc", "REPORT.doc", "report.doc", "Other.doc", "a[1].txt", "A[1].TXT"}) {
    entries.push_back(platform::FileInfo{name});
  }
  EXPECT_EQ(StoreNames(entries),
            (std::vector<std::string>{"-=ESC=-%52eport.doc", "-=ESC=-%52%45%50%4f%52%54.doc", "-=ESC=-report.doc",
                                      "Other.doc", "-=ESC=-a%5b1%5d.txt", "-=ESC=-%41%5b1%5d.%54%58%54"}));
}

// A name alone in its source folder is kept apart from a store entry of
// another name that differs from it in letter case only.
TEST(StoreNameTest, NamesKeptApartFromTheStoresCaseTwins) {
  const struct {
    std::vector<std::string> store;  // entries of the store folder
    const char* expected;            // the store name of the source's "A.txt"
  } cases[] = {
      {{}, "A.txt"},
      {{"A.txt"}, "A.txt"},
      {{"a.txt"}, "-=ESC=-%41.txt"},
      {{"-=DELETED=-a.txt"}, "-=ESC=-%41.txt"},
      {{"-=DELETED=-A.txt"}, "A.txt"},
      {{"-=ESC=-%41.txt"}, "-=ESC=-%41.txt"},
      {{"-=DELETED=--=ESC=-%41.txt"}, "-=ESC=-%41.txt"},
      {{"A.txt", "-=ESC=-%41.txt"}, "A.txt"},
      {{"-=ESC=-a.txt"}, "A.txt"},
  };
  {
    // Renamed in letter case only: the same file, as it is.
    StoreFolderListing store;
    platform::FileInfo stored{"a.txt"};
    stored.last_write_ns = 1;
    store.Put(stored);
    platform::FileInfo renamed{"A.txt"};
    renamed.last_write_ns = 1;
    std::vector<std::string> names = {"A.txt"};
    KeepApartFromStoreTwins({renamed}, names, store);
    EXPECT_EQ(names, std::vector<std::string>{"A.txt"});
  }
  for (const auto& c : cases) {
    StoreFolderListing store;
    // The store's entries are older than the source's "A.txt".
    for (const std::string& name : c.store) store.Put(platform::FileInfo{name});
    platform::FileInfo a{"A.txt"};
    a.last_write_ns = 1;
    const std::vector<platform::FileInfo> entries = {a, platform::FileInfo{"b.txt"}};
    std::vector<std::string> names = StoreNames(entries);
    KeepApartFromStoreTwins(entries, names, store);
    EXPECT_EQ(names, (std::vector<std::string>{c.expected, "b.txt"})) << ::testing::PrintToString(c.store);
  }
}

TEST(StoreNameTest, PathsComponentByComponent) {
  EXPECT_EQ(SourcePath("PC1\\C\\-=ESC=-a%5db\\-=ESC=-%20x.txt"), "PC1\\C\\a]b\\ x.txt");
  EXPECT_EQ(SourcePath("PC1\\C\\Data\\"), "PC1\\C\\Data\\");
  EXPECT_EQ(StoreFolderPath("C:\\Data\\x.txt \\"), "C:\\Data\\-=ESC=-x.txt%20\\");
  EXPECT_EQ(StoreFolderPath("\\\\srv\\ share\\a]\\"), "\\\\srv\\ share\\-=ESC=-a%5d\\");
  // A "%" not followed by two hex digits is taken as it is.
  EXPECT_EQ(SourceName("-=ESC=-50%"), "50%");
  EXPECT_EQ(SourceName("-=ESC=-%zz"), "%zz");
}

TEST(StoreMapTest, FtpFolders) {
  EXPECT_EQ(MapFtpFolder("ftp.a.b", "/pub/x/"), "-=FTP=-\\ftp.a.b\\pub\\x\\");
  EXPECT_EQ(MapFtpFolder("ftp.a.b", "pub/x"), "-=FTP=-\\ftp.a.b\\pub\\x\\");
  EXPECT_EQ(MapFtpFolder("ftp.a.b", "/"), "-=FTP=-\\ftp.a.b\\");
  // Folder names the store cannot hold as they are take the escape.
  EXPECT_EQ(MapFtpFolder("ftp.a.b", "/a]b/-=DELETED=-x"),
            "-=FTP=-\\ftp.a.b\\" + EscapeName("a]b") + "\\" + EscapeName("-=DELETED=-x") + "\\");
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

// An index from another disk may name anything: a count no section can
// hold ends at what the section holds, and a version outside the run
// folders is never deleted.
TEST_F(StoreTest, CraftedIndexReachesNothingOutsideTheRunFolders) {
  const std::string map = "PC1\\C\\Data\\";
  const std::string run = "2003-06-01 120000 Daily";
  Touch("History\\" + run + "\\" + map + "a.txt");
  const std::string victim = root_.dir().Write("victim/PC1/C/Data/a.txt", "not the store's");
  ASSERT_TRUE(platform::CreateFolders(layout_.DatabaseFolder(map)).ok());
  BigIniFile index(layout_.IndexPath(map));
  index.WriteString("a.txt", "Histories_Number", "9000000000000000000");
  index.WriteString("a.txt", "History1", "..\\..\\..\\victim");
  index.WriteString("a.txt", "History2", run);
  EXPECT_EQ(VersionCount(index, "a.txt"), 3);

  std::vector<std::string> log;
  StoreFileOps ops;
  TrimVersions(index, "a.txt", 1, TrimContext{&layout_, map, &ops, [&](const std::string& l) { log.push_back(l); }});
  EXPECT_TRUE(fs::exists(victim));
  EXPECT_FALSE(fs::exists(Host("History\\" + run + "\\" + map + "a.txt")));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "Damaged index record a.txt History1=..\\..\\..\\victim in " + layout_.IndexPath(map) +
                        " was passed over.");
  EXPECT_EQ(VersionCount(index, "a.txt"), 1);
}

TEST(RunLogNameTest, OnlyNamesARunCanHave) {
  EXPECT_TRUE(IsRunLogName("2003-06-01 120000 Daily"));
  EXPECT_TRUE(IsRunLogName("2003-06-01 120000 My Daily (2)"));
  for (const char* bad : {"", "..", "..\\..\\victim", "2003-06-01 120000 ..\\x", "2003-06-01 120000 a/b",
                          "2003-06-01 12000 Daily", "2003-06-0x 120000 Daily", "2003-06-01 120000"}) {
    EXPECT_FALSE(IsRunLogName(bad)) << bad;
  }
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
    if (e.count == 1) {
      EXPECT_EQ(index.ReadString(e.section, "History1", ""), run);
    }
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

// Entries removed and put again, many at once, keep being found under any
// letter case, and the ghost and escape counts follow them.
TEST(StoreFolderListingTest, PutRemoveAndPutAgain) {
  StoreFolderListing listing;
  const auto name = [](int i) { return "File" + std::to_string(i) + ".txt"; };
  for (int i = 0; i < 1000; ++i) {
    platform::FileInfo e{name(i)};
    e.size = static_cast<std::uint64_t>(i);
    listing.Put(e);
  }
  for (int i = 0; i < 1000; i += 2) listing.Remove(AsciiLower(name(i)));
  for (int i = 0; i < 1000; i += 4) listing.Put(platform::FileInfo{AsciiLower(name(i))});
  EXPECT_EQ(listing.size(), 750u);
  for (int i = 0; i < 1000; ++i) {
    const platform::FileInfo* found = listing.Find(name(i));
    if (i % 4 == 2) {
      EXPECT_EQ(found, nullptr) << i;
      continue;
    }
    ASSERT_NE(found, nullptr) << i;
    EXPECT_EQ(found->name, i % 2 == 0 ? AsciiLower(name(i)) : name(i));
  }
  std::size_t visited = 0;
  listing.ForEachName([&](const std::string&) { ++visited; });
  EXPECT_EQ(visited, 750u);

  // Put of a name held in another case replaces the entry in place.
  const platform::FileInfo* one = listing.Find("file1.txt");
  listing.Put(platform::FileInfo{"FILE1.TXT"});
  EXPECT_EQ(listing.Find("File1.txt"), one);
  EXPECT_EQ(one->name, "FILE1.TXT");
  EXPECT_EQ(listing.size(), 750u);

  const std::string ghost = std::string(kGhostPrefix) + std::string(kEscapePrefix) + "x";
  listing.Put(platform::FileInfo{ghost});
  listing.Put(platform::FileInfo{ghost});
  EXPECT_TRUE(listing.has_ghosts());
  EXPECT_TRUE(listing.has_escaped());
  listing.Remove(AsciiLower(ghost));
  listing.Remove(ghost);
  EXPECT_FALSE(listing.has_ghosts());
  EXPECT_FALSE(listing.has_escaped());
}

// A listing record gives back the entries it was made of, whatever their
// names hold, and only for the change time it was taken at; a record cut
// short or altered gives nothing.
TEST(ListingRecordTest, RoundTripAndDamage) {
  std::vector<platform::FileInfo> entries(3);
  entries[0].name = "a.txt";
  entries[0].size = 5'000'000'000;
  entries[0].last_write_ns = -1'000'000'000;
  entries[0].attributes = platform::kAttrNormal;
  entries[1].name = "line\nbreak 12:3 end";
  entries[1].attributes = platform::kAttrDirectory;
  entries[1].change_ns = 7;
  entries[2].name = std::string(kGhostPrefix) + "gone";
  // Times of every length, to the ends of their range.
  entries[2].last_write_ns = 1'765'432'109'876'543'210;
  entries[2].last_access_ns = std::numeric_limits<std::int64_t>::max();
  entries[2].creation_ns = std::numeric_limits<std::int64_t>::min();
  entries[2].size = std::numeric_limits<std::uint64_t>::max();
  const std::string text = ListingRecordText(42, entries);
  std::optional<StoreFolderListing> back = ListingFromRecord(text, 42);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->size(), 3u);
  EXPECT_TRUE(back->has_ghosts());
  for (const platform::FileInfo& e : entries) {
    const platform::FileInfo* found = back->Find(e.name);
    ASSERT_NE(found, nullptr) << e.name;
    EXPECT_EQ(found->name, e.name);
    EXPECT_EQ(found->size, e.size);
    EXPECT_EQ(found->last_write_ns, e.last_write_ns);
    EXPECT_EQ(found->attributes, e.attributes);
    EXPECT_EQ(found->change_ns, e.change_ns);
    EXPECT_EQ(found->last_access_ns, e.last_access_ns);
    EXPECT_EQ(found->creation_ns, e.creation_ns);
  }
  EXPECT_TRUE(ListingFromRecord(ListingRecordText(42, {}), 42).has_value());

  const struct {
    const char* what;
    std::string text;
    std::int64_t change_ns;
  } refused[] = {
      {"another change time", text, 43},
      {"no change time", ListingRecordText(0, entries), 0},
      {"cut short", text.substr(0, text.size() - 1), 42},
      {"cut at an entry", text.substr(0, text.find("line")) + "end\n", 42},
      {"a name longer than told", std::regex_replace(text, std::regex("5:a.txt"), "6:a.txt"), 42},
      {"one entry more than told", text.substr(0, text.size() - 4) + "0 0 0 0 0 0 1:b\nend\n", 42},
      {"empty", "", 42},
      {"a name leading out of the folder", std::regex_replace(text, std::regex("5:a.txt"), "5:..\\\\x"), 42},
      {"a name that is a path", std::regex_replace(text, std::regex("5:a.txt"), "5:a/txt"), 42},
      {"the folder above", std::regex_replace(text, std::regex("5:a.txt"), "2:.."), 42},
      {"a time beyond its range",
       std::regex_replace(text, std::regex("9223372036854775807"), "9223372036854775808"), 42},
      {"a size beyond its range",
       std::regex_replace(text, std::regex("18446744073709551615"), "18446744073709551616"), 42},
      {"a time of twenty digits",
       std::regex_replace(text, std::regex("1765432109876543210"), "17654321098765432100"), 42},
  };
  for (const auto& r : refused) EXPECT_FALSE(ListingFromRecord(r.text, r.change_ns).has_value()) << r.what;

  // A record damaged by a failing disk or a power cut may be cut anywhere,
  // or hold a stretch that reads as zeros: it is refused, never half-read.
  for (std::size_t at = 0; at < text.size(); ++at) {
    EXPECT_FALSE(ListingFromRecord(text.substr(0, at), 42).has_value()) << "cut at " << at;
    std::string zeroed = text;
    zeroed[at] = '\0';
    EXPECT_FALSE(ListingFromRecord(zeroed, 42).has_value()) << "zero at " << at;
  }
}

}  // namespace
}  // namespace vek::engine
