/*
 * Tests the errno mapping and the machine facts against the real host. Most tests create a
 * testing::TempSystemRoot, which points VEK_SYSTEM_ROOT, and so the registry file, at a temporary
 * folder for the test's duration. The administrators fixture also creates a real group and two
 * real users, and skips when it cannot. Expected values come from the host itself: the password
 * database, the executable's folder and stat.
 */
#include "platform/system.h"

#include <fcntl.h>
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
#include "testing/other_user.h"
#include "testing/temp_dir.h"

namespace vek::platform {
namespace {

// Each errno is checked both as a bare mapping and through the Status built from it. EROFS is
// compared with 19 because that code has no WinError name, and EPROTO has no case, so it falls to
// kErrorInvalidFunction.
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

// The variable ends in '/' and the folders a/b do not exist yet. SystemRoot must strip the slash,
// create all three levels and return the stripped path.
TEST(SystemRootTest, TakenFromTheEnvironmentAndCreated) {
  testing::TempSystemRoot outer;
  std::string nested = outer.path() + "/a/b/root";
  ::setenv("VEK_SYSTEM_ROOT", (nested + "/").c_str(), 1);
  // With umask 022, the requested 0755 survives unchanged, so the mode check below is exact
  // whatever mask the runner had.
  mode_t old_mask = ::umask(022);
  EXPECT_EQ(SystemRoot(), nested);
  ::umask(old_mask);
  struct stat st;
  ASSERT_EQ(::stat(nested.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // TempSystemRoot puts the variable back when it ends.
}

// The fresh root holds no value, so the first call shows the host-name path: at most 15
// characters, no dot and no lower case. After that, the written value is returned as it stands.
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

// The executable must be named system_test. The Windows form has to lead back through ToHostPath
// to the same folder, and equivalent accepts different spellings of that folder.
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

// The fixed NT 5.1 answer is checked as a range. The check that build is above 0 holds whenever
// the kernel release starts with digits.
TEST(PlatformVersionTest, AnNtFamilySystemThatEveryCheckAccepts) {
  Result<PlatformVersion> v = GetPlatformVersion();
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->platform_id, PlatformId::kNt);
  EXPECT_GT(v->major, 3);  // the engine refuses NT 3.x and older
  EXPECT_TRUE(v->major > 5 || (v->major == 5 && v->minor >= 1));
  EXPECT_GT(v->build, 0);
}

// The value is deleted before each case, so one case's setting cannot leak into the next. Both a
// missing and an empty value fall back to sudo.
TEST(AdministratorsTest, GroupNamedByOneSettingWithSudoAsDefault) {
  testing::TempSystemRoot root;
  struct {
    const char* value;  // nullptr: no value
    const char* group;
  } cases[] = {
      {nullptr, "sudo"},
      {"", "sudo"},
      {"wheel", "wheel"},
      {"backup-admins", "backup-admins"},
  };
  for (const auto& c : cases) {
    Registry& registry = Registry::Default();
    registry.DeleteValue(Hive::kLocalMachine, kLayerSettingsKey, kAdministratorsGroupValue);
    if (c.value != nullptr) {
      ASSERT_TRUE(registry.WriteString(Hive::kLocalMachine, kLayerSettingsKey, kAdministratorsGroupValue, c.value).ok());
    }
    EXPECT_EQ(AdministratorsGroup(), c.group) << (c.value ? c.value : "(none)");
  }
}

// A temporary system root whose administrators group is a new group, with
// one user in it and one outside.
class AdministratorsGroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!admins.ok() || !member.ok() || !outsider.ok()) GTEST_SKIP() << testing::TestUser::SkipMessage();
    ASSERT_TRUE(Registry::Default()
                    .WriteString(Hive::kLocalMachine, kLayerSettingsKey, kAdministratorsGroupValue, admins.name())
                    .ok());
  }
  // Members are built in declaration order, so admins exists before member is created in it by
  // name.
  testing::TempSystemRoot root;
  testing::TestGroup admins;
  testing::TestUser member{admins.name()};
  testing::TestUser outsider;
};

// The cases cover root, a member, a non-member and a uid with no password entry. After the setting
// names a group that does not exist, only uid 0 still passes.
TEST_F(AdministratorsGroupTest, RootAndMembersOfTheGroupOnly) {
  ASSERT_EQ(AdministratorsGroupId(), admins.gid());

  struct {
    const char* who;
    uid_t uid;
    bool administrator;
  } cases[] = {
      {"root", 0, true},
      {"member", member.uid(), true},
      {"outsider", outsider.uid(), false},
      {"unknown uid", 4000000000u, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsAdministrator(c.uid), c.administrator) << c.who;

  // A group that does not exist leaves root alone.
  ASSERT_TRUE(Registry::Default()
                  .WriteString(Hive::kLocalMachine, kLayerSettingsKey, kAdministratorsGroupValue, "no-such-group-vek")
                  .ok());
  EXPECT_FALSE(AdministratorsGroupId().has_value());
  EXPECT_FALSE(IsAdministrator(member.uid()));
  EXPECT_TRUE(IsAdministrator(0));
}

TEST_F(AdministratorsGroupTest, RestrictedFileIsOpenToRootAndTheGroupOnly) {
  ::chmod(root.path().c_str(), 0755);

  // The temporary root is opened to 0755 so the test users can reach the file. The file starts at
  // 0666, so the 0660 checked below shows that the other bits were actually removed.
  std::string file = root.dir().Write("secret", "x");
  ::chmod(file.c_str(), 0666);
  int fd = ::open(file.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(RestrictToAdministrators(fd).ok());
  ::close(fd);
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  // The owner can be 0 only if the test runs as root; otherwise RestrictToAdministrators leaves
  // the owner unchanged.
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, admins.gid());
  // Run performs the open as the given user, and a result of 0 means the open succeeded.
  auto can_open = [&](const testing::TestUser& user) {
    return user.Run([&] { return ::open(file.c_str(), O_RDONLY) >= 0 ? 0 : 1; }) == 0;
  };
  EXPECT_TRUE(can_open(member));
  EXPECT_FALSE(can_open(outsider));
}

}  // namespace
}  // namespace vek::platform
