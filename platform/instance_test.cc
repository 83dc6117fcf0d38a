#include "platform/instance.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace vek::platform {
namespace {

TEST(InstanceLockTest, SecondHolderIsRefusedUntilTheFirstEnds) {
  const vek::testing::TempSystemRoot root;
  Result<std::unique_ptr<InstanceLock>> first = InstanceLock::Acquire("Prog");
  ASSERT_TRUE(first.ok()) << first.status().message();
  Result<std::unique_ptr<InstanceLock>> second = InstanceLock::Acquire("Prog");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.status().code(), kErrorAlreadyExists);
  EXPECT_TRUE(InstanceLock::Acquire("Other").ok());
  first->reset();
  EXPECT_TRUE(InstanceLock::Acquire("Prog").ok());
}

}  // namespace
}  // namespace vek::platform
