// Backup runs of sessions whose items are on a network share reached over
// SMB (a private smbd on 127.0.0.1), with nothing mounted.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "testing/temp_dir.h"
#include "common/ini.h"
#include "common/security.h"
#include "engine/run.h"
#include "engine/testing/program_folder.h"
#include "engine/testing/run_clock.h"
#include "platform/clock.h"
#include "platform/network.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/smb_files.h"
#include "shared/password_cipher.h"
#include "testing/smb_server.h"

namespace vek::engine {
namespace {

namespace fs = std::filesystem;
using platform::Hive;
using testing::ProgramFolder;
using testing::RunClock;
using vek::testing::SmbServer;

// The process-wide registry, into which the tests write drive mappings, share mappings and the SMB
// port.
platform::Registry& Reg() { return platform::Registry::Default(); }

using ::vek::testing::Has;

using ::vek::testing::ReadHostFile;

class SmbBackupTest : public ::testing::Test {
 protected:
  // Start returns an empty string on success and a reason otherwise, so machines without the
  // server skip these tests. C: maps to the host root and E: to store_, so backup drive E lands in
  // a temporary folder; the port entry points SMB connections at the private server.
  void SetUp() override {
    const std::string why = server_.Start();
    if (!why.empty()) GTEST_SKIP() << "no private SMB server: " << why;
    Reg().WriteString(Hive::kLocalMachine, platform::kDosDevicesKey, "C:", "/");
    Reg().WriteString(Hive::kLocalMachine, platform::kDosDevicesKey, "E:", store_.path());
    Reg().WriteInteger(Hive::kLocalMachine, platform::kSmbKey, "Port", static_cast<std::uint32_t>(server_.port()));
    fs::create_directories(program_.Host("sessions"));
    // The account is named after the server's user; "stale" has an old
    // password.
    TCryptedFile security(program_.windows() + "\\sessions\\security.vek");
    // Passwords are stored enciphered with the b key. The server's own user gets the right
    // password and so reaches the share, while stale gets one the server rejects.
    const std::string key = ReadSecurityKeys().b;
    ASSERT_TRUE(security.WriteValue(SmbServer::kUser, "Password", EncipherPassword(SmbServer::kPassword, key)).ok());
    ASSERT_TRUE(security.WriteValue("stale", "Password", EncipherPassword("last year", key)).ok());
  }
  // Ends any connection to the server that the test left open, so the next test logs on afresh.
  void TearDown() override { platform::CancelConnection("\\\\127.0.0.1", platform::CancelForce::kNo); }

  void WriteSessions(const std::string& sessions) const {
    // Tests supply only their session sections; the General section written here makes E the
    // backup drive.
    program_.dir().Write("sessions/sessions.vek", "[General]\r\nBackupDrive=E\r\nMoveToRecycle=0\r\nBackupPercent=100\r\n" + sessions);
  }
  // Host path inside the served folder: tests change the share's contents directly on disk, not
  // over SMB.
  std::string OnShare(const std::string& rel) const { return server_.ShareFolder() + "/" + rel; }
  // A nonzero seconds_ahead sets the file's time that far into the future, so a rewrite made in
  // the same second as the last run still carries a later time.
  void PutOnShare(const std::string& rel, const std::string& contents, int seconds_ahead = 0) const {
    fs::create_directories(fs::path(OnShare(rel)).parent_path());
    std::ofstream(OnShare(rel), std::ios::binary) << contents;
    if (seconds_ahead != 0) {
      fs::last_write_time(OnShare(rel), fs::file_time_type::clock::now() + std::chrono::seconds(seconds_ahead));
    }
  }
  void RunAt(const platform::Clock& clock) const {
    EngineEnvironment environment;
    environment.clock = &clock;
    environment.program_folder = program_.windows();
    RunEngine({"Daily"}, environment);
  }
  // Takes the last matching log in the order List gives, which the tests use as the latest run's
  // log.
  std::string Log() const {
    std::string newest;
    for (const std::string& name : program_.List("Logs")) {
      if (name.ends_with(" Daily.log")) newest = name;
    }
    return program_.dir().Read("Logs/" + newest);
  }
  std::string Current(const std::string& rel) const { return store_.Sub("Backup/Current/127.0.0.1/data/" + rel); }

  SmbServer server_;
  ProgramFolder program_;
  vek::testing::TempDir store_;
};

// One item on the share, with subfolders, run under the account whose stored password the server
// accepts.
constexpr const char* kItemWithAccount =
    "[Daily]\r\nItems Number=1\r\nItem1=\\\\127.0.0.1\\data\\docs\\*.*\r\nSub1=Yes\r\nKeep1=5\r\n"
    "Account1=vektestsmb\r\n";

TEST_F(SmbBackupTest, ShareBacksUpKeepsVersionsAndMarksDeletedFiles) {
  PutOnShare("docs/a.txt", "first a");
  PutOnShare("docs/gone.txt", "soon gone");
  PutOnShare("docs/sub/deep.txt", "deep");
  WriteSessions(kItemWithAccount);
  RunClock clock;
  RunAt(clock.Next());
  ASSERT_EQ(ReadHostFile(Current("docs/a.txt")), "first a") << Log();
  EXPECT_EQ(ReadHostFile(Current("docs/gone.txt")), "soon gone");
  EXPECT_EQ(ReadHostFile(Current("docs/sub/deep.txt")), "deep");
  EXPECT_TRUE(Has(Log(), "Backup finished successfully")) << Log();

  // Nothing changed: nothing copied, nothing moved.
  RunAt(clock.Next());
  // A second run with nothing changed still logs the item, and leaves History absent or empty
  // because no older version was replaced.
  EXPECT_TRUE(Has(Log(), "      3        0        0        0      0.00KB  \\\\127.0.0.1\\data\\docs\\*.*\r\n")) << Log();
  const fs::path history = store_.Sub("Backup/History");
  EXPECT_TRUE(!fs::exists(history) || fs::is_empty(history));

  // a.txt changes and gone.txt disappears. The third run updates a.txt, renames the copy of
  // gone.txt with the -=DELETED=- prefix, and puts both previous versions into a single History
  // run folder.
  PutOnShare("docs/a.txt", "second a", 10);
  fs::remove(OnShare("docs/gone.txt"));
  RunAt(clock.Next());
  const std::string log = Log();
  EXPECT_EQ(ReadHostFile(Current("docs/a.txt")), "second a") << log;
  EXPECT_TRUE(fs::exists(Current("docs/-=DELETED=-gone.txt"))) << log;
  EXPECT_FALSE(fs::exists(Current("docs/gone.txt")));
  std::vector<std::string> runs;
  for (const auto& entry : fs::directory_iterator(store_.Sub("Backup/History"))) runs.push_back(entry.path().string());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(ReadHostFile(runs[0] + "/127.0.0.1/data/docs/a.txt"), "first a");
  EXPECT_EQ(ReadHostFile(runs[0] + "/127.0.0.1/data/docs/gone.txt"), "soon gone");
  EXPECT_TRUE(Has(log, "Backup finished successfully")) << log;
}

// Account stale has a wrong password, so the item's log line gives ERROR_INVALID_PASSWORD with the
// system text for 86, its Windows error code, and no file reaches the store.
TEST_F(SmbBackupTest, WrongPasswordFailsTheItemAndTheRun) {
  PutOnShare("docs/a.txt", "a");
  WriteSessions("[Daily]\r\nItems Number=1\r\nItem1=\\\\127.0.0.1\\data\\docs\\*.*\r\nAccount1=stale\r\n");
  RunClock clock;
  RunAt(clock.Next());
  const std::string log = Log();
  EXPECT_TRUE(Has(log, "  \\\\127.0.0.1\\data\\docs\\*.*    Server not accessible: ERROR_INVALID_PASSWORD " +
                           platform::SystemErrorMessage(86) + "\r\n"))
      << log;
  EXPECT_TRUE(Has(log, "Backup finished with errors!")) << log;
  EXPECT_FALSE(fs::exists(Current("docs/a.txt")));
  // The password is nowhere in the log.
  EXPECT_FALSE(Has(log, "last year")) << log;
}

// The server answered and refused the logon: the item names a logon
// error, never an unreachable path, whatever the account lacks.
TEST_F(SmbBackupTest, RefusedLogonsAreNamedAsLogonErrors) {
  {
    // The scope closes this TCryptedFile before any run. It replaces the server user's password
    // with an empty one and adds blank, so all four cases below end in refused logons.
    TCryptedFile security(program_.windows() + "\\sessions\\security.vek");
    ASSERT_TRUE(security.WriteValue("blank", "Password", EncipherPassword("", ReadSecurityKeys().b)).ok());
    ASSERT_TRUE(
        security.WriteValue(SmbServer::kUser, "Password", EncipherPassword("", ReadSecurityKeys().b)).ok());
  }
  PutOnShare("docs/a.txt", "a");
  const struct {
    const char* what;
    const char* account;
    const char* result;
  } cases[] = {
      {"wrong password", "stale", "ERROR_INVALID_PASSWORD"},
      {"empty password of the share's user", SmbServer::kUser, "ERROR_INVALID_PASSWORD"},
      {"empty password of an unknown user", "blank", "ERROR_INVALID_PASSWORD"},
      {"account missing from the credential store", "ghost", "ERROR_INVALID_PASSWORD"},
  };
  RunClock clock;
  for (const auto& c : cases) {
    WriteSessions(std::string("[Daily]\r\nItems Number=1\r\nItem1=\\\\127.0.0.1\\data\\docs\\*.*\r\nAccount1=") +
                  c.account + "\r\n");
    RunAt(clock.Next());
    const std::string log = Log();
    EXPECT_TRUE(Has(log, std::string("    Server not accessible: ") + c.result + " ")) << c.what << "\n" << log;
    // 53 is the Windows code for a network path not found, and no case may be reported that way.
    EXPECT_FALSE(Has(log, "ERROR :53")) << c.what << "\n" << log;
    EXPECT_FALSE(fs::exists(Current("docs/a.txt"))) << c.what;
    // Each case must log on again rather than reuse the previous case's connection.
    platform::CancelConnection("\\\\127.0.0.1", platform::CancelForce::kNo);
  }
}

// After one good run the server is stopped. The second run cannot reach the share and logs the
// item as not accessible, but must not read that as every file deleted, so a.txt keeps its name.
TEST_F(SmbBackupTest, ShareThatIsGoneMarksNothingDeleted) {
  PutOnShare("docs/a.txt", "a");
  WriteSessions(kItemWithAccount);
  RunClock clock;
  RunAt(clock.Next());
  ASSERT_EQ(ReadHostFile(Current("docs/a.txt")), "a") << Log();

  // The connection is ended before the server stops, so the next run tries to connect anew.
  platform::CancelConnection("\\\\127.0.0.1", platform::CancelForce::kNo);
  server_.Stop();
  RunAt(clock.Next());
  const std::string log = Log();
  EXPECT_TRUE(Has(log, "Server not accessible: ")) << log;
  EXPECT_TRUE(Has(log, "Backup finished with errors!")) << log;
  EXPECT_EQ(ReadHostFile(Current("docs/a.txt")), "a");
  EXPECT_FALSE(fs::exists(Current("docs/-=DELETED=-a.txt")));
}

TEST_F(SmbBackupTest, ShareTableStillMapsTheShareToAHostFolder) {
  vek::testing::TempDir mounted;
  mounted.Write("docs/local.txt", "from the mount");
  PutOnShare("docs/remote.txt", "from the server");
  Reg().WriteString(Hive::kLocalMachine, platform::kSharesKey, "\\\\127.0.0.1\\data", mounted.path());
  WriteSessions(kItemWithAccount);
  RunClock clock;
  RunAt(clock.Next());
  EXPECT_EQ(ReadHostFile(Current("docs/local.txt")), "from the mount") << Log();
  EXPECT_FALSE(fs::exists(Current("docs/remote.txt")));
}

// A restore to the original \\server\share path: the item's account opens
// the session, the files go back with their contents and times; an item
// whose account has a stale password reaches nothing.
TEST_F(SmbBackupTest, RestoreWritesFilesBackToTheShareWithTheItemsAccount) {
  PutOnShare("docs/a.txt", "first a");
  PutOnShare("docs/sub/deep.txt", "deep");
  WriteSessions(kItemWithAccount);
  RunClock clock;
  RunAt(clock.Next());
  // Two runs leave "first a" in History and "second a" in Current.
  PutOnShare("docs/a.txt", "second a", 10);
  RunAt(clock.Next());
  std::string run;
  // Takes the name of the History run folder; after these two runs it is expected to be the only
  // one.
  for (const auto& entry : fs::directory_iterator(store_.Sub("Backup/History"))) run = entry.path().filename();
  ASSERT_FALSE(run.empty()) << Log();
  // The sub folder is removed from the share so that restoring the Current folder has to recreate
  // it. The connection is ended so that the restore logs on by itself.
  fs::remove_all(OnShare("docs/sub"));
  platform::CancelConnection("\\\\127.0.0.1", platform::CancelForce::kNo);

  const std::string version = "E:\\Backup\\History\\" + run + "\\127.0.0.1\\data\\docs\\a.txt";
  const std::string folder = "E:\\Backup\\Current\\127.0.0.1\\data\\docs\\sub\\";
  // The same old version is restored twice, first with the stale account, which fails, then with
  // the good one. The sub folder from Current is restored with the good account, and the log shows
  // that folder item with *.* appended.
  WriteSessions("[VEK_Restore]\r\nDuplicate=1\r\nItems_Number=3\r\n"
                "Item1=" + version + "\r\nAccount1=stale\r\n"
                "Item2=" + version + "\r\nAccount2=vektestsmb\r\n"
                "Item3=" + folder + "\r\nAccount3=vektestsmb\r\n");
  // The restore process exits with 0 even though its log reports errors.
  ASSERT_EQ(program_.Run({"VEK_Restore"}), 0);

  std::string log;
  // Restore logs end in " Restore.log" whatever the session's name.
  for (const std::string& name : program_.List("Logs")) {
    if (name.ends_with(" Restore.log")) log = program_.dir().Read("Logs/" + name);
  }
  EXPECT_EQ(ReadHostFile(OnShare("docs/a.txt")), "first a") << log;
  EXPECT_EQ(ReadHostFile(OnShare("docs/sub/deep.txt")), "deep") << log;
  // Times go over the wire to the microsecond.
  auto same_time = [](const std::string& a, const std::string& b) {
    return std::chrono::abs(fs::last_write_time(a) - fs::last_write_time(b)) < std::chrono::microseconds(1);
  };
  EXPECT_TRUE(same_time(OnShare("docs/a.txt"), store_.Sub("Backup/History/" + run + "/127.0.0.1/data/docs/a.txt")));
  EXPECT_TRUE(same_time(OnShare("docs/sub/deep.txt"), Current("docs/sub/deep.txt")));
  // Nothing but the restored files on the share: no temporary names left.
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(OnShare("docs")), fs::recursive_directory_iterator()), 3);
  // Each item's line names the account it used; the line for the stale account shows the
  // destination server refusing it.
  EXPECT_TRUE(Has(log, "\r\n       0      0.00KB  " + version +
                           "    Destination server not accessible: ERROR_INVALID_PASSWORD Used: stale\r\n"))
      << log;
  EXPECT_TRUE(Has(log, "\r\n       1      0.00KB  " + version + " Used: vektestsmb\r\n")) << log;
  EXPECT_TRUE(Has(log, "\r\n       1      0.00KB  " + folder + "*.* Used: vektestsmb\r\n")) << log;
  EXPECT_TRUE(Has(log, "Restore finished with errors!")) << log;
  EXPECT_FALSE(Has(log, "last year")) << log;
}

}  // namespace
}  // namespace vek::engine
