// The menu object's operations as tables, and the files its commands write,
// on a temporary system root.
#include "shell/context_menu.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/ini.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "testing/temp_dir.h"

namespace vek::shell {
namespace {

// Flattens a menu into one string so a whole menu compares at once: a separator gives "-|", a
// command "text(id,picture)|", and a submenu "text(picture)[...]|" with its entries flattened the
// same way. For example, Open with id 1 and no picture gives "Open(1,)|".
std::string Shape(const Menu& menu) {
  std::string text;
  for (const MenuItem& item : menu) {
    switch (item.kind) {
      case MenuItem::Kind::kSeparator: text += "-|"; break;
      case MenuItem::Kind::kCommand:
        text += item.text + "(" + std::to_string(item.id) + "," + item.picture + ")|";
        break;
      case MenuItem::Kind::kSubmenu: text += item.text + "(" + item.picture + ")[" + Shape(item.submenu) + "]|"; break;
    }
  }
  return text;
}

// Each flag set gets a fresh object and a two-entry menu, and the VEK entries are inserted at
// index 1 with first id 100. When 4 ids are used, the block lands between Open and Copy with ids
// 100..103; when 0 are used, the menu stays untouched.
TEST(TContextMenuTest, MenuByFlags) {
  // The inserted block is an outer separator, then the submenu with its four commands and the
  // inner separator before Restore, then a closing separator.
  const std::string entries =
      "-|VEK Backup(BIRD)[Backup Now!(100,SHELL1)|Create new backup...(101,SHELL2)|"
      "Add to existing backup...(102,SHELL3)|-|Restore...(103,SHELL4)|]|-|";
  // The explore flag lets the menu appear even with default-only set, while default-only,
  // verbs-only or no-verbs without it suppress the menu.
  const struct {
    unsigned flags;
    unsigned used;
  } cases[] = {
      {kCmfNormal, 4},
      {kCmfDefaultOnly, 0},
      {kCmfVerbsOnly, 0},
      {kCmfNoVerbs, 0},
      {kCmfExplore, 4},
      {kCmfDefaultOnly | kCmfExplore, 4},
      {kCmfVerbsOnly | kCmfNoVerbs, 0},
      {0x10, 4},   // can-rename and the other higher flags do not matter
      {0x100, 4},
  };
  for (const auto& c : cases) {
    TContextMenu object;
    // Two existing commands show both the insertion point and that the original entries keep their
    // order.
    Menu menu = {{MenuItem::Kind::kCommand, "Open", "", 1, 0, {}}, {MenuItem::Kind::kCommand, "Copy", "", 2, 0, {}}};
    EXPECT_EQ(object.QueryContextMenu(&menu, 1, 100, c.flags), c.used) << c.flags;
    EXPECT_EQ(Shape(menu), c.used == 0 ? "Open(1,)|Copy(2,)|" : "Open(1,)|" + entries + "Copy(2,)|") << c.flags;
  }
}

// A null data object is refused and leaves the pictures unloaded; a list succeeds, loads the
// pictures and copies the selection.
TEST(TContextMenuTest, InitializeCommandStringsAndVerbs) {
  TContextMenu object;
  EXPECT_EQ(object.Initialize(nullptr), kEInvalidArg);
  EXPECT_FALSE(object.pictures_loaded());
  const std::vector<std::string> chosen = {"C:\\a.txt", "C:\\b"};
  EXPECT_EQ(object.Initialize(&chosen), kSOk);
  EXPECT_TRUE(object.pictures_loaded());
  EXPECT_EQ(object.selection(), chosen);
  // Each object keeps its own selection.
  TContextMenu other;
  const std::vector<std::string> theirs = {"C:\\c"};
  other.Initialize(&theirs);
  EXPECT_EQ(object.selection(), chosen);

  const struct {
    unsigned offset;
    HResult answer;
  } strings[] = {{0, kSOk}, {3, kSOk}, {4, kSOk}, {5, kEInvalidArg}, {100, kEInvalidArg}};
  for (const auto& c : strings) EXPECT_EQ(object.GetCommandString(c.offset), c.answer) << c.offset;

  const platform::CivilTime now = platform::MakeDateTime(2003, 5, 1, 13, 45, 1);
  // A verb given as text fails, and so does offset 4, which runs no command.
  EXPECT_EQ(object.InvokeCommand({std::string("open"), 0}, now), kEFail);
  EXPECT_EQ(object.InvokeCommand({std::nullopt, 4}, now), kEFail);
}

// Maps drive C: to the temporary folder through the DOS devices key, so the "C:\..." paths below
// land in dir_. It also creates the sessions and docs folders and the file a.txt.
class ShellCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Registry::Default().WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "C:",
                                              dir_.path());
    std::filesystem::create_directories(dir_.Sub("sessions"));
    std::filesystem::create_directories(dir_.Sub("docs"));
    dir_.Write("a.txt", "a");
  }
  testing::TempSystemRoot root_;
  testing::TempDir dir_;
};

// The old section, with its stale Item9 and its place before [Next], is replaced by a section at
// the end of the file. The folder "C:\docs\" becomes "C:\docs\*.*" with Sub1=Yes, and the file
// gets Sub2=No.
TEST_F(ShellCommandTest, UntitledSessionKeysInOrder) {
  const std::string sessions = "C:\\sessions\\sessions.vek";
  dir_.Write("sessions/sessions.vek", "[General]\r\nSessions Number=0\r\n[=-Untitled=-]\r\nItem9=old\r\n[Next]\r\nx=1\r\n");
  const platform::CivilTime now = platform::MakeDateTime(2003, 5, 1, 13, 45, 1);
  ASSERT_TRUE(WriteUntitledSession(sessions, {"C:\\docs\\", "C:\\a.txt"}, now).ok());
  const std::string common =
      "Exclude Number=0\r\nLastModified=2003-05-01 13:45:01\r\nForce Number=0\r\nSaveLog=0\r\nSaveLogError=0\r\n"
      "SaveLogTo=\r\nPrintLog=0\r\nPrintLogError=0\r\nSendEMail=0\r\nSendEMailError=0\r\nBeep=0\r\nBeepError=0\r\n"
      "DontSaveLocal=0\r\nSendToEmail=someone@example.com\r\nSendMessage=0\r\nSendMessageError=0\r\n"
      "SendThisMessage=Session \"%session%\" ended, %scanned% files scanned and %updated% files updated.\r\n"
      "RunBefore=\r\nRunAfter=\r\nRunAsUser=\r\nRunAsUserBool=0\r\nDisconnectAfter=0\r\ncheckAccessedDate=0\r\n"
      "RunOnError=0\r\nMultiInstance=0\r\nComputersNumber=0\r\n";
  // Builds the fifteen keys of item n; only the path and the Sub value differ between a folder and
  // a file.
  auto item = [](const std::string& n, const std::string& path, const std::string& sub) {
    return "Item" + n + "=" + path + "\r\nSub" + n + "=" + sub + "\r\nAccount" + n + "=-=default=-\r\nKeep" + n +
           "=9999999\r\nNotUpdate" + n + "=Yes\r\nNotBackup" + n + "=Yes\r\nHiddenFiles" + n + "=Yes\r\nRemoveArchive" +
           n + "=No\r\nNotAccess" + n + "=No\r\nDates" + n + "=No\r\nBefore" + n + "=No\r\nAfter" + n + "=No\r\nSize" +
           n + "=No\r\nMin" + n + "=No\r\nMax" + n + "=No\r\n";
  };
  EXPECT_EQ(dir_.Read("sessions/sessions.vek"),
            "[General]\r\nSessions Number=0\r\n[Next]\r\nx=1\r\n[=-Untitled=-]\r\n" + common + "Items Number=2\r\n" +
                item("1", "C:\\docs\\*.*", "Yes") + item("2", "C:\\a.txt", "No"));
  // A second "Backup Now!" replaces the whole section.
  ASSERT_TRUE(WriteUntitledSession(sessions, {"C:\\a.txt"}, now).ok());
  // Reading back through the ini reader shows that the count dropped and Item2 is gone rather than
  // left stale.
  const IniFile again(sessions);
  EXPECT_EQ(again.ReadInteger("=-Untitled=-", "Items Number", 0), 1);
  EXPECT_FALSE(again.ValueExists("=-Untitled=-", "Item2"));
  EXPECT_EQ(again.ReadString("=-Untitled=-", "Sub1", ""), "No");
}

// After two writes, only the second selection remains, so the file is rewritten, not appended to.
TEST_F(ShellCommandTest, ShellFilesAndInstallFolder) {
  ASSERT_TRUE(WriteShellFiles("C:\\sessions\\", {"C:\\a.txt", "C:\\docs", "C:\\b c"}).ok());
  ASSERT_TRUE(WriteShellFiles("C:\\sessions\\", {"C:\\x"}).ok());
  EXPECT_EQ(dir_.Read("sessions/tempShell.vek"), "[Files]\r\n0=C:\\x\r\n");

  platform::Registry& registry = platform::Registry::Default();
  // The trailing backslash of Install_Dir is dropped, so the derived paths hold single separators.
  ASSERT_TRUE(registry.WriteString(platform::Hive::kLocalMachine, platform::kKey180, "Install_Dir", "C:\\opt\\vek\\").ok());
  const ShellPlaces places = ReadShellPlaces();
  EXPECT_EQ(places.sessions_folder(), "C:\\opt\\vek\\sessions\\");
  EXPECT_EQ(places.engine_path(), "C:\\opt\\vek\\vek.exe");
  EXPECT_EQ(places.config_path(), "C:\\opt\\vek\\VekConfig.exe");
}

}  // namespace
}  // namespace vek::shell
