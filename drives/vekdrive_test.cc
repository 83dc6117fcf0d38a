// The real vekdrive program against a temporary system root.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/network.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "testing/temp_dir.h"

namespace vek::drives {
namespace {

namespace fs = std::filesystem;
using platform::Hive;
using ::vek::testing::Has;
using ::vek::testing::TempDir;
using ::vek::testing::TempSystemRoot;

// exit_code stays -1 when the shell could not be started or the program did not exit normally.
struct Ran {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// On failure the error message is returned in place of a path, so a failing comparison shows the
// reason.
std::string HostPath(std::string_view windows) {
  Result<std::string> host = platform::ToHostPath(windows);
  return host.ok() ? *host : host.status().message();
}

// Wraps the argument in single quotes and writes each embedded quote as '\'' so that blanks and
// quotes reach the program unchanged.
std::string Quote(const std::string& arg) {
  std::string quoted = "'";
  for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

class VekdriveTest : public ::testing::Test {
 protected:
  // Runs the program (with the fixture's system root in its environment).
  // `input` is its standard input.
  Ran Run(const std::vector<std::string>& args, const std::string& input = "") const {
    // The program is run through the shell rather than calling RunDriveCommand, so real exit codes
    // and stream separation are checked.
    std::string command = Quote(VEKDRIVE_PROGRAM);
    for (const std::string& a : args) command += " " + Quote(a);
    // Standard input is always a file, empty by default, so a password prompt reads end of input
    // instead of waiting.
    work_.Write("stdin", input);
    // stderr goes to a file because popen captures only standard output.
    command += " <" + Quote(work_.Sub("stdin")) + " 2>" + Quote(work_.Sub("stderr"));
    Ran ran;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return ran;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) ran.out.append(buf, n);
    const int status = ::pclose(pipe);
    // A death by signal maps to -1, which matches no expected exit code.
    ran.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ran.err = work_.Read("stderr");
    return ran;
  }

  // Reads the default registry, the same file the program edits under the fixture's system root.
  std::optional<std::string> Value(std::string_view key, std::string_view name) const {
    return platform::Registry::Default().ReadString(Hive::kLocalMachine, key, name);
  }
  std::string RegistryText() const { return root_.dir().Read("registry.reg"); }

  TempSystemRoot root_;
  TempDir work_;
};

TEST_F(VekdriveTest, MapListAndUnmapDrives) {
  const std::string backup = work_.Sub("backup");
  fs::create_directories(backup);

  // The first letter keeps C: as the empty table had it.
  Ran map = Run({"map", "E:", backup});
  ASSERT_EQ(map.exit_code, 0) << map.err;
  EXPECT_EQ(map.err, "");
  // The host folder is stored as typed, C: = / is written with it, and a fixed drive gets no type
  // value.
  EXPECT_EQ(Value(platform::kDosDevicesKey, "E:"), backup);
  EXPECT_EQ(Value(platform::kDosDevicesKey, "C:"), "/");
  EXPECT_FALSE(Value(platform::kDriveTypesKey, "E:").has_value());
  EXPECT_TRUE(Has(map.out, "C: = / written as well")) << map.out;
  // A Windows path under E: now resolves into the mapped folder.
  EXPECT_EQ(HostPath("E:\\Backup"), backup + "/Backup");

  // Removable, on a folder of the medium; then fixed again.
  const std::string usb = work_.Sub("usb/vek");
  fs::create_directories(usb);
  // A lowercase letter without a colon is accepted and stored as R:.
  Ran removable = Run({"map", "r", usb, "removable"});
  ASSERT_EQ(removable.exit_code, 0) << removable.err;
  EXPECT_TRUE(fs::is_directory(usb));
  EXPECT_EQ(Value(platform::kDriveTypesKey, "R:"), "removable");
  EXPECT_FALSE(Has(removable.out, "written as well")) << removable.out;

  // With its folder gone, R: is absent, and its row shows "no" and "-" for file system and free
  // space.
  fs::remove_all(work_.Sub("usb"));
  Ran list = Run({"list"});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  EXPECT_TRUE(Has(list.out, "Drive table of " + root_.path() + "/registry.reg:\n")) << list.out;
  // Rows are matched after a newline so each one starts a line. "removable" sets the Type width to
  // 9, so "fixed" is followed by 9 - 5 + 2 = 6 blanks. Free space varies, so the fixed rows are
  // checked only up to the file system.
  const std::vector<std::string> expected_rows = {
      "C:     fixed      yes      NTFS",
      "E:     fixed      yes      NTFS",
      "R:     removable  no       -            -",
  };
  for (const std::string& row : expected_rows) EXPECT_TRUE(Has(list.out, "\n" + row)) << row << "\n" << list.out;
  // The host folder is the last, unpadded column, so the listing ends with R:'s folder.
  EXPECT_TRUE(list.out.ends_with("  " + usb + "\n")) << list.out;
  // E:'s free space shows as a size text followed by the two-blank gap.
  EXPECT_TRUE(Has(list.out, "B  ") || Has(list.out, "KB  ")) << "free space of E:\n" << list.out;

  // Remapping as fixed removes the stored type instead of writing "fixed".
  Ran fixed = Run({"map", "R:", backup, "fixed"});
  ASSERT_EQ(fixed.exit_code, 0) << fixed.err;
  EXPECT_FALSE(Value(platform::kDriveTypesKey, "R:").has_value());

  Ran unmap = Run({"unmap", "R:"});
  ASSERT_EQ(unmap.exit_code, 0) << unmap.err;
  EXPECT_FALSE(Value(platform::kDosDevicesKey, "R:").has_value());
  EXPECT_EQ(Value(platform::kDosDevicesKey, "E:"), backup);
}

// A removable drive's folder made with --create must be on the medium: on the
// root file system it would take the backups while the medium is away. The
// drive counts as present only while the medium is mounted.
TEST_F(VekdriveTest, RemovableDriveNeedsItsMedium) {
  // If the temporary folder is on a mounted medium, the refusal case cannot be produced, so the
  // test is skipped.
  if (platform::CheckMediumMounted(work_.path()).ok()) {
    GTEST_SKIP() << "the temporary folder " << work_.path() << " is not on the root file system";
  }
  const std::string usb = work_.Sub("usb");
  const std::string before = RegistryText();
  // The refusal names the mount point checked and must neither create the folder nor change the
  // registry file.
  Ran refused = Run({"map", "R:", usb + "/vek", "removable", "--create"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "vekdrive: no medium is mounted at " + work_.path() + ": " + usb +
                             "/vek is on the root file system; mount the medium first\n");
  EXPECT_FALSE(fs::exists(usb));
  EXPECT_EQ(RegistryText(), before);

  // The same folder on a mounted medium (a tmpfs stands in for it).
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a stand-in medium needs root";
  fs::create_directories(usb);
  if (std::system(("mount -t tmpfs -o size=4m vektest " + Quote(usb) + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (a container without the right)";
  }
  // The destructor unmounts even when an assertion returns early. -q and the redirect keep it
  // quiet when the explicit umount below has already run.
  struct Unmount {
    std::string at;
    ~Unmount() { std::system(("umount -q " + Quote(at) + " 2>/dev/null").c_str()); }
  } unmount{usb};
  Ran mapped = Run({"map", "R:", usb + "/vek", "removable", "--create"});
  EXPECT_EQ(mapped.exit_code, 0) << mapped.err;
  EXPECT_TRUE(fs::is_directory(usb + "/vek"));
  EXPECT_TRUE(Has(Run({"list"}).out, "\nR:     removable  yes"));
  EXPECT_TRUE(platform::GetVolumeSpace("R:\\").ok());

  // The medium taken away: the empty mount point does not count.
  ASSERT_EQ(std::system(("umount " + Quote(usb)).c_str()), 0);
  fs::create_directories(usb + "/vek");  // even when someone made the folder there
  EXPECT_TRUE(Has(Run({"list"}).out, "\nR:     removable  no ")) << Run({"list"}).out;
  Result<platform::VolumeSpace> away = platform::GetVolumeSpace("R:\\Backup");
  ASSERT_FALSE(away.ok());
  EXPECT_EQ(away.status().code(), kErrorNotReady);
}

// Each refused command must exit with the expected code, begin its error with "vekdrive: ",
// contain the expected message and leave the registry file unchanged byte for byte.
TEST_F(VekdriveTest, RefusedCommandsChangeNothing) {
  const std::string backup = work_.Sub("backup");
  fs::create_directories(backup);
  work_.Write("a-file", "x");
  // One mapping is made first so the registry file exists and has content to compare against.
  ASSERT_EQ(Run({"map", "E:", backup}).exit_code, 0);
  const std::string before = RegistryText();

  // The missing folder appears twice so the message and the --create hint are checked separately.
  // A letter given as two non-ASCII bytes is a usage error.
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* message;
  } cases[] = {
      {{"map", "F:", work_.Sub("missing")}, 1, "host folder does not exist: "},
      {{"map", "F:", work_.Sub("missing")}, 1, "(add --create to make it)"},
      {{"map", "F:", work_.Sub("a-file")}, 1, "not a folder: "},
      {{"map", "F:", "relative/folder"}, 1, "not an absolute host folder: relative/folder"},
      {{"map", "1:", backup}, 2, "not a drive letter: 1:"},
      {{"map", "EF:", backup}, 2, "not a drive letter: EF:"},
      {{"map", "", backup}, 2, "not a drive letter: "},
      {{"map", "\xC3\x84:", backup}, 2, "not a drive letter: "},
      {{"map", "F:", backup, "floppy"}, 2, "not a drive type (fixed, removable or cdrom): floppy"},
      {{"map", "F:"}, 2, "map takes"},
      {{"unmap", "G:"}, 1, "G: is not mapped"},
      {{"unmap", "?"}, 2, "not a drive letter: ?"},
      {{"share", "add", "\\\\server", backup}, 2, "not a share name"},
      {{"share", "add", "\\\\server\\docs\\sub", backup}, 2, "not a share name"},
      {{"share", "add", "\\\\server\\docs", work_.Sub("missing")}, 1, "host folder does not exist: "},
      {{"share", "remove", "\\\\server\\docs"}, 1, "\\\\server\\docs is not in the share table"},
      {{"share", "rename"}, 2, "share takes"},
      {{"format", "E:"}, 2, "unknown command: format"},
  };
  for (const Case& c : cases) {
    const Ran ran = Run(c.args);
    const std::string what = c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : "");
    EXPECT_EQ(ran.exit_code, c.exit_code) << what;
    EXPECT_TRUE(ran.err.starts_with("vekdrive: ")) << what << ": " << ran.err;
    EXPECT_TRUE(Has(ran.err, c.message)) << what << ": " << ran.err;
    EXPECT_EQ(RegistryText(), before) << what;
  }
  // None of the refused commands created the missing folder.
  EXPECT_FALSE(fs::exists(work_.Sub("missing")));
}

TEST_F(VekdriveTest, SharesAreAddedListedAndRemoved) {
  const std::string docs = work_.Sub("docs");
  // Forward slashes are accepted and the key keeps the typed case. Later lookups in lower case
  // still find it.
  Ran add = Run({"share", "add", "//Server/Docs", docs, "--create"});
  ASSERT_EQ(add.exit_code, 0) << add.err;
  EXPECT_TRUE(fs::is_directory(docs));
  EXPECT_EQ(Value(platform::kSharesKey, "\\\\Server\\Docs"), docs);
  EXPECT_EQ(HostPath("\\\\server\\docs\\a.txt"), docs + "/a.txt");

  Ran list = Run({"share", "list"});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  // "Present" sets its column to 7, so "yes" is followed by 6 blanks before the folder.
  EXPECT_TRUE(Has(list.out, "\n\\\\Server\\Docs  yes      " + docs + "\n")) << list.out;

  Ran remove = Run({"share", "remove", "\\\\server\\docs"});
  ASSERT_EQ(remove.exit_code, 0) << remove.err;
  EXPECT_FALSE(Value(platform::kSharesKey, "\\\\Server\\Docs").has_value());
  // "share" alone lists the table, and an empty table is reported in words.
  EXPECT_TRUE(Has(Run({"share"}).out, "is empty")) << "an empty table lists as such";
}

// A share's account is written with a hash of the password read from
// standard input (never the command line); the share then takes that
// account, "domain\user" as any.
TEST_F(VekdriveTest, ShareAccountsAreAddedListedAndRemoved) {
  const std::string share = "\\\\srv\\data";
  Ran added = Run({"share", "account", "add", share, "WG\\ann"}, "pw of ann\n");
  EXPECT_EQ(added.exit_code, 0) << added.err;
  EXPECT_EQ(added.out, "The account of \\\\srv\\data set: WG\\ann.\n");
  EXPECT_EQ(Value(platform::kShareAccountsKey, share), "WG\\ann");
  // The secrets registry holds the user, '|' and a pbkdf2-sha256 hash, never the password itself.
  // The default registry holds only the user name.
  const std::optional<std::string> value =
      platform::Registry::Secrets().ReadString(Hive::kLocalMachine, platform::kShareAccountsKey, share);
  ASSERT_TRUE(value.has_value());
  EXPECT_TRUE(value->starts_with("WG\\ann|pbkdf2-sha256:")) << *value;
  EXPECT_FALSE(Has(*value, "pw of ann"));
  EXPECT_TRUE(platform::PasswordMatchesHash(value->substr(value->find('|') + 1), "pw of ann"));

  fs::create_directories(work_.Sub("data"));
  ASSERT_TRUE(platform::Registry::Default().WriteString(Hive::kLocalMachine, platform::kSharesKey, share,
                                                        work_.Sub("data")).ok());
  // The bare user name matches an account stored with a domain. A wrong password gives
  // kErrorInvalidPassword.
  EXPECT_EQ(platform::AddConnection(share, "ann", "pw of ann"), 0u);
  EXPECT_EQ(platform::AddConnection("\\\\srv\\data", "ann", "pw of bob"), platform::kErrorInvalidPassword);
  platform::CancelConnection("\\\\srv", platform::CancelForce::kNo);

  Ran listed = Run({"share", "account", "list"});
  EXPECT_EQ(listed.exit_code, 0);
  EXPECT_TRUE(Has(listed.out, "\\\\srv\\data  WG\\ann\n")) << listed.out;
  // The account listing never shows the hash.
  EXPECT_FALSE(Has(listed.out, "pbkdf2")) << listed.out;

  // No password: nothing is written.
  Ran without = Run({"share", "account", "add", "\\\\srv\\other", "bob"});
  EXPECT_EQ(without.exit_code, 1);
  EXPECT_TRUE(Has(without.err, "no password given")) << without.err;
  EXPECT_FALSE(Value(platform::kShareAccountsKey, "\\\\srv\\other").has_value());
  // A name without a share part is a usage error even with a password on input.
  EXPECT_EQ(Run({"share", "account", "add", "srv", "bob"}, "x\n").exit_code, 2);

  Ran removed = Run({"share", "account", "remove", share});
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_FALSE(Value(platform::kShareAccountsKey, share).has_value());
  EXPECT_TRUE(Has(Run({"share", "account", "list"}).out, "requires an account")) ;
  // A second remove of the same account fails with exit 1.
  EXPECT_EQ(Run({"share", "account", "remove", share}).exit_code, 1);
}

TEST_F(VekdriveTest, DamagedRegistryIsNamedAndLeftAsItIs) {
  const std::string backup = work_.Sub("backup");
  fs::create_directories(backup);
  // Its third line is a key header without a closing bracket, which the program must report with
  // the file name and that line.
  const std::string damaged =
      "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SYSTEM\\Vek\\DosDevices\r\n\"C:\"=\"/\"\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvane Ltd.\\VEK - Vektorium\\1.90]\r\n\"ChSes\"=\"C:\\\\vek\\\\sessions\"\r\n";
  root_.dir().Write("registry.reg", damaged);

  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"map", "E:", backup}, {"unmap", "C:"}, {"share", "add", "\\\\s\\d", backup}, {"list"}, {"share", "list"}}) {
    const Ran ran = Run(args);
    EXPECT_EQ(ran.exit_code, 3) << args[0];
    EXPECT_TRUE(Has(ran.err, root_.path() + "/registry.reg:3: ")) << ran.err;
    EXPECT_TRUE(Has(ran.err, "nothing was changed")) << ran.err;
    EXPECT_EQ(RegistryText(), damaged) << args[0];
  }
  // No aside copy of the damaged file is made.
  EXPECT_FALSE(fs::exists(root_.dir().Sub("registry.reg.damaged")));
}

TEST_F(VekdriveTest, HelpAndPlainList) {
  Ran help = Run({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  for (const char* part : {"vekdrive map <letter>:", "--create", "unmap", "share add", "Exit codes"}) {
    EXPECT_TRUE(Has(help.out, part)) << part;
  }
  // No table: C: stands for /, and listing writes nothing.
  Ran list = Run({});
  EXPECT_EQ(list.exit_code, 0) << list.err;
  // Without a registry file, C: is listed as fixed and present, and listing creates no file.
  EXPECT_TRUE(Has(list.out, "\nC:     fixed  yes      ")) << list.out;
  EXPECT_TRUE(Has(list.out, "C: stands for /")) << list.out;
  EXPECT_FALSE(fs::exists(root_.dir().Sub("registry.reg")));
}

}  // namespace
}  // namespace vek::drives
