// The FTP store editor's rules, as tables, on temporary settings files.
#include "ftpedit/ftp_editor_model.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/ini.h"
#include "common/security.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/system.h"
#include "testing/temp_dir.h"

namespace vek::ftpedit {
namespace {

using engine::FtpListingEntry;

FtpListingEntry File(std::string name, std::string size = "12 Byte", std::string date = "07-03-24  14:05") {
  return {std::move(name), std::move(size), std::move(date), ""};
}
FtpListingEntry Folder(std::string name, std::string link = "") {
  return {std::move(name), std::string(engine::kFtpFolderSizeText), "01-02-24  00:00", std::move(link)};
}

class FtpEditorModelTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return platform::ToWindowsPath(dir_.Sub(name)); }
  std::string sessions() const { return Path("sessions.vek"); }

  testing::TempSystemRoot root_;
  testing::TempDir dir_;
};

// Up to 60 characters the folder is shown unchanged. Longer folders keep their last 21 characters,
// cut to begin at their first "/", with ".." in front. Example: "/" + 40 "a" + "/bbbb/" + 14 "c"
// has 61 characters; its last 21 are "a/bbbb/cccccccccccccc", which is cut to
// "/bbbb/cccccccccccccc" and shown as "../bbbb/cccccccccccccc".
TEST(FtpEditorRules, CurrentDirectoryIsShortenedPastSixtyCharacters) {
  const std::string sixty = "/" + std::string(59, 'a');
  const struct {
    std::string folder;
    std::string shown;
  } cases[] = {
      {"/pub/docs", "/pub/docs"},
      {sixty, sixty},
      // 61 characters: the last 21, cut to start at a "/".
      {"/" + std::string(40, 'a') + "/bbbb/cccccccccccccc", "../bbbb/cccccccccccccc"},
      {"/" + std::string(30, 'a') + "/" + std::string(8, 'b') + "/c/dddddddddddddddddd", "../c/dddddddddddddddddd"},
      // No "/" among the last 21: they are shown as they are.
      {"/" + std::string(40, 'a') + "/" + std::string(25, 'z'), ".." + std::string(21, 'z')},
  };
  // Streaming the folder after EXPECT_EQ names the failing case in the test output.
  for (const auto& c : cases) EXPECT_EQ(ShortCurrentDirectory(c.folder), c.shown) << c.folder;
}

TEST(FtpEditorRules, ItemPathsOfListedEntries) {
  const struct {
    std::string pwd;
    FtpListingEntry entry;
    std::string path;
  } cases[] = {
      {"/pub", File("a.txt"), "/pub/a.txt"},
      {"/pub", Folder("docs"), "/pub/docs/*.*"},
      // The root's answer "/" would give "//": one "/" is dropped.
      {"/", File("a.txt"), "/a.txt"},
      {"/", Folder("docs"), "/docs/*.*"},
      {"/pub", File("  spaced.txt "), "/pub/spaced.txt"},
      {"/pub", Folder("www", "-> /var/www"), "/pub/www/*.*"},
  };
  for (const auto& c : cases) EXPECT_EQ(ItemPathOf(c.pwd, c.entry), c.path) << c.entry.name;
}

// AddEntries returns an empty string when it accepts the entries and a message to show otherwise.
// An entry whose path is already listed is skipped.
TEST(FtpEditorRules, AddingEntries) {
  std::vector<SelectedItem> items;
  EXPECT_EQ(AddEntries(&items, "/pub", {File("a.txt", "1.00 KB"), Folder("docs")}, EditorMode::kSession), "");
  EXPECT_EQ(AddEntries(&items, "/pub", {File("a.txt"), File("b.txt")}, EditorMode::kSession), "");
  ASSERT_EQ(items.size(), 3u);  // a.txt once
  EXPECT_EQ(items[0].path, "/pub/a.txt");
  // The size from the first add stays: the later "a.txt" with the default "12 Byte" size neither
  // replaced nor duplicated it.
  EXPECT_EQ(items[0].size_text, "1.00 KB");
  EXPECT_EQ(items[0].date_text, "07-03-24  14:05");
  EXPECT_EQ(items[0].options, ItemOptions{});  // subfolders, update, back up, binary
  EXPECT_EQ(items[1].path, "/pub/docs/*.*");
  EXPECT_EQ(items[2].path, "/pub/b.txt");

  // Restore-pick mode: one folder, stored as its path and "/*.*".
  std::vector<SelectedItem> pick;
  // Offering two folders at once is refused as a whole, so nothing is added.
  EXPECT_EQ(AddEntries(&pick, "/", {Folder("a"), Folder("b")}, EditorMode::kRestorePick), kMsgOneFolder);
  EXPECT_TRUE(pick.empty());
  EXPECT_EQ(AddEntries(&pick, "/up", {Folder("here")}, EditorMode::kRestorePick), "");
  // Once one folder is picked, any further folder is refused with the same message and the list
  // keeps its single entry.
  EXPECT_EQ(AddEntries(&pick, "/up", {Folder("there")}, EditorMode::kRestorePick), kMsgOneFolder);
  ASSERT_EQ(pick.size(), 1u);
  EXPECT_EQ(pick[0].path, "/up/here/*.*");
}

// Up to 201 lines are kept. Each time the count reaches 202, the oldest 50 are dropped, leaving
// 152. With 352 lines added, that trim happens at 202, 252, 302 and 352, so the survivors are
// lines "200" to "351".
TEST(FtpEditorRules, LogDropsItsFirstFiftyLinesPastTwoHundred) {
  const struct {
    int added;
    std::size_t kept;
    std::string first;
  } cases[] = {{200, 200, "0"}, {201, 201, "0"}, {202, 152, "50"}, {352, 152, "200"}, {353, 153, "200"}};
  // A new log for each case, so trimming from one case cannot carry into the next.
  for (const auto& c : cases) {
    FtpLog log;
    for (int i = 0; i < c.added; ++i) log.Add(std::to_string(i));
    EXPECT_EQ(log.lines().size(), c.kept) << c.added;
    EXPECT_EQ(log.lines().front(), c.first) << c.added;
    EXPECT_EQ(log.lines().back(), std::to_string(c.added - 1));
  }
}

// RemoteRows puts one "up" row before the four entries, and every sort leaves it on top. The "now"
// and regional settings are passed so the sort can read the listing's date texts.
TEST(FtpEditorRules, RemoteRowsAndTheirOrder) {
  const std::vector<FtpListingEntry> entries = {File("b.txt", "2.00 KB", "01-01-24  10:00"), Folder("zeta"),
                                                File("a.txt", "99 Byte", "05-06-24  10:00"),
                                                Folder("www", "-> /var/www")};
  std::vector<RemoteRow> rows = RemoteRows(entries, EditorMode::kSession);
  ASSERT_EQ(rows.size(), 5u);
  // The extra first row is the one for going up a folder; it carries no entry name, hence the "^"
  // in names().
  EXPECT_TRUE(rows[0].up);
  const platform::CivilTime now = platform::MakeDate(2024, 7, 1);
  const platform::RegionalSettings regional = platform::GetRegionalSettings();
  auto names = [&] {
    std::string text;
    for (const RemoteRow& row : rows) text += (row.up ? std::string("^") : row.entry.name) + " ";
    return text;
  };
  // By name, files and folders are mixed in one alphabetical order.
  SortRemoteRows(&rows, RemoteColumn::kName, true, now, regional);
  EXPECT_EQ(names(), "^ a.txt b.txt www zeta ");
  SortRemoteRows(&rows, RemoteColumn::kName, false, now, regional);
  EXPECT_EQ(names(), "^ zeta www b.txt a.txt ");
  // By size ascending, the two folders come ahead of the 99-byte and 2-KB files.
  SortRemoteRows(&rows, RemoteColumn::kSize, true, now, regional);
  EXPECT_EQ(names(), "^ zeta www a.txt b.txt ");
  // Newest first: a.txt (05-06-24), then both folders (01-02-24), then b.txt (01-01-24). Either
  // day-month reading gives this same order.
  SortRemoteRows(&rows, RemoteColumn::kTime, false, now, regional);
  EXPECT_EQ(names(), "^ a.txt zeta www b.txt ");

  // Restore-pick mode lists folders only.
  const std::vector<RemoteRow> folders = RemoteRows(entries, EditorMode::kRestorePick);
  // Restore-pick mode keeps the up row and the two folders, "zeta" and "www", in their listed
  // order, dropping both files.
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_EQ(folders[1].entry.name, "zeta");
  EXPECT_EQ(folders[2].entry.name, "www");

  // Where a folder row leads: a link to its target.
  const struct {
    FtpListingEntry entry;
    std::string current;
    std::string folder;
  } cases[] = {{Folder("docs"), "/pub", "/pub/docs"},
               {Folder("docs"), "/", "/docs"},
               {Folder("www", "-> /var/www"), "/pub", "/var/www"},
               {Folder("up", "-> ../other"), "/pub", "/pub/../other"}};
  // A plain folder is joined to the current folder without doubling "/" at the root. A link leads
  // to the text after "-> ": an absolute target is taken as it is, and a relative one is appended
  // to the current folder without being resolved.
  for (const auto& c : cases) EXPECT_EQ(FolderOfRow({false, c.entry}, c.current), c.folder) << c.entry.name;
}

// PathWithMask replaces whatever follows the last "/", whether that is "*.*" or an earlier mask. A
// path with no "/" is replaced whole.
TEST(FtpEditorRules, MaskReplacesThePathsLastPart) {
  EXPECT_EQ(PathWithMask("/pub/docs/*.*", "Documents"), "/pub/docs/Documents");
  EXPECT_EQ(PathWithMask("/pub/docs/Documents", "Pictures"), "/pub/docs/Pictures");
  EXPECT_EQ(PathWithMask("noslash", "Pictures"), "Pictures");
}

TEST(FtpEditorRules, PickedLocation) {
  const struct {
    std::string host;
    std::string item;
    std::string location;
  } cases[] = {{"ftp.a.b", "/pub/up/*.*", "ftp.a.b/pub/up"},
               {"ftp.a.b:2121", "/up/*.*", "ftp.a.b:2121/up"},
               {"ftp.a.b", "/pub/file.txt", "ftp.a.b/pub"},
               {"ftp.a.b", "/pub/up/", "ftp.a.b/pub"}};
  for (const auto& c : cases) EXPECT_EQ(PickedLocation(c.host, c.item), c.location) << c.item;
}

// ---------------------------------------------------------------------------

TEST_F(FtpEditorModelTest, TaskAndRunningFlag) {
  // The task comes from the [Temp] section. Restore=Yes selects restore-pick mode, and the host is
  // the part of FTPpath before its first "/".
  dir_.Write("position.vek", "[Temp]\r\nSesname=Web_FTP\r\nRestore=Yes\r\nFTPpath=ftp.a.b:2121/pub/up\r\n");
  EditorTask task = ReadEditorTask(Path("position.vek"));
  EXPECT_EQ(task.session, "Web_FTP");
  EXPECT_EQ(task.mode, EditorMode::kRestorePick);
  EXPECT_EQ(task.host, "ftp.a.b:2121");
  // Without a [Temp] section the task falls back to the "New" session, session mode and no host.
  dir_.Write("position.vek", "[General]\r\nftp=0\r\n");
  task = ReadEditorTask(Path("position.vek"));
  EXPECT_EQ(task.session, "New");
  EXPECT_EQ(task.mode, EditorMode::kSession);
  EXPECT_EQ(task.host, "");

  // A process that has ended, for a flag left behind by a crashed editor.
  Result<platform::StartedProcess> ended =
      platform::StartProgram({"/bin/true", {}}, {platform::ProcessWindow::kHidden, platform::ProcessPriority::kNormal,
                                                 platform::ProcessWait::kYes});
  // The program was started with ProcessWait::kYes, so by now its pid belongs to a process that
  // has ended.
  ASSERT_TRUE(ended.ok());
  // Only ftp=1 with the pid of a live process counts as running. A dead pid, a missing ftpPID or
  // an empty [General] section means a crashed or closed editor.
  const struct {
    std::string general;
    bool running;
  } cases[] = {
      {"ftp=0\r\n", false},
      {"ftp=1\r\nftpPID=" + std::to_string(::getpid()) + "\r\n", true},
      {"ftp=1\r\nftpPID=" + std::to_string(ended->pid) + "\r\n", false},
      {"ftp=1\r\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    dir_.Write("position.vek", "[General]\r\n" + c.general);
    EXPECT_EQ(FtpEditorRunning(Path("position.vek")), c.running) << c.general;
  }
  // MarkEditorRunning writes the flag with the given pid; MarkEditorClosed sets ftp back to "0".
  ASSERT_TRUE(MarkEditorRunning(Path("position.vek"), ::getpid()).ok());
  EXPECT_TRUE(FtpEditorRunning(Path("position.vek")));
  ASSERT_TRUE(MarkEditorClosed(Path("position.vek")).ok());
  EXPECT_FALSE(FtpEditorRunning(Path("position.vek")));
  EXPECT_EQ(IniFile(Path("position.vek")).ReadString("General", "ftp", ""), "0");
}

// The session name is appended to the [General] list and its section is written in a fixed key
// order. The port joins the host in FTPHost, and the account is repeated for every item. Each
// item's mode is written as the Auto/Binary/ASCII triple, and "<DIR>   " is stored without its
// trailing blanks.
TEST_F(FtpEditorModelTest, SavedSessionKeysInOrderWithTheirPasswordEnciphered) {
  dir_.Write("sessions.vek", "[General]\r\nSessions Number=1\r\nSession1=Daily\r\n[Daily]\r\nItems Number=0\r\n");
  FtpSessionData session;
  session.host = "ftp.a.b";
  session.port = "2121";
  session.user = "ann";
  session.password = "s3cret";
  session.add_ftp = true;
  session.items = {{"/pub/a.txt", "1.00 KB", "07-03-24  14:05", {}},
                   {"/pub/docs/*.*", "<DIR>   ", "01-02-24  00:00", {false, false, true, TransferMode::kAscii}}};
  ASSERT_TRUE(WriteFtpSession(sessions(), "Web_FTP", session).ok());
  const std::string text = dir_.Read("sessions.vek");
  // The expected ciphertext comes from the same EncipheredSettingValue the writer is expected to
  // use.
  const std::string cipher = EncipheredSettingValue("s3cret");
  EXPECT_EQ(text,
            "[General]\r\nSessions Number=2\r\nSession1=Daily\r\nSession2=Web_FTP\r\n[Daily]\r\nItems Number=0\r\n"
            "[Web_FTP]\r\nFTPHost=ftp.a.b:2121\r\nFTPpassword=" + cipher + "\r\nItems Number=2\r\nAddFTP=1\r\n"
            "Account1=ann\r\nItem1=/pub/a.txt\r\nItemSize1=1.00 KB\r\nItemDate1=07-03-24  14:05\r\nSub1=Yes\r\n"
            "NotUpdate1=Yes\r\nNotBackup1=Yes\r\nAuto1=No\r\nBinary1=Yes\r\nASCII1=No\r\n"
            "Account2=ann\r\nItem2=/pub/docs/*.*\r\nItemSize2=<DIR>\r\nItemDate2=01-02-24  00:00\r\nSub2=No\r\n"
            "NotUpdate2=No\r\nNotBackup2=Yes\r\nAuto2=No\r\nBinary2=No\r\nASCII2=Yes\r\n");
  // The prefix marks a value as enciphered; a value without it is read as plain text by
  // LoadFtpSession.
  EXPECT_TRUE(cipher.starts_with("-=enciphered=-"));
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  // Only root and the administrators may read the file now (a user who is
  // no administrator cannot give it to that group: it is then that user's
  // alone).
  struct stat st {};
  // The permission check depends on whether the test itself runs as an administrator, so both
  // outcomes are asserted.
  ASSERT_EQ(::stat(dir_.Sub("sessions.vek").c_str(), &st), 0);
  if (!platform::IsAdministrator(::geteuid())) {
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  } else {
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    if (const std::optional<gid_t> admins = platform::AdministratorsGroupId()) {
      EXPECT_EQ(st.st_gid, *admins);
    }
  }

  FtpSessionData loaded;
  // The name is looked up regardless of case: "web_ftp" finds [Web_FTP]. FTPHost is split back
  // into host and port, and the password is deciphered.
  ASSERT_TRUE(LoadFtpSession(sessions(), "web_ftp", &loaded).ok());
  EXPECT_EQ(loaded.host, "ftp.a.b");
  EXPECT_EQ(loaded.port, "2121");
  EXPECT_EQ(loaded.user, "ann");
  EXPECT_EQ(loaded.password, "s3cret");
  EXPECT_TRUE(loaded.add_ftp);
  // ASCII comes back as ASCII; settings keep no trailing blanks.
  std::vector<SelectedItem> expected = session.items;
  // The only difference from what was written is the trimmed size text of the folder item.
  expected[1].size_text = "<DIR>";
  EXPECT_EQ(loaded.items, expected);

  // Saved again: the section is rewritten, not listed twice.
  session.items.pop_back();
  // "WEB_FTP" matches the existing entry regardless of case. The session count stays 2, and the
  // section is rewritten with one item, so the old Item2 key is gone.
  ASSERT_TRUE(WriteFtpSession(sessions(), "WEB_FTP", session).ok());
  const IniFile again(sessions());
  EXPECT_EQ(again.ReadInteger("General", "Sessions Number", 0), 2);
  EXPECT_EQ(again.ReadInteger("Web_FTP", "Items Number", 0), 1);
  EXPECT_FALSE(again.ValueExists("Web_FTP", "Item2"));
}

// A password without the enciphered prefix is returned as stored.
TEST_F(FtpEditorModelTest, PlainPasswordOfAnOlderVersionIsStillRead) {
  dir_.Write("sessions.vek",
             "[General]\r\nSessions Number=2\r\nSession1=Daily\r\nSession2=Old_FTP\r\n"
             "[Old_FTP]\r\nFTPHost=ftp.a.b\r\nFTPpassword=typed pw\r\nItems Number=1\r\nAccount1=bob\r\n"
             "Item1=/x/*.*\r\nASCII1=Yes\r\nBinary1=No\r\n");
  FtpSessionData loaded;
  ASSERT_TRUE(LoadFtpSession(sessions(), "Old_FTP", &loaded).ok());
  EXPECT_EQ(loaded.password, "typed pw");
  // FTPHost without ":port" gives the default port "21".
  EXPECT_EQ(loaded.port, "21");
  ASSERT_EQ(loaded.items.size(), 1u);
  EXPECT_EQ(loaded.items[0].options.mode, TransferMode::kAscii);
  // SessionChoices lists "New" first, then only the sessions whose names end in "_FTP"; "Daily" is
  // left out.
  EXPECT_EQ(SessionChoices(sessions()), (std::vector<std::string>{"New", "Old_FTP"}));
  EXPECT_FALSE(LoadFtpSession(sessions(), "Missing_FTP", &loaded).ok());
}

// WriteItemTemp writes the option keys only for the given 1-based item numbers, plus the Mask
// path, into [FTPTemp]. EraseItemTemp removes that section again.
TEST_F(FtpEditorModelTest, ItemDialogApplyWritesTheTemporarySection) {
  dir_.Write("sessions.vek", "[General]\r\nSessions Number=0\r\n");
  // The options are subfolders on, update off, backup on, ASCII; each becomes a Yes/No key below.
  ASSERT_TRUE(WriteItemTemp(sessions(), {1, 3}, {true, false, true, TransferMode::kAscii}, "/pub/docs/Pictures").ok());
  const IniFile file(sessions());
  for (const char* n : {"1", "3"}) {
    const std::string k(n);
    EXPECT_EQ(file.ReadString("FTPTemp", "Sub" + k, ""), "Yes");
    EXPECT_EQ(file.ReadString("FTPTemp", "NotUpdate" + k, ""), "No");
    EXPECT_EQ(file.ReadString("FTPTemp", "NotBackup" + k, ""), "Yes");
    EXPECT_EQ(file.ReadString("FTPTemp", "Auto" + k, ""), "No");
    EXPECT_EQ(file.ReadString("FTPTemp", "Binary" + k, ""), "No");
    EXPECT_EQ(file.ReadString("FTPTemp", "ASCII" + k, ""), "Yes");
  }
  // Item 2 was not among the numbers, so it gets no keys.
  EXPECT_FALSE(file.ValueExists("FTPTemp", "Sub2"));
  EXPECT_EQ(file.ReadString("FTPTemp", "Mask", ""), "/pub/docs/Pictures");
  ASSERT_TRUE(EraseItemTemp(sessions()).ok());
  EXPECT_FALSE(IniFile(sessions()).SectionExists("FTPTemp"));
}

// The answers to "Save as", from the typed names to the name saved under.
TEST_F(FtpEditorModelTest, SaveAsNames) {
  // Against the existing "Web_FTP", the typed "web" counts as taken, yet the question quotes the
  // typed form "web_FTP". Yes saves under it, No asks for another name, and Cancel gives up. An
  // empty name or one with a space gets a warning; with no further name typed, nothing is saved. A
  // 60-character name is cut to 46 so that "_FTP" makes 50.
  dir_.Write("sessions.vek", "[General]\r\nSessions Number=2\r\nSession1=Daily\r\nSession2=Web_FTP\r\n");
  const std::string long_name(60, 'x');
  const struct {
    std::vector<std::string> typed;  // "<cancel>" closes the dialog
    std::vector<Answer> answers;
    std::optional<std::string> saved;
    std::vector<std::string> shown;  // messages and questions, in order
  } cases[] = {
      {{"Site"}, {}, "Site_FTP", {}},
      {{"web"}, {Answer::kYes}, "web_FTP", {"Session \"web_FTP\" already exists, overwrite it?"}},
      {{"web", "Other"}, {Answer::kNo}, "Other_FTP", {"Session \"web_FTP\" already exists, overwrite it?"}},
      {{"web"}, {Answer::kCancel}, std::nullopt, {"Session \"web_FTP\" already exists, overwrite it?"}},
      {{""}, {}, std::nullopt, {"You must enter a Session name"}},
      {{"<cancel>"}, {}, std::nullopt, {}},
      {{"a b", "ab"},
       {},
       "ab_FTP",
       {"Session name cannot contain \"space\" and any of the following characters: \\/:*?\"<>|"}},
      // Cut so that the whole, "_FTP" included, keeps 50 characters.
      {{long_name}, {}, std::string(46, 'x') + "_FTP", {}},
  };
  for (const auto& c : cases) {
    std::size_t typed = 0;
    std::size_t answered = 0;
    std::vector<std::string> shown;
    // Each prompt is scripted by the case. The text prompt returns nullopt, as a closed dialog
    // would, at "<cancel>" or once the typed names run out. The question prompt answers Cancel
    // once the scripted answers run out.
    const SaveAsPrompts prompts{
        [&]() -> std::optional<std::string> {
          if (typed >= c.typed.size() || c.typed[typed] == "<cancel>") return std::nullopt;
          return c.typed[typed++];
        },
        [&](const std::string& question) {
          shown.push_back(question);
          return answered < c.answers.size() ? c.answers[answered++] : Answer::kCancel;
        },
        [&](const std::string& message) { shown.push_back(message); }};
    // Streaming the first typed name after each check identifies the failing case.
    EXPECT_EQ(ChooseSessionName(sessions(), prompts), c.saved) << c.typed.front();
    EXPECT_EQ(shown, c.shown) << c.typed.front();
  }
}

// The existing file has two locations and a stale [FTPDate] with five items.
TEST_F(FtpEditorModelTest, ApplyInRestorePickMode) {
  dir_.Write("restore.vek",
             "[FTPRestoreLocations]\r\nFTPLocationsNumber=2\r\nFTPLocation1=h/one\r\nFTPLocation2=h/two\r\n"
             "[FTPDate]\r\nItemCount=5\r\nItem5=stale.txt\r\n");
  const std::vector<SelectedItem> items = {{"/pub/up/*.*", "<DIR>   ", "01-02-24  00:00", {}}};
  const std::vector<FtpListingEntry> files = {File("a.txt", "1 Byte", "02-03-24  10:00"), Folder("sub"),
                                              File("b.txt", "2 Byte", "04-05-24  11:30")};
  ASSERT_TRUE(ApplyRestorePick(Path("restore.vek"), "ftp.a.b:2121", items, true, files).ok());
  const IniFile restore(Path("restore.vek"));
  EXPECT_EQ(restore.ReadString("FTPRestoreLocations", "FTPCurLocation", ""), "ftp.a.b:2121/pub/up");
  EXPECT_EQ(restore.ReadString("FTPRestoreLocations", "FTPLocation3", ""), "ftp.a.b:2121/pub/up");
  EXPECT_EQ(restore.ReadInteger("FTPRestoreLocations", "FTPLocationsNumber", 0), 3);
  EXPECT_EQ(restore.ReadString("FTPRestoreLocations", "FTPLocation1", ""), "h/one");
  EXPECT_EQ(restore.ReadInteger("FTPRestoreLocations", "AddFTP", 0), 1);
  // The old ItemCount=5 is replaced, not added to.
  EXPECT_EQ(restore.ReadInteger("FTPDate", "ItemCount", 0), 2);
  EXPECT_EQ(restore.ReadString("FTPDate", "Item1", ""), "a.txt");
  EXPECT_EQ(restore.ReadString("FTPDate", "ItemDate2", ""), "04-05-24  11:30");
  // Nothing is written without a host or a picked folder.
  EXPECT_FALSE(ApplyRestorePick(Path("restore.vek"), "", items, false, files).ok());
  // Calls that fail leave the file untouched, so the location count is still 3 afterwards.
  EXPECT_FALSE(ApplyRestorePick(Path("restore.vek"), "h", {}, false, files).ok());
  EXPECT_EQ(IniFile(Path("restore.vek")).ReadInteger("FTPRestoreLocations", "FTPLocationsNumber", 0), 3);
}

}  // namespace
}  // namespace vek::ftpedit
