/*
 * Tests the general lists against real files in a temporary folder mapped as drive C:. They check
 * the exact bytes written, that the session editor reads back what was written, that the keys of
 * each entry move with it when the list is renumbered, and how the factory list is read and
 * merged.
 */
#include "config/general_lists.h"

#include <gtest/gtest.h>

#include "config/session_model.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "testing/temp_dir.h"

namespace vek::config {
namespace {

class GeneralListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Maps the "C:" device to the temporary folder, so "C:\\s\\sessions.vek" is the file written
    // as "s/sessions.vek".
    platform::Registry::Default().WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "C:",
                                              dir_.path());
  }
  testing::TempSystemRoot root_;
  testing::TempDir dir_;
};

TEST_F(GeneralListsTest, CloseRewritesTheSection) {
  dir_.Write("s/sessions.vek",
             "[General]\r\nSessions Number=0\r\n[GeneralExclude]\r\nExclude Number=1\r\nExclude1=*.tmp\r\n"
             "ExcludeSub1=No\r\n[Daily]\r\nItems Number=0\r\n");
  ASSERT_TRUE(WriteGeneralLists("C:\\s\\sessions.vek", {"*.tmp", "*\\temp\\*\\*"}, {}).ok());
  // The rewritten section moves to the end of the file, after [Daily]. "Force Number=0" is written
  // even for an empty force list, ExcludeSub1 stays with *.tmp, and no DefExcl/DefForce keys
  // appear because the force list is empty.
  EXPECT_EQ(dir_.Read("s/sessions.vek"),
            "[General]\r\nSessions Number=0\r\n[Daily]\r\nItems Number=0\r\n"
            "[GeneralExclude]\r\nExclude Number=2\r\nExclude1=*.tmp\r\nExcludeSub1=No\r\nExclude2=*\\temp\\*\\*\r\n"
            "Force Number=0\r\n");
  // A non-empty force list adds DefExcl=0 and DefForce=0. ExcludeSub1 goes away because *.tmp is
  // no longer listed.
  ASSERT_TRUE(WriteGeneralLists("C:\\s\\sessions.vek", {}, {"C:\\keep.doc"}).ok());
  EXPECT_EQ(dir_.Read("s/sessions.vek"),
            "[General]\r\nSessions Number=0\r\n[Daily]\r\nItems Number=0\r\n"
            "[GeneralExclude]\r\nExclude Number=0\r\nForce Number=1\r\nForce1=C:\\keep.doc\r\nDefExcl=0\r\n"
            "DefForce=0\r\n");
  // The session editor reads back what was written.
  std::vector<std::string> excludes, forces;
  ReadGeneralLists("C:\\s\\sessions.vek", &excludes, &forces);
  EXPECT_TRUE(excludes.empty());
  EXPECT_EQ(forces, std::vector<std::string>{"C:\\keep.doc"});
}

TEST_F(GeneralListsTest, CloseKeepsTheKeysOfEachEntryAndKeysItDoesNotShow) {
  // The sub-folder and any-path keys follow their entry when the list is
  // renumbered; an entry new to the list gets none; a key of a later
  // version stays.
  dir_.Write("s/sessions.vek",
             "[GeneralExclude]\r\nExclude Number=2\r\nExclude1=*.tmp\r\nExcludeSub1=No\r\nExclude2=C:\\cache\r\n"
             "ExcludeSub2=Yes\r\nExcludeAnyPath2=Yes\r\nForce Number=1\r\nForce1=C:\\keep.doc\r\nForceSub1=No\r\n"
             "ForceAccount1=ann\r\nLaterKey=7\r\n");
  ASSERT_TRUE(WriteGeneralLists("C:\\s\\sessions.vek", {"C:\\cache", "*.bak", "*.tmp"}, {"C:\\keep.doc"}).ok());
  // C:\cache moves from 2 to 1 and takes ExcludeSub=Yes and ExcludeAnyPath=Yes along. *.tmp moves
  // from 1 to 3 and takes ExcludeSub=No. The new *.bak gets no keys, and LaterKey stays last,
  // after DefExcl and DefForce.
  EXPECT_EQ(dir_.Read("s/sessions.vek"),
            "[GeneralExclude]\r\nExclude Number=3\r\nExclude1=C:\\cache\r\nExcludeSub1=Yes\r\n"
            "ExcludeAnyPath1=Yes\r\nExclude2=*.bak\r\nExclude3=*.tmp\r\nExcludeSub3=No\r\nForce Number=1\r\n"
            "Force1=C:\\keep.doc\r\nForceSub1=No\r\nForceAccount1=ann\r\nDefExcl=0\r\nDefForce=0\r\n"
            "LaterKey=7\r\n");
}

TEST_F(GeneralListsTest, FactoryListOverwritesOrIsAdded) {
  dir_.Write("s/DefExculde.vek",
             "[GeneralExclude]\r\nExclude Number=3\r\nExclude1=pagefile.sys\r\nExclude2=*.tmp\r\nExclude3=\r\n"
             "Exclude4=not counted\r\n");
  // The folder needs its trailing backslash because the file name is appended to it directly.
  const std::vector<std::string> factory = FactoryExcludes("C:\\s\\");
  // The empty Exclude3 is skipped, and Exclude4 lies past "Exclude Number=3", so it is not read.
  EXPECT_EQ(factory, (std::vector<std::string>{"pagefile.sys", "*.tmp"}));
  const std::vector<std::string> list = {"*.tmp", "*.bak"};
  EXPECT_EQ(MergeExcludes(list, factory, MergeMode::kOverwrite), factory);
  // *.tmp is already in the list, so only pagefile.sys is appended.
  EXPECT_EQ(MergeExcludes(list, factory, MergeMode::kAdd),
            (std::vector<std::string>{"*.tmp", "*.bak", "pagefile.sys"}));
  EXPECT_TRUE(FactoryExcludes("C:\\nowhere\\").empty());
}

}  // namespace
}  // namespace vek::config
