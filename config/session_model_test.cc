/*
 * Tests the session store behind the session editor: loading and saving sessions in the INI-style
 * sessions file, listing and deleting them, and the rules for names, exclude entries and keep
 * counts. Each fixture test works in a fresh temporary folder and system root. It writes its
 * starting file text with CRLF line ends, runs the functions under test, and then compares either
 * the whole file text or single keys read back through BigIniFile. Every save passes one fixed
 * clock value so the LastModified key is predictable. Saves of kind kExisting are also checked to
 * keep keys the editor does not model.
 */
#include "config/session_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "common/ini.h"
#include "platform/paths.h"
#include "testing/temp_dir.h"

namespace vek::config {
namespace {

using platform::MakeDateTime;

// Members are built in declaration order, root_ before dir_, and destroyed in reverse, so the
// system root outlives the temporary folder.
class SessionModelTest : public ::testing::Test {
 protected:
  // The code under test gets Windows-form paths, while Text and Write address the same files by
  // bare name inside dir_.
  std::string Sessions() const { return platform::ToWindowsPath(dir_.Sub("sessions.vek")); }
  std::string Schedule() const { return platform::ToWindowsPath(dir_.Sub("schedule.vek")); }
  // The file as text, with LF line ends.
  std::string Text(std::string_view name) const {
    std::string text = dir_.Read(name);
    // Dropping every carriage return lets expected text be written with \n alone, whatever line
    // ends the file holds.
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
  }
  void Write(std::string_view name, std::string_view text) const { dir_.Write(name, text); }

  testing::TempSystemRoot root_;
  testing::TempDir dir_;
  // One fixed time is passed to every save, so LastModified comes out as the same year-month-day
  // hour:minute:second string on each run.
  const platform::CivilTime now_ = MakeDateTime(2026, 12, 13, 9, 45, 7);
};

// These are the option keys a new session gets, in their written order and with their default
// values. The new-session test splices them between the exclude/force block and the item block.
constexpr std::string_view kOptionKeysOfNewSession =
    "SaveLog=0\nSaveLogError=0\nSaveLogTo=\nPrintLog=0\nPrintLogError=0\nSendEMail=0\nSendEMailError=0\n"
    "Beep=0\nBeepError=0\nDontSaveLocal=0\nSendToEmail=name@example.com\nSendMessage=0\nSendMessageError=0\n"
    "SendThisMessage=Session \"%session%\" ended, %scanned% files scanned and %updated% files updated.\n"
    "RunBefore=\nRunAfter=\nRunAsUser=-=default=-\nRunAsUserBool=0\nDisconnectAfter=0\ncheckAccessedDate=0\n"
    "RunOnError=0\nMultiInstance=0\nComputersNumber=0\n";

// Loading with an empty name yields the general exclude list. Saving that session under a new name
// appends the name to [General], raising Sessions Number from 1 to 2. The section is written at
// the end of the file in a fixed key order: excludes, LastModified, forces, the option keys, then
// fifteen keys per item numbered from 1.
TEST_F(SessionModelTest, NewSessionFromTheTemplateWritesEveryKeyInOrder) {
  Write("sessions.vek",
        "[General]\r\nSessions Number=1\r\nSession1=-=default=-\r\n"
        "[GeneralExclude]\r\nExclude Number=1\r\nExclude1=*\\temp\\*\\*\r\nForce Number=0\r\n"
        "[-=default=-]\r\nItems Number=0\r\n");
  Session session;
  ASSERT_TRUE(LoadSession(Sessions(), "", &session).ok());
  EXPECT_EQ(session.excludes, std::vector<std::string>{"*\\temp\\*\\*"});
  // With true, ItemForPath turns a folder into the folder followed by \*.* with Sub=Yes. With
  // false, the path stays as given and Sub=No, as the expected text shows.
  session.items.push_back(ItemForPath("C:\\home\\ann\\docs", true));
  session.items.push_back(ItemForPath("C:\\home\\ann\\notes.txt", false));
  ASSERT_TRUE(SaveSession(Sessions(), "Daily", session, SaveKind::kNew, now_).ok());

  const std::string expected =
      "[General]\nSessions Number=2\nSession1=-=default=-\nSession2=Daily\n"
      "[GeneralExclude]\nExclude Number=1\nExclude1=*\\temp\\*\\*\nForce Number=0\n"
      "[-=default=-]\nItems Number=0\n"
      "[Daily]\nExclude Number=1\nExclude1=*\\temp\\*\\*\nLastModified=2026-12-13 09:45:07\nForce Number=0\n" +
      std::string(kOptionKeysOfNewSession) +
      "Items Number=2\n"
      "Item1=C:\\home\\ann\\docs\\*.*\nSub1=Yes\nAccount1=-=default=-\nKeep1=9999999\nNotUpdate1=Yes\n"
      "NotBackup1=Yes\nHiddenFiles1=Yes\nRemoveArchive1=No\nNotAccess1=No\nDates1=No\nBefore1=No\nAfter1=No\n"
      "Size1=No\nMin1=No\nMax1=No\n"
      "Item2=C:\\home\\ann\\notes.txt\nSub2=No\nAccount2=-=default=-\nKeep2=9999999\nNotUpdate2=Yes\n"
      "NotBackup2=Yes\nHiddenFiles2=Yes\nRemoveArchive2=No\nNotAccess2=No\nDates2=No\nBefore2=No\nAfter2=No\n"
      "Size2=No\nMin2=No\nMax2=No\n";
  EXPECT_EQ(Text("sessions.vek"), expected);
  // ListSessions leaves out the template name, so only Daily is listed, with the save time as its
  // last_modified.
  ASSERT_EQ(ListSessions(Sessions()).size(), 1u);
  EXPECT_EQ(ListSessions(Sessions())[0].last_modified, "2026-12-13 09:45:07");
}

// One item gets a keep count, the update flag, a before-date limit and both size limits, and the
// session gets forces and several options. A save followed by a reload must carry each of these
// through.
TEST_F(SessionModelTest, ItemLimitsAndOptionsSurviveSaveAndLoad) {
  Session session;
  SessionItem item = ItemForPath("D:\\data", true);
  item.columns[kKeep] = "5";
  item.columns[kUpdate] = "No";
  item.columns[kDates] = "Yes";
  item.columns[kBefore] = "Yes";
  item.before_date = "01/02/2026";
  item.before_time = "10:00:00";
  item.after_date = "left over";  // not written: "after" is off
  item.columns[kSize] = "Yes";
  item.columns[kMin] = "Yes";
  item.size_min = "100KB";
  item.columns[kMax] = "Yes";
  item.size_max = "5MB";
  item.all = 1;
  session.items.push_back(item);
  session.forces = {"C:\\boot.ini"};
  session.options.save_log = true;
  session.options.save_log_to = "E:\\logs";
  session.options.run_before = "C:\\bin\\rsync -a /src /dst";
  session.options.run_as_user = "backup";
  session.options.run_as_user_bool = true;
  session.options.computers = {"PC1", "PC2"};
  ASSERT_TRUE(SaveSession(Sessions(), "Limits", session, SaveKind::kNew, now_).ok());

  // The raw keys show the naming: size limits go to SizeMin/SizeMax with the item's number, the
  // all field to All1, and each computer to a numbered SendMessageTo key.
  const BigIniFile file(Sessions());
  EXPECT_EQ(file.ReadString("Limits", "SizeMin1", ""), "100KB");
  EXPECT_EQ(file.ReadString("Limits", "SizeMax1", ""), "5MB");
  EXPECT_FALSE(file.ValueExists("Limits", "AfterDate1"));
  EXPECT_EQ(file.ReadString("Limits", "BeforeDate1", ""), "01/02/2026");
  EXPECT_EQ(file.ReadString("Limits", "All1", ""), "1");
  EXPECT_EQ(file.ReadString("Limits", "SendMessageTo2", ""), "PC2");
  EXPECT_EQ(file.ReadString("Limits", "RunBefore", ""), "C:\\bin\\rsync -a /src /dst");

  Session loaded;
  ASSERT_TRUE(LoadSession(Sessions(), "Limits", &loaded).ok());
  ASSERT_EQ(loaded.items.size(), 1u);
  // Comparing the whole columns array checks every column value at once, not just the limits read
  // above.
  EXPECT_EQ(loaded.items[0].columns, item.columns);
  EXPECT_EQ(loaded.items[0].size_min, "100KB");
  EXPECT_EQ(loaded.items[0].size_max, "5MB");
  EXPECT_EQ(loaded.items[0].all, std::optional<int>(1));
  EXPECT_EQ(loaded.options, session.options);
  EXPECT_EQ(loaded.forces, session.forces);
  // A second save of the loaded session writes the same section.
  const std::string before = Text("sessions.vek");
  // The clock value is the same, so even LastModified cannot differ; any change of key order or
  // any lost key would fail the text comparison.
  ASSERT_TRUE(SaveSession(Sessions(), "Limits", loaded, SaveKind::kExisting, now_).ok());
  EXPECT_EQ(Text("sessions.vek"), before);
}

// excludes_changed separates a list the user emptied from one never touched. The touched session
// is written with Exclude Number=0 and DefExcl=1 and reloads empty. The untouched one gets no
// DefExcl and reloads the two general entries.
TEST_F(SessionModelTest, ExcludeListEmptiedByTheUserStaysEmpty) {
  Write("sessions.vek", "[GeneralExclude]\r\nExclude Number=2\r\nExclude1=*.tmp\r\nExclude2=*.bak\r\n");
  Session touched;
  touched.excludes_changed = true;  // the user deleted every entry
  ASSERT_TRUE(SaveSession(Sessions(), "Touched", touched, SaveKind::kNew, now_).ok());
  Session untouched;
  ASSERT_TRUE(SaveSession(Sessions(), "Untouched", untouched, SaveKind::kNew, now_).ok());

  const BigIniFile file(Sessions());
  EXPECT_EQ(file.ReadString("Touched", "Exclude Number", ""), "0");
  EXPECT_EQ(file.ReadString("Touched", "DefExcl", ""), "1");
  EXPECT_FALSE(file.ValueExists("Untouched", "DefExcl"));
  Session loaded;
  ASSERT_TRUE(LoadSession(Sessions(), "Touched", &loaded).ok());
  EXPECT_TRUE(loaded.excludes.empty());
  ASSERT_TRUE(LoadSession(Sessions(), "Untouched", &loaded).ok());
  EXPECT_EQ(loaded.excludes, (std::vector<std::string>{"*.tmp", "*.bak"}));
}

// A session row stores only the part of its name before a backslash, so Nightly\part is saved as
// Nightly. Session rows are numbered apart from folder items, under their own Session Number.
// After reload, index 1 holds the folder with Sub=Yes and index 0 a session row with an empty Sub
// column.
TEST_F(SessionModelTest, SessionRowsAreNamedAndASessionInItselfIsRefused) {
  Session session;
  session.items.push_back(SessionItem::ForSession("Nightly\\part"));
  session.items.push_back(ItemForPath("C:\\sessions", true));  // a folder, not a session row
  session.items.push_back(SessionItem::ForSession("Weekly"));
  ASSERT_TRUE(SaveSession(Sessions(), "Outer", session, SaveKind::kNew, now_).ok());
  const BigIniFile file(Sessions());
  EXPECT_EQ(file.ReadString("Outer", "Session1", ""), "Nightly");
  EXPECT_EQ(file.ReadString("Outer", "Session2", ""), "Weekly");
  EXPECT_EQ(file.ReadString("Outer", "Session Number", ""), "2");
  Session loaded;
  ASSERT_TRUE(LoadSession(Sessions(), "Outer", &loaded).ok());
  EXPECT_EQ(loaded.items[1].columns[kSub], "Yes");
  EXPECT_EQ(loaded.items[0].columns[kSub], "");

  const std::string before = Text("sessions.vek");
  // A row naming the session being saved is refused even when only the case differs. The refusal
  // comes before anything is written, so the file text is unchanged.
  session.items.push_back(SessionItem::ForSession("OUTER"));
  const Status refused = SaveSession(Sessions(), "Outer", session, SaveKind::kExisting, now_);
  EXPECT_EQ(refused.message(), kMsgSessionInItself);
  EXPECT_EQ(Text("sessions.vek"), before);
  // AddSessionRow refuses the same thing earlier, when the row is added, with its own message.
  EXPECT_EQ(AddSessionRow(&session, "Outer", "Outer").message(), kMsgAddSessionToItself);
}

// A kExisting save must keep the keys a run writes (LastRun, Type) even though the saved session
// has no items. In the section holding FTPHost, the item keeps ItemDate1 and gets NotBackup1 from
// the edited column, but no Sub1 key is added.
TEST_F(SessionModelTest, SaveKeepsWhatTheRunWroteAndFtpSessionsKeepTheirKeys) {
  Write("sessions.vek",
        "[General]\r\nSessions Number=2\r\nSession1=Daily\r\nSession2=Site_FTP\r\n"
        "[Daily]\r\nItems Number=0\r\nLastRun=2026-12-12 22:00:00\r\nType=1\r\n"
        "[Site_FTP]\r\nFTPHost=ftp.example.com\r\nItems Number=1\r\nItem1=/pub/*.*\r\nItemDate1=x\r\n");
  Session daily;
  ASSERT_TRUE(SaveSession(Sessions(), "Daily", daily, SaveKind::kExisting, now_).ok());
  Session ftp;
  ASSERT_TRUE(LoadSession(Sessions(), "Site_FTP", &ftp).ok());
  ftp.items[0].columns[kBackup] = "No";
  ASSERT_TRUE(SaveSession(Sessions(), "Site_FTP", ftp, SaveKind::kExisting, now_).ok());

  const BigIniFile file(Sessions());
  EXPECT_EQ(file.ReadString("Daily", "LastRun", ""), "2026-12-12 22:00:00");
  EXPECT_EQ(file.ReadString("Daily", "Type", ""), "1");
  EXPECT_EQ(file.ReadString("Site_FTP", "FTPHost", ""), "ftp.example.com");
  EXPECT_EQ(file.ReadString("Site_FTP", "ItemDate1", ""), "x");
  EXPECT_EQ(file.ReadString("Site_FTP", "NotBackup1", ""), "No");
  EXPECT_FALSE(file.ValueExists("Site_FTP", "Sub1"));
  // Neither save adds a name to [General] or removes one.
  EXPECT_EQ(AllSessionNames(Sessions()).size(), 2u);
}

// The editor rewrites a session in its own order, but a key it does not show
// (an exclude entry's sub-keys, an FTP item's remote date, a key of a later
// version) is still there after a save, and an entry's keys go with it when
// the list is renumbered.
TEST_F(SessionModelTest, KeysTheEditorDoesNotShowSurviveASave) {
  // The general exclude list's only entry has sub-keys, so the inheriting case can check that they
  // are taken over with it.
  constexpr std::string_view kGeneralLists =
      "[GeneralExclude]\r\nExclude Number=1\r\nExclude1=*.log\r\nExcludeSub1=No\r\nExcludeAnyPath1=Yes\r\n"
      "Force Number=0\r\n";
  // Excludes, forces and items carry sub-keys, and the section also holds an unknown key and a key
  // written by a run, so each case can check which keys survive.
  constexpr std::string_view kDaily =
      "[Daily]\r\nExclude Number=2\r\nExclude1=*.tmp\r\nExcludeSub1=No\r\nExcludeAnyPath1=Yes\r\n"
      "Exclude2=*\\temp\\*\\*\r\nExcludeSub2=Yes\r\nForce Number=1\r\nForce1=C:\\boot.ini\r\nForceSub1=No\r\n"
      "ForceAccount1=backup\r\nForceAnyPath1=No\r\nItems Number=2\r\nItem1=C:\\data\\*.*\r\nItemDate1=20261201\r\n"
      "Compress1=Yes\r\nItem2=C:\\old\\*.*\r\nSub2=No\r\nFutureOption=7\r\nLastRun=2026-12-12 22:00:00\r\n";
  // The section has no exclude list of its own, so loading it takes over the general list.
  constexpr std::string_view kInherits = "[Daily]\r\nItems Number=1\r\nItem1=C:\\data\\*.*\r\nFutureOption=7\r\n";
  // Each case loads Daily, applies its edit and saves as kExisting. It then checks that every key
  // in present holds its value and that every key in absent is gone.
  struct Case {
    const char* what;
    std::string_view section;
    std::function<void(Session*)> edit;
    std::vector<std::pair<std::string, std::string>> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"saved unchanged", kDaily, [](Session*) {},
       {{"ExcludeSub1", "No"}, {"ExcludeAnyPath1", "Yes"}, {"ExcludeSub2", "Yes"}, {"ForceSub1", "No"},
        {"ForceAccount1", "backup"}, {"ForceAnyPath1", "No"}, {"ItemDate1", "20261201"}, {"Compress1", "Yes"},
        {"FutureOption", "7"}, {"LastRun", "2026-12-12 22:00:00"}, {"Sub2", "No"}},
       {}},
      {"first exclude and last item removed", kDaily,
       [](Session* s) {
         // Removing the first exclude renumbers *\temp\*\* to Exclude1, and its ExcludeSub=Yes
         // moves with it. ExcludeAnyPath1 belonged to the removed entry, so it must vanish rather
         // than attach to the new first entry.
         s->excludes.erase(s->excludes.begin());
         // Dropping item 2 must drop Sub2 along with Item2.
         s->items.pop_back();
       },
       {{"Exclude1", "*\\temp\\*\\*"}, {"ExcludeSub1", "Yes"}, {"Exclude Number", "1"}, {"FutureOption", "7"},
        {"ItemDate1", "20261201"}},
       {"ExcludeAnyPath1", "Exclude2", "ExcludeSub2", "Item2", "Sub2"}},
      {"excludes swapped, one added", kDaily,
       [](Session* s) {
         // After the swap and push, the order is 1=*\temp\*\*, 2=*.tmp, 3=*.bak. Each old entry
         // takes its sub-keys to its new number, and the added entry gets none.
         std::swap(s->excludes[0], s->excludes[1]);
         s->excludes.push_back("*.bak");
       },
       {{"Exclude1", "*\\temp\\*\\*"}, {"ExcludeSub1", "Yes"}, {"Exclude2", "*.tmp"}, {"ExcludeSub2", "No"},
        {"ExcludeAnyPath2", "Yes"}, {"Exclude3", "*.bak"}},
       {"ExcludeAnyPath1", "ExcludeSub3", "ExcludeAnyPath3"}},
      {"general list taken over", kInherits, [](Session*) {},
       {{"Exclude1", "*.log"}, {"ExcludeSub1", "No"}, {"ExcludeAnyPath1", "Yes"}, {"FutureOption", "7"}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The file is rewritten for each case, so no case sees another case's save.
    Write("sessions.vek", "[General]\r\nSessions Number=1\r\nSession1=Daily\r\n" + std::string(kGeneralLists) +
                              std::string(c.section));
    Session session;
    ASSERT_TRUE(LoadSession(Sessions(), "Daily", &session).ok());
    c.edit(&session);
    ASSERT_TRUE(SaveSession(Sessions(), "Daily", session, SaveKind::kExisting, now_).ok());
    const BigIniFile file(Sessions());
    for (const auto& [key, value] : c.present) {
      EXPECT_TRUE(file.ValueExists("Daily", key)) << key;
      EXPECT_EQ(file.ReadString("Daily", key, ""), value) << key;
    }
    for (const std::string& key : c.absent) EXPECT_FALSE(file.ValueExists("Daily", key)) << key;
    // Every save stamps LastModified with the fixture clock, whether or not anything was edited.
    EXPECT_EQ(file.ReadString("Daily", "LastModified", ""), "2026-12-13 09:45:07");
  }
}

// Deleting B renumbers [General] so C becomes Session2, and B's section goes. Only schedule
// sections whose Session equals B exactly are removed: section 4 names b in lower case and stays.
// The remaining sections keep their own numbers.
TEST_F(SessionModelTest, DeletingTheSecondOfThreeRenumbersAndDropsItsJobsOnly) {
  Write("sessions.vek",
        "[General]\r\nSessions Number=3\r\nSession1=A\r\nSession2=B\r\nSession3=C\r\n"
        "[A]\r\nItems Number=0\r\n[B]\r\nItems Number=0\r\n[C]\r\nItems Number=0\r\n");
  Write("schedule.vek", "[1]\r\nSession=B\r\n[2]\r\nSession=C\r\n[3]\r\nSession=B\r\n[4]\r\nSession=b\r\n");
  ASSERT_TRUE(DeleteSession(Sessions(), Schedule(), "B").ok());
  EXPECT_EQ(Text("sessions.vek"),
            "[General]\nSessions Number=2\nSession1=A\nSession2=C\n[A]\nItems Number=0\n[C]\nItems Number=0\n");
  EXPECT_EQ(Text("schedule.vek"), "[2]\nSession=C\n[4]\nSession=b\n");
  EXPECT_EQ(DeleteSession(Sessions(), Schedule(), "-=default=-").message(), kMsgCannotDeleteTemplate);
}

// ListSessions skips the template, VEK_Untitled and the empty name, keeping three rows in file
// order. Type 1 maps to Successful and 0 to Error; 7 gives empty text, and StatusText shows 2 as
// Warning and 3 as empty.
TEST_F(SessionModelTest, SessionListShowsStatusAndHidesReservedNames) {
  Write("sessions.vek",
        "[General]\r\nSessions Number=6\r\nSession1=-=default=-\r\nSession2=VEK_Untitled\r\nSession3=\r\n"
        "Session4=Ok\r\nSession5=Bad\r\nSession6=Odd\r\n"
        "[Ok]\r\nType=1\r\nLastRun=2026-12-12 22:00:00\r\n[Bad]\r\nType=0\r\n[Odd]\r\nType=7\r\n");
  const std::vector<SessionListRow> rows = ListSessions(Sessions());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].status, "Successful");
  EXPECT_EQ(rows[0].last_run, "2026-12-12 22:00:00");
  EXPECT_EQ(rows[1].status, "Error");
  EXPECT_EQ(rows[2].status, "");
  EXPECT_EQ(StatusText(2), "Warning");
  EXPECT_EQ(StatusText(3), "");
}

// CheckSessionName may change the name in place: a name over 50 characters is cut to 50 and
// accepted. A space, a quote or a bar gets a refusal that asks for the name again. An empty name,
// or a reserved name matched regardless of case, is refused outright.
TEST(SessionNames, Rules) {
  const struct {
    std::string typed;
    NameCheck check;
    std::string_view message;
    std::string kept;
  } cases[] = {
      {"Daily", NameCheck::kOk, "", "Daily"},
      {std::string(50, 'a'), NameCheck::kOk, "", std::string(50, 'a')},
      {std::string(51, 'a'), NameCheck::kOk, "", std::string(50, 'a')},
      {"My Docs", NameCheck::kRefusedAskAgain, kMsgBadSessionName, ""},
      {"a\"b", NameCheck::kRefusedAskAgain, kMsgBadSessionName, ""},
      {"a|b", NameCheck::kRefusedAskAgain, kMsgBadSessionName, ""},
      {"", NameCheck::kRefused, kMsgEmptySessionName, ""},
      {"vek_restore", NameCheck::kRefused, kMsgReservedSessionName, ""},
      {"VEK_UNTITLED", NameCheck::kRefused, kMsgReservedSessionName, ""},
  };
  for (const auto& c : cases) {
    std::string name = c.typed;
    const NameVerdict verdict = CheckSessionName(&name);
    EXPECT_EQ(verdict.check, c.check) << c.typed;
    EXPECT_EQ(verdict.message, c.message) << c.typed;
    // The kept name is compared only for accepted cases; refused ones have no kept value to check.
    if (c.check == NameCheck::kOk) {
      EXPECT_EQ(name, c.kept);
    }
  }
  EXPECT_EQ(SessionExistsQuestion("Daily"), "Session \"Daily\" already exists, overwrite it?");
}

TEST(ExcludeEntries, AddFileDialogRulesAndLists) {
  const struct {
    std::string_view entry, any_path, with_subs;
  } cases[] = {
      {"C:\\temp\\x.txt", "*\\temp\\x.txt", "C:\\temp\\*\\x.txt"},
      {"\\\\PC\\share\\a.doc", "*\\share\\a.doc", "\\\\PC\\share\\*\\a.doc"},
      {"\\temp\\a", "*\\temp\\a", "\\temp\\*\\a"},
      {"*\\temp\\a", "*\\temp\\a", "*\\temp\\*\\a"},
      {"*\\a", "*\\a", "*\\a"},
      {"x\\*\\a", "*\\x\\*\\a", "x\\*\\a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AnyPathBefore(c.entry), c.any_path) << c.entry;
    EXPECT_EQ(IncludeSubFolders(c.entry), c.with_subs) << c.entry;
  }
  std::vector<std::string> list;
  // Entries are trimmed before the duplicate check, so the padded *.tmp is stored as *.tmp and the
  // bare one is then refused.
  EXPECT_TRUE(AddListEntry(&list, "  *.tmp ").ok());
  EXPECT_EQ(AddListEntry(&list, "*.tmp").message(), kMsgEntryExists);
  EXPECT_EQ(list, std::vector<std::string>{"*.tmp"});
  EXPECT_TRUE(MaskAllowed("*.doc"));
  // The refused set covers angle brackets, the bar, both slashes and a colon.
  for (std::string_view bad : {"a<b", "a>b", "a|b", "a\\b", "a/b", "c:x"}) EXPECT_FALSE(MaskAllowed(bad)) << bad;
  // Keep counts wrap at the ends of 0..9999999: one past the top gives 0, one below zero gives the
  // top, and values inside pass through.
  EXPECT_EQ(WrapKeepCount(10000000), 0);
  EXPECT_EQ(WrapKeepCount(-1), 9999999);
  EXPECT_EQ(WrapKeepCount(12), 12);
}

}  // namespace
}  // namespace vek::config
