// Restores to an FTP server: the real `vek` program restores out of a store
// made by a real backup run to the tests' FTP server on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"
#include "common/ini.h"
#include "common/security.h"
#include "engine/run.h"
#include "engine/testing/ftp_server.h"
#include "engine/testing/program_folder.h"
#include "platform/registry.h"
#include "shared/password_cipher.h"

namespace vek::engine {
namespace {

namespace fs = std::filesystem;
using platform::Hive;

platform::Registry& Reg() { return platform::Registry::Default(); }

using ::vek::testing::Has;

class FtpRestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Reg().WriteString(Hive::kLocalMachine, platform::kDosDevicesKey, "C:", "/");
    Reg().WriteString(Hive::kLocalMachine, platform::kDosDevicesKey, "S:", source_.path());
    Reg().WriteString(Hive::kLocalMachine, platform::kDosDevicesKey, "E:", store_.path());
    Reg().WriteString(Hive::kLocalMachine, "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
                      "ComputerName", "PC1");
    fs::create_directories(program_.Host("sessions"));
    {
      TCryptedFile security(program_.windows() + "\\sessions\\security.vek");
      ASSERT_TRUE(security.WriteValue("ann", "Password", EncipherPassword("s3cret pw", ReadSecurityKeys().b)).ok());
    }
    source_.Write("Data/a.txt", "alpha");
    source_.Write("Data/sub/b.txt", "beta");
    WriteSessions("[Daily]\r\nItems Number=1\r\nItem1=S:\\Data\\*.*\r\n");
    ASSERT_EQ(program_.Run({"Daily"}), 0);
    ASSERT_TRUE(fs::exists(store_.Sub("Backup/Current/PC1/S/Data/sub/b.txt")));
    ASSERT_TRUE(server_.Start(remote_.path(), "ann", "s3cret pw"));
  }

  void WriteSessions(const std::string& text) const {
    program_.dir().Write("sessions/sessions.vek", "[General]\r\nBackupDrive=E\r\nMoveToRecycle=0\r\nBackupPercent=100\r\nFTPTLS=Off\r\n" + text);
  }
  // Restores the contents of the stored folder Data into `location` on the
// server (without "Full_Path" a folder item's contents go to the location).
  void RestoreData(const std::string& location, const std::string& extra = "") const {
    WriteSessions("[VEK_Restore]\r\nOriginal_Location=0\r\nFull_Path=0\r\nFTPlocation=" + server_.host_text() + "/" +
                  location + "\r\nAccount1=ann\r\n" + extra +
                  "Items_Number=1\r\nItem1=E:\\Backup\\Current\\PC1\\S\\Data\\\r\n");
    ASSERT_EQ(program_.Run({"VEK_Restore"}), 0);
  }
  // A request with the given items (store paths below E:\Backup\Current\PC1\S\)
  // to `location` on the server.
  void RestoreItems(const std::string& location, const std::string& extra,
                    const std::vector<std::string>& items) const {
    std::string request = "[VEK_Restore]\r\nOriginal_Location=0\r\nFull_Path=0\r\nFTPlocation=" +
                          server_.host_text() + "/" + location + "\r\nAccount1=ann\r\n" + extra +
                          "Items_Number=" + std::to_string(items.size()) + "\r\n";
    for (std::size_t n = 0; n < items.size(); ++n) {
      request += "Item" + std::to_string(n + 1) + "=E:\\Backup\\Current\\PC1\\S\\" + items[n] + "\r\n";
    }
    WriteSessions(request);
    ASSERT_EQ(program_.Run({"VEK_Restore"}), 0);
  }
  std::string Log() const {
    std::string newest;
    for (const std::string& name : program_.List("Logs")) {
      if (name.ends_with(".log") && !name.ends_with(" Daily.log")) newest = name;
    }
    return program_.dir().Read("Logs/" + newest);
  }
  std::string Remote(const std::string& relative) const { return remote_.Read(relative); }

  vek::testing::TempDir source_;
  vek::testing::TempDir store_;
  vek::testing::TempDir remote_;
  testing::ProgramFolder program_;
  testing::FtpTestServer server_;
};

// The missing last folder of the location is made, and the stored tree is
// mirrored below it.
TEST_F(FtpRestoreTest, UploadsAFolderTreeIntoAMissingFolder) {
  fs::create_directories(remote_.Sub("up"));
  RestoreData("up/new");
  const std::string log = Log();
  EXPECT_EQ(Remote("up/new/a.txt"), "alpha") << log;
  EXPECT_EQ(Remote("up/new/sub/b.txt"), "beta") << log;
  EXPECT_FALSE(Has(log, "Error in restoring file to FTP")) << log;
  EXPECT_TRUE(Has(log, "Restore finished successfully!")) << log;
}

TEST_F(FtpRestoreTest, MissingFolderIsNotMadeWhenNotAllowed) {
  fs::create_directories(remote_.Sub("up"));
  RestoreData("up/new", "FTPCreateLocation=0\r\n");
  const std::string log = Log();
  EXPECT_TRUE(Has(log, "Path is wrong, directory not exists")) << log;
  EXPECT_FALSE(fs::exists(remote_.Sub("up/new")));
}

// "Restore only new" leaves the files the server has alone.
TEST_F(FtpRestoreTest, RestoreOnlyNewSkipsFilesTheServerHas) {
  remote_.Write("up/a.txt", "server copy");
  RestoreData("up", "RestoreNew=1\r\n");
  const std::string log = Log();
  EXPECT_EQ(Remote("up/a.txt"), "server copy") << log;
  EXPECT_EQ(Remote("up/sub/b.txt"), "beta") << log;
}

// Folders the server has already are used as they are: every file below
// them is restored, whether the folder comes with a folder item or after a
// file item of the same server folder.
TEST_F(FtpRestoreTest, FoldersTheServerHasAreRestoredInto) {
  const struct {
    const char* what;
    std::vector<std::string> items;
  } cases[] = {
      {"folder item", {"Data\\"}},
      {"file item, then folder item", {"Data\\a.txt", "Data\\"}},
  };
  for (const auto& c : cases) {
    remote_.Write("up/a.txt", "old a");
    remote_.Write("up/sub/b.txt", "old b");
    RestoreItems("up", "Duplicate=1\r\n", c.items);
    const std::string log = Log();
    EXPECT_EQ(Remote("up/a.txt"), "alpha") << c.what << "\n" << log;
    EXPECT_EQ(Remote("up/sub/b.txt"), "beta") << c.what << "\n" << log;
    EXPECT_FALSE(Has(log, "Error in restoring file to FTP")) << c.what << "\n" << log;
    EXPECT_TRUE(Has(log, "Restore finished successfully!")) << c.what << "\n" << log;
    // Runs are named to the second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  }
}

// A file the server has already is treated as the copy mode says: renamed
// copies take the first free name, as a local restore gives them.
TEST_F(FtpRestoreTest, ExistingServerFilesFollowTheCopyMode) {
  const struct {
    const char* duplicate;
    const char* a;       // up/a.txt afterwards
    const char* a2;      // up/a (2).txt afterwards; "" for none
    const char* a3;      // up/a (3).txt afterwards; "" for none
  } cases[] = {
      {"Duplicate=0", "keep-me", "taken", "alpha"},
      {"Duplicate=1", "alpha", "taken", ""},
      // Nobody is there to answer: the copy takes a free name.
      {"Duplicate=2", "keep-me", "taken", "alpha"},
  };
  for (const auto& c : cases) {
    fs::remove_all(remote_.Sub("up"));
    remote_.Write("up/a.txt", "keep-me");
    remote_.Write("up/a (2).txt", "taken");
    RestoreItems("up", std::string(c.duplicate) + "\r\n", {"Data\\a.txt"});
    const std::string log = Log();
    EXPECT_EQ(Remote("up/a.txt"), c.a) << c.duplicate << "\n" << log;
    EXPECT_EQ(Remote("up/a (2).txt"), c.a2) << c.duplicate << "\n" << log;
    EXPECT_EQ(fs::exists(remote_.Sub("up/a (3).txt")), *c.a3 != 0) << c.duplicate << "\n" << log;
    if (*c.a3 != 0) {
      EXPECT_EQ(Remote("up/a (3).txt"), c.a3) << c.duplicate;
    }
    EXPECT_TRUE(Has(log, "Restore finished successfully!")) << c.duplicate << "\n" << log;
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  }
}

// A location whose folders are missing names the folder it could not find.
TEST_F(FtpRestoreTest, MissingLocationFolderIsNamed) {
  RestoreItems("zz/new", "FTPCreateLocation=0\r\n", {"Data\\a.txt"});
  const std::string log = Log();
  EXPECT_TRUE(Has(log, "/zz : Directory doesn' exists.\r\n")) << log;
  EXPECT_TRUE(Has(log, "Path is wrong, directory not exists")) << log;
  EXPECT_FALSE(fs::exists(remote_.Sub("zz")));
}

// The default never sends the password in clear: a server without TLS gets
// no login, and the log says why.
TEST_F(FtpRestoreTest, NoLoginInClearAndTheLogSaysWhy) {
  RestoreItems("up", "FTPTLS=Try\r\n", {"Data\\a.txt"});
  const std::string log = Log();
  EXPECT_TRUE(Has(log, "\r\nNot connected to FTP\r\nThe server offers no TLS; the password is not sent in clear")) << log;
  EXPECT_TRUE(Has(log, "Restore finished with errors!")) << log;
  EXPECT_FALSE(Has(log, "s3cret")) << log;
  EXPECT_FALSE(fs::exists(remote_.Sub("up/a.txt")));
}

}  // namespace
}  // namespace vek::engine
