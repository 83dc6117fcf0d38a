#include "platform/instance.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/system.h"
#include "testing/other_user.h"
#include "testing/privileges.h"
#include "testing/temp_dir.h"

namespace vek::platform {
namespace {

TEST(InstanceLockTest, SecondHolderIsRefusedUntilTheFirstEnds) {
  const vek::testing::TempSystemRoot root;
  // The lock folder of a system root that a plain user made is trusted by
  // nobody, and the machine's locks are for root and the administrators.
  VEK_SKIP_UNLESS_ADMINISTRATOR_FOR("to make the lock folder and take the machine's locks");
  Result<std::unique_ptr<InstanceLock>> first = InstanceLock::Acquire("Prog");
  ASSERT_TRUE(first.ok()) << first.status().message();
  Result<std::unique_ptr<InstanceLock>> second = InstanceLock::Acquire("Prog");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.status().code(), kErrorAlreadyExists);
  EXPECT_TRUE(InstanceLock::Acquire("Other").ok());
  first->reset();
  EXPECT_TRUE(InstanceLock::Acquire("Prog").ok());

  Result<std::unique_ptr<InstanceLock>> machine = InstanceLock::AcquireMachine("Prog");
  ASSERT_TRUE(machine.ok()) << machine.status().message();
  EXPECT_EQ(InstanceLock::AcquireMachine("Prog").status().code(), kErrorAlreadyExists);
}

using ::vek::testing::RunAs;

int Code(const Result<std::unique_ptr<InstanceLock>>& lock) {
  return lock.ok() ? 0 : static_cast<int>(lock.status().code() % 200) + 1;
}

// Another user can neither make nor hold the locks of root and the
// administrators: lock files someone else left are replaced by root, the
// folder takes no files of other users, and only root and the
// administrators can take the machine's lock, whoever holds it.
TEST(InstanceLockTest, OtherUsersCannotSquatTheLocks) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  constexpr unsigned kNobody = 65534;
  const vek::testing::TempSystemRoot root;
  ::chmod(root.path().c_str(), 0755);
  // The group of "nogroup" administers this system root; nobody is in it.
  ASSERT_TRUE(Registry::Default()
                  .WriteString(Hive::kLocalMachine, kLayerSettingsKey, kAdministratorsGroupValue, "nogroup")
                  .ok());
  const std::string folder = root.path() + "/instances";
  // A folder an older version left open to everybody, with files another
  // user made under the names of root's locks.
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 01777);
  for (const char* name : {"VekMonitorService.0.lock", "VekMonitorService.lock"}) {
    const std::string path = folder + "/" + name;
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
  }
  Result<std::unique_ptr<InstanceLock>> own = InstanceLock::Acquire("VekMonitorService");
  ASSERT_TRUE(own.ok()) << own.status().message();
  Result<std::unique_ptr<InstanceLock>> machine = InstanceLock::AcquireMachine("VekMonitorService");
  ASSERT_TRUE(machine.ok()) << machine.status().message();
  struct stat st;
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 01775u);
  EXPECT_EQ(st.st_uid, 0u);

  // A user who is no administrator: no file in the folder, no machine lock;
  // its own per-user lock still works.
  const unsigned kPlain = 65533;
  EXPECT_EQ(RunAs(kPlain, kPlain, [&] {
              const int fd = ::open((folder + "/vekconfig.0.lock").c_str(), O_CREAT | O_WRONLY | O_EXCL, 0600);
              return fd >= 0 ? 1 : 0;
            }),
            0);
  EXPECT_EQ(RunAs(kPlain, kPlain, [] { return Code(InstanceLock::AcquireMachine("VekMonitorService")); }),
            Code(Status::Error(kErrorAccessDenied, "")));
  EXPECT_EQ(RunAs(kPlain, kPlain, [] { return Code(InstanceLock::Acquire("VekMonitorView")); }), 0);
  // An administrator finds the machine's lock held by root.
  EXPECT_EQ(RunAs(kNobody, kNobody, [] { return Code(InstanceLock::AcquireMachine("VekMonitorService")); }),
            Code(Status::Error(kErrorAlreadyExists, "")));
  machine->reset();
  EXPECT_EQ(RunAs(kNobody, kNobody, [] { return Code(InstanceLock::AcquireMachine("VekMonitorService")); }), 0);
}

}  // namespace
}  // namespace vek::platform
