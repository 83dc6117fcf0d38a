/*
 * Tests the three match functions with case tables, then the mask file and the copy-back against
 * real files in temporary folders. Each table pairs inputs with the expected answer and prints
 * both texts when a case fails. MaskFileTest gives every test a program folder with an empty
 * "sessions" folder below it, and AutoRecoveryPlaces that point there. AutoRecoveryTest also maps
 * drive E: to a temporary store folder and writes a sessions.vek that picks that drive. The mask
 * tests let TMaskManage go out of scope before they read the file back, because its destructor is
 * what clears the lock and writes the file.
 */
#include "common/uMaskClass.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/ini.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "testing/temp_dir.h"

namespace vek {
namespace {

// A dot is appended only to a text that has none. So "*" against "a.txt" compares "*." with
// "a.txt" and fails on the final "t". "*.*" against "" compares "*.*" with "." and matches.
TEST(NameMatchTest, Table) {
  static const struct {
    const char* pattern;
    const char* name;
    bool match;
  } kCases[] = {
      {"*.*", "README", true},  // the dot appended to both texts
      {"*.*", "a.b.c", true},
      {"*", "README", true},
      {"*", "a.txt", false},  // the dot appended to the pattern must be matched
      {"*.DOC", "report.doc", true},
      {"*.doc", "report.docx", false},
      {"file?.txt", "file1.txt", true},
      {"file?.txt", "file10.txt", false},
      {"a*b*c.txt", "aXXbYYc.txt", true},
      {"a*b*c.txt", "aXXcYYb.txt", false},
      {"*.*", "", true},
      {"x.txt", "X.TXT", true},
      {"*.txt", "what?.doc", false},
      {"*.t?t", "a.txt", true},
      {"*.txt", "ab?", false},             // "?" in the name stands for one character only
      {"abc.txt", "a?c.txt", true},       // "?" in the name matches any pattern character
      {"report.doc", "rep*.doc", true},   // "*" in the name is a wildcard too
      {"report.doc", "*", false},         // "*." against "report.doc": the name's dot part remains
      {"Ünï.txt", "ünï.txt", false},      // only ASCII letters fold
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(NameMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
  }
}

// Stars on both sides make each "*" able to pair with each position of the other text, so the ways
// to split the texts grow exponentially. The two failing cases force every split to be ruled out,
// which is the worst case for the matcher.
TEST(NameMatchTest, ManyStarsOnBothSidesStayFast) {
  // Without remembering inner tries, this takes longer than the universe.
  const std::string pattern = std::string(120, '*') + "a" + std::string(120, '*') + "b";
  EXPECT_TRUE(NameMatch(pattern, std::string(200, '*') + "c" + std::string(200, '*')));
  // The name has no "a" or "b", but its stars could stand for them. Only the pattern's final "b"
  // against the name's final "c" (before the appended dots) decides the result.
  EXPECT_FALSE(NameMatch(pattern, std::string(200, '*') + "c"));
  EXPECT_FALSE(NameMatch(std::string(60, 'a') + "*" + std::string(60, 'a') + "b.x",
                         std::string(250, 'a') + ".x"));
}

// Unlike NameMatch, letters beyond ASCII also fold here, and "?" or a set consumes one whole UTF-8
// character. For example, "?.txt" takes "Ü.txt" although "Ü" is two bytes. "[!a-c]*.log" refuses
// "a1.log" because "a" lies in the negated range.
TEST(FileMaskMatchTest, Table) {
  static const struct {
    const char* mask;
    const char* name;
    bool match;
  } kCases[] = {
      {"*.tmp", "x.tmp", true},
      {"*.tmp", "Y.TMP", true},
      {"*.*", "README", false},  // no dot is added here
      {"*", "README", true},
      {"*.bak", "x.bak.old", false},
      {"file?.txt", "file10.txt", false},
      {"[a-c]*.log", "b1.log", true},
      {"[a-c]*.log", "B1.log", true},
      {"[a-c]*.log", "d1.log", false},
      {"[!a-c]*.log", "d1.log", true},
      {"[!a-c]*.log", "a1.log", false},
      {"~[$x]*", "~$doc", true},
      {"[xyz].txt", "y.txt", true},
      {"[xyz].txt", "yy.txt", false},
      {"[old", "[old", true},  // an unclosed set is a literal "["
      {"[old", "o", false},
      {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      // Letters beyond ASCII (UTF-8) compare without case too.
      {"*.ÄRZ", "datei.ärz", true},
      {"über*", "ÜBERSICHT.doc", true},
      {"*.тмп", "Файл.ТМП", true},
      {"αβγ.txt", "ΑΒΓ.TXT", true},
      {"[à-å]*", "Å.txt", true},
      {"[!à-å]*", "Å.txt", false},
      {"?.txt", "Ü.txt", true},  // "?" is one character, not one byte
      {"ä.txt", "a.txt", false},
      {"\xff*", "\xff.txt", true},  // bytes that are not UTF-8 stand for themselves
      {"\xfe*", "\xff.txt", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(FileMaskMatch(c.mask, c.name), c.match) << c.mask << " vs " << c.name;
  }
}

TEST(FolderMatchTest, Table) {
  static const struct {
    const char* dir;
    const char* pattern;
    bool match;
  } kCases[] = {
      {"C:\\Data\\", "", true},
      {"C:\\Data\\", "c:\\data\\", true},
      {"C:\\Data\\Sub\\", "C:\\Data\\", false},
      {"C:\\Temp\\", "C:\\Temp\\*\\", true},
      {"C:\\Temp\\Deep\\Er\\", "C:\\Temp\\*\\", true},
      {"C:\\Other\\", "C:\\Temp\\*\\", false},
      {"C:\\Users\\ann\\Temp\\", "C:\\*\\Temp\\", true},
      {"C:\\Users\\ann\\Docs\\", "C:\\*\\Temp\\", false},
      {"D:\\Users\\ann\\Temp\\", "C:\\*\\Temp\\", false},
      {"C:\\Übung\\Ärger\\", "c:\\übung\\ÄRGER\\", true},
      {"C:\\ÄRGER\\Tief\\", "C:\\ärger\\*\\", true},
      {"C:\\Benutzer\\Ünal\\Temp\\", "C:\\*\\ünal\\Temp\\", true},
      {"C:\\Данные\\", "c:\\данные\\", true},
      {"C:\\Данные\\", "c:\\даннын\\", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(FolderMatch(c.dir, c.pattern), c.match) << c.dir << " vs " << c.pattern;
  }
}

TEST(ExcludeListTest, Table) {
  static const struct {
    const char* entry;
    const char* file;
    bool excluded;
  } kCases[] = {
      {"*.tmp", "C:\\Data\\x.tmp", true},
      {"*.tmp", "C:\\Data\\Sub\\y.TMP", true},
      {"C:\\Temp\\*\\*.*", "C:\\Temp\\a.txt", true},
      {"C:\\Temp\\*\\*.*", "C:\\Temp\\Deep\\b.txt", true},
      {"C:\\Temp\\*\\*.*", "C:\\Other\\c.txt", false},
      {"C:\\Temp\\*\\*.*", "C:\\Temp\\README", false},  // *.* needs a dot here
      {"C:\\Data\\*.bak", "C:\\Data\\x.bak", true},
      {"C:\\Data\\*.bak", "C:\\Data\\Sub\\x.bak", false},
      {"C:\\Data\\~[$]*", "C:\\Data\\~$report.doc", true},
      {"C:\\Übung\\*.TMP", "C:\\übung\\Ärger.tmp", true},
      {"*.ÉTÉ", "C:\\Data\\x.été", true},
  };
  for (const auto& c : kCases) {
    // The braces build a one-entry vector for the explicit constructor.
    EXPECT_EQ(ExcludeList({c.entry}).Excludes(c.file), c.excluded) << c.entry << " vs " << c.file;
  }
}

// Only Exclude2 ("*.tmp") catches b.tmp. With a count of "1", just Exclude1 ("*.bak") is read and
// the file passes. The empty, non-numeric, zero and negative counts all give an empty list.
TEST(ExcludeListTest, ReadsTheCountFromTheWorkList) {
  static const struct {
    const char* count;
    bool excluded;
  } kCases[] = {{"2", true}, {"", false}, {"x", false}, {"0", false}, {"-1", false}, {"1", false}};
  for (const auto& c : kCases) {
    std::map<std::string, std::string> list = {
        {"Exclude Number", c.count}, {"Exclude1", "*.bak"}, {"Exclude2", "*.tmp"}};
    // Returns "" for an absent name, as FromWorkList expects of its look-up.
    auto value_of = [&](std::string_view name) {
      auto it = list.find(std::string(name));
      return it == list.end() ? std::string() : it->second;
    };
    EXPECT_EQ(ExcludeList::FromWorkList(value_of).Excludes("C:\\a\\b.tmp"), c.excluded) << c.count;
  }
}

// ---------------------------------------------------------------------------

class MaskFileTest : public ::testing::Test {
 protected:
  // The sessions folder gets the trailing backslash that AutoRecoveryPlaces requires. The folder
  // is created on disk so that TMaskManage can write masks.vek into it.
  MaskFileTest() {
    program_ = platform::ToWindowsPath(program_dir_.path());
    places_.sessions_folder = program_ + "\\sessions\\";
    places_.host_label = "HOST";
    std::filesystem::create_directories(program_dir_.Sub("sessions"));
  }
  // The same path the TMaskManage constructor builds from program_folder.
  std::string MaskPath() const { return program_ + "\\sessions\\masks.vek"; }

  // Members are built in declaration order, so root_ exists before program_dir_ is created and is
  // destroyed after it.
  testing::TempSystemRoot root_;
  testing::TempDir program_dir_;
  std::string program_;
  AutoRecoveryPlaces places_;
};

// [Default] is not a mask, and names ignore case ("office"). MaskName follows file order, so index
// 2 is past the two masks and gives "".
TEST_F(MaskFileTest, PatternsAndNamesFromTheFile) {
  program_dir_.Write("sessions/masks.vek",
                     "[Default]\r\nLock=0\r\n[Office]\r\nDescription=Office files\r\nItemsCount=3\r\n"
                     "item0=*.doc\r\nitem1=*.xls\r\nitem2=*.ppt\r\n[Broken]\r\nItemsCount=3\r\nitem0=*.a\r\n");
  TMaskManage masks(program_, MaskFileRecovery::kNone, places_);
  EXPECT_TRUE(masks.MaskExists("office"));
  EXPECT_FALSE(masks.MaskExists("Default"));
  EXPECT_FALSE(masks.MaskExists("Pictures"));
  EXPECT_EQ(masks.MaskName(0), "Office");
  EXPECT_EQ(masks.MaskName(1), "Broken");
  EXPECT_EQ(masks.MaskName(2), "");
  EXPECT_EQ(masks.Description("Office"), "Office files");
}

// ITEM2 in "Gap" is found although its key is upper case. ItemsCount in "Huge" is beyond the range
// of a 32-bit int, and the list still ends at item1, the highest number the section holds. "None"
// has no ItemsCount and no items.
TEST_F(MaskFileTest, PatternListsGoOnPastMissingNumbers) {
  program_dir_.Write("sessions/masks.vek",
                     "[Office]\r\nItemsCount=3\r\nitem0=*.doc\r\nitem1=*.xls\r\nitem2=*.ppt\r\n"
                     "[Gap]\r\nItemsCount=3\r\nitem0=*.doc\r\nITEM2=*.ppt\r\n"
                     "[Short]\r\nItemsCount=3\r\nitem0=*.a\r\n"
                     "[Huge]\r\nItemsCount=4000000000\r\nitem1=*.b\r\n"
                     "[Long]\r\nItemsCount=1\r\nitem0=*.a\r\nitem1=*.b\r\n"
                     "[None]\r\nDescription=x\r\n");
  static const struct {
    const char* mask;
    std::vector<std::string> patterns;
  } kCases[] = {
      {"Office", {"*.doc", "*.xls", "*.ppt"}},
      {"Gap", {"*.doc", "", "*.ppt"}},  // a missing number reads empty; the list goes on
      {"Short", {"*.a"}},               // the numbers the section holds bound the list
      {"Huge", {"", "*.b"}},
      {"Long", {"*.a"}},                // ItemsCount bounds it too
      {"None", {}},
  };
  TMaskManage masks(program_, MaskFileRecovery::kNone, places_);
  for (const auto& c : kCases) {
    std::vector<std::string> patterns;
    EXPECT_TRUE(masks.Patterns(c.mask, &patterns)) << c.mask;
    EXPECT_EQ(patterns, c.patterns) << c.mask;
  }
}

// A folder standing at the mask file's path makes the file unreadable. The constructor still
// succeeds, and Patterns reports failure without appending.
TEST_F(MaskFileTest, UnreadableFileGivesNoPatterns) {
  std::filesystem::create_directories(program_dir_.Sub("sessions/masks.vek"));
  TMaskManage masks(program_, MaskFileRecovery::kNone, places_);
  std::vector<std::string> patterns;
  EXPECT_FALSE(masks.Patterns("Office", &patterns));
  EXPECT_TRUE(patterns.empty());
}

// Trace: the adds give doc, xls, ppt. Removing xls renumbers to item0=doc, item1=ppt, so item2
// must be gone. The copy, the rename and the delete leave only "Work", which carries the rename's
// description.
TEST_F(MaskFileTest, ChangesRenumberAndPersist) {
  {
    TMaskManage masks(program_, MaskFileRecovery::kNone, places_);
    masks.AddPattern("Office", "*.doc");
    masks.AddPattern("Office", "*.xls");
    masks.AddPattern("Office", "*.ppt");
    masks.SetDescription("Office", "docs");
    EXPECT_TRUE(masks.RemovePattern("Office", "*.xls"));
    EXPECT_TRUE(masks.Copy("Office", "Office2", "copy"));
    EXPECT_TRUE(masks.Rename("Office", "Work", "renamed"));
    EXPECT_TRUE(masks.Delete("Office2"));
  }
  // A fresh reader sees only what the destructor wrote at the end of the block above.
  BigIniFile file(MaskPath());
  EXPECT_FALSE(file.SectionExists("Office"));
  EXPECT_FALSE(file.SectionExists("Office2"));
  EXPECT_EQ(file.ReadString("Work", "Description", ""), "renamed");
  EXPECT_EQ(file.ReadInteger("Work", "ItemsCount", -1), 2);
  EXPECT_EQ(file.ReadString("Work", "item0", ""), "*.doc");
  EXPECT_EQ(file.ReadString("Work", "item1", ""), "*.ppt");
  EXPECT_FALSE(file.ValueExists("Work", "item2"));
  EXPECT_FALSE(file.ReadBool("Default", "Lock", true));
}

// The file starts locked, so every guarded change is refused. AddPattern still raises ItemsCount
// from 2 to 3. The destructor then clears a lock this instance never set.
TEST_F(MaskFileTest, LockRefusesChangesAndIsClearedByTheNextClose) {
  program_dir_.Write("sessions/masks.vek",
                     "[Default]\r\nLock=1\r\n[Office]\r\nItemsCount=2\r\nitem0=*.doc\r\nitem1=*.xls\r\n");
  {
    TMaskManage masks(program_, MaskFileRecovery::kNone, places_);
    EXPECT_TRUE(masks.Locked());
    EXPECT_FALSE(masks.Rename("Office", "New", ""));
    EXPECT_FALSE(masks.Copy("Office", "New", ""));
    EXPECT_FALSE(masks.Delete("Office"));
    EXPECT_FALSE(masks.RemovePattern("Office", "*.doc"));
    EXPECT_TRUE(masks.AddPattern("Office", "*.ppt"));  // not guarded by the lock
    EXPECT_FALSE(masks.MaskExists("New"));
  }
  BigIniFile file(MaskPath());
  EXPECT_FALSE(file.ReadBool("Default", "Lock", true));
  EXPECT_EQ(file.ReadInteger("Office", "ItemsCount", 0), 3);
}

// The lock is written by a separate writer after TMaskManage has loaded the file. Delete is
// refused only if it reads the lock from disk rather than from its loaded copy.
TEST_F(MaskFileTest, SeesALockTakenByAnotherWriterAfterLoading) {
  TMaskManage masks(program_, MaskFileRecovery::kNone, places_);
  masks.AddPattern("Office", "*.doc");
  ASSERT_TRUE(IniFile(MaskPath()).WriteBool("Default", "Lock", true).ok());
  EXPECT_FALSE(masks.Delete("Office"));
}

// The store of these tests is drive E:, mapped to a temporary folder.
class AutoRecoveryTest : public MaskFileTest {
 protected:
  // The device table maps drive letters to folders: C: to the file-system root and E: to the
  // store. relative_ is the sessions folder's place in the store: the host label, then the path
  // with its drive colon dropped and backslashes turned into slashes. For example,
  // "C:\p\sessions\" becomes "HOST/C/p/sessions/".
  AutoRecoveryTest() {
    // With a drive table, C: must be listed too.
    platform::Registry& registry = platform::Registry::Default();
    registry.WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "C:", "/");
    registry.WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "E:", store_dir_.path());
    relative_ = "HOST/" + WithoutColon(places_.sessions_folder);
  }
  static std::string WithoutColon(std::string windows) {
    std::string out;
    for (size_t i = 0; i < windows.size(); ++i) {
      // Only the colon right after the drive letter is dropped.
      if (i == 1 && windows[i] == ':') continue;
      out += windows[i] == '\\' ? '/' : windows[i];
    }
    return out;
  }
  // BackupDrive=e sends the copy-back to the store mapped above. UseAutoRecovery switches it on or
  // off.
  void Settings(bool use_recovery) {
    program_dir_.Write("sessions/sessions.vek", std::string("[General]\r\nBackupDrive=e\r\nUseAutoRecovery=") +
                                                    (use_recovery ? "1" : "0") + "\r\n");
  }

  testing::TempDir store_dir_;
  std::string relative_;
};

TEST_F(AutoRecoveryTest, CopiesFromCurrentThenFromTheNewestHistory) {
  Settings(true);
  store_dir_.Write("Backup/Current/" + relative_ + "masks.vek", "[Office]\r\nItemsCount=0\r\n");
  std::string from = TAutoRecovery(places_).RestoreMissingFile("masks.vek");
  // The expected store path is the drive letter, followed by the sessions path without its colon,
  // then the file name.
  EXPECT_EQ(from, "E:\\Backup\\Current\\HOST\\" + places_.sessions_folder.substr(0, 1) +
                      places_.sessions_folder.substr(2) + "masks.vek");
  EXPECT_EQ(program_dir_.Read("sessions/masks.vek"), "[Office]\r\nItemsCount=0\r\n");

  // Without the Current copy, the newest listed History run that holds it.
  std::filesystem::remove(store_dir_.Sub("Backup/Current/" + relative_ + "masks.vek"));
  std::filesystem::remove(program_dir_.Sub("sessions/masks.vek"));
  // The index lists three History runs, but only the first two hold a copy. The newest listed run
  // is therefore skipped and the second one is taken.
  store_dir_.Write("Backup/Database/" + relative_ + "files.vek",
                   "[masks.vek]\r\nHistories_Number=3\r\nHistory1=2024-01-01 100000 A\r\n"
                   "History2=2024-01-02 100000 A\r\nHistory3=2024-01-03 100000 A\r\n");
  store_dir_.Write("Backup/History/2024-01-01 100000 A/" + relative_ + "masks.vek", "old");
  store_dir_.Write("Backup/History/2024-01-02 100000 A/" + relative_ + "masks.vek", "newer");
  from = TAutoRecovery(places_).RestoreMissingFile("masks.vek");
  EXPECT_NE(from.find("2024-01-02 100000 A"), std::string::npos) << from;
  EXPECT_EQ(program_dir_.Read("sessions/masks.vek"), "newer");
}

// A copy exists in the store, yet with the option off nothing is copied and the existing target
// stays.
TEST_F(AutoRecoveryTest, OptionOffCopiesNothingAndKeepsTheTarget) {
  Settings(false);
  store_dir_.Write("Backup/Current/" + relative_ + "masks.vek", "from store");
  program_dir_.Write("sessions/masks.vek", "mine");
  EXPECT_EQ(TAutoRecovery(places_).RestoreMissingFile("masks.vek"), "");
  EXPECT_EQ(program_dir_.Read("sessions/masks.vek"), "mine");
}

// Nothing in the store: the result is "" and the existing target is not deleted beforehand.
TEST_F(AutoRecoveryTest, NothingFoundKeepsTheTarget) {
  Settings(true);
  program_dir_.Write("sessions/masks.vek", "mine");
  EXPECT_EQ(TAutoRecovery(places_).RestoreMissingFile("masks.vek"), "");
  EXPECT_EQ(program_dir_.Read("sessions/masks.vek"), "mine");
}

// masks.vek is absent when the constructor runs, so kCopyBack must fetch it from Current before
// the file is opened.
TEST_F(AutoRecoveryTest, MaskFileCreateCopiesAMissingFileBack) {
  Settings(true);
  store_dir_.Write("Backup/Current/" + relative_ + "masks.vek",
                   "[Office]\r\nItemsCount=1\r\nitem0=*.doc\r\n");
  TMaskManage masks(program_, MaskFileRecovery::kCopyBack, places_);
  EXPECT_TRUE(masks.MaskExists("Office"));
}

}  // namespace
}  // namespace vek
