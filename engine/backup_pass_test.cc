// Backup runs of whole sessions over temporary source trees, a temporary
// backup drive and a temporary system root. Most runs are the real `vek`
// program; runs that need a fixed clock or an injected file fault go through
// RunEngine in this process, the same code the program's main calls.
#include "testing/temp_dir.h"
#include "engine/backup_pass.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/ini.h"
#include "common/security.h"
#include "engine/run.h"
#include "engine/store.h"
#include "engine/testing/program_folder.h"
#include "engine/testing/run_clock.h"
#include "engine/testing/test_monitor.h"
#include "platform/clock.h"
#include "platform/fault_injection.h"
#include "platform/network.h"
#include "platform/notify.h"
#include "platform/path_count.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/system.h"
#include "shared/password_cipher.h"

#define VEKSEND_TESTDATA VEK_SOURCE_DIR "/send/testdata"
#include "send/testing_servers.h"

namespace vek::engine {
namespace {

namespace fs = std::filesystem;
using platform::Hive;
using testing::ProgramFolder;
using testing::RunClock;

platform::Registry& Reg() { return platform::Registry::Default(); }

using ::vek::testing::Has;

using ::vek::testing::ReadHostFile;

// Sets a file's modification time some seconds away from now, so a change
// is seen whatever the clock's resolution.
void Touch(const std::string& path, int seconds) {
  fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(seconds));
}

class BackupPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // C: stays the whole host, so the program folder keeps its name.
    Reg().WriteString(Hive::kLocalMachine, platform::kDosDevicesKey, "C:", "/");
    Reg().WriteString(Hive::kLocalMachine, platform::kDosDevicesKey, "S:", source_.path());
    Reg().WriteString(Hive::kLocalMachine, platform::kDosDevicesKey, "E:", store_.path());
    Reg().WriteString(Hive::kLocalMachine, "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
                      "ComputerName", "PC1");
  }

  // sessions.vek: [General] with the backup drive and `general` lines,
  // then the session sections.
  void WriteSessions(const std::string& general, const std::string& sessions, const std::string& drive = "E") const {
    program_.dir().Write("sessions/sessions.vek",
                         "[General]\r\nBackupDrive=" + drive + "\r\nMoveToRecycle=0\r\n" + general + "BackupPercent=100\r\n" + sessions);
  }
  std::string Source(const std::string& relative, const std::string& contents) const {
    return source_.Write(relative, contents);
  }
  int Run(const std::string& session = "Daily") const { return program_.Run({session}); }
  // A run in this process at the given clock.
  void RunAt(const platform::Clock& clock, const std::string& session = "Daily") const {
    EngineEnvironment environment;
    environment.clock = &clock;
    environment.program_folder = program_.windows();
    RunEngine({session}, environment);
  }

  // The newest log of a session.
  std::string LogName(const std::string& session = "Daily") const {
    std::string newest;
    for (const std::string& name : program_.List("Logs")) {
      if (name.ends_with(" " + session + ".log")) newest = name;
    }
    return newest;
  }
  std::string Log(const std::string& session = "Daily") const {
    return program_.dir().Read("Logs/" + LogName(session));
  }
  std::string RunLogName(const std::string& session = "Daily") const {
    const std::string name = LogName(session);
    return name.substr(0, name.size() - 4);
  }

  // Host paths in the store.
  std::string Current(const std::string& relative) const { return store_.Sub("Backup/Current/" + relative); }
  std::string Database(const std::string& relative) const { return store_.Sub("Backup/Database/" + relative); }
  std::string History(const std::string& run, const std::string& relative) const {
    return store_.Sub("Backup/History/" + run + "/" + relative);
  }
  // An index of the store, read back.
  static BigIniFile Index(const std::string& map) { return BigIniFile("E:\\Backup\\Database\\" + map + "files.vek"); }
  std::string HistoryType(const std::string& run) const {
    return BigIniFile(program_.windows() + "\\sessions\\histories.vek").ReadString(run, "Type", "");
  }

  ProgramFolder program_;
  vek::testing::TempDir source_;
  vek::testing::TempDir store_;
};

TEST_F(BackupPassTest, MissingFolderFailsTheRunWithAnEmptyRow) {
  WriteSessions("", "[Daily]\r\nItems Number=1\r\nItem1=S:\\Nope\\*.*\r\n");
  ASSERT_EQ(Run(), 0);
  const std::string log = Log();
  EXPECT_TRUE(Has(log, "\r\n" + std::string(kTableHead) + "\r\nS:\\Nope\\*.* : Directory doesn`t exist!\r\n"
                       "      0        0        0        0      0.00KB  S:\\Nope\\*.*\r\n"))
      << log;
  EXPECT_TRUE(Has(log, "Backup finished with errors!")) << log;
  EXPECT_EQ(HistoryType(RunLogName()), "0");
}

TEST_F(BackupPassTest, PatternWithoutSubfoldersTakesOnlyMatchingFiles) {
  Source("Data/a.doc", "doc");
  Source("Data/a.xls", "xls");
  Source("Data/Sub/b.doc", "sub");
  Source("seed.doc", "made before");
  // "RunBefore" is waited for: what it makes is backed up. "RunAfter" too.
  WriteSessions("", "[Daily]\r\nItems Number=1\r\nItem1=S:\\Data\\*.doc\r\nSub1=No\r\n"
                    "RunBefore=C:\\bin\\cp " + source_.Sub("seed.doc") + " " + source_.Sub("Data/made.doc") + "\r\n"
                    "RunAfter=C:\\bin\\touch " + source_.Sub("after.flag") + "\r\n");
  ASSERT_EQ(Run(), 0);

  EXPECT_EQ(ReadHostFile(Current("PC1/S/Data/made.doc")), "made before");
  EXPECT_TRUE(fs::exists(source_.Sub("after.flag")));
  EXPECT_EQ(ReadHostFile(Current("PC1/S/Data/a.doc")), "doc");
  EXPECT_FALSE(fs::exists(Current("PC1/S/Data/a.xls")));
  EXPECT_FALSE(fs::exists(Current("PC1/S/Data/Sub")));
  EXPECT_EQ(Index("PC1\\S\\Data\\").ReadString("a.doc", "Histories_Number", ""), "0");
  const std::string log = Log();
  EXPECT_TRUE(Has(log, "      2        2        0        0      0.00KB  S:\\Data\\*.doc\r\n")) << log;
  EXPECT_TRUE(Has(log, "Backup finished successfully!")) << log;
  EXPECT_EQ(HistoryType(RunLogName()), "1");
}

// "RunBefore" and "RunAfter" name their program by a Windows path or by a
// host path; one that cannot be started is named in the log.
TEST_F(BackupPassTest, RunBeforeAndRunAfterCommands) {
  const std::string seed = Source("seed.doc", "seed");
  struct Case {
    const char* name;
    std::string before;
    std::string after;
    bool made;                       // RunBefore made Data\made.doc
    std::vector<std::string> lines;  // whole lines of the log
  } cases[] = {
      {"host paths", "/bin/cp " + seed + " " + source_.Sub("Data/made.doc"),
       "/bin/touch " + source_.Sub("after.flag"), true, {}},
      {"windows paths", "C:\\bin\\cp " + seed + " " + source_.Sub("Data/made.doc"),
       "C:\\bin\\touch " + source_.Sub("after.flag"), true, {}},
      {"missing programs", "/no/such/tool -x", "C:\\no\\such\\tool.exe",
       false,
       {"Cannot start RunBefore command: /no/such/tool -x (program not found: /no/such/tool)",
        "Cannot start RunAfter command: C:\\no\\such\\tool.exe (program not found: C:\\no\\such\\tool.exe)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(source_.Sub("Data"));
    fs::remove(source_.Sub("after.flag"));
    fs::remove_all(program_.Host("Logs"));
    Source("Data/a.doc", "doc");
    WriteSessions("", "[Daily]\r\nItems Number=1\r\nItem1=S:\\Data\\*.*\r\nRunBefore=" + c.before +
                          "\r\nRunAfter=" + c.after + "\r\n");
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(fs::exists(Current("PC1/S/Data/made.doc")), c.made);
    EXPECT_EQ(fs::exists(source_.Sub("after.flag")), c.made);
    const std::string log = Log();
    for (const std::string& line : c.lines) EXPECT_TRUE(Has(log, "\r\n" + line + "\r\n")) << line << "\n" << log;
    EXPECT_EQ(Has(log, "Cannot start "), !c.lines.empty()) << log;
  }
}

// Folder access times tell nothing of changes to the files inside (and most
// Linux mounts do not keep them): "CheckAccessedDate" never makes the walk
// pass a changed file over, even with the store's folders "accessed" later.
TEST_F(BackupPassTest, ChangedFilesAreFoundWhateverCheckAccessedDateSays) {
  auto set_access_time = [](const std::string& path, std::int64_t seconds) {
    const timespec times[2] = {{seconds, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  };
  for (const char* check : {"0", "1"}) {
    SCOPED_TRACE(check);
    fs::remove_all(source_.Sub("Data"));
    fs::remove_all(store_.Sub("Backup"));
    Source("Data/a.txt", "v1");
    Source("Data/Sub/b.txt", "v1");
    WriteSessions("", std::string("[Daily]\r\nItems Number=1\r\nItem1=S:\\Data\\*.*\r\nCheckAccessedDate=") +
                          check + "\r\n");
    RunClock clock;
    RunAt(clock.Next());
    Touch(Source("Data/a.txt", "v2"), 10);
    Touch(Source("Data/Sub/b.txt", "v2"), 10);
    for (const char* folder : {"Data", "Data/Sub"}) set_access_time(source_.Sub(folder), 946'684'800);    // 2000
    for (const char* folder : {"PC1/S/Data", "PC1/S/Data/Sub"}) set_access_time(Current(folder), 4'102'444'800);  // 2100
    RunAt(clock.Next());
    EXPECT_EQ(ReadHostFile(Current("PC1/S/Data/a.txt")), "v2");
    EXPECT_EQ(ReadHostFile(Current("PC1/S/Data/Sub/b.txt")), "v2");
  }
}

// A run keeps its own record of each store folder it found unchanged and
// lists the folder from it while the folder's change time holds. Whatever
// changes a folder behind the record's back is seen: the folder is listed
// from the disk again and its damaged copy replaced.
TEST_F(BackupPassTest, StoreFoldersChangedBehindTheRunsRecordAreListedAgain) {
  using Tamper = std::function<void(const std::string& folder, const std::string& copy)>;
  // The copy rewritten in place with another size, its time kept.
  auto rewrite = [](const std::string& copy) {
    const fs::file_time_type time = fs::last_write_time(copy);
    std::ofstream(copy, std::ios::trunc) << "damaged in the store";
    fs::last_write_time(copy, time);
  };
  const std::string record = std::string(kListingRecordName);
  const struct {
    const char* name;
    Tamper tamper;
    const char* copy_after;  // what the next run leaves in the copy
  } cases[] = {
      {"EditedAndAnEntryCameAndWent",
       [&](const std::string& folder, const std::string& copy) {
         rewrite(copy);
         std::ofstream(folder + "/x") << "x";
         fs::remove(folder + "/x");
       },
       "v1"},
      {"TimeMovedAndFolderModeChanged",
       [&](const std::string& folder, const std::string& copy) {
         rewrite(copy);
         Touch(copy, 100);
         fs::permissions(folder, fs::perms::others_write, fs::perm_options::add);
       },
       "v1"},
      {"ReplacedByRename",
       [&](const std::string& folder, const std::string& copy) {
         std::ofstream(folder + "/new") << "another file";
         fs::rename(folder + "/new", copy);
       },
       "v1"},
      {"RecordCutShort",
       [&](const std::string&, const std::string& copy) {
         rewrite(copy);
         const std::string path = Database("PC1/S/Data/RecordCutShort/" + record);
         fs::resize_file(path, fs::file_size(path) - 5);
       },
       "v1"},
      // The folder as the record saw it: the copy, changed in place where no
      // folder shows it, is taken as recorded (this is what the record
      // spares: a look at every copy).
      {"EditedInPlaceOnly", [&](const std::string&, const std::string& copy) { rewrite(copy); },
       "damaged in the store"},
  };
  for (const auto& c : cases) Source(std::string("Data/") + c.name + "/a.txt", "v1");
  WriteSessions("", "[Daily]\r\nItems Number=1\r\nItem1=S:\\Data\\*.*\r\nKeep1=3\r\n");
  RunClock clock;
  RunAt(clock.Next());
  // A folder is recorded once it has been left alone for a moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  RunAt(clock.Next());
  for (const auto& c : cases) {
    const std::string folder = std::string("PC1/S/Data/") + c.name + "/";
    ASSERT_TRUE(fs::exists(Database(folder + record))) << c.name;
    EXPECT_FALSE(fs::exists(Database(folder + std::string(kListingRecordPendingName)))) << c.name;
    c.tamper(Current(folder), Current(folder + "a.txt"));
  }
  RunAt(clock.Next());
  for (const auto& c : cases) {
    EXPECT_EQ(ReadHostFile(Current(std::string("PC1/S/Data/") + c.name + "/a.txt")), c.copy_after) << c.name;
  }
  EXPECT_EQ(HistoryType(RunLogName()), "1") << Log();
}

// Three runs: a change, a deleted file and a deleted folder, then the folder
// comes back.
TEST_F(BackupPassTest, ChangesDeletionsAndAFolderThatComesBack) {
  Source("Data/a.txt", "v1");
  Source("Data/b.txt", "bee");
  Source("Data/Old/c.txt", "cee");
  Source("Data/Old/Deep/d.txt", "dee");
  WriteSessions("", "[Daily]\r\nItems Number=1\r\nItem1=S:\\Data\\*.*\r\nKeep1=3\r\n");
  RunClock clock;
  RunAt(clock.Next());
  ASSERT_EQ(ReadHostFile(Current("PC1/S/Data/Old/Deep/d.txt")), "dee");

  Touch(Source("Data/a.txt", "v2"), 10);
  fs::remove(source_.Sub("Data/b.txt"));
  fs::remove_all(source_.Sub("Data/Old"));
  RunAt(clock.Next());
  const std::string second = RunLogName();

  // The changed file: its old copy in this run's History folder, recorded.
  EXPECT_EQ(ReadHostFile(Current("PC1/S/Data/a.txt")), "v2");
  EXPECT_EQ(ReadHostFile(History(second, "PC1/S/Data/a.txt")), "v1");
  BigIniFile data = Index("PC1\\S\\Data\\");
  EXPECT_EQ(data.ReadString("a.txt", "History1", ""), second);
  // The deleted file: moved to History, an empty ghost, one version.
  EXPECT_EQ(ReadHostFile(History(second, "PC1/S/Data/b.txt")), "bee");
  EXPECT_FALSE(fs::exists(Current("PC1/S/Data/b.txt")));
  EXPECT_EQ(fs::file_size(Current("PC1/S/Data/-=DELETED=-b.txt")), 0u);
  EXPECT_EQ(data.ReadString("b.txt", "Histories_Number", ""), "1");
  EXPECT_EQ(data.ReadString("b.txt", "History1", ""), second);
  // The deleted folder: its files to History and ghosts, depth first, then
  // the folder itself under its ghost name.
  EXPECT_EQ(ReadHostFile(History(second, "PC1/S/Data/Old/c.txt")), "cee");
  EXPECT_EQ(ReadHostFile(History(second, "PC1/S/Data/Old/Deep/d.txt")), "dee");
  EXPECT_TRUE(fs::exists(Current("PC1/S/Data/-=DELETED=-Old/-=DELETED=-c.txt")));
  EXPECT_TRUE(fs::exists(Current("PC1/S/Data/-=DELETED=-Old/-=DELETED=-Deep/-=DELETED=-d.txt")));
  EXPECT_FALSE(fs::exists(Current("PC1/S/Data/Old")));
  EXPECT_EQ(data.ReadString("Old", "Histories_Number", ""), "1");
  EXPECT_EQ(Index("PC1\\S\\Data\\Old\\Deep\\").ReadString("d.txt", "History1", ""), second);
  // The run's versions are recorded on the folders above the item.
  EXPECT_EQ(Index("PC1\\S\\").ReadString("Data", "History1", ""), second);
  EXPECT_TRUE(Has(Log(), "      1        0        1        3      0.00KB  S:\\Data\\*.*\r\n")) << Log();

  Source("Data/Old/c.txt", "back");
  Touch(source_.Sub("Data/Old/c.txt"), 20);
  RunAt(clock.Next());
  EXPECT_FALSE(fs::exists(Current("PC1/S/Data/-=DELETED=-Old")));
  EXPECT_EQ(ReadHostFile(Current("PC1/S/Data/Old/c.txt")), "back");
  // The ghost of b.txt stays and is not counted again.
  EXPECT_TRUE(fs::exists(Current("PC1/S/Data/-=DELETED=-b.txt")));
  EXPECT_TRUE(Has(Log(), "      2        1        0        0      0.00KB  S:\\Data\\*.*\r\n")) << Log();
}

// A file renamed only in letter case is the same file to the store: its
// copy stays in Current and nothing is marked deleted.
TEST_F(BackupPassTest, RenameInLetterCaseOnlyDeletesNothing) {
  Source("Data/Report.doc", "report");
  WriteSessions("", "[Daily]\r\nItems Number=1\r\nItem1=S:\\Data\\*.*\r\nKeep1=3\r\n");
  RunClock clock;
  RunAt(clock.Next());
  fs::rename(source_.Sub("Data/Report.doc"), source_.Sub("Data/report.doc"));
  RunAt(clock.Next());
  EXPECT_FALSE(fs::exists(History(RunLogName(), "PC1/S/Data/Report.doc")));
  EXPECT_FALSE(fs::exists(Current("PC1/S/Data/-=DELETED=-Report.doc")));
  EXPECT_EQ(ReadHostFile(Current("PC1/S/Data/Report.doc")), "report");
  EXPECT_TRUE(Has(Log(), "      1        0        0        0      0.00KB  S:\\Data\\*.*\r\n")) << Log();
}

// What a run marks deleted in a folder listed from its record: the store
// entries that no source name finds, in any letter case; never a ghost, a
// name the source still has but the run does not take (excluded), or a
// name kept under its escaped form.
TEST_F(BackupPassTest, DeletedEntriesAreTheStoreEntriesNoSourceNameFinds) {
  using Change = std::function<void(const std::string& folder)>;
  const Change none = [](const std::string&) {};
  const struct {
    const char* folder;
    std::vector<std::string> files;  // at the first run
    Change before_second;  // before the second run
    Change before_third;   // before the last run
    std::vector<std::string> current_after;  // the store folder after the last run
    std::vector<std::string> versions;  // entries the last run moved to its History folder
  } cases[] = {
      {"Unchanged", {"a.txt", "b.txt"}, none, none, {"a.txt", "b.txt"}, {}},
      {"Deleted", {"a.txt", "b.txt"}, none, [](const std::string& f) { fs::remove(f + "/b.txt"); },
       {"-=DELETED=-b.txt", "a.txt"}, {"b.txt"}},
      {"RenamedInLetterCase", {"Report.doc"}, none,
       [](const std::string& f) { fs::rename(f + "/Report.doc", f + "/report.doc"); }, {"Report.doc"}, {}},
      {"ReplacedByAnotherLetterCase", {"b.txt"}, none,
       [](const std::string& f) {
         fs::remove(f + "/b.txt");
         std::ofstream(f + "/B.txt") << "another file";
         Touch(f + "/B.txt", 10);
       },
       {"-=DELETED=-b.txt", "-=ESC=-%42.txt"}, {"b.txt"}},
      {"Excluded", {"a.txt", "x.tmp"}, none, none, {"a.txt", "x.tmp"}, {}},
      {"GhostFromBefore", {"a.txt", "b.txt"}, [](const std::string& f) { fs::remove(f + "/b.txt"); }, none,
       {"-=DELETED=-b.txt", "a.txt"}, {}},
      {"EscapedNames", {" lead.txt", "T.txt", "t.txt"}, none, none,
       {"-=ESC=-%20lead.txt", "-=ESC=-%54.txt", "-=ESC=-t.txt"}, {}},
      {"FolderDeleted", {"a.txt", "Sub/c.txt"}, none, [](const std::string& f) { fs::remove_all(f + "/Sub"); },
       {"-=DELETED=-Sub", "a.txt"}, {"Sub"}},
  };
  for (const auto& c : cases) {
    for (const std::string& file : c.files) Source(std::string("Data/") + c.folder + "/" + file, file);
  }
  const std::string session = "[Daily]\r\nItems Number=1\r\nItem1=S:\\Data\\*.*\r\nSub1=Yes\r\nKeep1=3\r\n";
  WriteSessions("", session);
  RunClock clock;
  RunAt(clock.Next());
  for (const auto& c : cases) c.before_second(source_.Sub(std::string("Data/") + c.folder));
  RunAt(clock.Next());
  // The store folders are recorded once they have been left alone for a
  // moment; the last run reads them from their records.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  RunAt(clock.Next());
  for (const auto& c : cases) {
    ASSERT_TRUE(fs::exists(Database(std::string("PC1/S/Data/") + c.folder + "/" + std::string(kListingRecordName))))
        << c.folder;
    c.before_third(source_.Sub(std::string("Data/") + c.folder));
  }
  // Excluded from now on: the source still has x.tmp, which is not taken.
  WriteSessions("", session + "Exclude Number=1\r\nExclude1=*.tmp\r\n");
  RunAt(clock.Next());
  const std::string third = RunLogName();
  for (const auto& c : cases) {
    const std::string folder = std::string("PC1/S/Data/") + c.folder;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Current(folder))) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.current_after) << c.folder;
    std::vector<std::string> versions;
    if (fs::exists(History(third, folder))) {
      for (const auto& entry : fs::directory_iterator(History(third, folder))) {
        versions.push_back(entry.path().filename());
      }
    }
    std::sort(versions.begin(), versions.end());
    EXPECT_EQ(versions, c.versions) << c.folder;
  }
  EXPECT_TRUE(Has(Log(), "     12        1        0        3      0.00KB  S:\\Data\\*.*\r\n")) << Log();
  EXPECT_EQ(HistoryType(third), "1") << Log();
}

// A run that finds nothing changed opens each source folder once (to list
// it and keep it open) and each store folder once, relative to the folders
// above: ten more folders cost twenty openings and no path taken apart.
TEST_F(BackupPassTest, NoChangeRunOpensEachFolderOnce) {
  const int kFewer = 2;
  const int kMore = 12;
  for (int i = 0; i < kMore; ++i) {
    for (const char* file : {"a.txt", "b.txt"}) {
      if (i < kFewer) Source("Fewer/f" + std::to_string(i) + "/" + file, file);
      Source("More/f" + std::to_string(i) + "/" + file, file);
    }
  }
  WriteSessions("", "[Fewer]\r\nItems Number=1\r\nItem1=S:\\Fewer\\*.*\r\nSub1=Yes\r\n"
                    "[More]\r\nItems Number=1\r\nItem1=S:\\More\\*.*\r\nSub1=Yes\r\n");
  RunClock clock;
  for (const char* session : {"Fewer", "More"}) RunAt(clock.Next(), session);
  // The store folders are recorded once they have been left alone for a
  // moment; the runs after that read them from their records.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  for (const char* session : {"Fewer", "More"}) RunAt(clock.Next(), session);
  struct Counts {
    std::uint64_t folder_opens;
    std::uint64_t paths;
  };
  auto counted = [&](const char* session) {
    const std::uint64_t opens = platform::internal::CountedFolderOpens();
    const std::uint64_t paths = platform::internal::CountedPathResolutions().host;
    RunAt(clock.Next(), session);
    EXPECT_EQ(HistoryType(RunLogName(session)), "1") << Log(session);
    return Counts{platform::internal::CountedFolderOpens() - opens,
                  platform::internal::CountedPathResolutions().host - paths};
  };
  const Counts fewer = counted("Fewer");
  const Counts more = counted("More");
  EXPECT_LE(more.folder_opens - fewer.folder_opens, 2u * (kMore - kFewer))
      << "fewer folders: " << fewer.folder_opens << ", more: " << more.folder_opens;
  EXPECT_EQ(more.paths, fewer.paths);
  EXPECT_TRUE(Has(Log("More"), "     24        0        0        0      0.00KB  S:\\More\\*.*\r\n")) << Log("More");
}

// A folder deleted from the source takes its ghosts along under its own
// ghost name; those older than the history keeps expire on the way.
TEST_F(BackupPassTest, GhostsExpireOnlyWhenOldInAFolderMarkedDeleted) {
  for (const char* name : {"old.txt", "fresh.txt", "keep.txt"}) Source("Data/Old/" + std::string(name), name);
  WriteSessions("HistoryDays=3\r\n", "[Daily]\r\nItems Number=1\r\nItem1=S:\\Data\\*.*\r\n");
  RunClock clock;
  RunAt(clock.Next());
  fs::remove(source_.Sub("Data/Old/old.txt"));
  fs::remove(source_.Sub("Data/Old/fresh.txt"));
  RunAt(clock.Next());
  ASSERT_TRUE(fs::exists(Current("PC1/S/Data/Old/-=DELETED=-old.txt")));
  ASSERT_TRUE(fs::exists(Current("PC1/S/Data/Old/-=DELETED=-fresh.txt")));
  // One ghost was noticed ten days ago, beyond three days of history; the
  // other a day ago.
  fs::last_write_time(Current("PC1/S/Data/Old/-=DELETED=-old.txt"),
                      fs::file_time_type::clock::now() - std::chrono::hours(24 * 10));
  fs::last_write_time(Current("PC1/S/Data/Old/-=DELETED=-fresh.txt"),
                      fs::file_time_type::clock::now() - std::chrono::hours(24));

  fs::remove_all(source_.Sub("Data/Old"));
  RunAt(clock.Next());
  EXPECT_FALSE(fs::exists(Current("PC1/S/Data/-=DELETED=-Old/-=DELETED=-old.txt")));
  EXPECT_TRUE(fs::exists(Current("PC1/S/Data/-=DELETED=-Old/-=DELETED=-fresh.txt")));
  EXPECT_TRUE(fs::exists(Current("PC1/S/Data/-=DELETED=-Old/-=DELETED=-keep.txt")));
  EXPECT_FALSE(fs::exists(Current("PC1/S/Data/Old")));
}

// The Outlook shadow folder is an outbox: each run takes the mail items, the
// folder descriptions and the configuration files (never a pending restore
// ".rst" nor the component's logs) and empties it of what it took; an item
// is marked deleted only when the folder holds its "<name>.del" marker.
TEST_F(BackupPassTest, OutlookShadowFolderTakesItsFilesAndMarksOnlyWhatItsMarkersName) {
  const std::string box = "Shadow/L1/L2/L3/Inbox/";
  const std::string stored = "-=Outlook Shadow=-/L1/L2/L3/Inbox/";
  for (const char* file : {"a.msg", "B.ENC", "info.vek", "notes.txt", "pending.msg.rst", "Configuration Files/x.dat",
                           "Configuration Files/y.rst", "vekoutlookshadowlogs/run.log"}) {
    Source(box + file, file);
  }
  WriteSessions("ShadowFolder=S:\\Shadow\r\n",
                "[Daily]\r\nItems Number=1\r\nItem1=S:\\Shadow\\*.*\r\nKeep1=3\r\n");
  RunClock clock;
  RunAt(clock.Next());

  struct Expected {
    const char* file;
    bool taken;
  } first[] = {
      {"a.msg", true},        {"B.ENC", true},
      {"info.vek", true},     {"Configuration Files/x.dat", true},
      {"notes.txt", false},   {"pending.msg.rst", false},
      {"Configuration Files/y.rst", false}, {"vekoutlookshadowlogs/run.log", false},
  };
  for (const Expected& e : first) {
    EXPECT_EQ(fs::exists(Current(stored + e.file)), e.taken) << e.file;
    EXPECT_EQ(fs::exists(source_.Sub(box + e.file)), !e.taken) << e.file;
  }
  EXPECT_TRUE(Has(Log(), "      4        4        0        0      0.00KB  S:\\Shadow\\*.*\r\n")) << Log();

  // The next run: a new item, and a marker for a.msg. What the last run took
  // and removed is not deleted; a.msg is, and its marker goes.
  Source(box + "c.msg", "c");
  Source(box + "a.msg.del", "");
  RunAt(clock.Next());
  const std::string second = RunLogName();
  EXPECT_TRUE(fs::exists(Current(stored + "c.msg")));
  EXPECT_FALSE(fs::exists(Current(stored + "a.msg")));
  EXPECT_EQ(ReadHostFile(History(second, stored + "a.msg")), "a.msg");
  EXPECT_TRUE(fs::exists(Current(stored + "-=DELETED=-a.msg")));
  EXPECT_FALSE(fs::exists(source_.Sub(box + "a.msg.del")));
  for (const char* kept : {"B.ENC", "info.vek", "Configuration Files/x.dat"}) {
    EXPECT_TRUE(fs::exists(Current(stored + kept))) << kept;
    EXPECT_FALSE(fs::exists(Current(stored + "-=DELETED=-" + std::string(kept)))) << kept;
  }
  EXPECT_FALSE(fs::exists(Current(stored + "Configuration Files/-=DELETED=-x.dat")));
  EXPECT_TRUE(Has(Log(), "      1        1        0        1      0.00KB  S:\\Shadow\\*.*\r\n")) << Log();
}

// More subfolders than the walk lists ahead, on two levels: every folder is
// backed up, and a run's versions deep down are recorded on every folder
// above them, and only there.
TEST_F(BackupPassTest, ManySubfoldersAndTheirDirectoryHistory) {
  for (int i = 0; i < 10; ++i) {
    const std::string sub = "Data/s" + std::to_string(i);
    Source(sub + "/f.txt", "one");
    Source(sub + "/Inner/g.txt", "one");
  }
  WriteSessions("", "[Daily]\r\nItems Number=1\r\nItem1=S:\\Data\\*.*\r\nKeep1=3\r\n");
  RunClock clock;
  RunAt(clock.Next());
  for (int i = 0; i < 10; ++i) {
    const std::string sub = "PC1/S/Data/s" + std::to_string(i);
    EXPECT_EQ(ReadHostFile(Current(sub + "/f.txt")), "one") << i;
    EXPECT_EQ(ReadHostFile(Current(sub + "/Inner/g.txt")), "one") << i;
  }

  Touch(Source("Data/s3/Inner/g.txt", "two"), 10);
  Touch(Source("Data/s8/f.txt", "two"), 10);
  RunAt(clock.Next());
  const std::string second = RunLogName();
  EXPECT_EQ(ReadHostFile(History(second, "PC1/S/Data/s3/Inner/g.txt")), "one");
  EXPECT_EQ(ReadHostFile(History(second, "PC1/S/Data/s8/f.txt")), "one");
  BigIniFile data = Index("PC1\\S\\Data\\");
  EXPECT_EQ(data.ReadString("s3", "History1", ""), second);
  EXPECT_EQ(data.ReadString("s8", "History1", ""), second);
  EXPECT_FALSE(data.SectionExists("s4"));
  EXPECT_EQ(Index("PC1\\S\\Data\\s3\\").ReadString("Inner", "History1", ""), second);
  EXPECT_FALSE(Index("PC1\\S\\Data\\s8\\").SectionExists("Inner"));
  EXPECT_EQ(Index("PC1\\S\\Data\\s3\\Inner\\").ReadString("g.txt", "History1", ""), second);
  EXPECT_EQ(Index("PC1\\S\\").ReadString("Data", "History1", ""), second);
  EXPECT_TRUE(Has(Log(), "     20        0        2        0      0.00KB  S:\\Data\\*.*\r\n")) << Log();
}

// A folder's index is read once and written back once, not per file.
TEST_F(BackupPassTest, FolderIndexIsWrittenOncePerFolder) {
  for (int i = 0; i < 40; ++i) Source("Data/f" + std::to_string(i) + ".txt", "x");
  WriteSessions("", "[Daily]\r\nItems Number=1\r\nItem1=S:\\Data\\*.*\r\n");
  int writes = 0;
  platform::ScopedFileFault count([&writes](platform::FileOp op, std::string_view path) {
    if (op == platform::FileOp::kRename && path == "E:\\Backup\\Database\\PC1\\S\\Data\\files.vek") ++writes;
    return Status::Ok();
  });
  RunClock clock;
  RunAt(clock.Next());
  EXPECT_EQ(Index("PC1\\S\\Data\\").ReadSections().size(), 40u);
  // Once at the end of the folder; a slow machine may add the write made
  // after a second of copying.
  EXPECT_GE(writes, 1);
  EXPECT_LE(writes, 2);
}

TEST_F(BackupPassTest, SessionWithoutLocalLogLeavesNoLogAndNoHistory) {
  Source("Data/x.txt", "x");
  WriteSessions("", "[Daily]\r\nItems Number=1\r\nItem1=S:\\Data\\*.*\r\nDontSaveLocal=1\r\n");
  ASSERT_EQ(Run(), 0);
  EXPECT_TRUE(fs::exists(Current("PC1/S/Data/x.txt")));
  EXPECT_EQ(LogName(), "");
  EXPECT_FALSE(fs::exists(program_.Host("sessions/histories.vek")));
  EXPECT_EQ(IniFile(program_.windows() + "\\sessions\\sessions.vek").ReadString("Daily", "LastRun", ""), "");
}

TEST_F(BackupPassTest, StopDuringTheThirdItemEndsInOrder) {
  for (const char* item : {"A", "B", "C", "D"}) Source(std::string(item) + "/one.txt", item);
  Source("C/two.txt", "C2");
  WriteSessions("", "[Daily]\r\nItems Number=4\r\nItem1=S:\\A\\*.*\r\nItem2=S:\\B\\*.*\r\n"
                    "Item3=S:\\C\\*.*\r\nItem4=S:\\D\\*.*\r\n");
  // The first file of the third item asks the run to stop.
  testing::TestMonitor monitor([](const testing::ReceivedRecord& record) {
    if (record.status.state == RunState::kBackup && record.status.folder == "S:\\C") {
      Reg().WriteBool(Hive::kLocalMachine, platform::kKey180, "Monitor_Stop", true);
      Reg().WriteInteger(Hive::kLocalMachine, platform::kKey180, "Monitor_StopID",
                         static_cast<std::uint32_t>(record.sender_pid));
    }
  });
  ASSERT_TRUE(monitor.ok());
  ASSERT_EQ(Run(), 0);

  EXPECT_TRUE(fs::exists(Current("PC1/S/B/one.txt")));
  // The folder's first file asked for the stop; the copies given to the
  // copy workers by then are finished (the second file may be among them);
  // no item after it is begun.
  EXPECT_GE(fs::exists(Current("PC1/S/C/one.txt")) + fs::exists(Current("PC1/S/C/two.txt")), 1);
  EXPECT_FALSE(fs::exists(Current("PC1/S/D")));
  const std::string log = Log();
  EXPECT_TRUE(Has(log, "\r\nBackup stopped by user!\r\n=======")) << log;
  EXPECT_FALSE(Has(log, "S:\\D\\*.*")) << log;
  // Files were left undone: the run did not succeed.
  EXPECT_TRUE(Has(log, "\r\nBackup finished with errors!\r\n")) << log;
  EXPECT_FALSE(Has(log, "finished successfully")) << log;
  EXPECT_EQ(IniFile(program_.windows() + "\\sessions\\histories.vek").ReadString(LogName().substr(0, LogName().size() - 4), "Type", ""), "0");
  const std::vector<testing::ReceivedRecord> records = monitor.records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().status.state, RunState::kFinished);
  EXPECT_FALSE(Reg().ReadBool(Hive::kLocalMachine, platform::kKey180, "Monitor_Stop", true));
}

TEST_F(BackupPassTest, FullOrMissingBackupDriveProcessesNoItem) {
  // A missing drive (not mapped, or its folder gone) reads as full; it is
  // reported as missing, without the size-limit advice, also when the
  // sessions allow the drive to fill up (WriteSessions sets 100 %).
  const std::vector<std::string> limit_reached = {
      "(!!!) Backup not started because Backup Size Limit was reached",
      "(!!!) Max days to keep history will reduce during the <VEK_Delete> session.",
      " Suggestions:",
      "      1.Increase <VEK Config><Options><General><Enter backup size (in percent)> Value",
      "      2.Delete some files from backup:",
      "       <VEK Config><Restore> point to the required object in the upper right window and with the right "
      "mouse click press <Delete item>"};
  const std::string not_available = "(!!!) Backup not started because backup drive is not available.";
  const std::string removable_disk = "(!!!) Backup drive is a removable disk.";
  struct Case {
    const char* general;
    const char* drive;
    std::vector<std::string> lines;
    const char* type;
    bool missing;
  };
  const Case cases[] = {
      {"BackupPercent=0\r\n", "E", limit_reached, "0", false},
      {"RemovableDrive=1\r\n", "R", {removable_disk, not_available}, "2", true},
      {"RemovableDrive=1\r\n", "Q", {removable_disk, not_available}, "2", true},
      {"", "R", {not_available}, "0", true},  // mapped, folder missing
      {"", "Q", {not_available}, "0", true},  // not mapped
  };
  Reg().WriteString(Hive::kLocalMachine, platform::kDosDevicesKey, "R:", store_.Sub("not-inserted"));
  Source("Data/x.txt", "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.drive) + ": " + c.general);
    WriteSessions(c.general, "[Daily]\r\nItems Number=1\r\nItem1=S:\\Data\\*.*\r\n", c.drive);
    ASSERT_EQ(Run(), 0);
    const std::string log = Log();
    std::string block = "0.00KB\r\n\r\n\r\n";
    for (const std::string& line : c.lines) block += line + "\r\n";
    EXPECT_TRUE(Has(log, block + "\r\nThe backup ended at: ")) << log;
    if (c.missing) {
      EXPECT_TRUE(Has(log, "\r\nDisk Free Space: 0kb (100.00% of the disk is used)\r\n")) << log;
    }
    EXPECT_FALSE(Has(log, "S:\\Data\\*.*")) << log;
    EXPECT_TRUE(Has(log, "Backup finished with errors!")) << log;
    EXPECT_EQ(HistoryType(RunLogName()), c.type);
    EXPECT_FALSE(fs::exists(Current("")));
    fs::remove_all(program_.Host("Logs"));
  }
}

TEST_F(BackupPassTest, NestedSessionRunsAndTheOuterRunGoesOn) {
  Source("A/a.txt", "a");
  Source("B/b.txt", "b");
  Source("session data/c.txt", "c");
  WriteSessions("", "[Daily]\r\nItems Number=3\r\nItem1=session: Inner\r\nItem2=S:\\B\\*.*\r\n"
                    "Item3=S:\\session data\\*.*\r\n"
                    "[Inner]\r\nItems Number=1\r\nItem1=S:\\A\\*.*\r\n");
  ASSERT_EQ(Run(), 0);

  EXPECT_TRUE(fs::exists(Current("PC1/S/A/a.txt")));
  EXPECT_TRUE(fs::exists(Current("PC1/S/B/b.txt")));
  // A folder whose name holds the word is a folder, not a session.
  EXPECT_TRUE(fs::exists(Current("PC1/S/session data/c.txt")));
  const std::string log = Log();
  EXPECT_TRUE(Has(log, std::string(kTableHead) + "\r\nSession: Inner\r\n"
                       "      1        1        0        0      0.00KB  S:\\B\\*.*\r\n"
                       "      1        1        0        0      0.00KB  S:\\session data\\*.*\r\n"))
      << log;
  EXPECT_TRUE(Has(Log("Inner"), "Backup finished successfully!"));
  // The inner run's marker was taken; only the outer run's is left.
  const std::vector<std::string> markers = program_.List("Messages");
  ASSERT_EQ(markers.size(), 1u);
  EXPECT_TRUE(markers[0].starts_with("Daily ")) << markers[0];
}

TEST_F(BackupPassTest, PluginItemsGoThroughThePlugin) {
  fs::create_directories(program_.Host("plugins"));
  fs::copy_file(std::string(VEK_BINARY_DIR) + "/engine/example_plugin.so", program_.Host("plugins/example_plugin.so"));
  WriteSessions("", "[Daily]\r\nItems Number=2\r\nItem1=EXAMPLE: mailbox\r\n"
                    "Item2=EXAMPLE: other\r\nAccount2=fail\r\n");
  ASSERT_EQ(Run(), 0);

  const std::string log = Log();
  EXPECT_TRUE(Has(log, "\r\nVEK Plugin detected: EXAMPLE: (example_plugin.so ver.1.93.2.0)\r\n\r\n" +
                           std::string(kTableHead)))
      << log;
  const std::regex call(
      R"(Example plugin: user= password= current=E:\\Backup\\Current\\ database=E:\\Backup\\Database\\ )"
      R"(history=E:\\Backup\\History\\ session=Daily ghost=-=DELETED=- pid=\d+\r\n)"
      R"(      5        2        1        1      1\.45MB  EXAMPLE: mailbox\r\n)");
  EXPECT_TRUE(std::regex_search(log, call)) << log;
  // The second item's account is resolved and handed over; the plug-in
  // refuses it.
  EXPECT_TRUE(Has(log, "ERROR: Login account not on account list. (fail)\r\nExample plugin: user=fail password= "))
      << log;
  EXPECT_TRUE(Has(log, "\r\nError in plugin for backup \r\n      5        2        1        1      1.45MB  EXAMPLE: other\r\n"))
      << log;
  EXPECT_TRUE(Has(log, "\r\n     10        4        2        2      2.90MB\r\n")) << log;
  EXPECT_TRUE(Has(log, "Backup finished with errors!")) << log;
}

// Shares of the share table: one open, one reached with the account's
// stored password, one whose stored password is wrong (reported, or not,
// as the item asks); then the share vanishes.
TEST_F(BackupPassTest, SharesAreReachedWithTheItemsAccount) {
  for (const char* share : {"open", "secure", "locked"}) {
    Source(std::string(share) + "/x.txt", share);
    Reg().WriteString(Hive::kLocalMachine, platform::kSharesKey, std::string("\\\\srv\\") + share,
                      source_.Sub(share));
  }
  ASSERT_TRUE(platform::SetShareAccount("\\\\srv\\secure", "ann", "right").ok());
  ASSERT_TRUE(platform::SetShareAccount("\\\\srv\\locked", "bob", "right").ok());
  fs::create_directories(program_.Host("sessions"));
  {
    TCryptedFile security(program_.windows() + "\\sessions\\security.vek");
    const std::string key = ReadSecurityKeys().b;
    ASSERT_TRUE(security.WriteValue("ann", "Password", EncipherPassword("right", key)).ok());
    ASSERT_TRUE(security.WriteValue("bob", "Password", EncipherPassword("wrong", key)).ok());
  }
  WriteSessions("", "[Daily]\r\nDisconnectAfter=1\r\nItems Number=4\r\n"
                    "Item1=\\\\srv\\open\\*.*\r\n"
                    "Item2=\\\\srv\\secure\\*.*\r\nAccount2=ann\r\n"
                    "Item3=\\\\srv\\locked\\*.*\r\nAccount3=bob\r\n"
                    "Item4=\\\\srv\\locked\\*.*\r\nAccount4=bob\r\nNotAccess4=Yes\r\n");
  ASSERT_EQ(Run(), 0);

  EXPECT_EQ(ReadHostFile(Current("srv/open/x.txt")), "open");
  EXPECT_EQ(ReadHostFile(Current("srv/secure/x.txt")), "secure");
  EXPECT_FALSE(fs::exists(Current("srv/locked")));
  const std::string log = Log();
  EXPECT_TRUE(Has(log, "      0        0        0        0       0.00KB  \\\\srv\\locked\\*.*    Server not accessible: "
                       "ERROR_INVALID_PASSWORD " + platform::SystemErrorMessage(86) + "\r\n"))
      << log;
  EXPECT_TRUE(Has(log, "      0        0        0        0       0.00KB  \\\\srv\\locked\\*.*    Not accessible \r\n"))
      << log;
  EXPECT_TRUE(Has(log, "\r\nPerforming network disconnection...\r\n"
                       "\\\\srv...                         Disconnected.\r\n"
                       "\\\\srv...                         Not connected.\r\n"
                       "\\\\srv...                         Not connected.\r\n"
                       "-----------------------------------\r\n"))
      << log;
  EXPECT_TRUE(Has(log, "Backup finished with errors!")) << log;

  // A share that went away marks nothing deleted.
  fs::remove_all(source_.Sub("open"));
  WriteSessions("", "[Daily]\r\nItems Number=1\r\nItem1=\\\\srv\\open\\*.*\r\n");
  RunClock clock;
  RunAt(clock.Next());
  EXPECT_EQ(ReadHostFile(Current("srv/open/x.txt")), "open");
  EXPECT_FALSE(fs::exists(Current("srv/open/-=DELETED=-x.txt")));
  EXPECT_TRUE(Has(Log(), "\\\\srv\\open\\*.*    Server not accessible: ERROR_BAD_NET_NAME")) << Log();
}

// A share-table account named "domain\user" reaches the share as it would
// over SMB, and the connection the run made ends with the run: a later run
// with a wrong account does not reach the share through it.
TEST_F(BackupPassTest, ShareTableConnectionsEndWithTheRun) {
  Source("secure/x.txt", "secure");
  Reg().WriteString(Hive::kLocalMachine, platform::kSharesKey, "\\\\srv\\secure", source_.Sub("secure"));
  ASSERT_TRUE(platform::SetShareAccount("\\\\srv\\secure", "ann", "right").ok());
  fs::create_directories(program_.Host("sessions"));
  {
    TCryptedFile security(program_.windows() + "\\sessions\\security.vek");
    const std::string key = ReadSecurityKeys().b;
    ASSERT_TRUE(security.WriteValue("WG\\ann", "Password", EncipherPassword("right", key)).ok());
    ASSERT_TRUE(security.WriteValue("bob", "Password", EncipherPassword("wrong", key)).ok());
  }
  WriteSessions("", "[Daily]\r\nItems Number=1\r\nItem1=\\\\srv\\secure\\*.*\r\nAccount1=WG\\ann\r\n");
  RunClock clock;
  RunAt(clock.Next());
  EXPECT_EQ(ReadHostFile(Current("srv/secure/x.txt")), "secure") << Log();
  EXPECT_TRUE(platform::CurrentConnections().empty());

  Source("secure/y.txt", "later");
  WriteSessions("", "[Daily]\r\nItems Number=1\r\nItem1=\\\\srv\\secure\\*.*\r\nAccount1=bob\r\n");
  RunAt(clock.Next());
  EXPECT_FALSE(fs::exists(Current("srv/secure/y.txt")));
  EXPECT_TRUE(Has(Log(), "\\\\srv\\secure\\*.*    Server not accessible: ERROR :1326")) << Log();
}

TEST_F(BackupPassTest, FileThatFailsOnceIsCopiedByTheRetryPass) {
  Source("Data/flaky.txt", "flaky");
  WriteSessions("", "[Daily]\r\nItems Number=1\r\nItem1=S:\\Data\\*.*\r\n");
  int reads = 0;
  platform::ScopedFileFault fault([&reads](platform::FileOp op, std::string_view path) {
    if (op == platform::FileOp::kRead && path == "S:\\Data\\flaky.txt" && ++reads <= 2) {
      return Status::Error(kErrorSharingViolation, "held by another program");
    }
    return Status::Ok();
  });
  RunClock clock;
  RunAt(clock.Next());

  EXPECT_EQ(ReadHostFile(Current("PC1/S/Data/flaky.txt")), "flaky");
  const std::string log = Log();
  EXPECT_TRUE(Has(log, "\r\nError copying: S:\\Data\\flaky.txt (SHARING_VIOLATION)\r\n"
                       "      1        0        0        0      0.00KB  S:\\Data\\*.*\r\n"
                       "      1        1        0        0      0.00KB  Retry Backup - 0 file(s) not copied\r\n"))
      << log;
  EXPECT_TRUE(Has(log, "Backup finished successfully, but with some Error copying")) << log;
  EXPECT_EQ(HistoryType(RunLogName()), "2");
}

// Entries the pass meets in real trees: each gets its log line, and the
// run goes on with the next.
// The copy workers make a folder's copies side by side and in any order;
// the run still reports and records every file in the order of its walk:
// the error lines, the lines of skipped links and the tracking lines come
// as a walk on one thread gives them, also when each copy takes a while
// and the later ones are done first.
TEST_F(BackupPassTest, FilesOfATreeAreReportedInTheWalksOrder) {
  for (int i = 0; i < 8; ++i) {
    Source("T/good" + std::to_string(i) + ".txt", std::string(100 * (i + 1), 'g'));
    Source("T/bad" + std::to_string(i) + ".txt", "b");
    Source("T/Sub/good" + std::to_string(i) + ".txt", "s");
    Source("T/Sub/bad" + std::to_string(i) + ".txt", "s");
  }
  fs::create_symlink("/etc/hostname", source_.Sub("T/link1"));
  fs::create_symlink("/etc/hostname", source_.Sub("T/link2"));
  fs::create_symlink("/etc/hostname", source_.Sub("T/Sub/link3"));
  WriteSessions("", "[Daily]\r\nItems Number=1\r\nItem1=S:\\T\\*.*\r\n");
  // What the walk meets, in its order: the lines it logs and the files it
  // copies.
  std::vector<std::string> expected_lines;
  std::vector<std::string> expected_copies;
  std::function<void(const std::string&)> walk = [&](const std::string& folder) {
    Result<std::vector<platform::FileInfo>> entries = platform::ListFolder(folder, platform::ListDetail::kBasic);
    ASSERT_TRUE(entries.ok());
    for (const platform::FileInfo& entry : *entries) {
      const std::string path = folder + entry.name;
      if ((entry.attributes & platform::kAttrReparsePoint) != 0) {
        expected_lines.push_back("Symbolic link skipped: " + path);
      } else if (entry.is_directory()) {
        walk(path + "\\");
      } else if (entry.name.starts_with("bad")) {
        expected_lines.push_back("Error copying: " + path + " (SHARING_VIOLATION)");
      } else {
        expected_copies.push_back(path);
      }
    }
  };
  walk("S:\\T\\");
  // Every copy takes a while, the earlier ones longer, and the bad ones
  // fail at the end of it.
  platform::ScopedFileFault fault([](platform::FileOp op, std::string_view path) {
    if (op != platform::FileOp::kRead || !path.starts_with("S:\\T\\") || !path.ends_with(".txt")) return Status::Ok();
    const int digit = path[path.size() - 5] - '0';
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * (8 - digit)));
    if (path.find("\\bad") != std::string_view::npos) return Status::Error(32, "held");
    return Status::Ok();
  });
  RunClock clock;
  RunAt(clock.Next());

  const std::string log = Log();
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("Error copying: ") || line.starts_with("Symbolic link skipped: ")) lines.push_back(line);
  }
  // (The retry pass finds the bad files unreadable and logs nothing more.)
  EXPECT_EQ(lines, expected_lines) << log;
  EXPECT_TRUE(Has(log, "     32       16        0        0      0.00KB  S:\\T\\*.*\r\n")) << log;

  const std::vector<std::string> tracking_logs = program_.List("Logs/TrackLogs");
  ASSERT_EQ(tracking_logs.size(), 1u);
  std::vector<std::string> copies;
  std::istringstream tracking(program_.dir().Read("Logs/TrackLogs/" + tracking_logs[0]));
  for (std::string line; std::getline(tracking, line);) {
    const std::size_t at = line.find(",'new','");
    if (at == std::string::npos) continue;
    const std::size_t start = at + 8;
    copies.push_back(line.substr(start, line.find('\'', start) - start));
  }
  EXPECT_EQ(copies, expected_copies);
}

TEST_F(BackupPassTest, BadInputIsLoggedAndPassedOver) {
  Source("Data/ok.txt", "ok");
  Source("Data/NoPerm/z.txt", "z");
  Source("Data/locked.txt", "locked");
  WriteSessions("", "[Daily]\r\nItems Number=1\r\nItem1=S:\\Data\\*.*\r\n");
  RunClock clock;
  RunAt(clock.Next());
  ASSERT_TRUE(fs::exists(Current("PC1/S/Data/NoPerm/z.txt")));

  Source("Data/new\nline.txt", "nl");
  Source("Data/bad\xff.txt", "ff");
  fs::create_symlink("/etc/hostname", source_.Sub("Data/outside"));
  fs::create_directory_symlink(source_.path(), source_.Sub("Data/loop"));
  ASSERT_EQ(::mkfifo(source_.Sub("Data/pipe").c_str(), 0644), 0);
  Touch(Source("Data/locked.txt", "locked2"), 10);
  // Folders nested beyond what the store can name (a bind-mount loop ends
  // the same way): the walk stops at the first one too long.
  const std::string level(60, 'd');
  Source("Data/" + level + "/" + level + "/" + level + "/" + level + "/deep.txt", "deep");
  platform::ScopedFileFault fault([](platform::FileOp op, std::string_view path) {
    if (op == platform::FileOp::kRead && (path == "S:\\Data\\NoPerm\\" || path == "S:\\Data\\locked.txt")) {
      return Status::Error(kErrorAccessDenied, "permission denied");
    }
    return Status::Ok();
  });
  RunAt(clock.Next());

  const std::string log = Log();
  for (const std::string& line : {
           std::string("Symbolic link skipped: S:\\Data\\outside"),
           std::string("Symbolic link skipped: S:\\Data\\loop"),
           std::string("Special file skipped: S:\\Data\\pipe"),
           std::string("Error copying: S:\\Data\\locked.txt (5)"),
           "Error copying: length of folder S:\\Data\\" + level + "\\" + level + "\\" + level + "\\" + level +
               "\\ >220",
       }) {
    EXPECT_TRUE(Has(log, "\r\n" + line + "\r\n")) << line << "\n" << log;
  }
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(\r\nCannot read folder: S:\\Data\\NoPerm\\ \(.+\)\r\n)"))) << log;
  // The folder that could not be read keeps its copies; nothing else lost.
  EXPECT_TRUE(fs::exists(Current("PC1/S/Data/NoPerm/z.txt")));
  EXPECT_FALSE(fs::exists(Current("PC1/S/Data/NoPerm/-=DELETED=-z.txt")));
  // Without Keep the failed copy leaves the old copy in place.
  EXPECT_EQ(ReadHostFile(Current("PC1/S/Data/locked.txt")), "locked");
  // Names the store's files cannot hold are kept under their escaped names.
  EXPECT_EQ(ReadHostFile(Current("PC1/S/Data/-=ESC=-new%0aline.txt")), "nl");
  EXPECT_EQ(ReadHostFile(Current("PC1/S/Data/-=ESC=-bad%ff.txt")), "ff");
  EXPECT_FALSE(fs::exists(Current("PC1/S/Data/outside")));
  EXPECT_FALSE(fs::exists(Current("PC1/S/Data/loop")));
  EXPECT_FALSE(fs::exists(Current("PC1/S/Data/pipe")));
  EXPECT_TRUE(fs::exists(Current("PC1/S/Data/" + level + "/" + level + "/" + level)));
  EXPECT_FALSE(fs::exists(Current("PC1/S/Data/" + level + "/" + level + "/" + level + "/" + level)));
  EXPECT_TRUE(Has(log, "  Retry Backup - 1 file(s) not copied\r\n")) << log;
  // A folder that could not be read is an error of the run, not of a copy.
  EXPECT_TRUE(Has(log, "Backup finished with errors!")) << log;
}

TEST_F(BackupPassTest, FullBackupDriveEndsWithErrorsAndLosesNothing) {
  Source("Data/big.txt", "version one");
  Source("Data/small.txt", "small");
  WriteSessions("", "[Daily]\r\nItems Number=1\r\nItem1=S:\\Data\\*.*\r\nKeep1=3\r\n");
  RunClock clock;
  RunAt(clock.Next());

  Touch(Source("Data/big.txt", "version two, longer"), 10);
  Source("Data/new.txt", "new");
  {
    platform::ScopedFileFault fault([](platform::FileOp op, std::string_view path) {
      if (op == platform::FileOp::kWrite && path.starts_with("E:\\Backup\\Current\\")) {
        return Status::Error(kErrorDiskFull, "no space left on device");
      }
      return Status::Ok();
    });
    RunAt(clock.Next());
  }

  const std::string log = Log();
  EXPECT_TRUE(Has(log, "\r\nError copying: S:\\Data\\big.txt (112)\r\n")) << log;
  EXPECT_TRUE(Has(log, "\r\n(!!!) The backup drive is full: not every file could be copied.\r\n")) << log;
  EXPECT_TRUE(Has(log, "Backup finished with errors!")) << log;
  EXPECT_EQ(HistoryType(RunLogName()), "0");
  // The copy that failed replaced nothing: the old copy is still current,
  // no version was moved or recorded, and no partial file is anywhere in
  // the Current folder.
  EXPECT_EQ(ReadHostFile(Current("PC1/S/Data/big.txt")), "version one");
  EXPECT_FALSE(fs::exists(History(RunLogName(), "PC1/S/Data/big.txt")));
  EXPECT_EQ(Index("PC1\\S\\Data\\").ReadString("big.txt", "Histories_Number", ""), "0");
  EXPECT_EQ(ReadHostFile(Current("PC1/S/Data/small.txt")), "small");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(Current("PC1/S/Data"))) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"big.txt", "small.txt"}));
}

TEST_F(BackupPassTest, IndexOrHistoryThatCannotBeWrittenFailsTheRun) {
  struct Case {
    const char* file;  // the write that fails
    const char* line;
  } cases[] = {
      {"E:\\Backup\\Database\\PC1\\S\\Data\\files.vek", "Cannot write the index E:\\Backup\\Database\\PC1\\S\\Data\\files.vek ("},
      {"histories.vek", "Cannot write the run history "},
  };
  RunClock clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Touch(Source("Data/a.txt", std::string("a ") + c.file), 10);
    WriteSessions("", "[Daily]\r\nItems Number=1\r\nItem1=S:\\Data\\*.*\r\n");
    const std::string file = c.file;
    {
      platform::ScopedFileFault fault([file](platform::FileOp op, std::string_view path) {
        if (op == platform::FileOp::kRename && path.ends_with(file)) {
          return Status::Error(kErrorDiskFull, "no space left on device");
        }
        return Status::Ok();
      });
      RunAt(clock.Next());
    }
    const std::string log = Log();
    EXPECT_TRUE(Has(log, std::string("\r\n") + c.line)) << log;
    EXPECT_TRUE(Has(log, "\r\nBackup finished with errors!\r\n")) << log;
    EXPECT_FALSE(Has(log, "finished successfully")) << log;
  }
}

// The records of a changed run's files and those of its folders (the
// directory history) land in the same indexes: neither write may undo the
// other, however the writes are batched.
TEST_F(BackupPassTest, ChangedFilesAndTheirFoldersAreRecordedInOneIndex) {
  WriteSessions("", "[Daily]\r\nItems Number=1\r\nItem1=S:\\Data\\*.*\r\nSub1=Yes\r\nKeep1=5\r\n");
  const std::vector<std::string> files = {"Data/a.txt", "Data/Sub/c.txt", "Data/Sub/Deeper/d.txt"};
  for (const std::string& file : files) Source(file, "one " + file);
  RunClock clock;
  RunAt(clock.Next());
  for (const std::string& file : files) Touch(Source(file, "two " + file), 10);
  RunAt(clock.Next());
  const std::string second = RunLogName();
  ASSERT_TRUE(Has(Log(), "\r\nBackup finished successfully!\r\n")) << Log();
  const struct {
    const char* map;
    const char* entry;
  } records[] = {
      {"PC1\\S\\Data\\", "a.txt"},
      {"PC1\\S\\Data\\", "Sub"},
      {"PC1\\S\\Data\\Sub\\", "c.txt"},
      {"PC1\\S\\Data\\Sub\\", "Deeper"},
      {"PC1\\S\\Data\\Sub\\Deeper\\", "d.txt"},
  };
  for (const auto& r : records) {
    EXPECT_EQ(Index(r.map).ReadString(r.entry, "History1", ""), second) << r.map << r.entry;
  }
}

// The flushes of the store volume a run pays whatever its size: one for its
// marker before it changes anything, and at the end one for the copies with
// the indexes that replace earlier ones (the directory history's among
// them), then one for the names those take. A run that changes nothing
// replaces no index.
TEST_F(BackupPassTest, StoreVolumeIsFlushedOnceForTheMarkerAndOnceOrTwiceAtTheEnd) {
  WriteSessions("", "[Daily]\r\nItems Number=1\r\nItem1=S:\\Data\\*.*\r\nSub1=Yes\r\nKeep1=5\r\n");
  const std::vector<std::string> files = {"Data/a.txt", "Data/Sub/c.txt", "Data/Sub/Deeper/d.txt"};
  for (const std::string& file : files) Source(file, "one " + file);
  RunClock clock;
  RunAt(clock.Next());
  const struct {
    const char* what;
    bool change;
    std::uint64_t flushes;
  } cases[] = {
      {"every file changed", true, 3},
      {"nothing changed", false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.change) {
      for (const std::string& file : files) Touch(Source(file, std::string("two ") + c.what + file), 10);
    }
    const std::uint64_t before = platform::internal::VolumeFlushCount();
    RunAt(clock.Next());
    ASSERT_TRUE(Has(Log(), "\r\nBackup finished successfully!\r\n")) << Log();
    EXPECT_EQ(platform::internal::VolumeFlushCount() - before, c.flushes);
  }
}

// The settings a run writes, each written (and flushed) once and only when
// its contents change: the run history at the start and at the end,
// "LastRun" of the session; "Type" of the session, "FlagService" and the
// masks read as they stand already. The run's marker goes before its log, so no entry
// marks the run as failed before it is recorded as started.
TEST_F(BackupPassTest, SettingsFilesAreWrittenOnlyWhenTheyChange) {
  WriteSessions("", "[Daily]\r\nItems Number=1\r\nItem1=S:\\Data\\*.*\r\nSub1=Yes\r\nKeep1=5\r\n");
  program_.dir().Write("sessions/activity.vek", "[General]\r\nFlagService=2\r\n");
  Source("Data/a.txt", "one");
  RunClock clock;
  RunAt(clock.Next());
  Touch(Source("Data/a.txt", "two"), 10);
  std::mutex mutex;
  std::map<std::string, int> writes;
  {
    platform::ScopedFileFault count([&](platform::FileOp op, std::string_view path) {
      if (op == platform::FileOp::kRename && path.find("\\sessions\\") != std::string_view::npos) {
        std::lock_guard<std::mutex> lock(mutex);
        ++writes[std::string(path.substr(path.rfind('\\') + 1))];
      }
      return Status::Ok();
    });
    RunAt(clock.Next());
  }
  ASSERT_TRUE(Has(Log(), "\r\nBackup finished successfully!\r\n")) << Log();
  const struct {
    const char* file;
    int writes;
  } cases[] = {{"histories.vek", 2}, {"sessions.vek", 1}, {"activity.vek", 0}, {"masks.vek", 0}};
  for (const auto& c : cases) EXPECT_EQ(writes[c.file], c.writes) << c.file;
  EXPECT_EQ(IniFile(program_.windows() + "\\sessions\\histories.vek").ReadString(RunLogName(), "Type", ""), "1");
}

// A changed run's indexes that replace earlier ones wait for the run's
// flush under temporary names; one that can be written neither so nor in
// its place fails the run, as any index write does.
TEST_F(BackupPassTest, ReplacedIndexThatCannotBeWrittenFailsTheRun) {
  WriteSessions("", "[Daily]\r\nItems Number=1\r\nItem1=S:\\Data\\*.*\r\nSub1=Yes\r\nKeep1=5\r\n");
  Source("Data/a.txt", "one");
  Source("Data/Sub/b.txt", "one");
  RunClock clock;
  RunAt(clock.Next());
  ASSERT_TRUE(Has(Log(), "\r\nBackup finished successfully!\r\n")) << Log();
  Touch(Source("Data/Sub/b.txt", "two"), 10);
  {
    platform::ScopedFileFault fault([](platform::FileOp op, std::string_view path) {
      if (op == platform::FileOp::kWrite && path.starts_with("E:\\Backup\\Database\\PC1\\S\\Data\\Sub\\")) {
        return Status::Error(kErrorDiskFull, "no space left on device");
      }
      return Status::Ok();
    });
    RunAt(clock.Next());
  }
  const std::string log = Log();
  EXPECT_TRUE(Has(log, "\r\nCannot write the index E:\\Backup\\Database\\PC1\\S\\Data\\Sub\\files.vek (")) << log;
  EXPECT_TRUE(Has(log, "\r\nBackup finished with errors!\r\n")) << log;
}

TEST_F(BackupPassTest, RecordsLostToAFullIndexDiskComeBackWithTheNextRun) {
  // The versions a run moved to History are on the disk; their records
  // were not written. The next run, though it changes nothing, writes them.
  WriteSessions("", "[Daily]\r\nItems Number=1\r\nItem1=S:\\Data\\*.*\r\nSub1=Yes\r\nKeep1=5\r\n");
  const std::vector<std::string> files = {"Data/a.txt", "Data/b.txt", "Data/Sub/c.txt"};
  for (const std::string& file : files) Source(file, "one " + file);
  RunClock clock;
  RunAt(clock.Next());
  for (const std::string& file : files) Touch(Source(file, "two " + file), 10);
  {
    platform::ScopedFileFault fault([](platform::FileOp op, std::string_view path) {
      if (op == platform::FileOp::kWrite && path.find("\\Backup\\Database\\") != std::string_view::npos) {
        return Status::Error(kErrorDiskFull, "no space left on device");
      }
      return Status::Ok();
    });
    RunAt(clock.Next());
  }
  const std::string second = RunLogName();
  ASSERT_TRUE(Has(Log(), "\r\nBackup finished with errors!\r\n")) << Log();
  ASSERT_EQ(Index("PC1\\S\\Data\\").ReadString("a.txt", "Histories_Number", "0"), "0");

  RunAt(clock.Next());
  const std::string log = Log();
  EXPECT_TRUE(Has(log, "Repaired the backup store after the unfinished run \"" + second + "\"")) << log;
  EXPECT_TRUE(Has(log, "\r\nBackup finished successfully!\r\n")) << log;
  for (const std::string& file : files) {
    const fs::path path(file);
    const std::string map = "PC1\\S\\" + fs::path(file).parent_path().string() + "\\";
    std::string windows_map = map;
    std::replace(windows_map.begin(), windows_map.end(), '/', '\\');
    BigIniFile index = Index(windows_map);
    EXPECT_EQ(index.ReadString(path.filename().string(), "Histories_Number", ""), "1") << file;
    EXPECT_EQ(index.ReadString(path.filename().string(), "History1", ""), second) << file;
    EXPECT_EQ(ReadHostFile(History(second, "PC1/S/" + file)), "one " + file);
  }
  // The folder's own record of the run, as the directory history writes it.
  EXPECT_EQ(Index("PC1\\S\\Data\\").ReadString("Sub", "History1", ""), second);
}

TEST_F(BackupPassTest, LogIsMailedToTheSmtpServer) {
  send::testing::SmtpServer server;
  ASSERT_TRUE(server.Start());
  Source("Data/x.txt", "x");
  WriteSessions("EmailMethod=SMTP\r\nSmtpServer=127.0.0.1\r\nSmtpPort=" + std::to_string(server.port()) + "\r\n",
                "[Daily]\r\nItems Number=1\r\nItem1=S:\\Data\\*.*\r\nSendEMail=1\r\nSendToEmail=ops@example.org\r\n");
  ASSERT_EQ(Run(), 0);

  const std::vector<send::testing::ReceivedMail> mails = server.Received();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].recipients, std::vector<std::string>{"ops@example.org"});
  EXPECT_TRUE(Has(mails[0].data, "Subject: VEK logfile [PC1]\r\n")) << mails[0].data;
  EXPECT_TRUE(Has(Log(), "\r\nResult sending e-mail to <ops@example.org>")) << Log();
}

TEST(ItemRowTest, Formats) {
  platform::RegionalSettings regional;
  const BackupCounts counts{1234, 5, 6, 7, 1485};
  struct Case {
    RowKind kind;
    const char* error;
    const char* row;
  };
  const Case cases[] = {
      {RowKind::kItem, "", "  1,234        5        6        7      1.45MB  C:\\D\\*.*"},
      {RowKind::kForce, "", "  1,234        5        6        7    1  .45MB  (Force)C:\\D\\*.*"},
      {RowKind::kNotAccessible, "", "  1,234        5        6        7       1.45MB  C:\\D\\*.*    Not accessible "},
      {RowKind::kServerNotAccessible, "ERROR_BUSY x",
       "  1,234        5        6        7       1.45MB  C:\\D\\*.*    Server not accessible: ERROR_BUSY x"},
  };
  for (const Case& c : cases) EXPECT_EQ(ItemRow(counts, "C:\\D\\*.*", c.kind, regional, c.error), c.row);
}

TEST(StorableNameTest, ControlCharactersAndBrokenUtf8NeedTheEscape) {
  struct Case {
    std::string name;
    bool storable;
    std::string printable;
  };
  const Case cases[] = {
      {"plain.txt", true, "plain.txt"},
      {"Gr\xC3\xBC\xC3\x9F" "e.txt", true, "Gr\xC3\xBC\xC3\x9F" "e.txt"},
      {"tab\there", false, "tab\\x09here"},
      {"bad\xFF", false, "bad\\xFF"},
      {"cut\xC3", false, "cut\\xC3"},
      {"overlong\xC0\xAF", false, "overlong\\xC0\\xAF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(!NeedsEscape(c.name), c.storable) << c.printable;
    EXPECT_EQ(PrintableName(c.name), c.printable);
  }
}

// ---------------------------------------------------------------------------
// Names the store's files cannot hold as they are.

// Every file below a host folder, by its path relative to it ("a/b.txt").
std::map<std::string, std::string> FilesBelow(const std::string& root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file()) files[fs::relative(it->path(), root).string()] = ReadHostFile(it->path().string());
  }
  return files;
}

// The source form of a store path relative to the store folder of the item.
std::string SourceRelative(const std::string& store_relative) {
  std::string out;
  std::size_t start = 0;
  while (start <= store_relative.size()) {
    std::size_t slash = store_relative.find('/', start);
    if (slash == std::string::npos) slash = store_relative.size();
    const std::string name = store_relative.substr(start, slash - start);
    if (!out.empty()) out += '/';
    out += platform::WindowsNameToHost(SourceName(platform::HostNameToWindows(name)));
    start = slash + 1;
  }
  return out;
}

// The live copies of a Current folder (ghosts left out), by the source path
// each stands for.
std::map<std::string, std::string> CurrentBySource(const std::string& current_root) {
  std::map<std::string, std::string> files;
  for (const auto& [relative, contents] : FilesBelow(current_root)) {
    if (relative.find(std::string(kGhostPrefix)) != std::string::npos) continue;
    files[SourceRelative(relative)] = contents;
  }
  return files;
}

// Modification times of the files below a host folder, by relative path.
std::map<std::string, fs::file_time_type> TimesBelow(const std::string& root) {
  std::map<std::string, fs::file_time_type> times;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file()) times[fs::relative(it->path(), root).string()] = it->last_write_time();
  }
  return times;
}

const std::vector<std::string> kHostileNames = {
    "Report.doc",
    "REPORT.doc",
    "x.txt",
    " x.txt",
    "x.txt ",
    "a]b.txt",
    "-=DELETED=-budget.xls",
    "files.vek/inner.txt",
    "FILES.VEK",
    ".~vek0000abcd",
    "-=ESC=-plain.txt",
    "a\xEF\x81\x9C" "b.txt",
    "back\\slash.txt",
    "new\nline.txt",
    "bad\xFF.txt",
    "Sub/one.txt",
    "SUB/one.txt",
    "Sub/Twin/deep.txt",
    "\ttab.txt",
    "ctl\x01\x1f.txt",
    "del\x7f.txt",
    "a\xEF\x81\x9D" "b.txt",
    " Edge Folder /in.txt",
    "Twins]/x.txt",
    "-=DELETED=-x/y.txt",
    std::string(190, 'L') + ".txt",
    std::string(50, 'U') + " ",
};

TEST_F(BackupPassTest, HostileNamesSurviveBackupChangeCleanUpAndRestore) {
  for (const std::string& name : kHostileNames) Source(std::string("Data/") + name, std::string("v1 ") + name);
  WriteSessions("", "[Daily]\r\nItems Number=1\r\nItem1=S:\\Data\\*.*\r\nSub1=Yes\r\nKeep1=5\r\n");
  RunClock clock;
  RunAt(clock.Next());
  const std::string current_root = Current("PC1/S/Data");
  EXPECT_EQ(CurrentBySource(current_root), FilesBelow(source_.Sub("Data")));
  EXPECT_TRUE(Has(Log(), "Backup finished successfully!")) << Log();
  // Common names stay as they are; the index has a section for every copy.
  EXPECT_TRUE(fs::exists(Current("PC1/S/Data/x.txt")));
  EXPECT_TRUE(fs::exists(Current("PC1/S/Data/-=ESC=-%52eport.doc")));
  EXPECT_EQ(Index("PC1\\S\\Data\\").ReadString("-=ESC=-%20x.txt", "Histories_Number", ""), "0");
  EXPECT_EQ(Index("PC1\\S\\Data\\").ReadString("-=ESC=-a%5db.txt", "Histories_Number", ""), "0");

  // Every file changes: each keeps its old version under its own name.
  for (const std::string& name : kHostileNames) Touch(Source(std::string("Data/") + name, std::string("v2 ") + name), 10);
  RunAt(clock.Next());
  const std::string second = RunLogName();
  EXPECT_EQ(CurrentBySource(current_root), FilesBelow(source_.Sub("Data")));
  std::map<std::string, std::string> versions = CurrentBySource(History(second, "PC1/S/Data"));
  for (const std::string& name : kHostileNames) EXPECT_EQ(versions[name], std::string("v1 ") + name) << name;
  EXPECT_EQ(versions.size(), std::size(kHostileNames));

  // Two are deleted at the source: ghosts, and their last copy kept.
  fs::remove(source_.Sub("Data/-=DELETED=-budget.xls"));
  fs::remove(source_.Sub("Data/ x.txt"));
  RunAt(clock.Next());
  const std::string third = RunLogName();
  EXPECT_TRUE(fs::exists(Current("PC1/S/Data/-=DELETED=--=ESC=-%20x.txt")));
  versions = CurrentBySource(History(third, "PC1/S/Data"));
  EXPECT_EQ(versions["-=DELETED=-budget.xls"], "v2 -=DELETED=-budget.xls");
  EXPECT_EQ(versions[" x.txt"], "v2  x.txt");

  // The daily clean-up removes nothing that still has a version.
  const std::map<std::string, std::string> before = FilesBelow(store_.Sub("Backup"));
  RunAt(clock.Next(), "VEK_Delete");
  std::map<std::string, std::string> after = FilesBelow(store_.Sub("Backup"));
  for (const auto& [relative, contents] : before) {
    if (relative.ends_with("files.vek") || relative.starts_with("Current/PC1/" ) == false) continue;
    EXPECT_EQ(after.count(relative), 1u) << relative;
  }
  EXPECT_EQ(CurrentBySource(current_root), FilesBelow(source_.Sub("Data")));
  EXPECT_EQ(CurrentBySource(History(third, "PC1/S/Data")).size(), 2u);

  // The whole folder restored elsewhere comes back under the source's
  // names, byte for byte and with its times; the two deleted files come
  // back from History, asked for by their own names.
  vek::testing::TempDir target;
  Reg().WriteString(Hive::kLocalMachine, platform::kDosDevicesKey, "T:", target.path());
  const std::string request =
      "[VEK_Restore]\r\nOriginal_Location=0\r\nFull_Path=0\r\nNew_Location=T:\\All\r\n"
      "Items_Number=1\r\nItem1=E:\\Backup\\Current\\PC1\\S\\Data\\\r\n";
  WriteSessions("", request);
  ASSERT_EQ(Run("VEK_Restore"), 0);
  EXPECT_TRUE(Has(Log("Restore"), "Restore finished successfully!")) << Log("Restore");
  EXPECT_EQ(FilesBelow(target.Sub("All")), FilesBelow(source_.Sub("Data")));
  EXPECT_EQ(TimesBelow(target.Sub("All")), TimesBelow(source_.Sub("Data")));

  const std::string from = "E:\\Backup\\History\\" + third + "\\PC1\\S\\Data\\";
  WriteSessions("", "[VEK_Restore]\r\nOriginal_Location=0\r\nFull_Path=0\r\nNew_Location=T:\\Gone\r\n"
                    "Items_Number=2\r\nItem1=" + from + " x.txt\r\nItem2=" + from + "-=DELETED=-budget.xls\r\n");
  ASSERT_EQ(Run("VEK_Restore"), 0);
  EXPECT_TRUE(Has(Log("Restore"), "Restore finished successfully!")) << Log("Restore");
  EXPECT_EQ(FilesBelow(target.Sub("Gone")),
            (std::map<std::string, std::string>{{" x.txt", "v2  x.txt"},
                                                {"-=DELETED=-budget.xls", "v2 -=DELETED=-budget.xls"}}));
}

TEST_F(BackupPassTest, CaseTwinsTakingTurnsKeepTheirOwnVersions) {
  // Keep 1: a version trimmed under the other name's record would be gone.
  // a.txt is removed and A.txt made, in one run or in two.
  for (const bool same_run : {true, false}) {
    SCOPED_TRACE(same_run ? "in one run" : "in two runs");
    fs::remove_all(source_.Sub("Data"));
    fs::remove_all(store_.Sub("Backup"));
    WriteSessions("", "[Daily]\r\nItems Number=1\r\nItem1=S:\\Data\\*.*\r\nSub1=Yes\r\nKeep1=1\r\n");
    RunClock clock;
    Source("Data/a.txt", "a v1");
    RunAt(clock.Next());
    Touch(Source("Data/a.txt", "a v2"), 10);
    RunAt(clock.Next());
    fs::remove(source_.Sub("Data/a.txt"));
    if (!same_run) RunAt(clock.Next());
    Source("Data/A.txt", "A v1");
    RunAt(clock.Next());
    for (int v = 2; v <= 3; ++v) {
      Touch(Source("Data/A.txt", "A v" + std::to_string(v)), 10 * v);
      RunAt(clock.Next());
    }

    // What the store keeps of each source name: the Current copy and the
    // versions recorded in the sections of that name.
    BigIniFile index = Index("PC1\\S\\Data\\");
    std::map<std::string, std::multiset<std::string>> kept;
    for (const std::string& section : index.ReadSections()) {
      const std::string name = SourceName(section);
      const std::int64_t n = index.ReadInteger(section, "Histories_Number", 0);
      for (std::int64_t k = 1; k <= n; ++k) {
        const std::string version =
            History(index.ReadString(section, "History" + std::to_string(k), ""), "PC1/S/Data/" + section);
        if (fs::exists(version)) kept[name].insert(ReadHostFile(version));
      }
    }
    EXPECT_EQ(kept["a.txt"], (std::multiset<std::string>{"a v1", "a v2"}));
    EXPECT_EQ(kept["A.txt"], (std::multiset<std::string>{"A v2"}));
    EXPECT_EQ(CurrentBySource(Current("PC1/S/Data"))["A.txt"], "A v3");
  }
}

TEST_F(BackupPassTest, SettingsThatWouldDestroyDataAreRefused) {
  Source("A/a.txt", "a");
  const std::string level(60, 'd');
  Source("Long/" + level + "/" + level + "/" + level + "/" + level + "/deep.txt", "deep");
  static const struct {
    const char* why;
    const char* sessions;
    const char* session;  // the run whose log is read
    const char* line;
    std::size_t logs;  // runs made
    const char* closing;
  } kCases[] = {
      {"a session that runs itself", "[Daily]\r\nItems Number=2\r\nItem1=session: Daily\r\nItem2=S:\\A\\*.*\r\n",
       "Daily", "Session: Daily is already running in this chain", 1,
       "Backup finished with errors!"},
      {"a chain that comes back", "[Daily]\r\nItems Number=1\r\nItem1=session: Inner\r\n"
       "[Inner]\r\nItems Number=2\r\nItem1=session: DAILY\\*.*\r\nItem2=S:\\A\\*.*\r\n",
       "Inner", "Session: DAILY is already running in this chain", 2,
       "Backup finished with errors!"},
      {"a folder too long to enter", "[Daily]\r\nItems Number=1\r\nItem1=S:\\Long\\*.*\r\n", "Daily",
       "Error copying: length of folder S:\\Long\\", 1,
       "Backup finished successfully, but with some Error copying"},
  };
  for (const auto& c : kCases) {
    fs::remove_all(program_.Host("Logs"));
    WriteSessions("", c.sessions);
    ASSERT_EQ(Run(), 0) << c.why;
    const std::string log = Log(c.session);
    EXPECT_TRUE(Has(log, "\r\n" + std::string(c.line))) << c.why << "\n" << log;
    EXPECT_TRUE(Has(log, std::string("\r\n") + c.closing + "\r\n")) << c.why << "\n" << log;
    // Each session ran once.
    std::size_t logs = 0;
    for (const std::string& name : program_.List("Logs")) logs += name.ends_with(".log") ? 1 : 0;
    EXPECT_EQ(logs, c.logs) << c.why;
  }
}

TEST_F(BackupPassTest, SettingsFilesThatAreNotRegularFilesAreRefused) {
  if (platform::SyslogListens()) GTEST_SKIP() << "a system log is listening";
  static const struct {
    const char* why;
    std::function<void(const std::string&)> make;
  } kCases[] = {
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"a link to an endless device", [](const std::string& path) { fs::create_symlink("/dev/zero", path); }},
  };
  for (const auto& c : kCases) {
    const std::string file = program_.Host("sessions/sessions.vek");
    fs::create_directories(program_.Host("sessions"));
    fs::remove(file);
    c.make(file);
    ASSERT_EQ(Run(), 0) << c.why;
    std::ifstream in(platform::SystemRoot() + "/" + std::string(platform::kEventLogFileName));
    const std::string events((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(Has(events, file + ": not a regular file")) << c.why << "\n" << events;
    fs::remove(platform::SystemRoot() + "/" + std::string(platform::kEventLogFileName));
  }
}

}  // namespace
}  // namespace vek::engine
