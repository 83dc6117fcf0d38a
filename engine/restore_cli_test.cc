// The vekrestore command line: the request it writes, and a restore of an
// earlier version by the real engine from that request alone.
#include "engine/restore_cli.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/ini.h"
#include "engine/testing/program_folder.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "testing/temp_dir.h"

namespace vek::engine {
namespace {

namespace fs = std::filesystem;
using platform::Hive;

class RestoreCliTest : public ::testing::Test {
 protected:
  // Maps drive letters to host folders in the default registry, C: to the host root and E: to the
  // temp store folder, so paths such as E:\Backup\... resolve inside data_.
  void SetUp() override {
    platform::Registry& reg = platform::Registry::Default();
    ASSERT_TRUE(reg.WriteString(Hive::kLocalMachine, platform::kDosDevicesKey, "C:", "/").ok());
    ASSERT_TRUE(reg.WriteString(Hive::kLocalMachine, platform::kDosDevicesKey, "E:", data_.Sub("store")).ok());
    fs::create_directories(data_.Sub("store"));
  }

  // Clears both output buffers first, so each case sees only its own messages.
  RestoreCliExit Run(const std::vector<std::string>& args) {
    out_.clear();
    err_.clear();
    return RunRestoreCommand(args, program_.windows(), &out_, &err_);
  }
  // Reads one key of [VEK_Restore] in sessions.vek. A missing key gives "(none)", so an expected
  // empty New_Location only matches when the key is written with an empty value.
  std::string Key(const std::string& key) const {
    return IniFile(program_.windows() + "\\sessions\\sessions.vek").ReadString("VEK_Restore", key, "(none)");
  }

  testing::ProgramFolder program_;
  vek::testing::TempDir data_;
  std::string out_;
  std::string err_;
};

TEST_F(RestoreCliTest, RequestKeys) {
  const std::string e_store = "E:\\Backup\\Current\\PC\\C\\docs\\a.txt";
  const std::string restored = data_.Sub("restored");
  const std::string restored_key = platform::ToWindowsPath(restored);
  // An empty Windows form here would make each expected New_Location just "\", so the test stops
  // early.
  ASSERT_FALSE(restored_key.empty());
  // No --if-exists gives Duplicate 0, replace 1, newer 3 and skip 4. --to turns Original_Location
  // off and stores the target with a trailing backslash. --full-path is accepted only together
  // with --to.
  const struct {
    std::vector<std::string> args;
    const char* original;
    std::string new_location;
    const char* full_path;
    const char* duplicate;
  } kCases[] = {
      {{e_store}, "1", "", "0", "0"},
      {{"--to", restored, "--if-exists", "replace", e_store}, "0", restored_key + "\\", "0", "1"},
      {{"--to", restored, "--full-path", "--if-exists", "newer", e_store}, "0", restored_key + "\\", "1", "3"},
      {{"--if-exists", "skip", e_store}, "1", "", "0", "4"},
  };
  // Every case writes the same file, and each check reads the request of that case alone.
  for (const auto& c : kCases) {
    ASSERT_EQ(Run(c.args), RestoreCliExit::kDone) << err_;
    EXPECT_EQ(Key("Original_Location"), c.original);
    EXPECT_EQ(Key("New_Location"), c.new_location);
    EXPECT_EQ(Key("Full_Path"), c.full_path);
    EXPECT_EQ(Key("Duplicate"), c.duplicate);
    EXPECT_EQ(Key("Items_Number"), "1");
    EXPECT_EQ(Key("Item1"), e_store);
  }
  // A host path of the store, a folder among them, in Windows form.
  fs::create_directories(data_.Sub("store/Backup/Current/PC/C/docs"));
  // A host path under the store comes back in its E: form, and a folder gets a trailing backslash.
  // Items keep their command-line order.
  ASSERT_EQ(Run({data_.Sub("store/Backup/Current/PC/C/docs"), e_store}), RestoreCliExit::kDone) << err_;
  EXPECT_EQ(Key("Items_Number"), "2");
  EXPECT_EQ(Key("Item1"), "E:\\Backup\\Current\\PC\\C\\docs\\");
  EXPECT_EQ(Key("Item2"), e_store);
  // Each request replaces the one before as a whole.
  EXPECT_EQ(Key("Duplicate"), "0");
  EXPECT_EQ(IniFile(program_.windows() + "\\sessions\\sessions.vek").ReadSections(),
            std::vector<std::string>{"VEK_Restore"});
}

TEST_F(RestoreCliTest, WrongArgumentsWriteNothing) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } kCases[] = {
      {{}, "vekrestore: no store path given\n"},
      {{"--if-exists", "ask", "E:\\x"}, "vekrestore: --if-exists takes rename, replace, newer or skip: ask\n"},
      {{"--to"}, "vekrestore: --to needs a value\n"},
      {{"--full-path", "E:\\x"}, "vekrestore: --full-path goes with --to\n"},
      {{"--force", "E:\\x"}, "vekrestore: unknown option: --force\n"},
  };
  // The messages are only compared as prefixes, so err_ may hold more after them.
  for (const auto& c : kCases) {
    EXPECT_EQ(Run(c.args), RestoreCliExit::kUsage);
    EXPECT_TRUE(err_.starts_with(c.message)) << err_;
  }
  // No usage error may leave a request behind, not even a partial one.
  EXPECT_FALSE(fs::exists(program_.Host("sessions/sessions.vek")));
}

// From a backup with two runs to the first version back, by the request
// alone.
TEST_F(RestoreCliTest, EarlierVersionComesBack) {
  const std::string source = data_.Sub("docs");
  data_.Write("docs/report.txt", "first draft");
  // A Daily session backs up the docs folder with drive E as the store.
  program_.dir().Write("sessions/sessions.vek", "[General]\r\nBackupDrive=E\r\nBackupPercent=100\r\n[Daily]\r\n"
                                                "Items Number=1\r\nItem1=" + platform::ToWindowsPath(source) +
                                                "\\*.*\r\nSub1=Yes\r\nKeep1=5\r\n");
  ASSERT_EQ(program_.Run({"Daily"}), 0);
  data_.Write("docs/report.txt", "final text");
  // The second run with changed text should push the first version into History.
  ASSERT_EQ(program_.Run({"Daily"}), 0);

  std::string version;
  // If History holds several copies named report.txt, the last one the walk meets is used.
  for (const auto& entry : fs::recursive_directory_iterator(data_.Sub("store/Backup/History"))) {
    if (entry.path().filename() == "report.txt") version = entry.path().string();
  }
  ASSERT_FALSE(version.empty()) << "no earlier version in the store";
  // This request replaces sessions.vek as a whole, so the engine below runs from [VEK_Restore]
  // alone.
  ASSERT_EQ(Run({"--to", data_.Sub("restored"), version}), RestoreCliExit::kDone) << err_;
  EXPECT_NE(out_.find("Run it with: vek VEK_Restore"), std::string::npos) << out_;
  ASSERT_EQ(program_.Run({"VEK_Restore"}), 0);
  // "first draft" proves the copy came from History and not from Current.
  EXPECT_EQ(data_.Read("restored/report.txt"), "first draft");
}

}  // namespace
}  // namespace vek::engine
