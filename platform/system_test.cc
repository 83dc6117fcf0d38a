#include "platform/system.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/status.h"
#include "testing/temp_dir.h"

namespace vek::platform {
namespace {

TEST(StatusTest, ErrnoBecomesWindowsCodeWithContext) {
  struct {
    int err;
    std::uint32_t code;
  } cases[] = {
      {ENOENT, kErrorFileNotFound},      {ENOTDIR, kErrorPathNotFound},
      {EACCES, kErrorAccessDenied},      {EPERM, kErrorAccessDenied},
      {EBUSY, kErrorSharingViolation},   {EEXIST, kErrorFileExists},
      {ENOSPC, kErrorDiskFull},          {EDQUOT, kErrorDiskFull},
      {ENAMETOOLONG, kErrorFilenameExcedRange}, {ENOTEMPTY, kErrorDirNotEmpty},
      {EINVAL, kErrorInvalidParameter},  {ECANCELED, kErrorCancelled},
      {EROFS, 19u},                      {ENOMEM, kErrorNotEnoughMemory},
      {EBADF, kErrorInvalidHandle},      {EPIPE, kErrorBrokenPipe},
      {EPROTO, kErrorInvalidFunction},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WinErrorFromErrno(c.err), c.code) << c.err;
    Status s = Status::FromErrno(c.err, "C:\\data\\x.txt");
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.code(), c.code);
    EXPECT_EQ(s.message(), std::string("C:\\data\\x.txt: ") + std::strerror(c.err));
  }
}

TEST(SystemRootTest, TakenFromTheEnvironmentAndCreated) {
  testing::TempSystemRoot outer;
  std::string nested = outer.path() + "/a/b/root";
  ::setenv("VEK_SYSTEM_ROOT", (nested + "/").c_str(), 1);
  mode_t old_mask = ::umask(022);
  EXPECT_EQ(SystemRoot(), nested);
  ::umask(old_mask);
  struct stat st;
  ASSERT_EQ(::stat(nested.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // TempSystemRoot puts the variable back when it ends.
}

TEST(ComputerNameTest, RegistryValueWinsOverHostName) {
  testing::TempSystemRoot root;
  std::string from_host = ComputerName();
  ASSERT_FALSE(from_host.empty());
  EXPECT_LE(from_host.size(), 15u);
  EXPECT_EQ(from_host.find('.'), std::string::npos);
  for (char c : from_host) EXPECT_FALSE(std::islower(static_cast<unsigned char>(c))) << from_host;

  ASSERT_TRUE(Registry::Default()
                  .WriteString(Hive::kLocalMachine,
                               "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
                               "ComputerName", "OFFICE-PC")
                  .ok());
  EXPECT_EQ(ComputerName(), "OFFICE-PC");
}

TEST(UserNameTest, IsTheEffectiveUser) {
  struct passwd* pw = ::getpwuid(::geteuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(UserName(), pw->pw_name);
}

TEST(ProgramFolderTest, FolderOfTheRunningExecutable) {
  testing::TempSystemRoot root;  // no drive table: C: is "/"
  std::string host = ProgramFolderHost();
  EXPECT_TRUE(std::filesystem::exists(host + "/system_test"));
  EXPECT_NE(host.back(), '/');

  std::string windows = ProgramFolder();
  ASSERT_FALSE(windows.empty());
  EXPECT_EQ(windows.back(), '\\');
  Result<std::string> back = ToHostPath(windows);
  ASSERT_TRUE(back.ok()) << back.status().message();
  EXPECT_TRUE(std::filesystem::equivalent(*back, host)) << *back;
}

TEST(PlatformVersionTest, AnNtFamilySystemThatEveryCheckAccepts) {
  Result<PlatformVersion> v = GetPlatformVersion();
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->platform_id, PlatformId::kNt);
  EXPECT_GT(v->major, 3);  // the engine refuses NT 3.x and older
  EXPECT_TRUE(v->major > 5 || (v->major == 5 && v->minor >= 1));
  EXPECT_GT(v->build, 0);
}

}  // namespace
}  // namespace vek::platform
