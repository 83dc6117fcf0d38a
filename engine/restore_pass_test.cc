// Restores out of stores made by real backup runs, into temporary folders,
// under a temporary system root. Restores are runs of the real `vek`
// program, except those that need an injected file fault, which go through
// RunEngine in this process (the code the program's main calls). Backups run
// in this process at a clock moved on a minute per run, so that every run
// has its own History folder.
#include "testing/temp_dir.h"
#include "engine/restore_pass.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/ini.h"
#include "common/security.h"
#include "engine/restore_request.h"
#include "engine/run.h"
#include "engine/testing/program_folder.h"
#include "engine/testing/restore_drives.h"
#include "engine/testing/run_clock.h"
#include "engine/testing/test_monitor.h"
#include "platform/clock.h"
#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/network.h"
#include "platform/path_count.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/window_messages.h"
#include "shared/password_cipher.h"

// Defined before send/testing_servers.h is included, so any use of this macro inside that header
// sees the send tests' data folder under the source tree.
#define VEKSEND_TESTDATA VEK_SOURCE_DIR "/send/testdata"
#include "send/testing_servers.h"

namespace vek::engine {
namespace {

namespace fs = std::filesystem;
using platform::Hive;
using testing::ProgramFolder;
using testing::RunClock;

// Shorthand for the default registry, into which the tests write the computer name, the share
// table and the monitor's stop flags that the runs read.
platform::Registry& Reg() { return platform::Registry::Default(); }

using ::vek::testing::Has;

using ::vek::testing::ReadHostFile;

// Makes the parent folders first, so a file can be put into a target folder that a case has just
// removed; the truncating open replaces whatever an earlier case left there.
void WriteHostFile(const std::string& path, const std::string& contents) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

// Modification time of a host file, in whole seconds from now.
void SetAge(const std::string& path, int seconds_from_now) {
  // A negative count dates the file back: SetAge(p, -60) makes p one minute old, and SetAge(p,
  // 3600) puts it an hour in the future.
  fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(seconds_from_now));
}

// Sorted names so cases can compare against fixed vectors; the error_code form turns a missing
// folder into an empty list instead of an exception.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class RestorePassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Mapped before every test, because each fixture instance has fresh temporary folders.
    testing::MapRestoreDrives(source_.path(), store_.path(), target_.path());
  }
  // The computer name decides whether a stored "PC1\..." or "HOST\..." item counts as this machine
  // or as another one reached by a network path.
  static void SetComputerName(const std::string& name) {
    Reg().WriteString(Hive::kLocalMachine, "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
                      "ComputerName", name);
  }

  // The [General] keys come first and `text` follows directly, so any extra "key=value" lines at
  // the start of `text` still belong to [General].
  void WriteSessions(const std::string& text) const {
    program_.dir().Write("sessions/sessions.vek", "[General]\r\nBackupDrive=E\r\nMoveToRecycle=0\r\nBackupPercent=100\r\n" + text);
  }
  // A backup run of S:\Data\*.* in this process, a minute after the last;
  // the run log name.
  std::string Backup() {
    WriteSessions("[Daily]\r\nItems Number=1\r\nItem1=S:\\Data\\*.*\r\nKeep1=5\r\n");
    EngineEnvironment environment;
    // Each run takes the next minute of the fixture's clock; the clock is a member, so the pointer
    // outlives RunEngine.
    environment.clock = &clock_.Next();
    environment.program_folder = program_.windows();
    RunEngine({"Daily"}, environment);
    // The name without ".log" is the run's History folder name too, which is how the version test
    // builds its "E:\Backup\History\<run>\..." path.
    return NewestRun("Daily");
  }
  // A restore run of the real program with this request.
  void Restore(const std::string& request, const std::string& general = "") const {
    // `general` is placed before "[VEK_Restore]", so mail settings passed there land in [General],
    // not in the request.
    WriteSessions(general + "[VEK_Restore]\r\n" + request);
    // Exit code 0 is expected even from runs that finish with errors; the outcome is checked in
    // the log and the history instead.
    ASSERT_EQ(program_.Run({"VEK_Restore"}), 0);
  }
  // The same in this process (for injected faults).
  void RestoreHere(const std::string& request) {
    // No exit code here: the fault tests judge the run by its log, its history and the files it
    // leaves.
    WriteSessions("[VEK_Restore]\r\n" + request);
    EngineEnvironment environment;
    environment.clock = &clock_.Next();
    environment.program_folder = program_.windows();
    RunEngine({"VEK_Restore"}, environment);
  }

  // Keeps the last matching name in the order List returns, and strips the four characters of
  // ".log"; a restore's log ends in " Restore.log", not " VEK_Restore.log".
  std::string NewestRun(const std::string& session) const {
    std::string newest;
    for (const std::string& name : program_.List("Logs")) {
      if (name.ends_with(" " + session + ".log")) newest = name.substr(0, name.size() - 4);
    }
    return newest;
  }
  // Reads the log of the newest restore, which is the run the test has just started.
  std::string Log() const { return program_.dir().Read("Logs/" + NewestRun("Restore") + ".log"); }
  // The history keeps one section per run, named after the run's log; an absent key reads as "".
  std::string History(const std::string& key) const {
    return BigIniFile(program_.windows() + "\\sessions\\histories.vek").ReadString(NewestRun("Restore"), key, "");
  }

  std::string Source(const std::string& relative, const std::string& contents) const {
    return source_.Write(relative, contents);
  }
  std::string Target(const std::string& relative) const { return target_.Sub(relative); }

  ProgramFolder program_;
  vek::testing::TempDir source_;
  vek::testing::TempDir store_;
  vek::testing::TempDir target_;
  // Runs start an hour before the real time; at a minute per run, sixty runs pass before the clock
  // reaches now.
  RunClock clock_{platform::SystemClock().NowUnixNs() - RunClock::kHourNs};
};

// ---------------------------------------------------------------------------
// The request's rules.

TEST(RestoreRulesTest, OnlyPathsInsideTheStoreHaveARelativePath) {
  const std::string current = "E:\\Backup\\Current\\";
  const std::string history = "E:\\Backup\\History\\";
  struct Case {
    const char* item;
    std::optional<std::string> relative;
  };
  const Case cases[] = {
      {"E:\\Backup\\Current\\PC1\\C\\Data\\a.txt", "PC1\\C\\Data\\a.txt"},
      {"e:\\backup\\current\\PC1\\C\\Data\\", "PC1\\C\\Data\\"},
      {"E:\\Backup\\History\\2024-01-02 030000 Daily\\HOST\\C\\Data\\a.txt", "HOST\\C\\Data\\a.txt"},
      {"E:\\Backup\\History\\2024-01-02 030000 Daily", std::nullopt},
      {"E:\\Backup\\History\\2024-01-02 030000 Daily\\", std::nullopt},
      {"E:\\Backup\\Current\\", std::nullopt},
      {"E:\\Backup\\Current\\PC1\\..\\..\\..\\etc\\passwd", std::nullopt},
      {"E:\\Backup\\Current\\PC1/../../x", std::nullopt},
      {"E:\\Backup\\History\\..\\Current\\PC1\\a.txt", std::nullopt},
      {"E:\\Backup\\Current\\.\\PC1\\a.txt", std::nullopt},
      {"D:\\Backup\\Current\\PC1\\C\\a.txt", std::nullopt},
      {"C:\\etc\\passwd", std::nullopt},
      {"E:\\Backup\\Database\\PC1\\files.vek", std::nullopt},
  };
  // The item is streamed so a failing case names the path it was given.
  for (const Case& c : cases) EXPECT_EQ(RelativeStorePath(c.item, current, history), c.relative) << c.item;
}

TEST(RestoreRulesTest, CopyModeOfTheRequest) {
  struct Case {
    std::int64_t duplicate;
    bool newer;
    bool restore_new;
    CopyMode mode;
  };
  // Worked rules: 0 and anything negative rename, 1 overwrites unless "newer" turns it into
  // kNewer, 2 asks, 3 and above (7 included) copy only newer, and restore_new makes kNewOnly
  // whatever the other two say.
  const Case cases[] = {
      {0, false, false, CopyMode::kRename},   {0, true, false, CopyMode::kRename},
      {1, false, false, CopyMode::kOverwrite}, {1, true, false, CopyMode::kNewer},
      {2, false, false, CopyMode::kAsk},      {2, true, false, CopyMode::kAsk},
      {3, false, false, CopyMode::kNewer},    {7, false, false, CopyMode::kNewer},
      {1, false, true, CopyMode::kNewOnly},   {2, true, true, CopyMode::kNewOnly},
      {-1, false, false, CopyMode::kRename},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DeriveCopyMode(c.duplicate, c.newer, c.restore_new), c.mode)
        << c.duplicate << " " << c.newer << " " << c.restore_new;
  }
}

TEST(RestoreRulesTest, TargetPaths) {
  using Kind = RestoreTarget::Kind;
  struct Case {
    const char* relative;
    bool original;
    bool full_path;
    const char* new_location;
    const char* ftp_location;
    bool mail;
    Kind kind;
    const char* target;
    bool local;
  };
  // With the original location, an item whose first segment is this machine ("PC1", matched in any
  // case) goes to its drive; another machine or a share becomes a "\\machine\..." path marked not
  // local. Folders lose their trailing backslash, and a new location keeps either just the name
  // or, with full_path, the whole store path.
  const Case cases[] = {
      {"PC1\\C\\Data\\a.txt", true, true, "", "", false, Kind::kCopy, "C:\\Data\\a.txt", true},
      {"pc1\\C\\Data\\a.txt", true, false, "", "", false, Kind::kCopy, "C:\\Data\\a.txt", true},
      {"PC1\\C\\Data\\", true, true, "", "", false, Kind::kCopy, "C:\\Data", true},
      {"HOST\\C\\Data\\a.txt", true, true, "", "", false, Kind::kCopy, "\\\\HOST\\C\\Data\\a.txt", false},
      {"PC10\\C\\a.txt", true, true, "", "", false, Kind::kCopy, "\\\\PC10\\C\\a.txt", false},
      {"srv\\share\\a.txt", true, true, "", "", false, Kind::kCopy, "\\\\srv\\share\\a.txt", false},
      {"PC1\\C\\Data\\a.txt", false, false, "D:\\Old\\", "", false, Kind::kCopy, "D:\\Old\\a.txt", true},
      {"PC1\\C\\Data\\a.txt", false, true, "D:\\Old", "", false, Kind::kCopy, "D:\\Old\\PC1\\C\\Data\\a.txt", true},
      {"PC1\\C\\Data\\", false, false, "D:\\Old\\", "", false, Kind::kCopy, "D:\\Old", true},
      {"PC1\\C\\Data\\", false, true, "D:\\Old\\", "", false, Kind::kCopy, "D:\\Old\\PC1\\C\\Data", true},
      {"-=FTP=-\\ftp.a.b\\pub\\x\\a.txt", true, true, "", "", false, Kind::kFtp, "pub/x/a.txt", false},
      {"PC1\\C\\a.txt", false, false, "", "ftp.a.b/in", false, Kind::kFtp, "in/a.txt", true},
      {"PC1\\C\\a.txt", false, true, "", "", true, Kind::kMail, "", true},
      {"-=Outlook Shadow=-\\ann-mail\\p\\Mailbox\\Inbox\\m.msg", true, true, "", "", false, Kind::kCopy,
       "C:\\outlook shadow\\ann-mail\\p\\Mailbox\\Inbox\\m.msg", true},
      {"-=Outlook Shadow=-\\ann-mail\\p\\Mailbox\\Inbox\\", true, true, "", "", false, Kind::kCopy,
       "C:\\outlook shadow\\ann-mail\\p\\Mailbox\\Inbox", true},
      {"-=Outlook Shadow=-\\a\\p\\M\\Inbox\\", false, true, "D:\\New", "", false, Kind::kMailStore, "", true},
      {"-=Outlook Shadow=-\\a\\p\\M\\Inbox\\m.msg", false, true, "", "", true, Kind::kMailStore, "", true},
  };
  for (const Case& c : cases) {
    RestoreRequest request;
    request.original_location = c.original;
    request.full_path = c.full_path;
    request.new_location = c.new_location;
    request.ftp_location = c.ftp_location;
    const std::string location = c.ftp_location;
    // "ftp.a.b/in" splits into host "ftp.a.b" and path "in"; an empty location gives an empty host
    // and path.
    request.ftp_host = location.substr(0, location.find('/'));
    request.ftp_path = location.find('/') == std::string::npos ? "" : location.substr(location.find('/') + 1);
    // Items stored from an FTP server need a host even when the case gives no FTP location.
    if (std::string(c.relative).starts_with("-=FTP=-")) request.ftp_host = "ftp.a.b";
    request.email_attachment = c.mail;
    // The flag is on for every row except those under "-=Outlook Shadow=-\a\", which are the rows
    // expected as kMailStore with an empty path.
    request.outlook_msg = !std::string(c.relative).starts_with("-=Outlook Shadow=-\\a\\");
    // This machine is "PC1", and shadow mail items restored to their original place go below the
    // given folder.
    const RestoreTarget target = TargetOf(c.relative, TargetRules{"PC1", &request, "C:\\outlook shadow\\"});
    EXPECT_EQ(target.kind, c.kind) << c.relative;
    EXPECT_EQ(target.path, c.target) << c.relative;
    EXPECT_EQ(target.local, c.local) << c.relative;
  }
}

TEST(RestoreRulesTest, TemporaryFolder) {
  // The first argument wins and gets a trailing backslash; the second is used as given; with
  // neither, the fixed "c:\temp\" is used.
  EXPECT_EQ(RestoreTempFolder("/t", "/u"), "/t\\");
  EXPECT_EQ(RestoreTempFolder(std::nullopt, "D:\\tmp\\"), "D:\\tmp\\");
  EXPECT_EQ(RestoreTempFolder(std::nullopt, std::nullopt), "c:\\temp\\");
}

// The request's items as the section holds them, whatever its count says:
// every item needs a key of its own, and the first of a repeated key wins.
TEST(RestoreRequestTest, ItemsComeFromTheSectionNotFromTheCount) {
  // C: is mapped onto the temporary root through the DOS device key, so "C:\sessions.vek" below
  // reads the file written here.
  vek::testing::TempSystemRoot root;
  platform::Registry::Default().WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "C:",
                                            root.dir().path());
  // "ITEM1" and "item1" are the same key, so the first value must win; Item2 is absent and Item3
  // present, while the count of 100000 is not to be followed.
  root.dir().Write("sessions.vek",
                   "[VEK_Restore]\r\nItems_Number=100000\r\nITEM1=E:\\Backup\\Current\\a.txt\r\nAccount1=ann\r\n"
                   "item1=E:\\Backup\\Current\\other.txt\r\nItem3=E:\\Backup\\Current\\c.txt\r\n");
  const std::optional<RestoreRequest> request = ReadRestoreRequest("C:\\sessions.vek");
  ASSERT_TRUE(request.has_value());
  // Only bounds, not an exact size: the check is that the huge count yields no huge list and that
  // the three keys in use are read.
  ASSERT_LE(request->items.size(), 5u);
  ASSERT_GE(request->items.size(), 3u);
  EXPECT_EQ(request->items[0].path, "E:\\Backup\\Current\\a.txt");
  EXPECT_EQ(request->items[0].account, "ann");
  EXPECT_EQ(request->items[1].path, "");
  EXPECT_EQ(request->items[2].path, "E:\\Backup\\Current\\c.txt");
}

TEST(RestoreLinesTest, ItemLinesSummaryAndTotal) {
  platform::RegionalSettings regional;
  // 1234 files right-aligned in 8 give "   1,234"; 1485 KB / 1024 = 1.45, with "1" padded to 5 as
  // "    1.45MB"; two-space separators join the parts.
  EXPECT_EQ(RestoreItemLine(1234, 1485, "E:\\x", regional), "   1,234      1.45MB  E:\\x");
  // A single item is its own label; with two, 18 + 5 = 23 characters of the first item,
  // "E:\Backup\Current\EXAMP", go inside "Plugin <...>".
  EXPECT_EQ(PluginGroupLabel({"E:\\Backup\\Current\\EXAMPLE:\\one"}, 18), "E:\\Backup\\Current\\EXAMPLE:\\one");
  EXPECT_EQ(PluginGroupLabel({"E:\\Backup\\Current\\EXAMPLE:\\one", "E:\\b"}, 18),
            "Plugin <E:\\Backup\\Current\\EXAMP...>");

  RestoreSummaryFacts facts;
  facts.files = 3;
  facts.size_kb = 5000;
  facts.transfer_ms = 2000;
  facts.start = {2024, 3, 1, 10, 0, 0, 0};
  facts.end = {2024, 3, 1, 11, 2, 3, 0};
  // 5000 KB / 1024 = 4.88MB; 10:00:00 to 11:02:03 is 01:02:03 elapsed; 5000 KB over 2000 ms gives
  // 2,500 kb/second. The default settings print the date day first.
  EXPECT_EQ(BuildRestoreSummary(facts, regional),
            (std::vector<std::string>{"========  ===========", "       3      4.88MB", "",
                                      "The restore ended at: 01/03/2024 11:02:03", "Elapsed time:  01:02:03",
                                      "Actual Restore approximate rate: 2,500 kb/second"}));
  // No time measured counts as one millisecond; nothing restored is rate 0.
  facts.transfer_ms = 0;
  facts.size_kb = 3;
  // 3 KB over the one millisecond assumed for zero gives 3 / 0.001 = 3,000 kb/second.
  EXPECT_EQ(BuildRestoreSummary(facts, regional).back(), "Actual Restore approximate rate: 3,000 kb/second");
  facts.size_kb = 0;
  facts.stopped_by_user = true;
  const std::vector<std::string> stopped = BuildRestoreSummary(facts, regional);
  EXPECT_EQ(stopped.front(), "Restore stopped by user!");
  EXPECT_EQ(stopped.back(), "Actual Restore approximate rate: 0 kb/second");
  // Sizes beyond 32 bits.
  EXPECT_EQ(RestoreTotalText(2, 5ull << 30, "00:00:01"), "2,,,,5120.00GB,00:00:01");
}

// ---------------------------------------------------------------------------
// Runs.

TEST_F(RestorePassTest, EmptySectionEndsWithoutLogOrHistory) {
  // With an empty request section the run writes nothing: no log, no message marker, not even the
  // histories file.
  Restore("");
  EXPECT_TRUE(program_.List("Logs").empty());
  EXPECT_TRUE(program_.List("Messages").empty());
  EXPECT_FALSE(fs::exists(program_.Host("sessions/histories.vek")));
}

TEST_F(RestorePassTest, NoItemsStillLogsAndRecordsTheRunAndErasesThePassword) {
  // A request with no items still goes through the header, the summary and the history; the
  // clear-text password must be gone from the sessions file afterwards.
  Restore("Original_Location=1\r\nPassword=clear-text\r\nItems_Number=0\r\n");
  const std::string log = Log();
  EXPECT_TRUE(log.starts_with("Quorvane VEK - Vektorium ver. ")) << log;
  EXPECT_TRUE(Has(log, "\r\nComputer name: ")) << log;
  EXPECT_TRUE(Has(log, "\r\nThe restore started at: ")) << log;
  EXPECT_TRUE(Has(log, "\r\n\r\nRestored  Total size  Item\r\n========  ===========\r\n       0      0.00KB\r\n\r\n"
                       "The restore ended at: "))
      << log;
  EXPECT_TRUE(Has(log, "\r\nActual Restore approximate rate: 0 kb/second\r\n\r\nRestore finished successfully!\r\n"))
      << log;
  // These tests see "1" after runs that end successfully and "0" after runs that end with errors.
  EXPECT_EQ(History("Type"), "1");
  // The elapsed part must be under ten seconds for a run that restores nothing.
  EXPECT_TRUE(std::regex_match(History("Total"), std::regex(R"(0,,,,0\.00KB,00:00:0\d)"))) << History("Total");
  EXPECT_EQ(BigIniFile(program_.windows() + "\\sessions\\histories.vek").ReadString("Names", "Last_Log", ""),
            NewestRun("Restore"));
  const IniFile sessions(program_.windows() + "\\sessions\\sessions.vek");
  EXPECT_FALSE(sessions.ValueExists("VEK_Restore", "Password"));
  EXPECT_TRUE(sessions.ValueExists("VEK_Restore", "Original_Location"));
  EXPECT_FALSE(Has(program_.dir().Read("sessions/sessions.vek"), "clear-text"));
  // Each run leaves exactly one marker in Messages, named after the session.
  const std::vector<std::string> markers = program_.List("Messages");
  ASSERT_EQ(markers.size(), 1u);
  EXPECT_TRUE(markers[0].starts_with("VEK_Restore ")) << markers[0];
}

// An earlier version out of History and a file the source lost, back to
// their places, byte for byte with their times and attributes.
TEST_F(RestorePassTest, VersionsGoBackToTheirPlaceWithTheirTimes) {
  // Version 1 is backed up by the first run and displaced by version 2 in the second, so the
  // second run's History folder holds version 1.
  SetAge(Source("Data/a.txt", "version 1"), -500);
  SetAge(Source("Data/Sub/b.txt", "bee"), -400);
  // Both attributes are set before the backup so the restore has to bring them back from the
  // stored copy.
  ASSERT_TRUE(platform::SetAttributes("S:\\Data\\Sub\\b.txt", platform::kAttrHidden | platform::kAttrReadOnly).ok());
  Backup();
  SetAge(Source("Data/a.txt", "version 2, longer"), -100);
  const std::string second = Backup();
  // b.txt is gone from the source, so its restore can only come from Current.
  fs::remove_all(source_.Sub("Data/Sub"));

  // `second` is the name of the second run, which is the name of its History folder.
  const std::string version = "E:\\Backup\\History\\" + second + "\\PC1\\S\\Data\\a.txt";
  // Duplicate=1 overwrites, so version 2 in the source has to give way; the first item names the
  // default account, the second none.
  Restore("Duplicate=1\r\nItems_Number=2\r\nItem1=" + version +
          "\r\nAccount1=-=default=-\r\nItem2=E:\\Backup\\Current\\PC1\\S\\Data\\Sub\\b.txt\r\n");

  EXPECT_EQ(ReadHostFile(source_.Sub("Data/a.txt")), "version 1") << Log();
  EXPECT_EQ(ReadHostFile(source_.Sub("Data/Sub/b.txt")), "bee");
  const Result<platform::FileInfo> stored = platform::GetFileInfo(version);
  const Result<platform::FileInfo> restored = platform::GetFileInfo("S:\\Data\\a.txt");
  ASSERT_TRUE(stored.ok() && restored.ok());
  EXPECT_EQ(restored->last_write_ns, stored->last_write_ns);
  const Result<platform::FileInfo> b = platform::GetFileInfo("S:\\Data\\Sub\\b.txt");
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->attributes & (platform::kAttrHidden | platform::kAttrReadOnly),
            platform::kAttrHidden | platform::kAttrReadOnly);
  const std::string log = Log();
  // The account column repeats the item's account as written: "-=default=-" for the first item,
  // nothing after "Used: " for the second.
  EXPECT_TRUE(Has(log, "\r\n       1      0.00KB  " + version + " Used: -=default=-\r\n")) << log;
  EXPECT_TRUE(Has(log, "\r\n       1      0.00KB  E:\\Backup\\Current\\PC1\\S\\Data\\Sub\\b.txt Used: \r\n")) << log;
  // Files of a few bytes show as 0.00KB in both the item rows and the totals row.
  EXPECT_TRUE(Has(log, "========  ===========\r\n       2      0.00KB\r\n")) << log;
  EXPECT_TRUE(Has(log, "Restore finished successfully!")) << log;
  EXPECT_EQ(History("Type"), "1");
}

// A file of another machine goes back to that machine as a network path,
// reached with the item's account.
TEST_F(RestorePassTest, AnotherMachinesFilesGoToItsShareWithTheAccount) {
  // Backed up under the name HOST, so the store holds HOST\S\Data\..., then the machine becomes
  // PC1 again and those files belong to another machine.
  Source("Data/a.txt", "from host");
  Source("Data/b.txt", "bee");
  SetComputerName("HOST");
  Backup();
  SetComputerName("PC1");
  // The share "\\HOST\S" is mapped onto the target folder and accepts only ann with "right", so
  // only an item with ann's account can reach it.
  Reg().WriteString(Hive::kLocalMachine, platform::kSharesKey, "\\\\HOST\\S", target_.path());
  ASSERT_TRUE(platform::SetShareAccount("\\\\HOST\\S", "ann", "right").ok());
  fs::create_directories(program_.Host("sessions"));
  {
    // The block ends the security file object before the restore starts; ann's stored password is
    // the one the share accepts, bob's is not.
    TCryptedFile security(program_.windows() + "\\sessions\\security.vek");
    const std::string key = ReadSecurityKeys().b;
    ASSERT_TRUE(security.WriteValue("ann", "Password", EncipherPassword("right", key)).ok());
    ASSERT_TRUE(security.WriteValue("bob", "Password", EncipherPassword("wrong", key)).ok());
  }
  // bob's item comes first, so its failure must not keep ann's item from being restored.
  Restore("Duplicate=1\r\nItems_Number=2\r\n"
          "Item1=E:\\Backup\\Current\\HOST\\S\\Data\\b.txt\r\nAccount1=bob\r\n"
          "Item2=E:\\Backup\\Current\\HOST\\S\\Data\\a.txt\r\nAccount2=ann\r\n");

  EXPECT_EQ(ReadHostFile(Target("Data/a.txt")), "from host");
  EXPECT_FALSE(fs::exists(Target("Data/b.txt")));
  const std::string log = Log();
  EXPECT_TRUE(Has(log, "\r\n       1      0.00KB  E:\\Backup\\Current\\HOST\\S\\Data\\a.txt Used: ann\r\n")) << log;
  // The failed item keeps its row with 0 files, the error text after four spaces and the account
  // after it.
  EXPECT_TRUE(Has(log, "\r\n       0      0.00KB  E:\\Backup\\Current\\HOST\\S\\Data\\b.txt    Destination server not "
                       "accessible: ERROR :1326 Used: bob\r\n"))
      << log;
  EXPECT_TRUE(Has(log, "Restore finished with errors!")) << log;
  EXPECT_EQ(History("Type"), "0");
}

// gone.txt is deleted before the second backup, so Current keeps it only as the ghost
// "-=DELETED=-gone.txt", checked below.
TEST_F(RestorePassTest, NewLocationWithAndWithoutTheStorePath) {
  Source("Data/a.txt", "a");
  Source("Data/gone.txt", "gone");
  Source("Data/Sub/b.txt", "b");
  Backup();
  fs::remove(source_.Sub("Data/gone.txt"));
  Backup();
  ASSERT_TRUE(fs::exists(store_.Sub("Backup/Current/PC1/S/Data/-=DELETED=-gone.txt")));

  struct Case {
    const char* item;
    const char* full_path;
    std::vector<std::string> files;  // below T:\Old, sorted
  };
  // Without the full path a file keeps only its name and a folder only its contents; with it, the
  // whole store path from PC1 down is rebuilt below T:\Old.
  const Case cases[] = {
      {"PC1\\S\\Data\\a.txt", "0", {"a.txt"}},
      {"PC1\\S\\Data\\a.txt", "1", {"PC1/S/Data/a.txt"}},
      // A folder without the store path: its contents straight into the
      // new location; the ghost is left out.
      {"PC1\\S\\Data\\", "0", {"Sub/b.txt", "a.txt"}},
      {"PC1\\S\\Data\\", "1", {"PC1/S/Data/Sub/b.txt", "PC1/S/Data/a.txt"}},
  };
  for (const Case& c : cases) {
    // Each case starts from no T:\Old, so the listing shows only what this run wrote.
    fs::remove_all(Target("Old"));
    Restore(std::string("Original_Location=0\r\nFull_Path=") + c.full_path +
            "\r\nNew_Location=T:\\Old\\\r\nItems_Number=1\r\nItem1=E:\\Backup\\Current\\" + c.item + "\r\n");
    std::vector<std::string> files;
    // The listing uses host paths, so nested names appear with "/" as in the expected vectors.
    for (const auto& entry : fs::recursive_directory_iterator(Target("Old"))) {
      if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), Target("Old")).string());
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, c.files) << c.item << " Full_Path=" << c.full_path;
    EXPECT_TRUE(Has(Log(), "Restore finished successfully!")) << Log();
  }
  // A folder item is logged as its folder plus "*.*", counting its two real files and not the
  // ghost.
  EXPECT_TRUE(Has(Log(), "\r\n       2      0.00KB  E:\\Backup\\Current\\PC1\\S\\Data\\*.* Used: \r\n")) << Log();
}

// Owner, group and mode of a host entry.
struct Access {
  // Equal only when owner, group and all permission bits, including setuid, setgid and sticky,
  // match.
  uid_t uid;
  gid_t gid;
  mode_t mode;
  bool operator==(const Access&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Access& a) {
    return out << a.uid << ":" << a.gid << " " << std::oct << a.mode << std::dec;
  }
};
Access AccessOf(const std::string& host) {
  struct stat st {};
  // lstat describes the entry itself, so a link would not be followed to another file's access.
  EXPECT_EQ(::lstat(host.c_str(), &st), 0) << host;
  return Access{st.st_uid, st.st_gid, st.st_mode & 07777};
}

// Files and the folders a restore makes get the owner, group and mode of
// their stored copies; a folder that was there keeps its own.
TEST_F(RestorePassTest, OwnerGroupAndModeComeBack) {
  // Giving a file to another owner needs root, so the whole test depends on it.
  if (::geteuid() != 0) GTEST_SKIP() << "owners can be given only by root";
  const uid_t uid = 4321;
  const gid_t gid = 5432;
  const std::string file = Source("Data/Own/f.txt", "owned");
  ASSERT_EQ(::chown(file.c_str(), uid, gid), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ASSERT_EQ(::chown(source_.Sub("Data/Own").c_str(), uid, gid), 0);
  ASSERT_EQ(::chmod(source_.Sub("Data/Own").c_str(), 0750), 0);
  // Data keeps root as owner with 0751, so the restored PC1/S/Data folder has to show 0:0 and 0751
  // from the store.
  ASSERT_EQ(::chmod(source_.Sub("Data").c_str(), 0751), 0);
  Backup();
  const Access stored{uid, gid, 0750};
  const Access stored_file{uid, gid, 0640};
  // The store itself must hold the owner and mode, or the restore could not bring them back.
  ASSERT_EQ(AccessOf(store_.Sub("Backup/Current/PC1/S/Data/Own")), stored);

  struct Case {
    const char* item;
    const char* full_path;
    bool own_exists;       // T:\New\Own is there before, root's with mode 0700
    const char* folder;    // below T:\New
  };
  // The cases cover the folder's contents without the path, a file and a folder with the full
  // path, and a target folder that already exists.
  const Case cases[] = {
      {"PC1\\S\\Data\\", "0", false, "Own"},
      {"PC1\\S\\Data\\Own\\f.txt", "1", false, "PC1/S/Data/Own"},
      {"PC1\\S\\Data\\Own\\", "1", false, "PC1/S/Data/Own"},
      {"PC1\\S\\Data\\", "0", true, "Own"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.item) + " Full_Path=" + c.full_path);
    // Removing T:\New each time means the run has to create it again.
    fs::remove_all(Target("New"));
    if (c.own_exists) {
      fs::create_directories(Target("New/Own"));
      // A folder that exists beforehand belongs to root with 0700, so any change after the restore
      // would come from the run.
      ASSERT_EQ(::chmod(Target("New/Own").c_str(), 0700), 0);
    }
    Restore(std::string("Original_Location=0\r\nFull_Path=") + c.full_path +
            "\r\nNew_Location=T:\\New\r\nItems_Number=1\r\nItem1=E:\\Backup\\Current\\" + c.item + "\r\n");
    const std::string folder = Target("New/") + c.folder;
    EXPECT_EQ(ReadHostFile(folder + "/f.txt"), "owned") << Log();
    EXPECT_EQ(AccessOf(folder + "/f.txt"), stored_file);
    // A new folder gets the stored owner and 0750; one that was there keeps root and 0700.
    EXPECT_EQ(AccessOf(folder), c.own_exists ? (Access{0, 0, 0700}) : stored);
    // The new location is the restore's target, not a restored folder.
    EXPECT_EQ(AccessOf(Target("New")).uid, 0u);
    if (std::string(c.full_path) == "1") {
      // A folder above with a counterpart in the store: as stored.
      EXPECT_EQ(AccessOf(Target("New/PC1/S/Data")), (Access{0, 0, 0751}));
    }
  }
}

// What each copy mode does with a target that exists: the stored copy is
// "stored" and one minute old.
TEST_F(RestorePassTest, CopyModesWithAnExistingTarget) {
  // The stored copy is one minute old, which lets a target be made older (an hour) or newer (an
  // hour ahead).
  SetAge(Source("Data/a.txt", "stored"), -60);
  Backup();
  const Result<platform::FileInfo> stored = platform::GetFileInfo("E:\\Backup\\Current\\PC1\\S\\Data\\a.txt");
  ASSERT_TRUE(stored.ok());
  enum Age { kSame, kOlder, kNewer };
  struct Case {
    const char* keys;
    Age target_age;
    const char* target_after;
    const char* renamed_copy;  // "a (2).txt" afterwards, or null
    int count;
  };
  // Reading the rows: rename puts the stored copy in "a (2).txt"; overwrite replaces; only-newer
  // keeps a target of equal time and replaces an older one; mode 3 keeps a newer target;
  // RestoreNew keeps any existing file; ask with no answer behaves like rename.
  const Case cases[] = {
      {"Duplicate=0", kNewer, "existing", "stored", 1},
      {"Duplicate=1", kNewer, "stored", nullptr, 1},
      {"Duplicate=1\r\nCopyOnlyNewer=1", kSame, "existing", nullptr, 0},
      {"Duplicate=1\r\nCopyOnlyNewer=1", kOlder, "stored", nullptr, 1},
      {"Duplicate=3", kNewer, "existing", nullptr, 0},
      {"Duplicate=1\r\nRestoreNew=1", kOlder, "existing", nullptr, 0},
      // Nobody can answer the question: the existing file stays.
      {"Duplicate=2", kOlder, "existing", "stored", 1},
  };
  // The file itself, and its folder (whose files go by name until a name
  // is taken, which then goes by the copy mode like a single file).
  struct Item {
    const char* item;
    const char* row;
  };
  const Item items[] = {{"E:\\Backup\\Current\\PC1\\S\\Data\\a.txt", "E:\\Backup\\Current\\PC1\\S\\Data\\a.txt"},
                        {"E:\\Backup\\Current\\PC1\\S\\Data\\", "E:\\Backup\\Current\\PC1\\S\\Data\\*.*"}};
  for (const Item& item : items) {
    for (const Case& c : cases) {
      SCOPED_TRACE(item.item);
      // Each case starts from a single "existing" file so names left by an earlier case can't
      // count.
      fs::remove_all(Target("Data"));
      WriteHostFile(Target("Data/a.txt"), "existing");
      // The stored copy is 0644: an existing file that stays keeps its own.
      ASSERT_EQ(::chmod(Target("Data/a.txt").c_str(), 0600), 0);
      if (c.target_age == kSame) {
        // Copying the stored last-write time exactly makes the stored copy not newer, so
        // only-newer must keep the target.
        ASSERT_TRUE(platform::SetFileTimes("T:\\Data\\a.txt", stored->last_write_ns, platform::kKeepTime).ok());
      } else {
        // kOlder means an hour in the past, older than the one-minute-old stored copy; kNewer an
        // hour in the future.
        SetAge(Target("Data/a.txt"), c.target_age == kOlder ? -3600 : 3600);
      }
      Restore(std::string(c.keys) + "\r\nOriginal_Location=0\r\nFull_Path=0\r\nNew_Location=T:\\Data\r\n"
              "Items_Number=1\r\nItem1=" + item.item + "\r\n");
      EXPECT_EQ(ReadHostFile(Target("Data/a.txt")), c.target_after) << c.keys;
      if (std::string_view(c.target_after) == "existing") {
        struct stat kept{};
        ASSERT_EQ(::stat(Target("Data/a.txt").c_str(), &kept), 0);
        EXPECT_EQ(kept.st_mode & 07777, 0600u) << c.keys;
      }
      // A renamed copy sits beside the kept target and is the only extra name in the folder.
      if (c.renamed_copy != nullptr) {
        EXPECT_EQ(ReadHostFile(Target("Data/a (2).txt")), c.renamed_copy) << c.keys;
        EXPECT_EQ(Names(Target("Data")), (std::vector<std::string>{"a (2).txt", "a.txt"})) << c.keys;
      } else {
        EXPECT_EQ(Names(Target("Data")), std::vector<std::string>{"a.txt"}) << c.keys;
      }
      // The count column is 0 when the mode keeps the existing file, yet "Type" stays "1": a kept
      // file is not an error.
      EXPECT_TRUE(Has(Log(), "\r\n       " + std::to_string(c.count) + "      0.00KB  " + item.row + " Used: \r\n"))
          << c.keys << "\n"
          << Log();
      EXPECT_EQ(History("Type"), "1") << c.keys;
    }
  }
}

// A stored file whose target is there under another letter case replaces
// (or, as its mode says, keeps) the file a Windows path finds: the one that
// is there, under its own name.
TEST_F(RestorePassTest, ExistingTargetOfAnotherLetterCaseIsTheOneTheModeActsOn) {
  SetAge(Source("Data/a.txt", "stored"), -60);
  Backup();
  // Rows: overwrite fills A.TXT and keeps its case; rename builds "A (2).TXT" from the existing
  // name; modes 3 and only-newer replace A.TXT because it is an hour old against one minute.
  const struct {
    const char* keys;
    std::vector<std::string> names;
    const char* upper_after;  // what "A.TXT" holds afterwards
  } cases[] = {
      {"Duplicate=1", {"A.TXT"}, "stored"},
      {"Duplicate=0", {"A (2).TXT", "A.TXT"}, "existing"},
      {"Duplicate=3", {"A.TXT"}, "stored"},
      {"Duplicate=1\r\nCopyOnlyNewer=1", {"A.TXT"}, "stored"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    fs::remove_all(Target("Data"));
    WriteHostFile(Target("Data/A.TXT"), "existing");
    SetAge(Target("Data/A.TXT"), -3600);
    Restore(std::string(c.keys) + "\r\nOriginal_Location=0\r\nFull_Path=0\r\nNew_Location=T:\\Data\r\n"
            "Items_Number=1\r\nItem1=E:\\Backup\\Current\\PC1\\S\\Data\\a.txt\r\n");
    // Only the upper-case name may remain, so no second "a.txt" was created beside it.
    EXPECT_EQ(Names(Target("Data")), c.names);
    EXPECT_EQ(ReadHostFile(Target("Data/A.TXT")), c.upper_after);
    EXPECT_EQ(History("Type"), "1") << Log();
  }
}

// Files of one folder restored as items of their own reach their folders
// once: each further file costs about one path resolution (the look for its
// stored name), not one per operation on it.
TEST_F(RestorePassTest, FilesOfOneFolderResolveTheirFoldersOnce) {
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) Source(std::string("Data/") + name, name);
  Backup();
  // Builds items a.txt to e.txt, with letter 'a' + i - 1 for i = 1..5, all from the same stored
  // folder.
  auto restore = [&](const std::string& folder, int files) {
    std::string request = "Duplicate=1\r\nOriginal_Location=0\r\nFull_Path=0\r\nNew_Location=T:\\" + folder +
                          "\r\nItems_Number=" + std::to_string(files) + "\r\n";
    for (int i = 1; i <= files; ++i) {
      request += "Item" + std::to_string(i) + "=E:\\Backup\\Current\\PC1\\S\\Data\\" +
                 std::string(1, static_cast<char>('a' + i - 1)) + ".txt\r\n";
    }
    // The target folder exists before both runs, so neither run has to create it and the counts
    // compare like with like.
    fs::create_directories(Target(folder));
    // The counter lives in this process, which is why these runs go through RestoreHere rather
    // than the program.
    const std::uint64_t before = platform::internal::CountedPathResolutions().host;
    RestoreHere(request);
    return platform::internal::CountedPathResolutions().host - before;
  };
  // Two target folders so each run starts with empty targets and only copies by name.
  const std::uint64_t one = restore("One", 1);
  const std::uint64_t five = restore("Five", 5);
  EXPECT_EQ(Names(Target("Five")), (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}));
  EXPECT_EQ(ReadHostFile(Target("Five/e.txt")), "e.txt");
  EXPECT_TRUE(Has(Log(), "========  ===========\r\n       5      0.00KB\r\n")) << Log();
  // Four more files: one log line each, and nothing else resolved again.
  EXPECT_LE(five - one, 4u) << "one file: " << one << ", five files: " << five;
}

// File items of two folders in turn: each file goes to its own folder, and
// a folder the restore keeps open from an earlier item still finds a
// target there under another letter case.
TEST_F(RestorePassTest, FileItemsOfFoldersInTurnGoEachToItsOwnFolder) {
  // Files of x and y are listed in turn below, so the folder kept open changes with every item.
  for (const char* file : {"x/a.txt", "y/a.txt", "x/b.txt", "y/b.txt"}) Source(std::string("Data/") + file, file);
  Backup();
  fs::remove(source_.Sub("Data/x/a.txt"));
  fs::remove(source_.Sub("Data/y/a.txt"));
  fs::remove(source_.Sub("Data/x/b.txt"));
  // After this, x holds only B.TXT, which x\b.txt has to find and overwrite under its upper-case
  // name.
  Source("Data/x/B.TXT", "changed");
  std::string request = "Duplicate=1\r\nItems_Number=4\r\n";
  int number = 0;
  for (const char* file : {"x\\a.txt", "y\\a.txt", "x\\b.txt", "y\\b.txt"}) {
    request += "Item" + std::to_string(++number) + "=E:\\Backup\\Current\\PC1\\S\\Data\\" + file + "\r\n";
  }
  // Duplicate=1 and the original location: each item goes back to S:\Data\x or S:\Data\y.
  Restore(request);
  EXPECT_EQ(Names(source_.Sub("Data/x")), (std::vector<std::string>{"B.TXT", "a.txt"}));
  EXPECT_EQ(Names(source_.Sub("Data/y")), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(ReadHostFile(source_.Sub("Data/x/a.txt")), "x/a.txt");
  // The restored content ends up under the existing name B.TXT; no lower-case b.txt appears in x.
  EXPECT_EQ(ReadHostFile(source_.Sub("Data/x/B.TXT")), "x/b.txt");
  EXPECT_EQ(ReadHostFile(source_.Sub("Data/y/a.txt")), "y/a.txt");
  EXPECT_EQ(ReadHostFile(source_.Sub("Data/y/b.txt")), "y/b.txt");
  EXPECT_TRUE(Has(Log(), "========  ===========\r\n       4      0.00KB\r\n")) << Log();
}

// With a person at the terminal, each existing target is asked about.
TEST_F(RestorePassTest, AskModeAsksThePersonAtTheTerminal) {
  Source("Data/a.txt", "stored a");
  Source("Data/b.txt", "stored b");
  Backup();
  WriteHostFile(Target("a.txt"), "existing a");
  WriteHostFile(Target("b.txt"), "existing b");
  // Two items, each with an existing target, so the person gets two questions in item order.
  WriteSessions("[VEK_Restore]\r\nDuplicate=2\r\nOriginal_Location=0\r\nFull_Path=0\r\nNew_Location=T:\\\r\n"
                "Items_Number=2\r\nItem1=E:\\Backup\\Current\\PC1\\S\\Data\\a.txt\r\n"
                "Item2=E:\\Backup\\Current\\PC1\\S\\Data\\b.txt\r\n");

  int terminal = -1;
  // forkpty gives the child a new terminal as its controlling terminal, which is what the program
  // takes as a person present.
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const std::string program = program_.Host("vek");
    ::execl(program.c_str(), program.c_str(), "VEK_Restore", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Typed ahead: the terminal keeps the lines until the engine reads them.
  const std::string answers = "n\ny\n";
  // "n" answers the question about a.txt and "y" the one about b.txt.
  ASSERT_EQ(::write(terminal, answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
  std::string shown;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(terminal, buffer, sizeof buffer)) > 0) shown.append(buffer, static_cast<std::size_t>(n));
  ::close(terminal);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);

  EXPECT_TRUE(Has(shown, "T:\\a.txt exists. Replace it with the stored copy? (y/n)")) << shown;
  // "n" keeps a.txt as it was, and unlike the nobody case no "a (2).txt" is made, as the list
  // below checks.
  EXPECT_EQ(ReadHostFile(Target("a.txt")), "existing a");
  EXPECT_EQ(ReadHostFile(Target("b.txt")), "stored b");
  EXPECT_EQ(Names(target_.path()), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_TRUE(Has(Log(), "========  ===========\r\n       1      0.00KB\r\n")) << Log();
}

TEST_F(RestorePassTest, ItemsOutsideTheStoreAreRefused) {
  Source("Data/a.txt", "a");
  Backup();
  WriteHostFile(Target("secret.txt"), "secret");
  // substr(1) drops the host path's leading "/", so enough ".." segments out of Current would lead
  // to the target's secret.txt; the second item is a plain path on T:.
  const std::string outside[] = {"E:\\Backup\\Current\\PC1\\..\\..\\..\\..\\" + target_.path().substr(1) +
                                     "\\secret.txt",
                                 "T:\\secret.txt"};
  // The valid third item must still be restored after two refusals.
  Restore("Original_Location=0\r\nFull_Path=0\r\nNew_Location=S:\\Out\r\nItems_Number=3\r\nItem1=" + outside[0] +
          "\r\nItem2=" + outside[1] + "\r\nItem3=E:\\Backup\\Current\\PC1\\S\\Data\\a.txt\r\n");
  EXPECT_EQ(Names(source_.Sub("Out")), std::vector<std::string>{"a.txt"});
  const std::string log = Log();
  for (const std::string& item : outside) {
    // Each refused item keeps a row with 0 files and the refusal text after four spaces.
    EXPECT_TRUE(Has(log, "\r\n       0      0.00KB  " + item + "    Not a path inside the backup store, refused Used: "))
        << log;
  }
  EXPECT_TRUE(Has(log, "Restore finished with errors!")) << log;
  EXPECT_EQ(History("Type"), "0");
}

// Plug-in items are restored after the loop, one call per library and
// account, in the order the accounts first appear.
TEST_F(RestorePassTest, PluginItemsAreRestoredInGroups) {
  // The example plug-in is placed in the program's plugins folder, where the run finds it.
  fs::create_directories(program_.Host("plugins"));
  fs::copy_file(std::string(VEK_BINARY_DIR) + "/engine/example_plugin.so", program_.Host("plugins/example_plugin.so"));
  fs::create_directories(program_.Host("sessions"));
  {
    TCryptedFile security(program_.windows() + "\\sessions\\security.vek");
    ASSERT_TRUE(security.WriteValue("ann", "Password", EncipherPassword("pw-ann", ReadSecurityKeys().b)).ok());
  }
  const std::string one = "E:\\Backup\\Current\\EXAMPLE:\\one";
  const std::string two = "E:\\Backup\\History\\2024-01-02 030000 Daily\\EXAMPLE:\\two";
  const std::string three = "E:\\Backup\\Current\\EXAMPLE:\\three";
  // Items 1 and 3 share ann's account and make one group; item 2, under the default account, is a
  // group of its own.
  Restore("Duplicate=1\r\nItems_Number=3\r\nItem1=" + one + "\r\nAccount1=ann\r\nItem2=" + two +
          "\r\nAccount2=-=default=-\r\nItem3=" + three + "\r\nAccount3=ann\r\n");

  const std::string log = Log();
  const std::string common = " current=E:\\Backup\\Current\\ database=E:\\Backup\\Database\\ "
                             "history=E:\\Backup\\History\\ session=Restore ghost=-=DELETED=- pid=";
  const std::size_t ann = log.find("Example restore: user=ann password=pw-ann" + common);
  const std::size_t nobody = log.find("Example restore: user= password=" + common);
  ASSERT_NE(ann, std::string::npos) << log;
  ASSERT_NE(nobody, std::string::npos) << log;
  // ann's group is first because its account first appears with item 1.
  EXPECT_LT(ann, nobody);
  // The group's line follows the plug-in's own output; its label is 18 + 5 = 23 characters of
  // "one" because the history root "E:\Backup\History\" is 18 characters long. Each item carries
  // "#1", the request's Duplicate.
  EXPECT_TRUE(Has(log, " files=0 kb=0 items=" + one + "#1|" + three + "#1\r\n       2      1.95MB  Plugin <" +
                           one.substr(0, 23) + "...> Used: ann\r\n"))
      << log;
  EXPECT_TRUE(Has(log, " files=0 kb=0 items=" + two + "#1\r\n       1      0.98MB  " + two + " Used: -=default=-\r\n"))
      << log;
  EXPECT_TRUE(Has(log, "========  ===========\r\n       3      2.93MB\r\n")) << log;
  // The engine logs the plug-in it detects, with its prefix and library name.
  EXPECT_TRUE(Has(log, "VEK Plugin detected: EXAMPLE: (example_plugin.so ver.")) << log;
  EXPECT_EQ(History("Type"), "1");
}

TEST_F(RestorePassTest, PluginFailuresAreLogged) {
  fs::create_directories(program_.Host("plugins"));
  fs::copy_file(std::string(VEK_BINARY_DIR) + "/engine/example_plugin.so", program_.Host("plugins/example_plugin.so"));
  fs::create_directories(program_.Host("sessions"));
  {
    TCryptedFile security(program_.windows() + "\\sessions\\security.vek");
    ASSERT_TRUE(security.WriteValue("fail", "Password", EncipherPassword("x", ReadSecurityKeys().b)).ok());
  }
  // With the account "fail" the run must end with errors and "Type" 0, which only a zero result
  // from the plug-in's call can bring about here.
  Restore("Items_Number=1\r\nItem1=E:\\Backup\\Current\\EXAMPLE:\\one\r\nAccount1=fail\r\n");
  EXPECT_TRUE(Has(Log(), "Example restore: user=fail")) << Log();
  EXPECT_TRUE(Has(Log(), "Restore finished with errors!")) << Log();
  EXPECT_EQ(History("Type"), "0");
}

TEST_F(RestorePassTest, ItemsAreMailedAloneOrTogether) {
  Source("Data/a.txt", "alpha");
  Source("Data/b.txt", "bravo");
  Backup();
  struct Case {
    const char* separate;
    std::size_t mails;
  };
  // SeperateEmail=0 puts both files in one mail, 1 gives one mail per file.
  for (const Case& c : {Case{"0", 1}, Case{"1", 2}}) {
    send::testing::SmtpServer server;
    ASSERT_TRUE(server.Start());
    // The SMTP keys go through `general`, so they are read from [General]; each case has a new
    // server on its own port.
    Restore(std::string("Original_Location=0\r\nEmailAttachment=1\r\nSeperateEmail=") + c.separate +
                "\r\nEmailAddress=ann@example.org\r\nItems_Number=2\r\n"
                "Item1=E:\\Backup\\Current\\PC1\\S\\Data\\a.txt\r\nItem2=E:\\Backup\\Current\\PC1\\S\\Data\\b.txt\r\n",
            "EmailMethod=SMTP\r\nEmailFrom=vek@pc1.example\r\nSmtpServer=127.0.0.1\r\nSmtpPort=" +
                std::to_string(server.port()) + "\r\n");
    const std::vector<send::testing::ReceivedMail> mails = server.Received();
    ASSERT_EQ(mails.size(), c.mails) << c.separate;
    std::string all;
    for (const send::testing::ReceivedMail& mail : mails) {
      EXPECT_EQ(mail.sender, "vek@pc1.example");
      EXPECT_EQ(mail.recipients, std::vector<std::string>{"ann@example.org"});
      EXPECT_TRUE(Has(mail.data, "Subject: VEK files\r\n")) << mail.data;
      all += mail.data;
    }
    EXPECT_TRUE(Has(all, "a.txt")) << all;
    EXPECT_TRUE(Has(all, "b.txt")) << all;
    EXPECT_TRUE(Has(Log(), "\r\nResult sending e-mail to <ann@example.org>")) << Log();
    EXPECT_TRUE(Has(Log(), "Restore finished successfully!")) << Log();
  }
}

TEST_F(RestorePassTest, MailThatFailsFailsTheRun) {
  Source("Data/a.txt", "alpha");
  Backup();
  // The port has no server, so sending fails, is logged, and fails the run.
  Restore("Original_Location=0\r\nEmailAttachment=1\r\nSeperateEmail=1\r\nEmailAddress=ann@example.org\r\n"
          "Items_Number=1\r\nItem1=E:\\Backup\\Current\\PC1\\S\\Data\\a.txt\r\n",
          "EmailMethod=SMTP\r\nSmtpServer=127.0.0.1\r\nSmtpPort=" + std::to_string(send::testing::UnusedPort()) +
              "\r\n");
  EXPECT_TRUE(Has(Log(), "\r\nResult sending e-mail to <ann@example.org>")) << Log();
  EXPECT_TRUE(Has(Log(), "Restore finished with errors!")) << Log();
}

// An FTP target that cannot be reached: no item is restored, the run fails.
TEST_F(RestorePassTest, UnreachableFtpServerRestoresNothing) {
  Source("Data/a.txt", "a");
  Backup();
  // The unused port makes the connection fail, so preparing the target ends the pass before any
  // item.
  Restore("Original_Location=0\r\nFTPlocation=127.0.0.1:" + std::to_string(send::testing::UnusedPort()) +
          "/in\r\nItems_Number=1\r\nItem1=E:\\Backup\\Current\\PC1\\S\\Data\\a.txt\r\n");
  const std::string log = Log();
  EXPECT_TRUE(Has(log, "\r\nNot connected to FTP\r\n")) << log;
  EXPECT_FALSE(Has(log, "Data\\a.txt")) << log;
  EXPECT_TRUE(Has(log, "Restore finished with errors!")) << log;
  EXPECT_EQ(History("Type"), "0");
}

// A stop request after the first file: the second item is left, the summary
// and the history are still written.
TEST_F(RestorePassTest, StopRequestEndsTheLoopButNotTheRecord) {
  Source("Data/a.txt", "a");
  Source("Data/b.txt", "b");
  Backup();
  // The callback sets the stop flag, with the sending process's id, on the first restore record
  // that names a folder, i.e. once a file is in progress.
  testing::TestMonitor monitor([](const testing::ReceivedRecord& record) {
    if (record.status.state == RunState::kRestore && !record.status.folder.empty()) {
      Reg().WriteBool(Hive::kLocalMachine, platform::kKey180, "Monitor_Stop", true);
      Reg().WriteInteger(Hive::kLocalMachine, platform::kKey180, "Monitor_StopID",
                         static_cast<std::uint32_t>(record.sender_pid));
    }
  });
  ASSERT_TRUE(monitor.ok());
  // Two file items, and one folder item whose files go one by one.
  const char* const kCases[] = {
      "Items_Number=2\r\nItem1=E:\\Backup\\Current\\PC1\\S\\Data\\a.txt\r\n"
      "Item2=E:\\Backup\\Current\\PC1\\S\\Data\\b.txt\r\n",
      "Items_Number=1\r\nItem1=E:\\Backup\\Current\\PC1\\S\\Data\\\r\n",
  };
  for (const char* items : kCases) {
    SCOPED_TRACE(items);
    // Clears the target and the logs so each case sees only its own run.
    for (const std::string& name : Names(target_.path())) fs::remove_all(Target(name));
    fs::remove_all(program_.Host("Logs"));
    monitor.Clear();
    Restore(std::string("Original_Location=0\r\nFull_Path=0\r\nNew_Location=T:\\\r\n") + items);

    // One file came back, whichever the folder listed first.
    EXPECT_EQ(Names(target_.path()).size(), 1u);
    const std::string log = Log();
    EXPECT_TRUE(Has(log, "\r\nRestore stopped by user!\r\n========  ===========\r\n       1      0.00KB\r\n"))
        << log;
    // A stop by the user still counts as success ("1"), unlike a cancelled copy.
    EXPECT_EQ(History("Type"), "1");
    // Restore records carry the files restored in the "scanned" field.
    const std::vector<testing::ReceivedRecord> records = monitor.records();
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(records.front().status.state, RunState::kRestore);
    // records[1] is the record after the first file, with 1 in "scanned".
    EXPECT_EQ(records[1].status.scanned, 1u);
    EXPECT_EQ(records.back().status.state, RunState::kFinished);
    // The default of true is returned only when no value is found, so false shows the run left the
    // flag present and cleared.
    EXPECT_FALSE(Reg().ReadBool(Hive::kLocalMachine, platform::kKey180, "Monitor_Stop", true));
  }
}

// The target disk fills up during an overwrite: no partial file anywhere,
// the old target stays whole.
TEST_F(RestorePassTest, FullTargetDiskLeavesNoPartialFile) {
  // 9 MiB needs more than one write, so the failing second write falls in the middle of the copy.
  Source("Data/big.bin", std::string(9 << 20, 'x'));
  Backup();
  WriteHostFile(Target("Data/big.bin"), "old");
  int chunks = 0;
  platform::ScopedFileFault fault([&chunks](platform::FileOp op, std::string_view path) {
    // Every second write to T: fails, so the first attempt writes one chunk and fails on the next,
    // and the retry does the same.
    if (op == platform::FileOp::kWrite && path.starts_with("T:") && ++chunks % 2 == 0) {
      return Status::Error(112, "disk full");
    }
    return Status::Ok();
  });
  RestoreHere("Duplicate=1\r\nOriginal_Location=0\r\nFull_Path=0\r\nNew_Location=T:\\Data\r\nItems_Number=1\r\n"
              "Item1=E:\\Backup\\Current\\PC1\\S\\Data\\big.bin\r\n");
  // Two writes per attempt over the attempt and its one retry make four.
  EXPECT_EQ(chunks, 2 + 2);  // the copy and its one retry
  EXPECT_EQ(ReadHostFile(Target("Data/big.bin")), "old");
  // Neither attempt leaves its partial file behind, and the old target still holds "old".
  EXPECT_EQ(Names(Target("Data")), std::vector<std::string>{"big.bin"});
  EXPECT_TRUE(Has(Log(), "\r\nError copying: T:\\Data\\big.bin (112)\r\n")) << Log();
  EXPECT_TRUE(Has(Log(), "Restore finished with errors!")) << Log();
}

// "STOP-COPY" from the monitor while a large file is copied: the engine's
// window takes it between two chunks, the copy ends there without a trace,
// the old target stays, no further item is restored, and the summary and
// history are still written.
TEST_F(RestorePassTest, StopCopyAbortsTheFileBeingCopied) {
  // The later z.txt item shows that no item after the cancelled one is restored.
  Source("Data/big.bin", std::string(20 << 20, 'x'));  // three chunks of the copy
  Source("Data/z.txt", "later");
  Backup();
  WriteHostFile(Target("Data/big.bin"), "old");
  int chunks = 0;
  platform::ScopedFileFault monitor([&chunks](platform::FileOp op, std::string_view path) {
    // Fires only on the first write of big.bin, so the message is sent while the copy is in its
    // first chunk.
    if (op == platform::FileOp::kWrite && path == "T:\\Data\\big.bin" && ++chunks == 1) {
      // The monitor's message, from a thread of its own; the engine is busy
      // with the chunk, so the message waits in the window's queue until
      // the copy pumps messages after the chunk.
      std::thread sender([] {
        // The engine runs in this process, so its window is looked up by class, title and this
        // process's id.
        const std::optional<platform::WindowHandle> engine =
            platform::FindWindow(kEngineWindowClass, kEngineWindowTitle, ::getpid());
        ASSERT_TRUE(engine.has_value());
        // The message text goes with its terminating NUL.
        EXPECT_TRUE(platform::PostCopyData(*engine, 0, std::string(kStopCopyMessage) + '\0').ok());
      });
      // Joining makes sure the message is queued before this chunk's write returns.
      sender.join();
      // The copy looks for messages at most once per pump interval; this
      // chunk takes longer than that.
      std::this_thread::sleep_for(2 * kMessagePumpInterval);
    }
    return Status::Ok();
  });
  RestoreHere("Duplicate=1\r\nOriginal_Location=0\r\nFull_Path=0\r\nNew_Location=T:\\Data\r\nItems_Number=2\r\n"
              "Item1=E:\\Backup\\Current\\PC1\\S\\Data\\big.bin\r\nItem2=E:\\Backup\\Current\\PC1\\S\\Data\\z.txt\r\n");

  // A count of 1 shows no second chunk was written after the message.
  EXPECT_EQ(chunks, 1);  // the copy went no further than the chunk it was writing
  EXPECT_EQ(ReadHostFile(Target("Data/big.bin")), "old");
  EXPECT_EQ(Names(Target("Data")), std::vector<std::string>{"big.bin"});
  const std::string log = Log();
  EXPECT_TRUE(Has(log, "\r\nError copying: T:\\Data\\big.bin (CANCELLED)\r\n")) << log;
  EXPECT_TRUE(Has(log, "\r\nRestore stopped by user!\r\n========  ===========\r\n       0      0.00KB\r\n")) << log;
  EXPECT_FALSE(Has(log, "z.txt")) << log;
  EXPECT_TRUE(Has(log, "Restore finished with errors!")) << log;
  // Unlike a stop between files, the cancelled copy is an error, so "Type" is "0".
  EXPECT_EQ(History("Type"), "0");
}

// Sizes beyond 4 GiB are counted whole (a sparse file keeps the store small).
TEST_F(RestorePassTest, LargeFilesAreCountedWhole) {
  const std::string big = Source("Data/big.bin", "");
  // resize_file makes a sparse 5 GiB file, so the store stays small while the size needs more than
  // 32 bits.
  fs::resize_file(big, 5ull << 30);
  Backup();
  fs::remove(big);
  Restore("Items_Number=1\r\nItem1=E:\\Backup\\Current\\PC1\\S\\Data\\big.bin\r\n");
  // The restored file must have the full 5 GiB size, not a size cut to 32 bits.
  EXPECT_EQ(fs::file_size(big), 5ull << 30);
  // 5 GiB is 5 * 1024 * 1024 KB, which shows as "5.00GB".
  EXPECT_TRUE(Has(Log(), "\r\n       1      5.00GB  E:\\Backup\\Current\\PC1\\S\\Data\\big.bin Used: \r\n")) << Log();
  EXPECT_TRUE(std::regex_match(History("Total"), std::regex(R"(1,,,,5\.00GB,\d\d:\d\d:\d\d)"))) << History("Total");
}

}  // namespace
}  // namespace vek::engine
