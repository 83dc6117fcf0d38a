// The FTP store editor against a real FTP server on 127.0.0.1: browse it,
// pick items and save the session; then the real `vek` backs that session
// up, and a restore to the location picked in restore-pick mode uploads
// there.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/ini.h"
#include "common/security.h"
#include "config/restore_options.h"
#include "engine/ftp_listing.h"
#include "engine/testing/ftp_server.h"
#include "engine/testing/program_folder.h"
#include "ftpedit/ftp_connection.h"
#include "ftpedit/ftp_editor_model.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "shared/password_cipher.h"
#include "testing/temp_dir.h"

namespace vek::ftpedit {
namespace {

namespace fs = std::filesystem;
using engine::FtpListingEntry;
using platform::Hive;
using ::vek::testing::Has;

platform::Registry& Reg() { return platform::Registry::Default(); }

// Each line ends in "\n", so Has can match several lines in a row.
std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

class FtpEditorE2eTest : public ::testing::Test {
 protected:
  // Sets up a Windows-like world for the real program: C: is the host root "/", and E: is the
  // store folder named by BackupDrive=E. One account, ann, is in security.vek, and the served
  // folder holds files, an empty "up" folder and a link.
  void SetUp() override {
    Reg().WriteString(Hive::kLocalMachine, platform::kDosDevicesKey, "C:", "/");
    Reg().WriteString(Hive::kLocalMachine, platform::kDosDevicesKey, "E:", store_.path());
    Reg().WriteString(Hive::kLocalMachine, "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
                      "ComputerName", "PC1");
    fs::create_directories(program_.Host("sessions"));
    {
      TCryptedFile security(sessions_folder() + "security.vek");
      ASSERT_TRUE(security.WriteValue("General", "Total", "1").ok());
      ASSERT_TRUE(security.WriteValue("General", "Account1", "ann").ok());
      ASSERT_TRUE(security.WriteValue("ann", "Password", EncipherPassword("s3cret pw", ReadSecurityKeys().b)).ok());
    }
    program_.dir().Write("sessions/sessions.vek",
                         "[General]\r\nBackupDrive=E\r\nMoveToRecycle=0\r\nBackupPercent=100\r\nFTPTLS=Off\r\n");
    remote_.Write("pub/docs/a.txt", "alpha");
    remote_.Write("pub/docs/sub/b.txt", "beta");
    remote_.Write("pub/readme.txt", "read me");
    fs::create_directories(remote_.Sub("up"));
    fs::create_directory_symlink("docs", remote_.Sub("pub/www"));
    // The server serves remote_ and accepts only ann with this password.
    ASSERT_TRUE(server_.Start(remote_.path(), "ann", "s3cret pw"));
  }

  std::string sessions_folder() const { return program_.windows() + "\\sessions\\"; }
  std::string sessions() const { return sessions_folder() + "sessions.vek"; }
  engine::FtpServer Server() const {
    // Fields in order: host, port, user, password, plain FTP (no TLS), and an empty last field.
    return {"127.0.0.1", server_.port(), "ann", "s3cret pw", engine::FtpTls::kOff, ""};
  }
  // Parses the LIST text with the current time and regional settings; a request that fetched no
  // listing gives no entries.
  static std::vector<FtpListingEntry> Entries(const FtpOutcome& outcome) {
    if (!outcome.listing) return {};
    return engine::ParseFtpListing(engine::SplitListingLines(*outcome.listing), platform::SystemClock().NowLocal(),
                                   platform::GetRegionalSettings());
  }
  static const FtpListingEntry* Named(const std::vector<FtpListingEntry>& entries, const std::string& name) {
    for (const FtpListingEntry& entry : entries) {
      if (entry.name == name) return &entry;
    }
    return nullptr;
  }
  // The last name ending in ".log" in the order List returns; it is used only in failure messages.
  std::string NewestLog() const {
    std::string newest;
    for (const std::string& name : program_.List("Logs")) {
      if (name.ends_with(".log")) newest = name;
    }
    return program_.dir().Read("Logs/" + newest);
  }

  vek::testing::TempDir store_;
  vek::testing::TempDir remote_;
  engine::testing::ProgramFolder program_;
  engine::testing::FtpTestServer server_;
};

TEST_F(FtpEditorE2eTest, BrowsedSessionIsBackedUpByTheEngine) {
  FtpEditorConnection connection;
  FtpOutcome root = connection.Connect(Server());
  ASSERT_TRUE(root.ok) << Joined(root.log);
  EXPECT_TRUE(root.connected);
  EXPECT_EQ(root.folder, "/");
  const std::string log = Joined(root.log);
  // "StatusCode = 2" matches any 2xx reply code to the login.
  EXPECT_TRUE(Has(log, "Executing Requested Command\nCommand Success\nRequest 5 Done.\nStatusCode = 2")) << log;
  EXPECT_TRUE(Has(log, "Directory is \"/\"")) << log;
  EXPECT_TRUE(Has(log, "[VEK] DIR")) << log;
  EXPECT_NE(Named(Entries(root), "pub"), nullptr);

  const FtpOutcome pub = connection.Enter("/pub");
  ASSERT_TRUE(pub.ok) << Joined(pub.log);
  EXPECT_EQ(pub.folder, "/pub");
  const std::vector<FtpListingEntry> entries = Entries(pub);
  ASSERT_NE(Named(entries, "docs"), nullptr);
  ASSERT_NE(Named(entries, "readme.txt"), nullptr);
  const FtpListingEntry* link = Named(entries, "www");
  ASSERT_NE(link, nullptr);
  ASSERT_TRUE(link->IsLink());

  // The link row leads to its target.
  const FtpOutcome followed = connection.Enter(FolderOfRow({false, *link}, pub.folder));
  ASSERT_TRUE(followed.ok) << Joined(followed.log);
  EXPECT_EQ(followed.folder, "/pub/docs");
  EXPECT_NE(Named(Entries(followed), "a.txt"), nullptr);
  const FtpOutcome up = connection.Up();
  ASSERT_TRUE(up.ok) << Joined(up.log);
  EXPECT_EQ(up.folder, "/pub");

  // A failed command is logged and the connection stays usable.
  const FtpOutcome missing = connection.Enter("/missing");
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(missing.connected);
  const std::string missing_log = Joined(missing.log);
  // The missing folder's 550 reply fills both the status code and the last response.
  EXPECT_TRUE(Has(missing_log, "Command Failure\nRequest 4 Done.\nStatusCode = 550\nLastResponse was : '550")) << missing_log;
  EXPECT_TRUE(Has(missing_log, "Error = ")) << missing_log;
  // Goes back to /pub, the folder whose entries are saved below.
  EXPECT_TRUE(connection.Enter("/pub").ok);

  FtpSessionData session;
  session.host = "127.0.0.1";
  session.port = std::to_string(server_.port());
  session.user = "ann";
  session.password = "s3cret pw";
  // AddEntries returns an empty text when it accepts the entries.
  ASSERT_EQ(AddEntries(&session.items, pub.folder, {*Named(entries, "docs"), *Named(entries, "readme.txt")},
                       EditorMode::kSession),
            "");
  ASSERT_TRUE(WriteFtpSession(sessions(), "Web_FTP", session).ok());
  EXPECT_TRUE(connection.Quit().ok);

  // Runs the real vek binary on the saved session; 0 is success.
  ASSERT_EQ(program_.Run({"Web_FTP"}), 0);
  // The backup mirrors the remote path under Backup/Current/-=FTP=-/<host>/.
  const std::string current = store_.Sub("Backup/Current/-=FTP=-/127.0.0.1/pub/");
  EXPECT_EQ(testing::ReadHostFile(current + "docs/a.txt"), "alpha") << NewestLog();
  EXPECT_EQ(testing::ReadHostFile(current + "docs/sub/b.txt"), "beta") << NewestLog();
  EXPECT_EQ(testing::ReadHostFile(current + "readme.txt"), "read me") << NewestLog();
}

TEST_F(FtpEditorE2eTest, PickedLocationIsWhereTheRestoreUploads) {
  // A store with an FTP folder in it, from a real backup.
  FtpSessionData session;
  session.host = "127.0.0.1";
  session.port = std::to_string(server_.port());
  session.user = "ann";
  // A single folder item for /pub/docs, backed up to fill the store.
  session.items = {{"/pub/docs/*.*", "<DIR>   ", "", {}}};
  ASSERT_TRUE(WriteFtpSession(sessions(), "Docs_FTP", session).ok());
  ASSERT_EQ(program_.Run({"Docs_FTP"}), 0);
  // The server gets its own a.txt after the backup, so the restore can be shown to leave it alone.
  remote_.Write("up/a.txt", "server copy");

  FtpEditorConnection connection;
  const FtpOutcome root = connection.Connect(Server());
  ASSERT_TRUE(root.ok) << Joined(root.log);
  const std::vector<RemoteRow> rows = RemoteRows(Entries(root), EditorMode::kRestorePick);
  std::vector<FtpListingEntry> up;
  for (const RemoteRow& row : rows) {
    // In restore-pick mode, every row is either the up row or a folder.
    EXPECT_TRUE(row.up || row.entry.IsFolder()) << row.entry.name;
    if (row.entry.name == "up") up.push_back(row.entry);
  }
  ASSERT_EQ(up.size(), 1u);
  std::vector<SelectedItem> pick;
  ASSERT_EQ(AddEntries(&pick, root.folder, up, EditorMode::kRestorePick), "");
  EXPECT_EQ(pick[0].path, "/up/*.*");
  // This listing of /up is given to ApplyRestorePick, which then records a.txt under [FTPDate].
  const FtpOutcome files = connection.List("/up");
  ASSERT_TRUE(files.ok);
  const std::string restore_vek = sessions_folder() + "restore.vek";
  ASSERT_TRUE(ApplyRestorePick(restore_vek, "127.0.0.1:" + std::to_string(server_.port()), pick, false,
                               Entries(files))
                  .ok());
  connection.Quit();

  // What the restore options read back and hand to the engine.
  const config::RestoreLocations locations = config::ReadRestoreLocations(restore_vek);
  EXPECT_EQ(locations.ftp_current, "127.0.0.1:" + std::to_string(server_.port()) + "/up");
  EXPECT_EQ(IniFile(restore_vek).ReadString("FTPDate", "Item1", ""), "a.txt");
  config::RestoreOptions options;
  options.original_location = false;
  options.ftp_location = locations.ftp_current;
  options.account = "ann";
  options.restore_new = true;  // the server's own a.txt stays
  // The store folder of the backed-up docs, restored for ann.
  const std::vector<config::RestoreRow> restore_rows = {{"E:\\Backup\\Current\\-=FTP=-\\127.0.0.1\\pub\\docs\\", "ann"}};
  ASSERT_TRUE(config::WriteRestoreRequest(sessions(), {&options, &restore_rows, "s3cret pw", locations.add_ftp, false})
                  .ok());
  ASSERT_EQ(program_.Run({"VEK_Restore"}), 0);
  // docs/sub/b.txt arrives under up/sub, while the existing a.txt keeps the server's copy.
  EXPECT_EQ(remote_.Read("up/sub/b.txt"), "beta") << NewestLog();
  EXPECT_EQ(remote_.Read("up/a.txt"), "server copy") << NewestLog();
}

// The configuration application's start of the real editor: the task is
// read before [Temp] goes away, a second start is refused while the editor
// runs, and an editor that was killed blocks nothing.
TEST(FtpEditorStartTest, StartsOnceAndAKilledEditorBlocksNothing) {
  vek::testing::TempSystemRoot root;
  vek::testing::TempDir program;
  // Copies the built editor into a temporary program folder, so StartFtpEditor starts it from
  // there.
  fs::copy_file(VEK_BINARY_DIR "/ftpedit/gui/VekFtp", program.Sub("VekFtp"));
  fs::create_directories(program.Sub("sessions"));
  program.Write("sessions/sessions.vek", "[General]\r\nSessions Number=1\r\nSession1=Web_FTP\r\n");
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string folder = platform::ToWindowsPath(program.path());
  const std::string sessions_folder = folder + "\\sessions\\";
  const std::string position = sessions_folder + "position.vek";

  // Editors still running when the test ends (or fails) are killed.
  struct Editors {
    std::vector<int> pids;
    // Runs on every exit from the test, including a failed ASSERT, so no editor outlives it.
    ~Editors() {
      for (int pid : pids) ::kill(pid, SIGKILL);
    }
  } editors;
  // The start returns the editor's process id and writes ftp=1 and ftpPID into position.vek after
  // reading and removing [Temp].
  Result<int> started = StartFtpEditor(folder, sessions_folder, {"Web_FTP", false, ""});
  ASSERT_TRUE(started.ok()) << started.status().message();
  editors.pids.push_back(*started);
  const IniFile flags(position);
  EXPECT_EQ(flags.ReadInteger("General", "ftp", 0), 1);
  EXPECT_EQ(flags.ReadInteger("General", "ftpPID", 0), *started);
  EXPECT_FALSE(flags.SectionExists("Temp"));
  EXPECT_TRUE(FtpEditorRunning(position));
  // A second start is refused with kErrorAlreadyExists while the first editor runs.
  const Result<int> second = StartFtpEditor(folder, sessions_folder, {"", true, "h/x"});
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.status().code(), kErrorAlreadyExists);

  // Killed: the flag stays 1, but its process is gone.
  ASSERT_EQ(::kill(*started, SIGKILL), 0);
  // Waits at most 200 × 10 ms, that is 2 seconds, for the killed process to disappear.
  for (int i = 0; i < 200 && platform::ProcessExists(*started); ++i) ::usleep(10000);
  EXPECT_EQ(IniFile(position).ReadInteger("General", "ftp", 0), 1);
  // Running is judged by the stored process, not by the flag alone, so the stale flag blocks
  // nothing.
  EXPECT_FALSE(FtpEditorRunning(position));
  Result<int> again = StartFtpEditor(folder, sessions_folder, {"", true, "h/x"});
  ASSERT_TRUE(again.ok()) << again.status().message();
  editors.pids.push_back(*again);
  EXPECT_NE(*again, *started);
  EXPECT_TRUE(FtpEditorRunning(position));
}

}  // namespace
}  // namespace vek::ftpedit
