/*
 * Checks the command-line parser against a table of argument lists. It also checks the shell file
 * list, the new-session items and the store lookup against files written under a temporary folder.
 * The fixture maps drive C: to that temporary folder, so the Windows-form paths in the tests
 * resolve inside it.
 */
#include "config/shell_request.h"

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "platform/registry.h"
#include "testing/temp_dir.h"

namespace vek::config {
namespace {

TEST(ShellRequest, CommandLine) {
  static const struct {
    std::vector<std::string> arguments;
    bool install;
    ShellKind shell;
    // `help` has a default, so only the rows that expect help give a fourth value.
    bool help = false;
  } cases[] = {
      {{}, false, ShellKind::kNone},
      {{"/install"}, true, ShellKind::kNone},
      {{"/INSTALL", "shell", "new"}, true, ShellKind::kNone},
      {{"Shell", "NEW"}, false, ShellKind::kNew},
      {{"shell", "add", "more"}, false, ShellKind::kAdd},
      {{"shell", "Restore"}, false, ShellKind::kRestore},
      {{"shell", "open"}, false, ShellKind::kNone},  // a normal start
      {{"shell"}, false, ShellKind::kNone},
      {{"new", "shell"}, false, ShellKind::kNone},
      {{"--help"}, false, ShellKind::kNone, true},
      {{"shell", "new", "-h"}, false, ShellKind::kNew, true},
      {{"/INSTALL", "--help"}, true, ShellKind::kNone, true},
      {{"--HELP"}, false, ShellKind::kNone, false},
  };
  for (const auto& c : cases) {
    const CommandLine line = ParseCommandLine(c.arguments);
    EXPECT_EQ(line.help, c.help) << ::testing::PrintToString(c.arguments);
    EXPECT_EQ(line.install, c.install) << ::testing::PrintToString(c.arguments);
    EXPECT_EQ(line.shell, c.shell) << ::testing::PrintToString(c.arguments);
    // shell_mode follows from `shell` alone.
    EXPECT_EQ(line.shell_mode(), c.shell != ShellKind::kNone);
  }
}

class ShellFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Records C: under the DOS devices key as the temporary folder, so "C:\vek\sessions\" below
    // lands inside dir_.
    platform::Registry::Default().WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "C:",
                                              dir_.path());
  }
  testing::TempSystemRoot root_;
  testing::TempDir dir_;
};

TEST_F(ShellFilesTest, FileListAndNewSessionItems) {
  // Key 3 names the folder of key 0 again, with a trailing backslash. C:\gone is never created, so
  // it is neither a folder nor a file.
  dir_.Write("vek/sessions/tempShell.vek",
             "[Files]\r\n0=C:\\docs\r\n1=C:\\docs\\a.txt\r\n2=C:\\gone\r\n3=C:\\docs\\\r\n");
  dir_.Write("docs/a.txt", "a");
  const std::vector<std::string> files = ReadShellFiles("C:\\vek\\sessions\\");
  ASSERT_EQ(files, (std::vector<std::string>{"C:\\docs", "C:\\docs\\a.txt", "C:\\gone", "C:\\docs\\"}));
  const std::vector<SessionItem> items = ShellNewItems(files);
  ASSERT_EQ(items.size(), 3u);  // "C:\docs\" is the folder listed first
  EXPECT_EQ(items[0].path, "C:\\docs\\*.*");
  EXPECT_EQ(items[0].columns[kSub], "Yes");
  EXPECT_EQ(items[1].path, "C:\\docs\\a.txt");
  EXPECT_EQ(items[1].columns[kSub], "No");
  // A path that does not exist is taken as a file, without subfolders.
  EXPECT_EQ(items[2].path, "C:\\gone");
  EXPECT_EQ(items[2].columns[kSub], "No");
  // A missing tempShell.vek gives an empty list.
  EXPECT_TRUE(ReadShellFiles("C:\\nowhere\\").empty());
}

TEST_F(ShellFilesTest, StoreCopyOfASourcePath) {
  dir_.Write("store/backup/current/ALPHA/C/docs/a.txt", "a");
  // The source name " b.txt" with a leading space is kept under this escaped store name, and the
  // third case expects the lookup to find it.
  dir_.Write("store/backup/current/ALPHA/C/docs/-=ESC=-%20b.txt", "b");
  dir_.Write("store/backup/current/server/share/r.txt", "r");
  const std::string current = "C:\\store\\backup\\current\\";
  static const struct {
    const char* source;
    const char* copy;  // empty: no copy
  } cases[] = {
      {"C:\\docs\\a.txt", "C:\\store\\backup\\current\\ALPHA\\C\\docs\\a.txt"},
      {"C:\\docs\\", "C:\\store\\backup\\current\\ALPHA\\C\\docs"},
      {"C:\\docs\\ b.txt", "C:\\store\\backup\\current\\ALPHA\\C\\docs\\-=ESC=-%20b.txt"},
      {"\\\\server\\share\\r.txt", "C:\\store\\backup\\current\\server\\share\\r.txt"},
      {"C:\\docs\\missing.txt", ""},
      {"D:\\docs\\a.txt", ""},
      {"docs\\a.txt", ""},
  };
  for (const auto& c : cases) {
    // "ALPHA" is the computer folder used under the current tree.
    const std::optional<std::string> copy = StoreCopyOf(current, "ALPHA", c.source);
    EXPECT_EQ(copy.value_or(""), c.copy) << c.source;
  }
}

}  // namespace
}  // namespace vek::config
