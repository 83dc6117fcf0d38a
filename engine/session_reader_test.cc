/*
 * Tests ReadSession, which reads one named section of sessions.vek into a WorkList of name=value
 * entries and a SessionSettings struct, and also tests CombineDateAndTime and WorkList itself. The
 * fixture writes masks.vek into a temporary program folder, and each test then writes its own
 * sessions.vek and calls Read. The cases cover force entries, items expanded through masks, date
 * and size options, sessions with nothing to back up, special session names, settings, exclusion
 * lists and oversized counts.
 */
#include "engine/session_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ini.h"
#include "common/sizetext.h"
#include "engine/names.h"
#include "platform/paths.h"
#include "testing/temp_dir.h"

namespace vek::engine {
namespace {

class SessionReaderTest : public ::testing::Test {
 protected:
  // The sessions folder ends in a backslash so that file names can be appended to it directly. In
  // masks.vek, Office lists three patterns, Empty lists none, and Gap claims three but defines
  // only item0 and item2.
  SessionReaderTest() {
    places_.program_folder = platform::ToWindowsPath(program_.path());
    places_.sessions_folder = places_.program_folder + "\\sessions\\";
    places_.host_label = "HOST";
    program_.Write("sessions/masks.vek",
                   "[Default]\r\nLock=0\r\n[Office]\r\nItemsCount=3\r\nitem0=*.doc\r\nitem1=*.xls\r\nitem2=*.ppt\r\n"
                   "[Empty]\r\nItemsCount=0\r\n[Gap]\r\nItemsCount=3\r\nitem0=*.a\r\nitem2=*.c\r\n");
  }
  void Sessions(const std::string& text) { program_.Write("sessions/sessions.vek", text); }
  bool Read(std::string_view name) { return ReadSession(name, places_, &list_, &settings_); }

  testing::TempSystemRoot root_;
  testing::TempDir program_;
  SessionReadPlaces places_;
  WorkList list_;
  SessionSettings settings_;
};

// The force entry becomes Item1 with ItemForce1=Yes, its ForceSub1 as Sub1 and an empty account.
// The item moves to number 2 with ItemForce2=No, the default account and its Keep value, so Items
// Number is 1 + 1.
TEST_F(SessionReaderTest, ForceEntriesComeBeforeItems) {
  Sessions(
      "[S]\r\nItems Number=1\r\nItem1=C:\\Data\\*.*\r\nSub1=No\r\nKeep1=3\r\n"
      "Force Number=1\r\nForce1=C:\\Boot.ini\r\nForceSub1=Yes\r\n");
  ASSERT_TRUE(Read("S"));
  static const struct {
    const char* name;
    const char* value;
  } kExpected[] = {
      {"Items Number", "2"},  {"Force Number", "1"},  {"Item1", "C:\\Boot.ini"}, {"ItemForce1", "Yes"},
      {"Sub1", "Yes"},        {"Account1", ""},       {"Item2", "C:\\Data\\*.*"}, {"ItemForce2", "No"},
      {"Sub2", "No"},         {"Account2", "-=default=-"}, {"Keep2", "3"},
  };
  for (const auto& e : kExpected) EXPECT_EQ(list_.Get(e.name), e.value) << e.name;
  EXPECT_FALSE(list_.Has("Keep1"));  // a force entry keeps every version
  // A successful read raises General/TimesBackup in sessions.vek from 0 to 1; failed reads leave
  // it unchanged, as EmptySessions shows.
  EXPECT_EQ(IniFile(places_.sessions_folder + "sessions.vek").ReadInteger("General", "TimesBackup", 0), 1);
}

// Item2 is dropped by NotBackup2=No. Item3's last folder names the Office mask, so it becomes
// three items in its parent folder. Empty and the blank Item5 add nothing, and Gap adds two, so 1
// + 3 + 2 = 6.
TEST_F(SessionReaderTest, ItemsAreNormalised) {
  Sessions(
      "[S]\r\nItems Number=6\r\n"
      "Item1=C:/Data/*.*\r\n"
      "Item2=C:\\Paused\\*.*\r\nNotBackup2=No\r\n"
      "Item3=C:\\Docs\\Office\r\nSub3=No\r\nKeep3=\r\nNotUpdate3=Yes\r\n"
      "Item4=C:\\Pics\\Empty\r\n"
      "Item5=\r\n"
      "Item6=C:\\G\\Gap\r\n");
  ASSERT_TRUE(Read("S"));
  static const struct {
    const char* name;
    const char* value;
  } kExpected[] = {
      {"Items Number", "6"},
      {"Item1", "C:\\Data\\*.*"},
      {"Sub1", "Yes"},
      {"Keep1", "0"},  // Keep missing: no earlier version kept
      {"Item2", "C:\\Docs\\*.doc"},
      {"Item3", "C:\\Docs\\*.xls"},
      {"Item4", "C:\\Docs\\*.ppt"},
      {"Sub4", "No"},
      {"Keep4", ""},  // Keep present but empty: all versions stay
      {"NotUpdate4", "Yes"},
      {"Item5", "C:\\G\\*.a"},  // the empty mask and the empty item add nothing
      {"Item6", "C:\\G\\*.c"},  // nor does a number missing from a mask's list
      {"Item7", ""},
  };
  // Each mask copy takes Item3's Sub, Keep and NotUpdate values; Has tells the empty Keep4 apart
  // from a missing one.
  for (const auto& e : kExpected) EXPECT_EQ(list_.Get(e.name), e.value) << e.name;
  EXPECT_TRUE(list_.Has("Keep4"));
}

// With Before1 and After1 set to Yes, each date takes its date part from the Date key and its time
// part from the Time key. Before2=No empties BeforeDate2, and Min2=No drops SizeMin2 altogether.
TEST_F(SessionReaderTest, DateAndSizeOptions) {
  Sessions(
      "[S]\r\nItems Number=3\r\n"
      "Item1=C:\\A\\*.*\r\nBefore1=Yes\r\nBeforeDate1=01/02/2023 10:11:12\r\nBeforeTime1=05/06/2020 13:14:15\r\n"
      "After1=Yes\r\nAfterDate1=03/04/2021\r\nAfterTime1=08:00:00\r\n"
      "Min1=Yes\r\nSizeMin1=100 KB\r\nMax1=Yes\r\nSizeMax1=2MB\r\nItemDate1=d\r\nItemSize1=7\r\n"
      "Item2=C:\\B\\*.*\r\nBefore2=No\r\nBeforeDate2=01/02/2023 10:11:12\r\nBeforeTime2=01/02/2023 10:11:12\r\n"
      "Min2=No\r\nSizeMin2=5KB\r\nSizeMax2=1GB\r\n"
      "Item3=C:\\C\\*.*\r\nAfterDate3=03/04/2021 1:00:00\r\nAfterTime3=03/04/2021 2:00:00\r\n");
  ASSERT_TRUE(Read("S"));
  EXPECT_EQ(list_.Get("BeforeDate1"), "01/02/2023 13:14:15");
  EXPECT_EQ(list_.Get("AfterDate1"), "03/04/2021 08:00:00");
  EXPECT_EQ(ParseSizeText(list_.Get("SizeMin1")), 100u);  // "100 KB": the unit is not recognised
  EXPECT_EQ(ParseSizeText(list_.Get("SizeMax1")), 2u * 1024 * 1024);
  EXPECT_EQ(list_.Get("FtpDate1"), "d");
  EXPECT_EQ(list_.Get("FtpSize1"), "7");
  EXPECT_EQ(list_.Get("BeforeDate2"), "");
  EXPECT_FALSE(list_.Has("SizeMin2"));
  EXPECT_EQ(list_.Get("SizeMax2"), "1GB");  // Max missing is not "No"
  EXPECT_EQ(list_.Get("AfterDate3"), "");   // After missing reads "No"
}

// Each result keeps the first argument's date and the second argument's time. An empty time still
// leaves the joining space, and only two empty inputs give an empty result.
TEST(CombineDateAndTimeTest, Table) {
  static const struct {
    const char* date;
    const char* time;
    const char* combined;
  } kCases[] = {
      {"01/02/2023 10:11:12", "05/06/2020 13:14:15", "01/02/2023 13:14:15"},
      {"01/02/2023", "13:14:15", "01/02/2023 13:14:15"},
      {"01/02/2023", "", "01/02/2023 "},
      {"", "", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(CombineDateAndTime(c.date, c.time), c.combined) << c.date << "|" << c.time;
}

// S's only item is excluded by NotBackup1=No, T has settings but no items, and Missing has no
// section at all.
TEST_F(SessionReaderTest, EmptySessions) {
  Sessions("[S]\r\nItems Number=1\r\nItem1=C:\\Data\\*.*\r\nNotBackup1=No\r\n[T]\r\nSaveLog=1\r\n");
  EXPECT_FALSE(Read("S"));
  EXPECT_FALSE(Read("T"));
  EXPECT_FALSE(Read("Missing"));
  EXPECT_EQ(IniFile(places_.sessions_folder + "sessions.vek").ReadInteger("General", "TimesBackup", 0), 0);
}

// No sessions.vek is written in this test, so these names need none; each gives one item with
// subfolders under the program folder.
TEST_F(SessionReaderTest, SpecialNamesNeedNoSettings) {
  static const struct {
    const char* name;
    const char* item;
  } kCases[] = {
      {"TEMPSESSION", "\\*.*"},
      {"-=Self_Backup=-", "\\*.*"},
      {"-=first_time_session=-", "\\sessions\\*.*"},
  };
  for (const auto& c : kCases) {
    ASSERT_TRUE(Read(c.name)) << c.name;
    EXPECT_EQ(list_.Get("Item1"), places_.program_folder + c.item);
    EXPECT_EQ(list_.Get("Sub1"), "Yes");
    EXPECT_EQ(list_.Get("Items Number"), "1");
  }
}

// Absent flags read false, ComputersNumber=2 collects both recipients in order, and ExcludeSub
// defaults to Yes when absent.
TEST_F(SessionReaderTest, SessionSettingsAndLists) {
  Sessions(
      "[S]\r\nItems Number=1\r\nItem1=C:\\A\\*.*\r\nSaveLog=1\r\nDontSaveLocal=1\r\nSendToEmail=a@b\r\n"
      "FTPHost=ftp.example:2121\r\nAddFTP=1\r\nRunBefore=C:\\x.cmd\r\n"
      "ComputersNumber=2\r\nSendMessageTo1=PC1\r\nSendMessageTo2=PC2\r\n"
      "Exclude Number=2\r\nExclude1=*.tmp\r\nExclude2=C:\\A\\*.bak\r\nExcludeSub2=No\r\n");
  ASSERT_TRUE(Read("S"));
  EXPECT_TRUE(settings_.save_log);
  EXPECT_TRUE(settings_.dont_save_local);
  EXPECT_FALSE(settings_.print_log);
  EXPECT_EQ(settings_.send_to_email, "a@b");
  EXPECT_EQ(settings_.ftp_host, "ftp.example:2121");
  EXPECT_EQ(settings_.add_ftp, 1);
  EXPECT_EQ(settings_.run_before, "C:\\x.cmd");
  EXPECT_EQ(settings_.message_recipients, (std::vector<std::string>{"PC1", "PC2"}));
  EXPECT_EQ(list_.Get("Exclude Number"), "2");
  EXPECT_EQ(list_.Get("Exclude2"), "C:\\A\\*.bak");
  EXPECT_EQ(list_.Get("ExcludeSub1"), "Yes");
  EXPECT_EQ(list_.Get("ExcludeSub2"), "No");
}

// All 300 items are read. Damaged claims 2000000000 items and exclusions but defines one item and
// no exclusion, so the list says 1 item and the exclusion count only has to be at most 4.
TEST_F(SessionReaderTest, ListsBeyond255AreReadAndDamagedCountsBounded) {
  std::string text = "[S]\r\nItems Number=300\r\n";
  for (int n = 1; n <= 300; ++n) text += "Item" + std::to_string(n) + "=C:\\D" + std::to_string(n) + "\\*.*\r\n";
  text += "[Damaged]\r\nItems Number=2000000000\r\nItem1=C:\\A\\*.*\r\nExclude Number=2000000000\r\n";
  Sessions(text);
  ASSERT_TRUE(Read("S"));
  EXPECT_EQ(list_.Get("Items Number"), "300");
  EXPECT_EQ(list_.Get("Item300"), "C:\\D300\\*.*");
  ASSERT_TRUE(Read("Damaged"));
  EXPECT_EQ(list_.Get("Items Number"), "1");
  EXPECT_LE(list_.GetInteger("Exclude Number", 0), 4);
}

// A second Set under another case replaces the value but keeps the first spelling and its place;
// GetInteger on a non-number such as "Yes" returns the default.
TEST(WorkListTest, NamesIgnoreCaseAndKeepOrder) {
  WorkList list;
  list.Set("Item1", "a");
  list.Set("Sub1", "Yes");
  list.Set("ITEM1", "b");
  EXPECT_EQ(list.Get("item1"), "b");
  EXPECT_EQ(list.Get("Keep1"), "");
  EXPECT_FALSE(list.Has("Keep1"));
  EXPECT_EQ(list.Lines(), (std::vector<std::string>{"Item1=b", "Sub1=Yes"}));
  EXPECT_EQ(list.GetInteger("Sub1", -1), -1);
}

}  // namespace
}  // namespace vek::engine
