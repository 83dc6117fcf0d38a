/*
 * Checks ReadFileWithOwner, GetFileOwner, UserNameOf and LogonUser against real files and the
 * system user database.
 */
#include "platform/accounts.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/paths.h"
#include "testing/temp_dir.h"

namespace vek::platform {
namespace {

TEST(AccountsTest, ReadFileWithOwnerTakesOnlyRegularFiles) {
  const vek::testing::TempDir dir;
  dir.Write("plain.txt", "Session=Daily\n");
  // The link, the FIFO and the 2000-byte file each meet a different refusal in ReadFileWithOwner:
  // O_NOFOLLOW, the regular-file check, and the limit of 1000 bytes.
  std::filesystem::create_symlink(dir.Sub("plain.txt"), dir.Sub("link.txt"));
  ASSERT_EQ(::mkfifo(dir.Sub("fifo").c_str(), 0600), 0);
  dir.Write("big", std::string(2000, 'x'));
  const std::string base = ToWindowsPath(dir.path()) + "\\";

  Result<OwnedBytes> plain = ReadFileWithOwner(base + "plain.txt", 1000);
  ASSERT_TRUE(plain.ok()) << plain.status().message();
  EXPECT_EQ(plain->bytes, "Session=Daily\n");
  EXPECT_EQ(plain->owner.uid, ::geteuid());
  EXPECT_TRUE(plain->owner.is_regular);
  for (const char* refused : {"link.txt", "fifo", "big"}) {
    EXPECT_FALSE(ReadFileWithOwner(base + refused, 1000).ok()) << refused;
  }
  // GetFileOwner uses lstat, so it reports on the link itself rather than refusing it.
  Result<FileOwner> link = GetFileOwner(base + "link.txt");
  ASSERT_TRUE(link.ok());
  EXPECT_TRUE(link->is_link);
}

TEST(AccountsTest, UserNames) {
  EXPECT_EQ(UserNameOf(0), "root");
  EXPECT_EQ(UserNameOf(4000000000u), "4000000000");
}

TEST(AccountsTest, UnknownUserIsALogonFailure) {
  // Whether PAM or the passwd lookup refuses the name, the code is kErrorLogonFailure.
  Result<LogonToken> token = LogonUser("no-such-user-vek", "", "x");
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.status().code(), kErrorLogonFailure);
}

}  // namespace
}  // namespace vek::platform
