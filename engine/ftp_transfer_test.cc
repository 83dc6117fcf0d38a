// Backups of FTP sessions: the real `vek` program against the tests' FTP
// server on 127.0.0.1, with a temporary program folder, store and system
// root.
#include "testing/temp_dir.h"
#include "engine/ftp_transfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/ini.h"
#include "common/security.h"
#include "engine/ftp_client.h"
#include "engine/store.h"
#include "engine/testing/ftp_server.h"
#include "engine/testing/program_folder.h"
#include "platform/dynlib.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "shared/password_cipher.h"

namespace vek::engine {
namespace {

namespace fs = std::filesystem;
using platform::Hive;
using testing::FtpTestServer;
using testing::ProgramFolder;

platform::Registry& Reg() { return platform::Registry::Default(); }

using ::vek::testing::Has;

// Sets a file's modification time `minutes` from now.
void SetAge(const std::string& path, int minutes) {
  fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::minutes(minutes));
}

// Runs that reach no FTP server do not load the client library; the first
// connection does, and a server that is not there is an error.
TEST(FtpClientTest, ClientLibraryIsLoadedByTheFirstConnection) {
  EXPECT_FALSE(platform::DynamicLibrary::IsLoaded("libcurl.so.4"));
  FtpClient client;
  FtpServer nowhere;
  nowhere.host = "127.0.0.1";
  nowhere.port = 1;
  EXPECT_FALSE(client.Connect(nowhere).ok());
  EXPECT_TRUE(platform::DynamicLibrary::IsLoaded("libcurl.so.4"));
}

TEST(FtpTransferTest, ItemMasksAreCutToFiveCharacters) {
  const struct {
    const char* item;
    const char* mask;
  } cases[] = {{"/pub/*.*", "*.*"}, {"/pub/*.txt", "*.txt"}, {"pub/*.html", "*.htm"}, {"/pub/file", ""}};
  for (const auto& c : cases) EXPECT_EQ(FtpItemMask(c.item), c.mask) << c.item;
}

TEST(FtpTransferTest, RemotePathsAndNames) {
  EXPECT_EQ(NormalRemotePath("/a/./b/../c"), "/a/c");
  EXPECT_EQ(NormalRemotePath("/a/b/.."), "/a");
  EXPECT_EQ(NormalRemotePath("/.."), std::nullopt);
  EXPECT_EQ(NormalRemotePath("/"), "/");
  const struct {
    const char* name;
    bool safe;
  } names[] = {{"a.txt", true}, {"..", false}, {".", false}, {"a/b", false}, {"a\\b", false},
               {"a\nb", false}, {"", false},   {"\xff", false}, {"caf\xc3\xa9", true}};
  for (const auto& n : names) EXPECT_EQ(SafeRemoteName(n.name), n.safe) << n.name;
}

class FtpBackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server lists times in UTC; the engine reads them as local time.
    ::setenv("TZ", "UTC", 1);
    Reg().WriteString(Hive::kLocalMachine, platform::kDosDevicesKey, "C:", "/");
    Reg().WriteString(Hive::kLocalMachine, platform::kDosDevicesKey, "E:", store_.path());
    fs::create_directories(program_.Host("sessions"));
    TCryptedFile security(program_.windows() + "\\sessions\\security.vek");
    const std::string key = ReadSecurityKeys().b;
    ASSERT_TRUE(security.WriteValue("ann", "Password", EncipherPassword("s3cret pw", key)).ok());
  }

  bool StartServer(std::vector<std::string> extra = {}) {
    return server_.Start(remote_.path(), "ann", "s3cret pw", std::move(extra));
  }

  // The test server speaks plain FTP: the session allows the password in
  // clear unless `extra` sets "FTPTLS" itself. Keys of `extra` come first
  // (and so win over the defaults here).
  void WriteSession(const std::string& items, const std::string& extra = "") const {
    const std::string tls = Has(extra, "FTPTLS=") ? "" : "FTPTLS=Off\r\n";
    program_.dir().Write("sessions/sessions.vek",
                         "[General]\r\nBackupDrive=E\r\nMoveToRecycle=0\r\nBackupPercent=100\r\n[Ftp]\r\nFTPHost=" + server_.host_text() +
                             "\r\n" + tls + extra + "Account1=ann\r\nAddFTP=1\r\n" + items);
  }

  int Run() const { return program_.Run({"Ftp"}); }

  std::string LogName() const {
    std::string newest;
    for (const std::string& name : program_.List("Logs")) {
      if (name.ends_with(" Ftp.log")) newest = name;
    }
    return newest;
  }
  std::string Log() const { return program_.dir().Read("Logs/" + LogName()); }
  std::string RunLogName() const { return LogName().substr(0, LogName().size() - 4); }
  std::string HistoryType() const {
    return BigIniFile(program_.windows() + "\\sessions\\histories.vek").ReadString(RunLogName(), "Type", "");
  }

  // Host paths of the server's store folder.
  std::string Current(const std::string& relative) const {
    return store_.Sub("Backup/Current/-=FTP=-/127.0.0.1/" + relative);
  }
  std::string Index(const std::string& relative_folder) const {
    return platform::ToWindowsPath(store_.Sub("Backup/Database/-=FTP=-/127.0.0.1/" + relative_folder + "files.vek"));
  }
  std::string Read(const std::string& host_path) const {
    std::ifstream in(host_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Entries of a Current folder of the server, sorted.
  std::vector<std::string> CurrentNames(const std::string& relative) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(Current(relative), ec)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  vek::testing::TempDir store_;
  vek::testing::TempDir remote_;
  ProgramFolder program_;
  FtpTestServer server_;
};

// A tree with subfolders, logged in with the password of the credential
// store; single-file items take every file whose name holds the item's.
TEST_F(FtpBackupTest, BacksUpAFolderTreeIntoTheStore) {
  remote_.Write("docs/a.txt", "alpha");
  remote_.Write("docs/skip.bin", "not taken");
  remote_.Write("docs/sub/b.txt", "beta");
  remote_.Write("reports/report.txt", "r1");
  remote_.Write("reports/old_report.txt", "r0");
  remote_.Write("reports/other.txt", "no");
  SetAge(remote_.Sub("docs/a.txt"), -90);
  ASSERT_TRUE(StartServer());
  WriteSession("Items Number=2\r\nItem1=/docs/*.txt\r\nSub1=Yes\r\nItem2=/reports/report\r\n");

  ASSERT_EQ(Run(), 0);

  const std::string log = Log();
  EXPECT_EQ(Read(Current("docs/a.txt")), "alpha");
  EXPECT_EQ(Read(Current("docs/sub/b.txt")), "beta");
  EXPECT_EQ(CurrentNames("docs"), (std::vector<std::string>{"a.txt", "sub"}));
  EXPECT_EQ(CurrentNames("reports"), (std::vector<std::string>{"old_report.txt", "report.txt"}));
  EXPECT_EQ(BigIniFile(Index("docs/")).ReadString("a.txt", "Histories_Number", ""), "0");
  // The copy carries the listed time (to the minute).
  const auto listed = std::chrono::floor<std::chrono::minutes>(fs::last_write_time(remote_.Sub("docs/a.txt")));
  EXPECT_EQ(fs::last_write_time(Current("docs/a.txt")), listed);

  EXPECT_TRUE(Has(log, "Connected to FTP: 127.0.0.1 SUCCESS\r\n")) << log;
  EXPECT_TRUE(Has(log, "DIR in /docs\r\n")) << log;
  EXPECT_TRUE(Has(log, "DIR in /docs/sub\r\n")) << log;
  EXPECT_TRUE(Has(log, "GET - a.txt\r\n")) << log;
  EXPECT_FALSE(Has(log, "s3cret")) << log;
  EXPECT_FALSE(Has(log, "FAILURE")) << log;
  EXPECT_EQ(HistoryType(), "1") << log;
}

// A changed remote file: the old copy moves to the run's History folder and
// is recorded; the keep count prunes the oldest version.
TEST_F(FtpBackupTest, ChangedFileKeepsTheOldCopyInHistory) {
  remote_.Write("docs/a.txt", "version 1");
  remote_.Write("docs/same.txt", "unchanged");
  SetAge(remote_.Sub("docs/a.txt"), -300);
  SetAge(remote_.Sub("docs/same.txt"), -300);
  ASSERT_TRUE(StartServer());
  WriteSession("Items Number=1\r\nItem1=/docs/*.*\r\nKeep1=1\r\n");
  ASSERT_EQ(Run(), 0);

  remote_.Write("docs/a.txt", "version 2");
  SetAge(remote_.Sub("docs/a.txt"), -200);
  // Runs are named to the second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_EQ(Run(), 0);
  const std::string second = RunLogName();
  EXPECT_EQ(Read(Current("docs/a.txt")), "version 2");
  EXPECT_EQ(Read(store_.Sub("Backup/History/" + second + "/-=FTP=-/127.0.0.1/docs/a.txt")), "version 1");
  EXPECT_FALSE(fs::exists(store_.Sub("Backup/History/" + second + "/-=FTP=-/127.0.0.1/docs/same.txt")));
  {
    BigIniFile index(Index("docs/"));
    EXPECT_EQ(index.ReadString("a.txt", "Histories_Number", ""), "1");
    EXPECT_EQ(index.ReadString("a.txt", "History1", ""), second);
  }

  remote_.Write("docs/a.txt", "version 3");
  SetAge(remote_.Sub("docs/a.txt"), -100);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_EQ(Run(), 0);
  const std::string third = RunLogName();
  const std::string log = Log();
  EXPECT_EQ(Read(Current("docs/a.txt")), "version 3");
  EXPECT_FALSE(fs::exists(store_.Sub("Backup/History/" + second + "/-=FTP=-/127.0.0.1/docs/a.txt")));
  EXPECT_TRUE(Has(log, "File E:\\Backup\\History\\" + second + "\\-=FTP=-\\127.0.0.1\\docs\\a.txt was deleted.")) << log;
  BigIniFile index(Index("docs/"));
  EXPECT_EQ(index.ReadString("a.txt", "Histories_Number", ""), "1");
  EXPECT_EQ(index.ReadString("a.txt", "History1", ""), third);
}

// The login takes the account's password from the credential store (an
// empty one is sent as two blanks); a refused login fails the run.
TEST_F(FtpBackupTest, LoginUsesTheStoredPassword) {
  remote_.Write("docs/a.txt", "alpha");
  const struct {
    const char* stored;
    const char* server;
    bool connected;
  } cases[] = {{"s3cret pw", "s3cret pw", true}, {"wrong", "s3cret pw", false}, {"", "  ", true}};
  for (const auto& c : cases) {
    {
      TCryptedFile security(program_.windows() + "\\sessions\\security.vek");
      ASSERT_TRUE(security.WriteValue("ann", "Password", EncipherPassword(c.stored, ReadSecurityKeys().b)).ok());
    }
    server_.Stop();
    ASSERT_TRUE(server_.Start(remote_.path(), "ann", c.server));
    fs::remove_all(store_.Sub("Backup"));
    WriteSession("Items Number=1\r\nItem1=/docs/*.*\r\n");
    ASSERT_EQ(Run(), 0);
    const std::string log = Log();
    EXPECT_EQ(fs::exists(Current("docs/a.txt")), c.connected) << c.stored << "\n" << log;
    EXPECT_EQ(Has(log, "\r\nNot connected to FTP\r\n"), !c.connected) << c.stored << "\n" << log;
    EXPECT_EQ(HistoryType(), c.connected ? "1" : "0") << c.stored << "\n" << log;
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  }
}

// The server drops the connection while a file comes in: the earlier copy
// stays whole in Current, no version is recorded, and no part of the new
// one is left anywhere in the store.
TEST_F(FtpBackupTest, DroppedConnectionLeavesNoPartialFile) {
  const std::string big(4 << 20, 'x');
  remote_.Write("docs/big.bin", "first version");
  SetAge(remote_.Sub("docs/big.bin"), -300);
  ASSERT_TRUE(StartServer());
  WriteSession("Items Number=1\r\nItem1=/docs/*.*\r\n");
  ASSERT_EQ(Run(), 0);
  ASSERT_EQ(Read(Current("docs/big.bin")), "first version");
  server_.Stop();

  remote_.Write("docs/big.bin", big);
  remote_.Write("docs/new.bin", "a new file");
  SetAge(remote_.Sub("docs/big.bin"), -100);
  ASSERT_TRUE(StartServer({"--cut", "big.bin"}));
  WriteSession("Items Number=1\r\nItem1=/docs/*.*\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_EQ(Run(), 0);

  const std::string log = Log();
  EXPECT_EQ(Read(Current("docs/big.bin")), "first version");
  EXPECT_TRUE(Has(log, "Error copying: ")) << log;
  EXPECT_EQ(BigIniFile(Index("docs/")).ReadString("big.bin", "Histories_Number", ""), "0");
  EXPECT_FALSE(fs::exists(store_.Sub("Backup/History/" + RunLogName())));
  // The next file comes over a new connection, whole.
  EXPECT_EQ(Read(Current("docs/new.bin")), "a new file");
  EXPECT_EQ(CurrentNames("docs"), (std::vector<std::string>{"big.bin", "new.bin"}));
  EXPECT_EQ(HistoryType(), "2") << log;
}

// A server that answers at once must never leave the client waiting on the
// clock: every listing and download of a few dozen files goes through
// without a stalled wait. libcurl's own loop lost a second on about one
// transfer in twenty here when the client paused between transfers (as
// the engine does, writing each file into the store) and the server's
// passive-mode reply came at once.
TEST_F(FtpBackupTest, TransfersNeverWaitOnTheClock) {
  constexpr int kFiles = 40;
  for (int i = 0; i < kFiles; ++i) remote_.Write("docs/f" + std::to_string(i) + ".txt", "file " + std::to_string(i));
  ASSERT_TRUE(StartServer());
  FtpClient client;
  FtpServer server;
  server.host = "127.0.0.1";
  server.port = server_.port();
  server.user = "ann";
  server.password = "s3cret pw";
  server.tls = FtpTls::kOff;
  ASSERT_TRUE(client.Connect(server).ok());
  for (int round = 0; round < 2; ++round) {
    Result<std::string> listing = client.List("/docs");
    ASSERT_TRUE(listing.ok()) << listing.status().message();
    EXPECT_TRUE(Has(*listing, "f39.txt"));
    for (int i = 0; i < kFiles; ++i) {
      std::string bytes;
      const Status got = client.Get("/docs", "f" + std::to_string(i) + ".txt", [&](std::string_view piece) {
        bytes.append(piece);
        return true;
      });
      ASSERT_TRUE(got.ok()) << got.message();
      EXPECT_EQ(bytes, "file " + std::to_string(i));
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  }
  const FtpWaitStats& stats = client.wait_stats();
  EXPECT_EQ(stats.stalled, 0u) << stats.unwatched << " waits without a socket, the longest "
                               << stats.longest_unwatched_ms << " ms";
  EXPECT_LT(stats.longest_unwatched_ms, kFtpStallMs);
  EXPECT_GE(stats.performs, 2u * (kFiles + 1));
  EXPECT_TRUE(client.Quit().ok());
}

// Names and links the server lists are not trusted: nothing is written
// outside the server's folder of the store, and links only lead inside the
// item's folder.
TEST_F(FtpBackupTest, UntrustedNamesAndLinksAreSkipped) {
  remote_.Write("docs/a.txt", "alpha");
  remote_.Write("docs/sub/b.txt", "beta");
  remote_.Write("docs/bad\x01name.txt", "control");
  remote_.Write("docs/back\\slash.txt", "backslash");
  remote_.Write("elsewhere/secret.txt", "outside");
  fs::create_directory_symlink("../elsewhere", remote_.Sub("docs/out"));
  fs::create_directory_symlink(".", remote_.Sub("docs/loop"));
  fs::create_directory_symlink("sub", remote_.Sub("docs/in"));
  ASSERT_TRUE(StartServer());
  WriteSession("Items Number=1\r\nItem1=/docs/*.*\r\nSub1=Yes\r\n");

  ASSERT_EQ(Run(), 0);

  const std::string log = Log();
  EXPECT_EQ(CurrentNames("docs"), (std::vector<std::string>{"a.txt", "in", "sub"}));
  EXPECT_EQ(Read(Current("docs/in/b.txt")), "beta");
  EXPECT_TRUE(Has(log, "Name not supported, skipped: /docs/bad\\x01name.txt\r\n")) << log;
  EXPECT_TRUE(Has(log, "Name not supported, skipped: /docs/back\\slash.txt\r\n")) << log;
  EXPECT_TRUE(Has(log, "Symbolic link skipped: /docs/out\r\n")) << log;
  EXPECT_TRUE(Has(log, "Symbolic link skipped: /docs/loop\r\n")) << log;
  EXPECT_FALSE(fs::exists(store_.Sub("Backup/Current/-=FTP=-/127.0.0.1/elsewhere")));
}

// A folder that cannot be listed fails that item only: the next item's
// folder is listed and backed up as usual.
TEST_F(FtpBackupTest, FailedListingFailsOnlyItsItem) {
  remote_.Write("docs/a.txt", "alpha");
  ASSERT_TRUE(StartServer());
  WriteSession("Items Number=2\r\nItem1=/missing/*.*\r\nItem2=/docs/*.*\r\n");
  ASSERT_EQ(Run(), 0);
  const std::string log = Log();
  EXPECT_TRUE(Has(log, "/missing : Directory doesn' exists.\r\n")) << log;
  EXPECT_FALSE(Has(log, "/docs : Directory doesn' exists.")) << log;
  EXPECT_EQ(Read(Current("docs/a.txt")), "alpha") << log;
  EXPECT_EQ(HistoryType(), "0") << log;
}

// A server that lies is held to bounds: a listing that never ends is not
// read, a download is not taken beyond its listed size (and a margin), a
// size no file can have is refused; the run ends, and what the log counts
// is what was stored.
TEST_F(FtpBackupTest, HostileServerIsBounded) {
  remote_.Write("docs/a.txt", "alpha");
  remote_.Write("docs/stream.bin", "12345");
  remote_.Write("docs/huge.bin", "x");
  remote_.Write("docs/endless/b.txt", "beta");
  ASSERT_TRUE(StartServer({"--endless", "stream.bin", "--endless", "endless", "--list-size", "stream.bin=5",
                           "--list-size", "huge.bin=99999999999999999999"}));
  WriteSession("Items Number=1\r\nItem1=/docs/*.*\r\nSub1=Yes\r\n");

  ASSERT_EQ(program_.Run({"Ftp"}), 0);

  const std::string log = Log();
  EXPECT_EQ(Read(Current("docs/a.txt")), "alpha") << log;
  EXPECT_EQ(CurrentNames("docs"), (std::vector<std::string>{"a.txt"})) << log;
  EXPECT_TRUE(Has(log, "The server sent more than the 5 bytes it listed for /docs/stream.bin; nothing stored\r\n"))
      << log;
  EXPECT_TRUE(Has(log, "Listing error, size out of range, skipped: /docs/huge.bin\r\n")) << log;
  EXPECT_TRUE(Has(log, "/docs/endless : Listing not read, the listing is longer than ")) << log;
  // One file of 5 bytes stored, and counted as such.
  EXPECT_TRUE(Has(log, "      2        1        0        0      0.00KB  \\docs\\*.*\r\n")) << log;
  EXPECT_FALSE(Has(log, "GB")) << log;
  EXPECT_EQ(HistoryType(), "0") << log;
}

// Names from the server go into the store as any source's names do: those
// the store cannot hold as they are (a fake ghost, a temporary or index
// name, "]", case twins) are kept under escaped names with their own index
// sections, and a restore gives them back as the server had them.
TEST_F(FtpBackupTest, ServerNamesAreKeptByTheStoresEscape) {
  const std::vector<std::string> names = {"-=DELETED=-ok.txt", ".~vek0000abcd", "files.vek", "x]y", "Twin", "TWIN",
                                          "plain.txt"};
  for (const std::string& name : names) remote_.Write("docs/" + name, "is " + name);
  ASSERT_TRUE(StartServer());
  WriteSession("Items Number=1\r\nItem1=/docs/*.*\r\n");
  ASSERT_EQ(Run(), 0);
  const std::string log = Log();

  std::vector<std::string> stored;
  BigIniFile index(Index("docs/"));
  for (const std::string& name : names) {
    const bool twin = name == "Twin" || name == "TWIN";
    const std::string store_name = StoreName(name, twin ? CaseTwin::kYes : CaseTwin::kNo);
    EXPECT_EQ(store_name == name, name == "plain.txt") << name;
    stored.push_back(store_name);
    EXPECT_EQ(Read(Current("docs/" + store_name)), "is " + name) << name << "\n" << log;
    EXPECT_EQ(index.ReadString(store_name, "Histories_Number", ""), "0") << name;
  }
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(CurrentNames("docs"), stored) << log;

  // Back to another folder of the server.
  program_.dir().Write("sessions/sessions.vek",
                       "[General]\r\nBackupDrive=E\r\n[VEK_Restore]\r\nOriginal_Location=0\r\nFull_Path=0\r\n"
                       "FTPlocation=" + server_.host_text() + "/back\r\nFTPTLS=Off\r\nAccount1=ann\r\n"
                       "Items_Number=1\r\nItem1=E:\\Backup\\Current\\-=FTP=-\\127.0.0.1\\docs\\\r\n");
  ASSERT_EQ(program_.Run({"VEK_Restore"}), 0);
  for (const std::string& name : names) EXPECT_EQ(remote_.Read("back/" + name), "is " + name) << name;
}

// A stored server folder goes back to where it came from: the server's
// port comes from the session that backs it up, and the folders the server
// still has are restored into.
TEST_F(FtpBackupTest, RestoreToTheOriginalServerKeepsItsPort) {
  remote_.Write("pub/docs/a.txt", "alpha");
  remote_.Write("pub/docs/sub/d.txt", "delta");
  ASSERT_TRUE(StartServer());
  WriteSession("Items Number=1\r\nItem1=/pub/docs/*.*\r\nSub1=Yes\r\n");
  ASSERT_EQ(Run(), 0);
  ASSERT_EQ(Read(Current("pub/docs/sub/d.txt")), "delta") << Log();

  remote_.Write("pub/docs/a.txt", "changed a");
  remote_.Write("pub/docs/sub/d.txt", "changed d");
  WriteSession("Items Number=1\r\nItem1=/pub/docs/*.*\r\nSub1=Yes\r\n"
               "[VEK_Restore]\r\nOriginal_Location=1\r\nDuplicate=1\r\nFTPTLS=Off\r\nAccount1=ann\r\n"
               "Items_Number=1\r\nItem1=E:\\Backup\\Current\\-=FTP=-\\127.0.0.1\\pub\\docs\\\r\n");
  ASSERT_EQ(program_.Run({"VEK_Restore"}), 0);
  std::string log;
  for (const std::string& name : program_.List("Logs")) {
    if (name.ends_with(" Restore.log")) log = program_.dir().Read("Logs/" + name);
  }
  EXPECT_EQ(remote_.Read("pub/docs/a.txt"), "alpha") << log;
  EXPECT_EQ(remote_.Read("pub/docs/sub/d.txt"), "delta") << log;
  EXPECT_TRUE(Has(log, "Restore finished successfully!")) << log;
}

// FTPS: with the server's certificate trusted the login goes encrypted (the
// server refuses any other); a certificate nobody vouches for is refused.
// A password is never sent in clear unless the session says "FTPTLS=Off":
// a server without TLS gets no login, except an anonymous one. A failed
// connection says why on the line after "Not connected to FTP", without the
// password. (Only the login is checked here: the test server's encrypted
// data connections do not work with libcurl.)
TEST_F(FtpBackupTest, PasswordGoesOnlyOverCheckedTls) {
  vek::testing::TempDir keys;
  const std::string pem = keys.Sub("server.pem");
  ASSERT_EQ(send::testing::RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                                       "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                                       pem, "-out", pem}),
            0);
  {
    TCryptedFile security(program_.windows() + "\\sessions\\security.vek");
    ASSERT_TRUE(security.WriteValue("anonymous", "Password", EncipherPassword("guest", ReadSecurityKeys().b)).ok());
    ASSERT_TRUE(security.WriteValue("wrong", "Password", EncipherPassword("s3cret px", ReadSecurityKeys().b)).ok());
  }
  remote_.Write("docs/a.txt", "alpha");
  const std::string ca = "FTPCAFile=" + platform::ToWindowsPath(pem) + "\r\n";
  enum Server { kTls, kPlain, kNone };
  const struct {
    const char* what;
    Server server;
    std::string settings;
    const char* reason;  // the line after "Not connected to FTP"; null: connected
  } cases[] = {
      {"trusted certificate, TLS required", kTls, ca + "FTPTLS=Require\r\n", nullptr},
      {"trusted certificate, default", kTls, ca + "FTPTLS=Try\r\n", nullptr},
      {"untrusted certificate", kTls, "FTPTLS=Try\r\n",
       "The server's certificate is not trusted (FTPCAFile names further certificates); the password was not sent."},
      {"server without TLS, default", kPlain, ca + "FTPTLS=Try\r\n",
       "The server offers no TLS; the password is not sent in clear (FTPTLS=Off would send it)."},
      {"server without TLS, TLS required", kPlain, ca + "FTPTLS=Require\r\n",
       "The server offers no TLS (FTPTLS=Require); nothing was sent."},
      {"server without TLS, TLS turned off", kPlain, "FTPTLS=Off\r\n", nullptr},
      {"anonymous login without TLS, default", kPlain, "FTPTLS=Try\r\nAccount1=anonymous\r\n", nullptr},
      {"wrong password", kPlain, "FTPTLS=Off\r\nAccount1=wrong\r\n", "The server refused the login."},
      {"nobody listening", kNone, "FTPTLS=Off\r\n", "Connection failed: "},
  };
  for (const auto& c : cases) {
    server_.Stop();
    if (c.server == kTls) {
      ASSERT_TRUE(StartServer({"--tls-cert", pem}));
    } else if (c.server == kPlain) {
      ASSERT_TRUE(StartServer({"--anonymous"}));
    }
    WriteSession("Items Number=1\r\nItem1=/docs/*.*\r\n", c.settings);
    ASSERT_EQ(program_.Run({"Ftp"}), 0);
    const std::string log = Log();
    EXPECT_EQ(Has(log, "Connected to FTP: 127.0.0.1 SUCCESS"), c.reason == nullptr) << c.what << "\n" << log;
    if (c.reason != nullptr) {
      EXPECT_TRUE(Has(log, "\r\nNot connected to FTP\r\n" + std::string(c.reason))) << c.what << "\n" << log;
    }
    EXPECT_FALSE(Has(log, "s3cret")) << c.what << "\n" << log;
    // Runs are named to the second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  }
}

}  // namespace
}  // namespace vek::engine
