#include "config/app_setup.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace vek::config {
namespace {

TEST(AppSetup, SessionsFolderAndAdministrators) {
  testing::TempSystemRoot root;
  testing::TempDir dir;
  platform::Registry registry(dir.Sub("registry.reg"));
  // Root administers; an empty value becomes the default and is written back.
  registry.WriteString(platform::Hive::kLocalMachine, platform::kKey190, "ChSes", "");
  AppSetup setup = SetUpApplication(registry, "C:\\opt\\vek", 0);
  EXPECT_TRUE(setup.allowed);
  EXPECT_EQ(setup.sessions_folder, "C:\\opt\\vek\\sessions\\");
  EXPECT_EQ(registry.ReadString(platform::Hive::kLocalMachine, platform::kKey190, "ChSes"), "C:\\opt\\vek\\sessions");
  // A user outside the administrators group may not run the application.
  setup = SetUpApplication(registry, "C:\\opt\\vek", 65534);
  EXPECT_FALSE(setup.allowed);
  EXPECT_EQ(setup.sessions_folder, "C:\\opt\\vek\\sessions\\");
  EXPECT_EQ(kMsgNotAdministrator,
            "VEK Config: You are not member of Administrators local group. You cannot run this application.");
}

}  // namespace
}  // namespace vek::config
