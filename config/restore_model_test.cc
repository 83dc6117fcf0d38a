// The restore browser's model on stores made by real backup runs (in this
// process, at a clock moved on a minute per run so that every run has its
// own History folder), with restores by the real `vek` program.
#include "config/restore_model.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "common/ini.h"
#include "config/restore_options.h"
#include "engine/run.h"
#include "engine/testing/program_folder.h"
#include "engine/testing/restore_drives.h"
#include "engine/testing/run_clock.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "testing/temp_dir.h"

namespace vek::config {
namespace {

namespace fs = std::filesystem;
using ::vek::engine::testing::RunClock;

constexpr const char* kData = "PC1\\S\\Data\\";


// Modification time of a host file, seconds from now.
void SetAge(const std::string& path, int seconds_from_now) {
  // The offset is signed and is added to the file clock's present, so Source passes -age and an
  // age of 300 dates the file five minutes back.
  fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(seconds_from_now));
}

// Wall-clock Unix nanoseconds. Backup returns this as the moment after a run, and the roll-back
// cases use those moments as their points in time.
std::int64_t Now() { return platform::SystemClock().NowUnixNs(); }

// Each test gets its own program folder, temp folders for the source, the store and the restore
// target, a run clock and a browser over the store root. They are wired together only through the
// drive mapping made in SetUp.
class RestoreModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The session text below names S:\Data, BackupDrive=E and restores to T:\, and the browser is
    // rooted at E:\backup\. All of these reach the three temp folders only through this mapping,
    // so it must run before any backup or listing.
    engine::testing::MapRestoreDrives(source_.path(), store_.path(), target_.path());
  }

  // In Windows form with a trailing backslash, because the restore request and the roll-back
  // scratch file are both placed by plain concatenation onto it.
  std::string sessions_folder() const { return program_.windows() + "\\sessions\\"; }
  std::string sessions_path() const { return sessions_folder() + "sessions.vek"; }

  // A backup run of S:\Data\*.* with its subfolders; the moment after it.
  std::int64_t Backup() {
    // The same session is written before every run. Sub1=Yes takes subfolders in, which the
    // sub\c.txt and ghost-folder cases rely on.
    program_.dir().Write("sessions/sessions.vek",
                         "[General]\r\nBackupDrive=E\r\nMoveToRecycle=0\r\nBackupPercent=100\r\n"
                         "[Daily]\r\nItems Number=1\r\nItem1=S:\\Data\\*.*\r\nSub1=Yes\r\nKeep1=5\r\n");
    engine::EngineEnvironment environment;
    // Each run gets the next minute of the run clock. Distinct minutes give distinct History
    // folders, which both the version list and the run2/run3 paths of the roll-back cases depend
    // on.
    environment.clock = &clock_.Next();
    environment.program_folder = program_.windows();
    engine::RunEngine({"Daily"}, environment);
    // Read after RunEngine returns, so the moment follows everything this run stored and precedes
    // the next change made to the source.
    return Now();
  }
  // Writes a source file with a modification time `age` seconds ago.
  void Source(const std::string& relative, const std::string& contents, int age) {
    // Write returns the host path of the new file, which is re-dated at once so that later copies
    // of the same name always carry newer times.
    SetAge(source_.Write("Data/" + relative, contents), -age);
  }
  // The entry of a listing by its display name.
  StoreEntry Entry(const std::string& relative, const std::string& name) const {
    // On a failed or incomplete listing a failure is recorded and an empty StoreEntry comes back,
    // so the caller continues with default fields.
    Result<std::vector<StoreEntry>> listed = browser_.List(relative);
    EXPECT_TRUE(listed.ok());
    for (const StoreEntry& e : *listed) {
      if (e.display_name == name) return e;
    }
    ADD_FAILURE() << "no entry " << name << " in " << relative;
    return {};
  }
  // Restores the rows with the real program into T:\<folder>\ (file names
  // only, existing files overwritten).
  void RestoreTo(const std::vector<RestoreRow>& rows, const std::string& folder) {
    // Original location off and a new location set send every row under T:\<folder>. Overwrite
    // lets a second restore into the same folder replace files instead of renaming.
    RestoreOptions options;
    options.original_location = false;
    options.new_location = "T:\\" + folder;
    options.duplicate = Duplicate::kOverwrite;
    // No password, AddFTP 0 and local mode; the engine is started with the session name, and exit
    // code 0 is the only success.
    RestoreRequestText request{&options, &rows, "", 0, false};
    ASSERT_TRUE(WriteRestoreRequest(sessions_path(), request).ok());
    ASSERT_EQ(program_.Run({"VEK_Restore"}), 0);
  }
  // Reads back through the host path of the target temp folder, since T: exists only for the
  // engine.
  std::string Target(const std::string& relative) const { return vek::testing::ReadHostFile(target_.Sub(relative)); }

  // The paths a roll-back to `moment` takes, below the store root.
  std::vector<std::string> RollBackTo(const std::string& relative, const std::string& name, std::int64_t moment,
                                      std::int64_t now = 0) {
    // When no present is given it is set one hour after the moment, so the moment is in the past.
    // The last case passes now equal to the moment to reach the present-minute rule.
    RollBackRequest request{relative, Entry(relative, name), moment, now ? now : moment + 3600'000'000'000LL,
                            sessions_folder() + "rollback.vek"};
    std::vector<std::string> taken = RollBack(browser_, request, RestoreList());
    // Paths come back absolute. Cutting the browser root (E:\backup\) leaves "current\..." or
    // "history\<run>\...", which the cases compare against.
    for (std::string& path : taken) path = path.substr(browser_.root().size());
    return taken;
  }

  engine::testing::ProgramFolder program_;
  vek::testing::TempDir source_;
  vek::testing::TempDir store_;
  vek::testing::TempDir target_;
  // The run clock starts an hour behind real time, so the simulated run minutes stay in the past.
  RunClock clock_{platform::SystemClock().NowUnixNs() - RunClock::kHourNs};
  // Root on drive E, the BackupDrive of the session text written by Backup.
  StoreBrowser browser_{"E:\\backup\\"};
};

// A file backed up in three versions: the version list shows the current
// copy and both earlier versions, and each row restored by the engine gives
// back that version's bytes.
TEST_F(RestoreModelTest, FileWithThreeVersionsRestoredAsEachVersion) {
  // Ages 300, 200 and 100 make each version newer than the one before. Run 2 moves "version one"
  // into its History folder and run 3 moves "version two!" into its own, which is why histories[0]
  // holds the oldest copy.
  Source("a.txt", "version one", 300);
  Backup();
  Source("a.txt", "version two!", 200);
  Backup();
  Source("a.txt", "version three", 100);
  Backup();

  const StoreEntry entry = Entry(kData, "a.txt");
  // Two histories, one per run that replaced the file. The first run only created the current
  // copy.
  ASSERT_EQ(entry.histories.size(), 2u);
  const std::vector<VersionRow> rows = browser_.Versions(kData, entry, platform::RegionalSettings());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].location, "Current");
  // "version three" is 13 bytes; the size shown is the current copy's byte count as text.
  EXPECT_EQ(rows[0].size, "13");
  // The current row shows Max:-, and the history rows count back from the newest: run 3's copy is
  // #1 and run 2's older copy is #2.
  EXPECT_EQ(rows[0].keep, "Max:-");
  EXPECT_EQ(rows[1].location, entry.histories[0]);
  EXPECT_EQ(rows[1].keep, "#2");
  EXPECT_EQ(rows[2].keep, "#1");
  // The current row's date is the source file's modification time, set 100 s before now, formatted
  // to the minute with the regional settings.
  const platform::CivilTime when = platform::LocalFromUnixNs(Now() - 100'000'000'000LL);
  EXPECT_EQ(rows[0].date, platform::FormatDateTime("dd/mm/yyyy hh:nn", when, platform::RegionalSettings()));

  // In row order: the current copy, then the histories oldest first.
  const char* expected[] = {"version three", "version one", "version two!"};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    RestoreList list;
    // A fresh list per row, so each restore carries exactly one version; adding the same row again
    // must be refused as already listed.
    ASSERT_EQ(AddVersion(list, rows[i]), ListAddResult::kAdded) << rows[i].path;
    EXPECT_EQ(AddVersion(list, rows[i]), ListAddResult::kAlreadyListed);
    // One target folder per version, so the restored a.txt files never overwrite each other.
    const std::string folder = "v" + std::to_string(i);
    RestoreTo(list.rows(), folder);
    EXPECT_EQ(Target(folder + "/a.txt"), expected[i]) << rows[i].location;
  }
  // The engine took the clear-text password out of the request.
  EXPECT_FALSE(IniFile(sessions_path()).ValueExists("VEK_Restore", "Password"));
}

// Roll-back of a single file and of a folder: per file the copy that was
// current at the moment; a file deleted before the moment gives nothing.
TEST_F(RestoreModelTest, RollBackPicksTheVersionsCurrentAtTheMoment) {
  // Taken before any source file exists, so a roll-back to this moment finds no copy at all.
  const std::int64_t before_all = Now();
  Source("a.txt", "a1", 300);
  Source("sub/c.txt", "c1", 300);
  const std::int64_t t1 = Backup();
  Source("a.txt", "a2", 200);
  Source("b.txt", "b2", 200);
  const std::int64_t t2 = Backup();
  Source("a.txt", "a3", 100);
  // c.txt disappears before run 3, so run 3 moves its last copy into run 3's History folder and
  // leaves a ghost in current.
  fs::remove(source_.Sub("Data/sub/c.txt"));
  const std::int64_t t3 = Backup();
  const StoreEntry a = Entry(kData, "a.txt");
  ASSERT_EQ(a.histories.size(), 2u);
  // a.txt changed before runs 2 and 3, so its histories name both runs' folders, oldest first.
  const std::string run2 = a.histories[0];
  const std::string run3 = a.histories[1];

  struct Case {
    const char* name;
    const char* item;
    std::int64_t moment;
    std::vector<std::string> taken;
  };
  // Prefix of a current copy below the store root; run folders differ per test run and are taken
  // from the listing instead.
  const std::string cur = "current\\PC1\\S\\Data\\";
  // After run 1 a.txt was a1, now kept in run 2's history; after run 2 it was a2, kept in run 3's.
  // After run 3 the current copy serves. The sub folder after the deletion yields nothing, because
  // c.txt is by then a ghost.
  const Case cases[] = {
      {"before the first run", "a.txt", before_all, {}},
      {"after run 1", "a.txt", t1, {"history\\" + run2 + "\\PC1\\S\\Data\\a.txt"}},
      {"after run 2", "a.txt", t2, {"history\\" + run3 + "\\PC1\\S\\Data\\a.txt"}},
      {"after run 3", "a.txt", t3, {cur + "a.txt"}},
      {"folder after run 2", "sub", t2, {"history\\" + run3 + "\\PC1\\S\\Data\\sub\\c.txt"}},
      {"folder after the deletion", "sub", t3, {}},
  };
  for (const Case& c : cases) {
    // Each case rolls back one item of Data; the expected vector also fixes how many paths are
    // taken.
    EXPECT_EQ(RollBackTo(kData, c.item, c.moment), c.taken) << c.name;
  }
  // The whole Data folder after run 2: a as of run 2, b as it is, c from
  // before its deletion.
  EXPECT_EQ(RollBackTo("PC1\\S\\", "Data", t2),
            (std::vector<std::string>{cur + "b.txt", "history\\" + run3 + "\\PC1\\S\\Data\\a.txt",
                                      "history\\" + run3 + "\\PC1\\S\\Data\\sub\\c.txt"}));
  // In the present minute only current copies are taken.
  EXPECT_EQ(RollBackTo(kData, "a.txt", t1, t1), std::vector<std::string>{});
  // The scratch file lists the copies the walk looked at.
  const BigIniFile scratch(sessions_folder() + "rollback.vek");
  // The scratch file left by the last roll-back keys its sections by the current-tree path of a
  // folder; File1 of Data names a.txt.
  EXPECT_EQ(scratch.ReadString(browser_.current_root() + kData, "File1", ""), "a.txt");
}

// A folder holding a ghost: the list shows it marked, it cannot be added
// from the file list, its version list offers the last copy, and a restore
// of the folder brings back everything but the ghost.
TEST_F(RestoreModelTest, FolderWithAGhost) {
  // Both files are backed up once; gone.txt is then deleted so that run 2 turns it into a ghost.
  Source("keep.txt", "kept", 200);
  Source("gone.txt", "last copy", 200);
  Backup();
  fs::remove(source_.Sub("Data/gone.txt"));
  Backup();

  Result<std::vector<StoreEntry>> listed = browser_.List(kData);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 2u);
  // The ghost's display name begins with the deletion marker and comes first in this listing.
  const StoreEntry& ghost = (*listed)[0];
  EXPECT_EQ(ghost.display_name, "-=DELETED=-gone.txt");
  EXPECT_TRUE(ghost.deleted);
  // section() gives the name without the marker, the same file name the history copy has.
  EXPECT_EQ(ghost.section(), "gone.txt");
  RestoreList list;
  // A ghost cannot be added as a plain file, because its current row has nothing to restore; the
  // user must pick a version.
  EXPECT_EQ(AddEntry(list, browser_, kData, ghost), ListAddResult::kDeleted);
  EXPECT_EQ(ListAddMessage(ListAddResult::kDeleted), "Current file is deleted.\r\nPlease select a specific version.");
  const std::vector<VersionRow> rows = browser_.Versions(kData, ghost, platform::RegionalSettings());
  // The current row shows Deleted and does not exist; the second row is the last copy, taken from
  // run 2's history.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].size, "Deleted");
  EXPECT_FALSE(rows[0].exists);
  EXPECT_TRUE(rows[1].exists);
  EXPECT_EQ(AddVersion(list, rows[1]), ListAddResult::kAdded);
  // The folder row is appended after the version row, as the current Data path with a trailing
  // backslash.
  EXPECT_EQ(AddTreeFolder(list, browser_, kData), ListAddResult::kAdded);
  EXPECT_EQ(list.rows()[1].path, "E:\\backup\\current\\PC1\\S\\Data\\");
  // A tree folder carrying the deletion marker is refused in the same way as a ghost file.
  EXPECT_EQ(AddTreeFolder(list, browser_, "PC1\\S\\-=DELETED=-Old\\"), ListAddResult::kDeleted);

  // Restoring the current folder takes keep.txt only; the ghost is restored neither under its own
  // name nor under its marked name.
  RestoreTo({list.rows()[1]}, "all");
  EXPECT_EQ(Target("all/keep.txt"), "kept");
  EXPECT_FALSE(fs::exists(target_.Sub("all/gone.txt")));
  EXPECT_FALSE(fs::exists(target_.Sub("all/-=DELETED=-gone.txt")));
  // The history row brings gone.txt back under its source name.
  RestoreTo({list.rows()[0]}, "last");
  EXPECT_EQ(Target("last/gone.txt"), "last copy");
}

// The tree below the store root: kinds of nodes and source names.
TEST_F(RestoreModelTest, TreeShowsSourceNames) {
  // The two names differ only in letter case, so the store must keep both, and at least one of
  // them under an escaped name.
  Source("Report.doc", "r", 10);
  Source("REPORT.doc", "R", 10);
  Backup();
  // The empty relative path lists the store root, where the only node is the computer PC1.
  const std::vector<StoreEntry> top = browser_.Folders("");
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].display_name, "PC1");
  EXPECT_EQ(KindOfFolder("PC1\\"), NodeKind::kComputer);
  EXPECT_EQ(KindOfFolder("PC1\\S\\"), NodeKind::kDrive);
  Result<std::vector<StoreEntry>> listed = browser_.List(kData);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_NE((*listed)[0].store_name, (*listed)[0].display_name);  // escaped in the store
  // The concatenation fixes both the two source names and their order.
  EXPECT_EQ((*listed)[0].display_name + (*listed)[1].display_name, "REPORT.docReport.doc");
}

TEST(RestoreModelRulesTest, PathsAndKinds) {
  // Bracketed and braced size notes are dropped together with the spaces around them, so "Data
  // [1MB] {2KB} x [3] {4}" becomes "Data x". An unclosed bracket leaves the text unchanged.
  EXPECT_EQ(StripSizeAnnotation("Data [1.45MB] {12 KB}"), "Data");
  EXPECT_EQ(StripSizeAnnotation("Data [1MB] {2KB} x [3] {4}"), "Data x");
  EXPECT_EQ(StripSizeAnnotation("Data [no end"), "Data [no end");
  struct Case {
    const char* relative;
    NodeKind kind;
  };
  // The marked top-level labels get their own kinds. Below a computer the second level is a drive
  // and deeper levels are folders. Below -=FTP=- the second level is already a folder, and a
  // -=DELETED=- prefix makes a deleted folder.
  const Case cases[] = {
      {"PC1\\", NodeKind::kComputer},           {"-=Local_Drives=-\\", NodeKind::kLocalDrives},
      {"-=Outlook Shadow=-\\", NodeKind::kOutlook}, {"-=FTP=-\\", NodeKind::kFtp},
      {"PC1\\C\\", NodeKind::kDrive},           {"PC1\\C\\Data\\", NodeKind::kFolder},
      {"PC1\\C\\-=DELETED=-Old\\", NodeKind::kDeletedFolder}, {"-=FTP=-\\h\\", NodeKind::kFolder},
  };
  for (const Case& c : cases) EXPECT_EQ(KindOfFolder(c.relative), c.kind) << c.relative;
  // KindOfRow works on full store paths and matches the labels ignoring case, as the lower-case
  // outlook shadow row shows.
  EXPECT_EQ(KindOfRow("E:\\Backup\\Current\\-=FTP=-\\host\\a.txt"), RowKind::kFtp);
  EXPECT_EQ(KindOfRow("E:\\Backup\\Current\\-=outlook shadow=-\\p\\s\\"), RowKind::kOutlook);
  EXPECT_EQ(KindOfRow("E:\\Backup\\Current\\PC1\\C\\a.txt"), RowKind::kFile);
  EXPECT_EQ(OriginalFolderOf("E:\\backup\\current\\PC1\\C\\Data\\a.txt", "E:\\backup\\", "PC1"), "C:\\Data\\");
  EXPECT_EQ(OriginalFolderOf("E:\\backup\\history\\r\\PC9\\C\\Data\\a.txt", "E:\\backup\\", "PC1"),
            "\\\\PC9\\C\\Data\\");
}

TEST(RestoreModelRulesTest, ArrangeKeepsFoldersFirst) {
  // Builds an entry whose display and store names match, so that only the sort key differs between
  // the cases.
  const auto entry = [](const char* name, bool folder, std::uint64_t size, std::int64_t time) {
    StoreEntry e;
    e.display_name = e.store_name = name;
    e.folder = folder;
    e.size = size;
    e.last_write_ns = time;
    return e;
  };
  const std::vector<StoreEntry> entries = {entry("b.txt", false, 5, 1), entry("Zed", true, 0, 9),
                                           entry("a.doc", false, 9, 3), entry("c.doc", false, 1, 2),
                                           entry("alpha", true, 0, 1)};
  struct Case {
    EntryOrder order;
    const char* names;
  };
  // Folders come first in every order, and alpha precedes Zed, which plain byte order would
  // reverse. Files go by name, by extension (doc before txt, then by name), by size ascending (1,
  // 5, 9) or by time ascending (1, 2, 3).
  const Case cases[] = {{EntryOrder::kName, "alpha Zed a.doc b.txt c.doc"},
                        {EntryOrder::kType, "alpha Zed a.doc c.doc b.txt"},
                        {EntryOrder::kSize, "alpha Zed c.doc b.txt a.doc"},
                        {EntryOrder::kDate, "alpha Zed b.txt c.doc a.doc"}};
  for (const Case& c : cases) {
    std::vector<StoreEntry> sorted = entries;
    SortEntries(sorted, c.order);
    std::string names;
    for (const StoreEntry& e : sorted) names += (names.empty() ? "" : " ") + e.display_name;
    EXPECT_EQ(names, c.names) << static_cast<int>(c.order);
  }
}

TEST(RestoreModelRulesTest, RowsOfOneKindOnly) {
  using Rows = std::vector<RestoreRow>;
  // An empty list is refused before any row's kind is looked at.
  EXPECT_EQ(CheckRestoreRows({}).refusal, kMsgNothingToRestore);
  // An FTP row followed by a plain file row is refused as mixed, whichever kind comes first.
  EXPECT_EQ(CheckRestoreRows(Rows{{"E:\\Backup\\Current\\-=FTP=-\\h\\a", ""}, {"E:\\Backup\\Current\\PC\\C\\a", ""}})
                .refusal,
            "Cannot restore normal files, outlook items and FTP files in the same restore session.");
  // One FTP row is accepted, and the kind of the whole restore becomes FTP.
  const RestoreKind ftp = CheckRestoreRows(Rows{{"E:\\Backup\\Current\\-=FTP=-\\h\\a", ""}});
  EXPECT_TRUE(ftp.refusal.empty());
  EXPECT_EQ(ftp.kind, RowKind::kFtp);
}

TEST(RestoreModelRulesTest, PstChecks) {
  // Rows below the shadow label split into user-and-client, profile and store folder, e.g.
  // ann-mail, Work, Mailbox; anything deeper is a folder inside the store.
  const std::string o = "E:\\Backup\\Current\\-=Outlook Shadow=-\\";
  struct Case {
    std::vector<std::string> rows;
    const char* pst;
    std::int64_t limit;
    std::optional<std::string_view> refusal;
  };
  // In order: no PST location; two different users; two different profiles; two store folders; a
  // row above store level (two parts); rows differing only in case, accepted; one accepted row;
  // and a limit of 1801, just over the 1800 maximum.
  const Case cases[] = {
      {{o + "ann-mail\\Work\\Mailbox\\Inbox\\"}, "", 1800, kMsgPstLocation},
      {{o + "ann-mail\\Work\\Mailbox\\Inbox\\", o + "bob-mail\\Work\\Mailbox\\"}, "C:\\x.pst", 1800,
       kMsgPstProfiles},
      {{o + "ann-mail\\Work\\Mailbox\\", o + "ann-mail\\Home\\Mailbox\\"}, "C:\\x.pst", 1800,
       kMsgPstProfiles},
      {{o + "ann-mail\\Work\\Mailbox\\Inbox\\", o + "ann-mail\\Work\\Archive\\"}, "C:\\x.pst", 1800,
       kMsgPstStores},
      {{o + "ann-mail\\Work\\"}, "C:\\x.pst", 1800, kMsgPstLevel},
      {{o + "ann-mail\\Work\\Mailbox\\Inbox\\", o + "ANN-mail\\Work\\Mailbox\\Sent\\"}, "C:\\x.pst", 1800,
       std::nullopt},
      {{o + "ann-mail\\Work\\Mailbox\\"}, "C:\\x.pst", 1800, std::nullopt},
      {{o + "ann-mail\\Work\\Mailbox\\"}, "C:\\x.pst", 1801, kMsgPstLimit},
  };
  for (const Case& c : cases) {
    std::vector<RestoreRow> rows;
    for (const std::string& r : c.rows) rows.push_back({r, "-=default=-"});
    // Starts from the Outlook defaults and switches to creating a PST, the only mode in which the
    // profile and store checks apply.
    RestoreOptions options = InitialOptions(RowKind::kOutlook, "");
    options.outlook_msg = false;
    options.vekmailbox_loc = c.pst;
    options.vekmailbox_limit = c.limit;
    EXPECT_EQ(CheckOptions(options, RowKind::kOutlook, rows), c.refusal) << c.rows[0];
  }
}

TEST(RestoreModelRulesTest, RequestIsWrittenInItsOrder) {
  testing::TempSystemRoot root;
  testing::TempDir dir;
  const std::string sessions = platform::ToWindowsPath(dir.Sub("sessions.vek"));
  // An earlier request already holds Item7. The section is erased before writing, so that key must
  // not survive, while [General] stays as it was.
  dir.Write("sessions.vek", "[General]\r\nBackupDrive=E\r\n[VEK_Restore]\r\nItem7=old\r\n");
  RestoreOptions options;
  // The "keep each row's account" choice: the rows keep -=default=- and office.
  options.account = "Select account...";
  const std::vector<RestoreRow> rows = {{"\\\\PC2\\E$\\Backup\\Current\\PC2\\C\\Data\\", "-=default=-"},
                                        {"\\\\PC2\\E$\\Backup\\Current\\PC2\\C\\a.txt", "office"}};
  ASSERT_TRUE(WriteRestoreRequest(sessions, {&options, &rows, "secret", 1, true}).ok());
  EXPECT_EQ(dir.Read("sessions.vek"),
            "[General]\r\nBackupDrive=E\r\n[VEK_Restore]\r\nOriginal_Location=1\r\nFull_Path=0\r\nNew_Location=\r\n"
            "Duplicate=0\r\nCopyOnlyNewer=0\r\nRestoreNew=0\r\nEmailAttachment=0\r\nSeperateEmail=0\r\n"
            "EmailAddress=\r\nOutlookMsg=1\r\nvekmailboxLoc=\r\nOutlookOverWrite=1\r\nvekmailboxOverflow=1\r\n"
            "vekmailboxLimit=1800\r\nFTPlocation=\r\nFTPCreateLocation=1\r\nPassword=secret\r\nAddFTP=1\r\n"
            "Items_Number=2\r\nItem1=E:\\Backup\\Current\\PC2\\C\\Data\\\r\nAccount1=-=default=-\r\n"
            "Item2=E:\\Backup\\Current\\PC2\\C\\a.txt\r\nAccount2=office\r\n");
  // While the request holds the account's password, only root and the
  // administrators may read the file (a user who is no administrator
  // cannot give it to that group: it is then that user's alone).
  struct stat st {};
  ASSERT_EQ(::stat(dir.Sub("sessions.vek").c_str(), &st), 0);
  // Masked to permission bits: group read/write is kept only when the effective user is an
  // administrator.
  EXPECT_EQ(st.st_mode & 07777, platform::IsAdministrator(::geteuid()) ? 0660u : 0600u);
  // The chosen account replaces every row's.
  options.account = "backup";
  options.outlook_msg = false;
  ASSERT_TRUE(WriteRestoreRequest(sessions, {&options, &rows, "", 0, false}).ok());
  const BigIniFile written(sessions);
  EXPECT_EQ(written.ReadString("VEK_Restore", "Account1", ""), "backup");
  EXPECT_EQ(written.ReadString("VEK_Restore", "Original_Location", ""), "0");
  // Without remote mode the UNC path is written unchanged.
  EXPECT_EQ(written.ReadString("VEK_Restore", "Item1", ""), rows[0].path);
}

TEST(RestoreModelRulesTest, RemoteRequestFile) {
  testing::TempSystemRoot root;
  testing::TempDir program;
  const std::string folder = platform::ToWindowsPath(program.path());
  // The request name carries the moment to the second, formatted as yyyy-mm-dd hhnnss.
  ASSERT_TRUE(WriteRemoteRestoreRequest(folder, platform::MakeDateTime(2026, 12, 13, 9, 5, 7)).ok());
  // Always the same three keys; the monitor service tells requests apart by file name alone.
  EXPECT_EQ(program.Read("remote/restore2026-12-13 090507.sch"), "Session=VEK_Restore\r\nRunIn=1\r\nDelete=1\r\n");
}

TEST(RestoreModelRulesTest, LocationsAreRememberedNewestFirst) {
  testing::TempSystemRoot root;
  testing::TempDir dir;
  const std::string path = platform::ToWindowsPath(dir.Sub("restore.vek"));
  dir.Write("restore.vek", "[FTPRestoreLocations]\r\nFTPCurLocation=h/p\r\nAddFTP=1\r\n");
  // After Old and then New, the list is New, Old.
  ASSERT_TRUE(RememberRestoreLocations(path, "D:\\Old", "").ok());
  ASSERT_TRUE(RememberRestoreLocations(path, "D:\\New", "").ok());
  // "d:\old" equals D:\Old when case is ignored, so the older entry is dropped and the new
  // spelling goes first. The FTP location joins its own list, and FTPCurLocation and AddFTP
  // survive the rewrite.
  ASSERT_TRUE(RememberRestoreLocations(path, "d:\\old", "ftp.a/x").ok());
  RestoreLocations read = ReadRestoreLocations(path);
  EXPECT_EQ(read.locations, (std::vector<std::string>{"d:\\old", "D:\\New"}));
  EXPECT_EQ(read.ftp_locations, std::vector<std::string>{"ftp.a/x"});
  EXPECT_EQ(read.ftp_current, "h/p");
  EXPECT_EQ(read.add_ftp, 1);
  // Twelve more locations push the list over the cap. Only the newest ten remain, D:\11 first, and
  // the count key agrees with them.
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(RememberRestoreLocations(path, "D:\\" + std::to_string(i), "").ok());
  read = ReadRestoreLocations(path);
  ASSERT_EQ(read.locations.size(), 10u);
  EXPECT_EQ(read.locations.front(), "D:\\11");
  EXPECT_EQ(BigIniFile(path).ReadInteger("RestoreLocations", "LocationsNumber", 0), 10);
}

}  // namespace
}  // namespace vek::config
