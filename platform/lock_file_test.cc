/*
 * Tests that lock files end up owned by root, with the test's administrators group and mode 0660,
 * so that only root and members of that group can take them. They also test that a wait is bounded
 * and reports the limit in seconds, and that the registry's own lock file follows the same rules.
 * The fixture makes a group with one member and one outsider, and names that group as
 * administrators in the registry.
 */
#include "platform/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/system.h"
#include "testing/other_user.h"
#include "testing/temp_dir.h"

namespace vek::platform {
namespace {

using std::chrono::milliseconds;

// A system root open to every user for traversal, with an administrators
// group of its own and two users: one in the group, one outside it.
class LockFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests are skipped when the test group or users cannot be made.
    if (!admins_.ok() || !member_.ok() || !outsider_.ok()) GTEST_SKIP() << testing::TestUser::SkipMessage();
    ::chmod(root_.path().c_str(), 0755);
    // The root was opened for traversal just above so that the other users can reach its files;
    // the registry now names the test group as the administrators.
    ASSERT_TRUE(Registry::Default()
                    .WriteString(Hive::kLocalMachine, kLayerSettingsKey, kAdministratorsGroupValue, admins_.name())
                    .ok());
  }
  // Whether the user can take the lock (a short wait).
  bool CanTake(const testing::TestUser& user, const std::string& path) {
    // Runs in the user's own process with a 100 ms limit; the process returns 0 only when Acquire
    // succeeded.
    return user.Run([&] { return LockFile::Acquire(path, milliseconds(100)).ok() ? 0 : 1; }) == 0;
  }

  testing::TempSystemRoot root_;
  testing::TestGroup admins_;
  testing::TestUser member_{admins_.name()};
  testing::TestUser outsider_;
};

TEST_F(LockFileTest, OnlyRootAndAdministratorsCanTakeIt) {
  struct {
    const char* name;
    mode_t existing_mode;  // 0: the lock file is new
  } cases[] = {
      {"new.lock", 0},
      {"old-open-to-all.lock", 0644},
      {"old-writable-by-all.lock", 0666},
  };
  // For each case, the lock is taken and then released at the end of the inner block. After that,
  // the file's mode, owner and group are checked and both users try to take it.
  for (const auto& c : cases) {
    std::string path = root_.dir().Sub(c.name);
    if (c.existing_mode != 0) {
      // An empty file with a looser mode stands for a file left from before; Acquire must narrow
      // it to 0660.
      root_.dir().Write(c.name, "");
      ::chmod(path.c_str(), c.existing_mode);
    }
    {
      Result<LockFile> lock = LockFile::Acquire(path);
      ASSERT_TRUE(lock.ok()) << lock.status().message();
    }
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u) << c.name;
    EXPECT_EQ(st.st_uid, 0u) << c.name;
    EXPECT_EQ(st.st_gid, admins_.gid()) << c.name;
    EXPECT_TRUE(CanTake(member_, path)) << c.name;
    EXPECT_FALSE(CanTake(outsider_, path)) << c.name;
  }
}

TEST_F(LockFileTest, WaitIsBoundedAndSaysWhy) {
  std::string path = root_.dir().Sub("held.lock");
  Result<LockFile> holder = LockFile::Acquire(path);
  ASSERT_TRUE(holder.ok());
  Result<LockFile> waiter = LockFile::Acquire(path, milliseconds(200));
  ASSERT_FALSE(waiter.ok());
  EXPECT_EQ(waiter.status().code(), kErrorLockViolation);
  // A 200 ms limit is rounded up to 1 s in the message.
  EXPECT_EQ(waiter.status().message(), path + ": locked by another program for more than 1 s");

  // Once the holder lets go, the next Acquire succeeds within its 200 ms.
  holder.value().Release();
  EXPECT_TRUE(LockFile::Acquire(path, milliseconds(200)).ok());
}

TEST_F(LockFileTest, RegistryLockCannotBeHeldByAnotherUser) {
  Registry& registry = Registry::Default();
  // A registry write makes the registry's lock file beside its host file, and the next lines check
  // that file.
  ASSERT_TRUE(registry.WriteString(Hive::kLocalMachine, kKey190, "ChSes", "C:\\x\\").ok());
  std::string lock = registry.host_file() + ".lock";
  struct stat st;
  ASSERT_EQ(::stat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(st.st_gid, admins_.gid());
  // The attack: open the lock file and hold it so that every writer waits.
  int held = outsider_.Run([&] {
    // The outsider opens the file read-only and tries a non-blocking exclusive flock; a return of
    // 0 would mean it took the lock.
    int fd = ::open(lock.c_str(), O_RDONLY);
    return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1;
  });
  // Both the open and the lock must fail for the outsider, while a member can still take the lock.
  EXPECT_NE(held, 0);
  EXPECT_TRUE(CanTake(member_, lock));
}

}  // namespace
}  // namespace vek::platform
