#include "config/shell_menu_offer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/ini.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "shell/integrations.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace vek::config {
namespace {

namespace fs = std::filesystem;

TEST(ShellMenuOfferTest, OfferedOnlyAtANormalStartWithoutMenuOrAnswer) {
  struct Case {
    ShellMenuFacts facts;
    bool offered;
  } cases[] = {
      {{true, true, false, ""}, true},
      {{false, true, false, ""}, false},  // a shell request or an install run
      {{true, false, false, ""}, false},  // no vekshell beside vekconfig
      {{true, true, true, ""}, false},    // the system or the user has the menu
      {{true, true, false, "No"}, false},
      {{true, true, false, "Yes"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShouldOfferShellMenu(c.facts), c.offered)
        << c.facts.normal_start << c.facts.program_installed << c.facts.registered << c.facts.answer;
  }
}

TEST(ShellMenuOfferTest, WhatFollowsTheAnswer) {
  const ShellMenuOutcome yes = ShellMenuAnswered(true, Status::Ok());
  EXPECT_EQ(yes.keep, "Yes");
  EXPECT_EQ(yes.told, kShellMenuAdded);
  EXPECT_FALSE(yes.error);
  const ShellMenuOutcome no = ShellMenuAnswered(false);
  EXPECT_EQ(no.keep, "No");
  EXPECT_EQ(no.told, "");
  // A failed registration is said and not kept: the offer comes again.
  const ShellMenuOutcome failed = ShellMenuAnswered(true, Status::Error(kErrorAccessDenied, "/home/ann/.local: denied"));
  EXPECT_EQ(failed.keep, "");
  EXPECT_EQ(failed.told,
            "\"VEK Backup\" could not be added to the menus of your file managers:\n/home/ann/.local: denied\n\n"
            "You are asked again at the next start.");
  EXPECT_TRUE(failed.error);
}

// The facts, the registration and the answer on a user's real folders.
class ShellMenuUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Registry::Default().WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "C:", "/");
    program_.Write("vekshell", "");
    folder_ = platform::ToWindowsPath(program_.path());
  }
  vek::testing::TempSystemRoot root_;
  vek::testing::TempDir program_;
  vek::testing::TempDir home_;
  vek::testing::ScopedEnvironment data_{"XDG_DATA_HOME", home_.Sub("data").c_str()};
  vek::testing::ScopedEnvironment config_{"XDG_CONFIG_HOME", home_.Sub("config").c_str()};
  std::string folder_;
};

TEST_F(ShellMenuUserTest, RegistrationAndAnswerAreKeptForTheUser) {
  ShellMenuFacts facts = ReadShellMenuFacts(true, folder_);
  EXPECT_TRUE(facts.program_installed);
  EXPECT_FALSE(facts.registered);
  EXPECT_EQ(facts.answer, "");
  ASSERT_TRUE(ShouldOfferShellMenu(facts));

  ASSERT_TRUE(RegisterShellMenuForUser(folder_).ok());
  // The entries start the vekshell of the program folder.
  const std::string dolphin = home_.Read("data/kio/servicemenus/vek-backup.desktop");
  EXPECT_NE(dolphin.find("Exec=" + program_.Sub("vekshell") + " --command 0 -- %F"), std::string::npos) << dolphin;
  EXPECT_TRUE(ReadShellMenuFacts(true, folder_).registered);

  ASSERT_TRUE(KeepShellMenuAnswer("No").ok());
  EXPECT_EQ(ReadShellMenuFacts(true, folder_).answer, "No");
  EXPECT_EQ(IniFile(platform::ToWindowsPath(home_.Sub("config/vek/vekconfig.vek"))).ReadString("ShellMenu", "Answer", ""),
            "No");
  // Without vekshell there is nothing to offer.
  fs::remove(program_.Sub("vekshell"));
  EXPECT_FALSE(ReadShellMenuFacts(true, folder_).program_installed);
}

TEST_F(ShellMenuUserTest, ARegistrationThatCannotWriteFails) {
  // The user's data folder is a file.
  home_.Write("data", "");
  EXPECT_FALSE(RegisterShellMenuForUser(folder_).ok());
  EXPECT_FALSE(ReadShellMenuFacts(true, folder_).registered);
}

}  // namespace
}  // namespace vek::config
