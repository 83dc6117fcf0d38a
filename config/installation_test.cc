/*
 * Checks the path conversions, the choice of logs folder, the list of known computers and the
 * process-wide current installation, then opens a second installation through a private SMB server
 * on the loopback address that exports two temporary folders as that computer's C$ and F$ shares.
 * The remote tests run only when that server starts.
 */
#include "config/installation.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/ini.h"
#include "platform/files.h"
#include "platform/network.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/smb_files.h"
#include "testing/smb_server.h"
#include "testing/temp_dir.h"

namespace vek::config {
namespace {

TEST(Installation, PathsOfThisAndAnotherComputer) {
  Installation here;
  here.backup_drive = 'E';
  // The copy differs only in its computer, so each pair of expectations shows what remote mode
  // alone changes.
  Installation alpha = here;
  alpha.computer = "ALPHA";
  EXPECT_EQ(StorePrefix(here), "");
  EXPECT_EQ(StoreRoot(here), "E:\\backup\\");
  EXPECT_EQ(StorePrefix(alpha), "\\\\ALPHA\\");
  EXPECT_EQ(StoreRoot(alpha), "\\\\ALPHA\\E$\\backup\\");

  static const struct {
    const char* computer;
    const char* path;
    const char* managed;
  } cases[] = {
      {"ALPHA", "C:\\data\\*.*", "\\\\ALPHA\\C$\\data\\*.*"},
      {"ALPHA", "d:\\", "\\\\ALPHA\\d$\\"},
      {"ALPHA", "\\\\BETA\\docs\\a.txt", "\\\\BETA\\docs\\a.txt"},  // a share stays as named
      {"ALPHA", "session: Daily", "session: Daily"},
      {"", "C:\\data\\*.*", "C:\\data\\*.*"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ManagedPath(c.computer, c.path), c.managed) << c.path;
  }
  static const struct {
    const char* path;
    const char* local;
  } back[] = {
      {"\\\\ALPHA\\C$\\data\\*.*", "C:\\data\\*.*"},
      {"\\\\ALPHA\\e$", "e:"},
      {"\\\\ALPHA\\docs\\a.txt", "\\\\ALPHA\\docs\\a.txt"},   // not an administrative share
      {"\\\\ALPHA\\C$x\\a", "\\\\ALPHA\\C$x\\a"},
      {"C:\\data", "C:\\data"},
      {"\\\\ALPHA", "\\\\ALPHA"},
  };
  for (const auto& c : back) EXPECT_EQ(LocalFormOf(c.path), c.local) << c.path;
  // The message keeps its exact text, including "&&" and the "\n\r" order.
  EXPECT_EQ(ConnectErrorMessage("ALPHA"),
            "Error connecting to : ALPHA , please check your network && security settings.\n\r"
            "Come back when the command \"\\\\ALPHA\\c$\" is working at the command prompt.");
}

TEST(Installation, LogsFolder) {
  testing::TempSystemRoot root;
  testing::TempDir dir;
  // Maps drive C: of this computer to the temporary folder, so "C:\vek\sessions\position.vek"
  // resolves to a file inside it.
  platform::Registry::Default().WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "C:", dir.path());
  static const struct {
    const char* position;
    const char* logs;
  } cases[] = {
      {"", "C:\\vek\\logs\\"},
      {"[ChangeRemote]\r\nChLogs=C:\\vek\r\n", "C:\\vek\\logs\\"},
      {"[ChangeRemote]\r\nChLogs=D:\\Logs\r\n", "D:\\Logs\\"},
  };
  for (const auto& c : cases) {
    dir.Write("vek/sessions/position.vek", c.position);
    EXPECT_EQ(LogsFolderOf("C:\\vek\\sessions\\", "C:\\vek"), c.logs) << c.position;
    // LocalInstallation fills logs_folder by the same rule.
    EXPECT_EQ(LocalInstallation("C:\\vek", "C:\\vek\\sessions\\").logs_folder, c.logs);
  }
}

TEST(Installation, KnownComputers) {
  testing::TempSystemRoot root;
  testing::TempDir dir;
  auto& reg = platform::Registry::Default();
  // Two shares of one server in different case give a single name, spelled as the first one.
  reg.WriteString(platform::Hive::kLocalMachine, platform::kSharesKey, "\\\\filesrv\\public", dir.path());
  reg.WriteString(platform::Hive::kLocalMachine, platform::kSharesKey, "\\\\FILESRV\\home", dir.path());
  // C: mapped to a local folder adds no name, while G: mapped to a share adds "Alpha"; sorted
  // without case, "Alpha" comes before "filesrv".
  reg.WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "C:", "/");
  reg.WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "G:", "\\\\Alpha\\data");
  EXPECT_EQ(KnownComputers(), (std::vector<std::string>{"Alpha", "filesrv"}));
}

TEST(Installation, CurrentIsProcessWide) {
  Installation alpha;
  alpha.computer = "ALPHA";
  alpha.backup_drive = 'F';
  SetCurrentInstallation(alpha);
  EXPECT_EQ(StoreRoot(CurrentInstallation()), "\\\\ALPHA\\F$\\backup\\");
  // An empty value puts the process back in local mode.
  SetCurrentInstallation({});
  EXPECT_FALSE(CurrentInstallation().remote());
}

// A second installation on "another computer": a private smbd on 127.0.0.1
// exports that computer's C: and F: drives as "C$" and "F$".
class RemoteInstallationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(other_c_.Sub("opt/vek/sessions"));
    std::filesystem::create_directories(other_f_.Sub("backup/current"));
    server_.AddShare("C$", other_c_.path());
    server_.AddShare("F$", other_f_.path());
    const std::string why = server_.Start();
    // Without a working smbd the remote tests are skipped, not failed.
    if (!why.empty()) GTEST_SKIP() << "no private SMB server: " << why;
    // Points this program's SMB client at the private server's port.
    platform::Registry::Default().WriteInteger(platform::Hive::kLocalMachine, platform::kSmbKey, "Port",
                                               static_cast<std::uint32_t>(server_.port()));
    // The other computer's registry in its system root.
    std::filesystem::create_directories(other_c_.Sub("var/lib/vek"));
    // The other computer's registry gives the sessions folder in its own drive-letter form, which
    // OpenRemoteInstallation has to turn into a UNC path.
    platform::Registry(other_c_.Sub("var/lib/vek/registry.reg"))
        .WriteString(platform::Hive::kLocalMachine, platform::kKey190, "ChSes", "C:\\opt\\vek\\sessions");
    // The backup drive is written in lower case here, while the test below expects 'F'.
    other_c_.Write("opt/vek/sessions/sessions.vek", "[General]\r\nBackupDrive=f\r\nSessions Number=0\r\n");
  }
  // Dropping the connection after each test keeps the next test from finding it already made.
  void TearDown() override { platform::CancelConnection("\\\\127.0.0.1", platform::CancelForce::kNo); }

  testing::TempSystemRoot root_;
  testing::TempDir other_c_;
  testing::TempDir other_f_;
  testing::SmbServer server_;
};

TEST_F(RemoteInstallationTest, OpensTheOtherInstallationOverItsShares) {
  Result<Installation> other =
      OpenRemoteInstallation("127.0.0.1", testing::SmbServer::kUser, testing::SmbServer::kPassword);
  ASSERT_TRUE(other.ok()) << other.status().message();
  EXPECT_EQ(other->computer, "127.0.0.1");
  EXPECT_EQ(other->sessions_folder, "\\\\127.0.0.1\\C$\\opt\\vek\\sessions\\");
  // The program folder is the sessions folder without its last level, and the logs folder lies
  // below it.
  EXPECT_EQ(other->program_folder, "\\\\127.0.0.1\\C$\\opt\\vek");
  EXPECT_EQ(other->logs_folder, "\\\\127.0.0.1\\C$\\opt\\vek\\logs\\");
  // The logs folder was created on the other computer's drive, seen here through the exported
  // folder.
  EXPECT_TRUE(std::filesystem::is_directory(other_c_.Sub("opt/vek/logs")));
  EXPECT_EQ(other->backup_drive, 'F');
  EXPECT_EQ(StoreRoot(*other), "\\\\127.0.0.1\\F$\\backup\\");
  // The store root reaches the F$ share, where SetUp made "backup/current".
  EXPECT_TRUE(platform::FolderExists(StoreRoot(*other) + "current"));
  // Settings of the other computer are written there, atomically, over SMB.
  ASSERT_TRUE(IniFile(other->sessions_folder + "sessions.vek").WriteString("General", "HistoryDays", "30").ok());
  EXPECT_EQ(other_c_.Read("opt/vek/sessions/sessions.vek"),
            "[General]\r\nBackupDrive=f\r\nSessions Number=0\r\nHistoryDays=30\r\n");
}

TEST_F(RemoteInstallationTest, RefusesAWrongPasswordAndAMissingFolder) {
  // No connection to the server is left, so the wrong password has to make a new one and fails
  // there.
  platform::CancelConnection("\\\\127.0.0.1", platform::CancelForce::kNo);
  EXPECT_FALSE(OpenRemoteInstallation("127.0.0.1", testing::SmbServer::kUser, "wrong").ok());
  // With ChSes naming a folder that does not exist, connecting succeeds but the folder check
  // fails.
  platform::Registry(other_c_.Sub("var/lib/vek/registry.reg"))
      .WriteString(platform::Hive::kLocalMachine, platform::kKey190, "ChSes", "C:\\gone\\sessions");
  EXPECT_FALSE(OpenRemoteInstallation("127.0.0.1", testing::SmbServer::kUser, testing::SmbServer::kPassword).ok());
}

}  // namespace
}  // namespace vek::config
