/*
 * Tests of the share connections against a temporary share table. SetUp registers four shares, two
 * of them with accounts and one whose host folder is never created, plus a drive letter F: mapped
 * to a locked share. The tests check the codes AddConnection returns, where the password hashes
 * are stored, that the path mapping refuses a locked share until it is connected, that a forked
 * process sees a connection, cancelling by share or by server, and the hash text itself. The case
 * tables run in order, and later rows depend on the connections that earlier rows made.
 */
#include "platform/network.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "testing/temp_dir.h"

namespace vek::platform {
namespace {

class NetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Registry& reg = Registry::Default();
    ASSERT_TRUE(reg.WriteString(Hive::kLocalMachine, kSharesKey, "\\\\S1\\Open", dir_.Sub("open")).ok());
    ASSERT_TRUE(reg.WriteString(Hive::kLocalMachine, kSharesKey, "\\\\S1\\Locked", dir_.Sub("locked")).ok());
    ASSERT_TRUE(reg.WriteString(Hive::kLocalMachine, kSharesKey, "\\\\S2\\Data", dir_.Sub("data")).ok());
    // No file is ever written below "gone", so its host folder stays missing and AddConnection has
    // to report kErrorBadNetName for it.
    ASSERT_TRUE(reg.WriteString(Hive::kLocalMachine, kSharesKey, "\\\\S2\\Gone", dir_.Sub("gone")).ok());
    // F: maps to the locked share; the listing test uses it to show that a drive letter is not
    // held back like the UNC name.
    ASSERT_TRUE(reg.WriteString(Hive::kLocalMachine, kDosDevicesKey, "F:", "\\\\S1\\Locked").ok());
    dir_.Write("open/a.txt", "a");
    dir_.Write("locked/b.txt", "b");
    dir_.Write("data/c.txt", "c");
    // The account is written under a lowercase name while the cases use \\S1\Locked, so they rely
    // on the account lookup ignoring letter case.
    ASSERT_TRUE(SetShareAccount("\\\\s1\\locked", "ann", "s3cret pass").ok());
    ASSERT_TRUE(SetShareAccount("\\\\S2\\Data", "bob", "x").ok());
  }

  vek::testing::TempSystemRoot root_;
  vek::testing::TempDir dir_;
};

TEST_F(NetworkTest, AddConnectionChecksShareAndAccount) {
  const struct {
    const char* share;
    const char* user;
    const char* password;
    std::uint32_t code;
  } cases[] = {
      {"\\\\S9\\Nowhere", "ann", "s3cret pass", kErrorBadNetPath},  // no such server to reach
      {"C:\\home", "ann", "s3cret pass", kErrorBadNetName},
      {"\\\\S2\\Gone", "", "", kErrorBadNetName},        // host folder missing
      {"\\\\S1\\Locked", "eve", "s3cret pass", kErrorLogonFailure},
      {"\\\\S1\\Locked", "ann", "s3cret", kErrorInvalidPassword},
      {"\\\\S1\\Locked", "ann", "", kErrorInvalidPassword},
      {"\\\\S1\\Open", "anyone", "anything", kErrorSuccess},
      {"\\\\s1\\LOCKED\\sub\\*.*", "ANN", "s3cret pass", kErrorSuccess},
      {"\\\\S1\\Locked", "ann", "s3cret pass", kErrorAlreadyAssigned},
      {"\\\\S1\\Locked", "ann", "wrong", kErrorInvalidPassword},  // still checked when connected
  };
  // The rows share one logon session: the "\\s1\LOCKED\sub\*.*" row makes the connection, so the
  // next row with the same credentials gets kErrorAlreadyAssigned, and the last row shows that the
  // password is still checked once the share is connected.
  for (const auto& c : cases) {
    EXPECT_EQ(AddConnection(c.share, c.user, c.password), c.code) << c.share << " " << c.user;
  }
}

// The password hashes are kept out of the registry file every user can
// read; a hash an older version left there still works and is moved out.
TEST_F(NetworkTest, PasswordHashesAreKeptOutOfTheReadableRegistry) {
  const std::string readable = Registry::Default().host_file();
  const std::string secrets = Registry::Secrets().host_file();
  // The secrets file sits in the same host folder as the readable registry file.
  EXPECT_EQ(internal::HostParentOf(secrets), internal::HostParentOf(readable));
  std::ifstream in(readable);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The readable file still names the accounts (user names), but no hash text may appear in it.
  ASSERT_NE(text.find("ShareAccounts"), std::string::npos);
  EXPECT_EQ(text.find("pbkdf2"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(secrets.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0007, 0u);  // nothing for other users
  // The hash is now read from the secrets registry, and the right password still connects.
  EXPECT_EQ(AddConnection("\\\\S1\\Locked", "ann", "s3cret pass"), kErrorSuccess);

  // A value as an older version wrote it.
  ASSERT_TRUE(Registry::Secrets().DeleteValue(Hive::kLocalMachine, kShareAccountsKey, "\\\\S2\\Data").ok());
  ASSERT_TRUE(Registry::Default()
                  .WriteString(Hive::kLocalMachine, kShareAccountsKey, "\\\\S2\\Data", MakeShareAccountValue("bob", "x"))
                  .ok());
  // A hash left in the readable registry is still checked, so a wrong password fails against it.
  EXPECT_EQ(AddConnection("\\\\S2\\Data", "bob", "wrong"), kErrorInvalidPassword);
  EXPECT_EQ(AddConnection("\\\\S2\\Data", "bob", "x"), kErrorSuccess);
  // Only a process run as root moves the hash, so the move is checked only then: the readable
  // value keeps just the user name and the secrets value holds the hash.
  if (::geteuid() == 0) {
    EXPECT_EQ(Registry::Default().ReadString(Hive::kLocalMachine, kShareAccountsKey, "\\\\S2\\Data"), "bob");
    EXPECT_NE(Registry::Secrets().ReadString(Hive::kLocalMachine, kShareAccountsKey, "\\\\S2\\Data")->find("pbkdf2"),
              std::string::npos);
  }
}

TEST_F(NetworkTest, ShareWithAccountListsOnlyWhileConnected) {
  // Open shares and drive letters never wait for a connection.
  EXPECT_TRUE(ListFolder("\\\\S1\\Open\\").ok());
  EXPECT_TRUE(ListFolder("F:\\").ok());

  Result<std::vector<FileInfo>> before = ListFolder("\\\\S1\\Locked\\");
  ASSERT_FALSE(before.ok());
  EXPECT_EQ(before.status().code(), kErrorAccessDenied);
  EXPECT_FALSE(FileExists("\\\\S1\\Locked\\b.txt"));

  ASSERT_EQ(AddConnection("\\\\S1\\Locked", "ann", "s3cret pass"), kErrorSuccess);
  // Once connected, a lowercase name without the trailing backslash is accepted, and the listing
  // shows only b.txt.
  Result<std::vector<FileInfo>> during = ListFolder("\\\\s1\\locked");
  ASSERT_TRUE(during.ok());
  ASSERT_EQ(during->size(), 1u);
  EXPECT_EQ((*during)[0].name, "b.txt");

  EXPECT_EQ(CancelConnection("\\\\S1\\Locked", CancelForce::kNo), kErrorSuccess);
  EXPECT_FALSE(ListFolder("\\\\S1\\Locked\\").ok());
}

TEST_F(NetworkTest, AnotherProcessOfTheLogonSessionSeesTheConnection) {
  // The child reports through its exit status and leaves with _exit, which skips the exit handlers
  // and static destructors it inherited from the test process. When the child sees the parent's
  // connection, this shows the connection lives in the registry and not in the parent's memory.
  auto accessible_in_child = [] {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(ShareAccessible("\\\\S1\\Locked") ? 0 : 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  EXPECT_FALSE(accessible_in_child());
  ASSERT_EQ(AddConnection("\\\\S1\\Locked", "ann", "s3cret pass"), kErrorSuccess);
  EXPECT_TRUE(accessible_in_child());
}

TEST_F(NetworkTest, CancelByShareOrServer) {
  ASSERT_EQ(AddConnection("\\\\S1\\Open", "", ""), kErrorSuccess);
  ASSERT_EQ(AddConnection("\\\\S1\\Locked", "ann", "s3cret pass"), kErrorSuccess);
  ASSERT_EQ(AddConnection("\\\\S2\\Data", "bob", "x"), kErrorSuccess);
  EXPECT_EQ(CurrentConnections().size(), 3u);

  // Steps run in order: once "\\s1" has dropped both shares of S1, ignoring letter case, "\\S1"
  // and "\\S1\Open" find nothing left to drop.
  const struct {
    const char* name;
    std::uint32_t code;
  } steps[] = {
      {"F:", kErrorNotConnected},
      {"C:\\home\\*.*", kErrorNotConnected},
      {"\\\\S3", kErrorNotConnected},
      {"\\\\s1", kErrorSuccess},           // both shares of S1
      {"\\\\S1", kErrorNotConnected},
      {"\\\\S1\\Open", kErrorNotConnected},
      {"\\\\S2\\Data\\x\\*.*", kErrorSuccess},  // the item text names its share
      {"\\\\S2", kErrorNotConnected},
  };
  for (const auto& s : steps) EXPECT_EQ(CancelConnection(s.name, CancelForce::kNo), s.code) << s.name;
  EXPECT_TRUE(CurrentConnections().empty());
  EXPECT_FALSE(ShareAccessible("\\\\S1\\Locked"));
}

TEST(SharePasswordHash, StoredValueNeverHoldsThePassword) {
  std::string a = MakeShareAccountValue("ann", "s3cret pass");
  std::string b = MakeShareAccountValue("ann", "s3cret pass");
  EXPECT_NE(a, b);  // fresh salt each time
  EXPECT_EQ(a.find("s3cret"), std::string::npos);
  ASSERT_EQ(a.rfind("ann|", 0), 0u);
  // substr(4) drops "ann|", which leaves only the hash text that follows the user name.
  EXPECT_TRUE(PasswordMatchesHash(a.substr(4), "s3cret pass"));
  EXPECT_FALSE(PasswordMatchesHash(a.substr(4), "s3cret pas"));
}

TEST(SharePasswordHash, DamagedValuesAcceptNothing) {
  // substr(2) drops "u|". The hash is of the empty password, so each failure below comes from the
  // damaged text and not from the password.
  std::string good = MakeShareAccountValue("u", "").substr(2);
  ASSERT_TRUE(PasswordMatchesHash(good, ""));
  // good.find(':') is the colon after "pbkdf2-sha256" (index 13, since the name is 13 characters).
  // find(':', 14) skips it and finds the colon after the iteration count, so those rows replace
  // the count with 0 or x. The other rows drop fields, swap the algorithm, shorten the key, put a
  // non-hex digit into it or add a field.
  const std::string damaged[] = {
      "",
      "plain password",
      "pbkdf2-sha256:10000:00ff",
      "pbkdf2-sha1" + good.substr(good.find(':')),
      "pbkdf2-sha256:0" + good.substr(good.find(':', 14)),
      "pbkdf2-sha256:x" + good.substr(good.find(':', 14)),
      good.substr(0, good.size() - 2),  // key cut short
      good.substr(0, good.size() - 1) + "g",
      good + ":extra",
  };
  for (const std::string& value : damaged) EXPECT_FALSE(PasswordMatchesHash(value, "")) << value;
}

}  // namespace
}  // namespace vek::platform
