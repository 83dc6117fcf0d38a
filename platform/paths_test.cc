/*
 * Tests the path layer at two levels. The pure mappings (MapWindowsPath, MapHostPath, the name
 * exchange and case folding) run against the fixed table from SampleTable and need no registry.
 * The calls that read the registry and the disk (ToHostPath, ToWindowsPath, GetDriveType,
 * GetFileSystemName, GetVolumeSpace) run in DriveTest, which gives each test a temporary system
 * root and folder, maps drive letters to subfolders through DosDevices, Shares and DriveTypes
 * values, and resolves paths through Host.
 */
#include "platform/paths.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "testing/temp_dir.h"

namespace vek::platform {
namespace {

using ::vek::testing::TempDir;
using ::vek::testing::TempSystemRoot;

// U+F05C, the stand-in for a host backslash.
#define BS_STAND_IN "\xEF\x81\x9C"

// E: and the \\srv\pub share are written with a trailing "/", and the cases expect it dropped
// ("E:" gives "/mnt/backup"). F: names its share as "\\nas\data" while the share table spells it
// "\\Nas\Data", so the drive-to-share look-up must ignore case, and host paths come back in the
// table's spelling.
PathTable SampleTable() {
  PathTable table;
  table.drives['C'] = "/";
  table.drives['E'] = "/mnt/backup/";
  table.drives['F'] = "\\\\nas\\data";
  table.shares = {{"\\\\Nas\\Data", "/srv/data"}, {"\\\\srv\\pub", "/exports/pub/"}};
  return table;
}

// "c:/home//ann/./x.txt" shows a lower-case letter, "/" separators, an empty component and "." all
// giving "/home/ann/x.txt". The last case shows U+F05C in a Windows name becoming a host
// backslash.
TEST(MapWindowsPathTest, MapsDrivesAndShares) {
  static const struct {
    const char* windows;
    const char* host;
  } kCases[] = {
      {"C:\\home\\ann\\x.txt", "/home/ann/x.txt"},
      {"c:/home//ann/./x.txt", "/home/ann/x.txt"},
      {"C:\\", "/"},
      {"C:", "/"},
      {"E:", "/mnt/backup"},
      {"e:\\", "/mnt/backup"},
      {"E:\\Backup\\Current\\", "/mnt/backup/Backup/Current"},
      {"E:\\Backup\\..\\x", "/mnt/backup/x"},
      // ".." never climbs above the drive's folder.
      {"E:\\..\\..\\etc\\passwd", "/mnt/backup/etc/passwd"},
      {"\\\\nas\\data\\x", "/srv/data/x"},
      {"\\\\SRV\\PUB\\a\\b\\", "/exports/pub/a/b"},
      {"\\\\srv\\pub\\..\\..\\x", "/exports/pub/x"},
      {"F:\\docs\\a.txt", "/srv/data/docs/a.txt"},
      {"F:\\", "/srv/data"},
      {"C:\\dir\\a" BS_STAND_IN "b", "/dir/a\\b"},
  };
  PathTable table = SampleTable();
  for (const auto& c : kCases) {
    Result<std::string> host = MapWindowsPath(table, c.windows);
    // ASSERT rather than EXPECT, because the next line dereferences the Result, which is only
    // valid when ok.
    ASSERT_TRUE(host.ok()) << c.windows << ": " << host.status().message();
    EXPECT_EQ(*host, c.host) << c.windows;
  }
}

TEST(MapWindowsPathTest, RefusesWhatMapsToNothing) {
  static const struct {
    const char* windows;
    std::uint32_t code;
  } kCases[] = {
      {"H:\\x", kErrorPathNotFound},        {"relative\\x", kErrorPathNotFound},
      {"G:\\x", kErrorBadNetPath},  // a mapped drive whose share is not in the table
      {"\\rooted\\x", kErrorPathNotFound},  {"", kErrorPathNotFound},
      {"1:\\x", kErrorPathNotFound},        {"\\\\unknown\\share\\x", kErrorBadNetPath},
      {"\\\\nas", kErrorBadNetPath},        {"\\\\nas\\other\\x", kErrorBadNetPath},
  };
  PathTable table = SampleTable();
  // G: is mapped to a share that the share table lacks. It must fail with kErrorBadNetPath, unlike
  // the unmapped H: (kErrorPathNotFound), so the two failures can be told apart.
  table.drives['G'] = "\\\\gone\\share";
  for (const auto& c : kCases) {
    Result<std::string> host = MapWindowsPath(table, c.windows);
    ASSERT_FALSE(host.ok()) << c.windows;
    EXPECT_EQ(host.status().code(), c.code) << c.windows;
  }
}

// "/mnt/backupx/a" lands on C: rather than E:, since a folder holds a path only at a component
// boundary, not by a plain prefix of characters. "/srv/data" comes out in UNC form because F: is a
// share drive and takes no part in this direction.
TEST(MapHostPathTest, PicksTheLongestFolder) {
  static const struct {
    const char* host;
    const char* windows;
  } kCases[] = {
      {"/home/ann/x.txt", "C:\\home\\ann\\x.txt"},
      {"/", "C:\\"},
      {"/mnt/backup", "E:\\"},
      {"/mnt/backup/", "E:\\"},
      {"/mnt/backup/Backup/a", "E:\\Backup\\a"},
      {"/mnt/backupx/a", "C:\\mnt\\backupx\\a"},
      {"/srv/data/x", "\\\\Nas\\Data\\x"},  // drive F: is a share: UNC form
      {"/srv/data", "\\\\Nas\\Data"},
      {"/exports/pub/a", "\\\\srv\\pub\\a"},
      {"/dir/a\\b", "C:\\dir\\a" BS_STAND_IN "b"},
      {"/a//b/./c/../d", "C:\\a\\b\\d"},
      {"relative/x", ""},
  };
  PathTable table = SampleTable();
  for (const auto& c : kCases) EXPECT_EQ(MapHostPath(table, c.host), c.windows) << c.host;

  // Without a drive mapped to "/", a host path outside every folder gives an empty text rather
  // than a failure.
  PathTable no_root;
  no_root.drives['E'] = "/mnt/backup";
  EXPECT_EQ(MapHostPath(no_root, "/home/x"), "");
}

TEST(MapHostPathTest, RoundTripsHostNames) {
  PathTable table = SampleTable();
  // "/srv/data/\\" holds a name that is a lone backslash; every path must come back byte for byte
  // after host -> Windows -> host.
  for (const char* host : {"/home/ann/x.txt", "/mnt/backup/a\\b\\c", "/srv/data/\\",
                           "/home/\xD0\x9F\xD1\x80\xD0\xB8/\\lead", "/mnt/backup/-=DELETED=-a"}) {
    std::string windows = MapHostPath(table, host);
    Result<std::string> back = MapWindowsPath(table, windows);
    ASSERT_TRUE(back.ok()) << windows;
    EXPECT_EQ(*back, host) << windows;
  }
}

// "\xFF" is no valid UTF-8 start byte and compares as itself. "[" (0x5B) and "{" (0x7B) differ by
// 0x20, as "A" (0x41) and "a" (0x61) do, so the folding cannot be a bare bit flip on any byte.
TEST(NamesEqualIgnoringCaseTest, FoldsLettersOnly) {
  static const struct {
    const char* a;
    const char* b;
    bool equal;
  } kCases[] = {
      {"ABC.txt", "abc.TXT", true},
      {"a", "ab", false},
      {"\xC3\x84\xC3\x96\xC3\x9C", "\xC3\xA4\xC3\xB6\xC3\xBC", true},        // ÄÖÜ / äöü
      {"\xD0\x9F\xD0\xA0\xD0\x98", "\xD0\xBF\xD1\x80\xD0\xB8", true},        // ПРИ / при
      {"\xC5\x81\xC3\xB3" "d\xC5\xBA", "\xC5\x82\xC3\x93" "D\xC5\xB9", true},  // Łódź
      {"\xC3\x97", "\xC3\xB7", false},                                        // × is not ÷
      {"\xFF", "\xFF", true},
      {"\xFF", "\xFE", false},
      {"[", "{", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(NamesEqualIgnoringCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
}

// Drives on real folders, set up through the registry of a temporary
// system root.
class DriveTest : public ::testing::Test {
 protected:
  // "missing" is left out of the folders created, so M: has no host folder: DriveTypes,
  // VolumeSpace and others rely on that.
  void SetUp() override {
    for (const char* d : {"c", "e", "removable", "cd", "share"}) {
      std::filesystem::create_directories(dir_.Sub(d));
    }
    Registry& reg = Registry::Default();
    Map("C:", dir_.Sub("c"));
    Map("E:", dir_.Sub("e"));
    Map("R:", dir_.Sub("removable"));
    Map("D:", dir_.Sub("cd"));
    Map("M:", dir_.Sub("missing"));
    Map("F:", "\\\\srv\\share");
    ASSERT_TRUE(reg.WriteString(Hive::kLocalMachine, kSharesKey, "\\\\srv\\share", dir_.Sub("share")).ok());
    ASSERT_TRUE(reg.WriteString(Hive::kLocalMachine, kDriveTypesKey, "R:", "removable").ok());
    ASSERT_TRUE(reg.WriteString(Hive::kLocalMachine, kDriveTypesKey, "D:", "cdrom").ok());
    ASSERT_TRUE(reg.WriteString(Hive::kLocalMachine, kDriveTypesKey, "M:", "removable").ok());
  }

  // An ASSERT in a void helper ends only the helper, not the test that called it.
  void Map(const char* drive, const std::string& folder) {
    ASSERT_TRUE(Registry::Default().WriteString(Hive::kLocalMachine, kDosDevicesKey, drive, folder).ok());
  }

  // EXPECT rather than ASSERT so that a value can be returned; on failure the empty text also
  // makes the caller's comparison fail.
  std::string Host(const char* windows) {
    Result<std::string> host = ToHostPath(windows);
    EXPECT_TRUE(host.ok()) << windows << ": " << host.status().message();
    return host.ok() ? *host : std::string();
  }

  TempSystemRoot root_;
  TempDir dir_;
};

TEST_F(DriveTest, ResolvesLetterCaseAgainstTheDisk) {
  dir_.Write("c/Data/Sub/File.TXT", "x");
  dir_.Write("c/twins/a.txt", "lower");
  dir_.Write("c/twins/A.TXT", "upper");
  EXPECT_EQ(Host("C:\\data\\SUB\\file.txt"), dir_.Sub("c/Data/Sub/File.TXT"));
  // Missing names keep the case given, below a resolved folder.
  EXPECT_EQ(Host("C:\\DATA\\New\\x.Txt"), dir_.Sub("c/Data/New/x.Txt"));
  // The exact name wins over a twin; without one, the first twin in byte order.
  EXPECT_EQ(Host("C:\\twins\\a.txt"), dir_.Sub("c/twins/a.txt"));
  EXPECT_EQ(Host("C:\\twins\\A.TXT"), dir_.Sub("c/twins/A.TXT"));
  // Neither twin matches "A.txt" exactly, so the first in byte order wins: "A.TXT" ("A" 0x41)
  // sorts before "a.txt" ("a" 0x61).
  EXPECT_EQ(Host("C:\\TWINS\\A.txt"), dir_.Sub("c/twins/A.TXT"));
  EXPECT_EQ(Host("F:\\x"), dir_.Sub("share/x"));
  // Server and share names ignore case, and F: reaches the same folder as the UNC form.
  EXPECT_EQ(Host("\\\\SRV\\Share\\x"), dir_.Sub("share/x"));

  Result<std::string> unmapped = ToHostPath("Q:\\x");
  ASSERT_FALSE(unmapped.ok());
  EXPECT_EQ(unmapped.status().code(), kErrorPathNotFound);
  Result<std::string> no_share = ToHostPath("\\\\other\\share\\x");
  ASSERT_FALSE(no_share.ok());
  EXPECT_EQ(no_share.status().code(), kErrorBadNetPath);
}

// A drive mapped by another program (the configuration program, vekdrive)
// holds for a program that is running, without a restart.
TEST_F(DriveTest, DriveMappedByAnotherProgramHolds) {
  EXPECT_EQ(Host("E:\\x"), dir_.Sub("e/x"));
  // The child writes the registry from another process, so this process sees the change only when
  // the cached table notices the registry changed. The loop below polls up to 200 times 5 ms, one
  // second in all. _exit skips the child's exit handlers.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool written =
        Registry::Default().WriteString(Hive::kLocalMachine, kDosDevicesKey, "E:", dir_.Sub("share")).ok();
    ::_exit(written ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string host;
  for (int i = 0; i < 200 && host != dir_.Sub("share/x"); ++i) {
    host = Host("E:\\x");
    if (host != dir_.Sub("share/x")) ::usleep(5000);
  }
  EXPECT_EQ(host, dir_.Sub("share/x"));
  // A change made by this program holds at once.
  Map("E:", dir_.Sub("e"));
  EXPECT_EQ(Host("E:\\x"), dir_.Sub("e/x"));
}

// The first look-up finds no twin of NEW.txt and keeps its case. After New.txt is created, the
// same look-up must return it, so a folder listing kept from the first look-up must not hide the
// new name.
TEST_F(DriveTest, SeesNamesCreatedAfterALookUp) {
  dir_.Write("c/Data/old.txt", "x");
  EXPECT_EQ(Host("C:\\Data\\NEW.txt"), dir_.Sub("c/Data/NEW.txt"));
  dir_.Write("c/Data/New.txt", "x");
  EXPECT_EQ(Host("C:\\Data\\NEW.txt"), dir_.Sub("c/Data/New.txt"));
}

TEST_F(DriveTest, HostBackslashSurvivesTheRoundTrip) {
  // A real host file whose name holds a backslash must show as U+F05C and map back to that file on
  // disk.
  std::string host = dir_.Write("c/odd\\name", "x");
  std::string windows = ToWindowsPath(host);
  EXPECT_EQ(windows, "C:\\odd" BS_STAND_IN "name");
  EXPECT_EQ(Host(windows.c_str()), host);
  // A drive root keeps its trailing "\"; a path under the share folder comes out in UNC form, not
  // under F:.
  EXPECT_EQ(ToWindowsPath(dir_.Sub("e")), "E:\\");
  EXPECT_EQ(ToWindowsPath(dir_.Sub("share/a")), "\\\\srv\\share\\a");
}

// M: is typed removable but its folder is missing, so kNoRootDir wins over DriveTypes. F: is
// remote with no DriveTypes value, because it is mapped to a share.
TEST_F(DriveTest, DriveTypes) {
  static const struct {
    const char* path;
    DriveType type;
  } kCases[] = {
      {"C:\\", DriveType::kFixed},           {"c:\\anything\\below", DriveType::kFixed},
      {"R:", DriveType::kRemovable},         {"D:\\x", DriveType::kCdrom},
      {"M:\\", DriveType::kNoRootDir},       {"Z:\\", DriveType::kNoRootDir},
      {"F:\\", DriveType::kRemote},          {"\\\\srv\\share\\x", DriveType::kRemote},
      {"\\\\nope\\x\\y", DriveType::kNoRootDir},
  };
  for (const auto& c : kCases) EXPECT_EQ(GetDriveType(c.path), c.type) << c.path;

  EXPECT_EQ(RemoteName('F'), std::optional<std::string>("\\\\srv\\share"));
  // RemoteName accepts the letter in either case.
  EXPECT_EQ(RemoteName('f'), std::optional<std::string>("\\\\srv\\share"));
  EXPECT_EQ(RemoteName('C'), std::nullopt);
  EXPECT_EQ(RemoteName('Z'), std::nullopt);
}

TEST_F(DriveTest, FileSystemNameAndOverride) {
  // The path need not exist. The temporary folder's file system falls among those reported as
  // "NTFS".
  Result<std::string> plain = GetFileSystemName("E:\\Backup\\not\\there");
  ASSERT_TRUE(plain.ok()) << plain.status().message();
  EXPECT_EQ(*plain, "NTFS");  // the temporary folder is on ext4, tmpfs or the like

  Registry& reg = Registry::Default();
  ASSERT_TRUE(reg.WriteString(Hive::kLocalMachine, kFileSystemsKey, "E:", "FAT").ok());
  ASSERT_TRUE(reg.WriteString(Hive::kLocalMachine, kFileSystemsKey, "\\\\srv\\share", "FAT").ok());
  // The overrides match "e:" and "\\SRV" regardless of case, and F: takes its share's override.
  for (const char* path : {"E:\\", "e:\\x", "F:\\y", "\\\\SRV\\share"}) {
    Result<std::string> name = GetFileSystemName(path);
    ASSERT_TRUE(name.ok()) << path;
    EXPECT_EQ(*name, "FAT") << path;
  }
  EXPECT_EQ(*GetFileSystemName("C:\\"), "NTFS");
  EXPECT_FALSE(GetFileSystemName("Q:\\").ok());
}

TEST_F(DriveTest, VolumeSpace) {
  Result<VolumeSpace> space = GetVolumeSpace("E:\\Backup\\not\\there\\yet");
  ASSERT_TRUE(space.ok()) << space.status().message();
  EXPECT_GT(space->total_bytes, 0u);
  EXPECT_LE(space->free_bytes, space->total_bytes);

  // Free is what this user may write: for root that includes the blocks the
  // file system reserves, for others it does not.
  struct statvfs vfs;
  ASSERT_EQ(::statvfs(dir_.Sub("e").c_str(), &vfs), 0);
  // Root may also use the reserved blocks (f_bfree); others only f_bavail. Both are counted in
  // fragments of f_frsize bytes.
  const double expected = static_cast<double>(::geteuid() == 0 ? vfs.f_bfree : vfs.f_bavail) * vfs.f_frsize;
  // The 64 MiB margin allows for free space changing between the two reads.
  EXPECT_NEAR(static_cast<double>(space->free_bytes), expected, 64.0 * 1024 * 1024)
      << "reserved: " << (vfs.f_bfree - vfs.f_bavail) * vfs.f_frsize << " bytes";

  // The missing host folder of M: gives kErrorPathNotFound; the unmapped Q: fails as well.
  Result<VolumeSpace> missing = GetVolumeSpace("M:\\");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.status().code(), kErrorPathNotFound);
  EXPECT_FALSE(GetVolumeSpace("Q:\\").ok());
}

TEST(DefaultDriveTableTest, WithoutATableCIsTheHostRoot) {
  TempSystemRoot root;
  // The system root holds no DosDevices values, so C: is "/", both ways, and no other letter is
  // mapped.
  Result<std::string> host = ToHostPath("C:\\etc\\hostname");
  ASSERT_TRUE(host.ok());
  EXPECT_EQ(*host, "/etc/hostname");
  EXPECT_EQ(ToWindowsPath("/etc/hostname"), "C:\\etc\\hostname");
  EXPECT_FALSE(ToHostPath("D:\\x").ok());
}

// U+F05D, put before a stand-in that a host name holds itself.
#define QUOTE_STAND_IN "\xEF\x81\x9D"

TEST(NameStandInTest, EveryHostNameSurvivesTheRoundTrip) {
  static const struct {
    const char* host;
    const char* windows;
  } kCases[] = {
      {"plain.txt", "plain.txt"},
      {"a\\b", "a" BS_STAND_IN "b"},
      {"a" BS_STAND_IN "b", "a" QUOTE_STAND_IN BS_STAND_IN "b"},
      {"a" QUOTE_STAND_IN "b", "a" QUOTE_STAND_IN QUOTE_STAND_IN "b"},
      {"\\" BS_STAND_IN, BS_STAND_IN QUOTE_STAND_IN BS_STAND_IN},
      {QUOTE_STAND_IN BS_STAND_IN, QUOTE_STAND_IN QUOTE_STAND_IN QUOTE_STAND_IN BS_STAND_IN},
      {"end" QUOTE_STAND_IN, "end" QUOTE_STAND_IN QUOTE_STAND_IN},
  };
  // Each case checks both directions. U+F05D is put before every U+F05C or U+F05D that the host
  // name holds itself, so "end" followed by U+F05D gains a second U+F05D.
  for (const auto& c : kCases) {
    EXPECT_EQ(HostNameToWindows(c.host), c.windows) << c.host;
    EXPECT_EQ(WindowsNameToHost(c.windows), c.host) << c.host;
  }
}

TEST_F(DriveTest, NamesHoldingTheStandInsMapBackToThemselves) {
  const std::string names[] = {"odd\\name", "odd" BS_STAND_IN "name", "odd" QUOTE_STAND_IN "name"};
  for (const std::string& name : names) {
    // Real files named with a backslash, U+F05C and U+F05D must each map back through the disk
    // look-up to the same host path.
    const std::string host = dir_.Write("c/stand-ins/" + name, name);
    const std::string windows = ToWindowsPath(host);
    EXPECT_EQ(Host(windows.c_str()), host) << windows;
  }
}

}  // namespace
}  // namespace vek::platform
