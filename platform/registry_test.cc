/*
 * Exercises Registry on real files in a temporary folder: parsing of export text, the warnings a
 * damaged file gives, the exact text a write produces, writes that change nothing and so leave the
 * file alone, escaping of names and values, listing and deleting keys, two writing processes at
 * once, a cached read after another process's write, and Default following the system root. Most
 * tests build their own TempDir, so no two share a file. The cases that need a second process fork
 * and judge the child only by its exit code.
 */
#include "platform/registry.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace vek::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// The product key as a string_view constant; its data() is passed where the case tables want a
// const char*, which holds because the constant is a string literal and so ends in a null.
constexpr std::string_view kMonitorKey = kKey180;

// Runs `body` in a child process and returns its exit code.
template <typename Body>
int RunInChild(Body body) {
  // The child's exit code is whatever `body` returns, and it leaves through _exit, so it runs
  // neither the parent's atexit handlers nor the test framework's teardown.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal reports 100, which is neither of the 0 and 1 the bodies return, so
  // an assertion on 0 fails.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// The input uses CRLF line ends, a comment line with leading blanks, a hex value continued onto
// the next line by a trailing backslash, and the unnamed default value "@"; all of it must read
// without a single warning.
TEST(RegistryFormatTest, ReadsExportText) {
  testing::TempDir dir;
  std::string file = dir.Write("registry.reg",
                               "REGEDIT4\r\n"
                               "\r\n"
                               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvane Ltd.\\VEK - Vektorium\\1.80]\r\n"
                               "\"Install_Dir\"=\"C:\\\\opt\\\\vek\"\r\n"
                               "\"Quote\"=\"say \\\"hi\\\" now\"\r\n"
                               "\"Monitor_On\"=dword:0000002a\r\n"
                               "\"Short\"=dword:ff\r\n"
                               "\"Digits\"=\"17\"\r\n"
                               "\"Words\"=\"yes\"\r\n"
                               "\"Empty\"=\"\"\r\n"
                               "@=\"default text\"\r\n"
                               "  ; a comment\r\n"
                               "\"Blob\"=hex:01,02,\\\r\n"
                               "  03\r\n"
                               "\r\n"
                               "[HKEY_CURRENT_USER\\Control Panel\\International]\r\n"
                               "\"sShortDate\"=\"yyyy-MM-dd\"\r\n");
  Registry reg(file);
  // Each row gives what ReadString and ReadInteger should return. Examples: "Short" is dword:ff,
  // with fewer than eight digits, and still reads as 255; "Digits" is the text "17", which
  // ReadInteger takes as 17, while "Words" gives no integer; "Blob" is hex, so neither reader
  // returns it; a leading and trailing backslash on the key are ignored; a key under the other
  // hive is not found.
  struct {
    Hive hive;
    const char* key;
    const char* name;
    std::optional<std::string> text;
    std::optional<std::uint32_t> number;
  } cases[] = {
      {Hive::kLocalMachine, "SOFTWARE\\Quorvane Ltd.\\VEK - Vektorium\\1.80", "Install_Dir",
       "C:\\opt\\vek", std::nullopt},
      {Hive::kLocalMachine, "software\\quorvane ltd.\\vek - vektorium\\1.80", "INSTALL_DIR",
       "C:\\opt\\vek", std::nullopt},
      {Hive::kLocalMachine, "\\SOFTWARE\\Quorvane Ltd.\\VEK - Vektorium\\1.80\\", "Quote",
       "say \"hi\" now", std::nullopt},
      {Hive::kLocalMachine, kMonitorKey.data(), "monitor_on", "42", 42u},
      {Hive::kLocalMachine, kMonitorKey.data(), "Short", "255", 255u},
      {Hive::kLocalMachine, kMonitorKey.data(), "Digits", "17", 17u},
      {Hive::kLocalMachine, kMonitorKey.data(), "Words", "yes", std::nullopt},
      {Hive::kLocalMachine, kMonitorKey.data(), "Empty", "", std::nullopt},
      {Hive::kLocalMachine, kMonitorKey.data(), "", "default text", std::nullopt},
      {Hive::kLocalMachine, kMonitorKey.data(), "Blob", std::nullopt, std::nullopt},
      {Hive::kLocalMachine, kMonitorKey.data(), "Missing", std::nullopt, std::nullopt},
      {Hive::kCurrentUser, kMonitorKey.data(), "Install_Dir", std::nullopt, std::nullopt},
      {Hive::kCurrentUser, "Control Panel\\International", "sShortDate", "yyyy-MM-dd",
       std::nullopt},
      {Hive::kLocalMachine, "Control Panel\\International", "sShortDate", std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    // Labels any failure with the row's key and name, since the loop body is the same for every
    // row.
    SCOPED_TRACE(std::string(c.key) + " / " + c.name);
    EXPECT_EQ(reg.ReadString(c.hive, c.key, c.name), c.text);
    EXPECT_EQ(reg.ReadInteger(c.hive, c.key, c.name), c.number);
  }
  // CRLF ends, the comment line and the continued hex line are all valid, so nothing is reported.
  EXPECT_THAT(reg.Warnings(), IsEmpty());
  // Names keep the file's order and spelling; the default value is listed as the empty name, and
  // Blob is listed though no reader returns it.
  EXPECT_THAT(reg.ValueNames(Hive::kLocalMachine, kMonitorKey),
              ElementsAre("Install_Dir", "Quote", "Monitor_On", "Short", "Digits", "Words",
                          "Empty", "", "Blob"));
  // The dword 42 is not zero, so it reads as true.
  EXPECT_TRUE(reg.ReadBool(Hive::kLocalMachine, kMonitorKey, "Monitor_On", false));
  // "yes" is not a number, so ReadBool returns the fallback, whichever it is.
  EXPECT_TRUE(reg.ReadBool(Hive::kLocalMachine, kMonitorKey, "Words", true));
  EXPECT_FALSE(reg.ReadBool(Hive::kLocalMachine, kMonitorKey, "Words", false));
}

// Seven lines are damaged; the trailing comments on the input mark them. A key line without its
// closing bracket (9) or with an unknown hive (11) makes the values under it be dropped until the
// next good key line, and the lone backslash in "C:\dir" (14) is reported but kept as it stands.
TEST(RegistryFormatTest, DamagedLinesAreReportedAndReadableValuesKept) {
  testing::TempDir dir;
  std::string file = dir.Write("registry.reg",
                               "REGEDIT4\n"
                               "[HKEY_LOCAL_MACHINE\\A]\n"
                               "\"Good1\"=\"one\"\n"
                               "garbage line\n"                       // 4
                               "\"BadDword\"=dword:xyz\n"             // 5
                               "\"TooLong\"=dword:123456789\n"        // 6
                               "\"Unclosed\"=\"text\n"                // 7
                               "\"Good2\"=dword:00000002\n"
                               "[HKEY_LOCAL_MACHINE\\B\n"             // 9
                               "\"Lost\"=\"under a broken key\"\n"
                               "[HKEY_NOWHERE\\C]\n"                  // 11
                               "\"Lost2\"=\"x\"\n"
                               "[HKEY_LOCAL_MACHINE\\A]\n"
                               "\"Good3\"=\"C:\\dir\"\n");            // 14: odd escape kept
  Registry reg(file);
  std::vector<std::string> warnings = reg.Warnings();
  // ASSERT, so that the loop below never indexes past the warnings it got.
  ASSERT_THAT(warnings, SizeIs(7));
  // The warnings come in file order, so they pair with these lines by index.
  const int lines[] = {4, 5, 6, 7, 9, 11, 14};
  for (size_t i = 0; i < warnings.size(); ++i) {
    EXPECT_THAT(warnings[i], HasSubstr(file + ":" + std::to_string(lines[i]) + ": "));
  }
  EXPECT_THAT(warnings[1], HasSubstr("bad dword"));
  EXPECT_THAT(warnings[4], HasSubstr("closing bracket"));

  // Run before and after the write, to show a rewrite keeps every value that could be read and
  // still leaves out the unreadable BadDword.
  auto expect_readable = [&] {
    EXPECT_EQ(reg.ReadString(Hive::kLocalMachine, "A", "Good1"), "one");
    EXPECT_EQ(reg.ReadInteger(Hive::kLocalMachine, "A", "Good2"), 2u);
    EXPECT_EQ(reg.ReadString(Hive::kLocalMachine, "A", "Good3"), "C:\\dir");
    EXPECT_EQ(reg.ReadString(Hive::kLocalMachine, "A", "BadDword"), std::nullopt);
  };
  expect_readable();

  // A write keeps every readable value and sets the damaged original aside.
  ASSERT_TRUE(reg.WriteString(Hive::kLocalMachine, "A", "New", "v").ok());
  expect_readable();
  // The file now in place is newly written, so a load of it has nothing to complain about.
  EXPECT_THAT(reg.Warnings(), IsEmpty());
  // The damaged original is kept beside the file under the suffix ".damaged".
  EXPECT_THAT(dir.Read("registry.reg.damaged"), HasSubstr("garbage line"));
  // A second instance reads the file from disk: Good3 now reads back with no warning, so the
  // rewrite escaped its backslash.
  Registry fresh(file);
  EXPECT_EQ(fresh.ReadString(Hive::kLocalMachine, "A", "Good3"), "C:\\dir");
  EXPECT_EQ(fresh.ReadString(Hive::kLocalMachine, "A", "New"), "v");
  EXPECT_THAT(fresh.Warnings(), IsEmpty());
}

TEST(RegistryFormatTest, MissingHeaderIsReported) {
  testing::TempDir dir;
  std::string file = dir.Write("registry.reg", "[HKEY_LOCAL_MACHINE\\A]\n\"X\"=\"1\"\n");
  Registry reg(file);
  EXPECT_EQ(reg.ReadString(Hive::kLocalMachine, "A", "X"), "1");
  EXPECT_THAT(reg.Warnings(), ElementsAre(file + ":1: missing REGEDIT4 header"));
}

TEST(RegistryWriteTest, WritesExportTextThatReadsBack) {
  testing::TempDir dir;
  // Sub gives the path without creating the file.
  Registry reg(dir.Sub("registry.reg"));
  EXPECT_EQ(reg.ReadString(Hive::kLocalMachine, kMonitorKey, "Install_Dir"), std::nullopt);
  EXPECT_THAT(reg.Warnings(), IsEmpty());  // a missing file is an empty registry

  ASSERT_TRUE(reg.WriteString(Hive::kLocalMachine, kMonitorKey, "Install_Dir", "C:\\opt\\vek").ok());
  ASSERT_TRUE(reg.WriteInteger(Hive::kLocalMachine, kMonitorKey, "Monitor_StopID", 42).ok());
  ASSERT_TRUE(reg.WriteBool(Hive::kLocalMachine, kMonitorKey, "Monitor_Stop", true).ok());
  ASSERT_TRUE(reg.WriteString(Hive::kLocalMachine, kMonitorKey, "", "dflt").ok());
  // Later writes in other letter case keep the first spelling and place.
  ASSERT_TRUE(reg.WriteBool(Hive::kLocalMachine, "software\\QUORVANE LTD.\\vek - vektorium\\1.80",
                            "MONITOR_STOP", false)
                  .ok());
  // The current-user key is written last and its section follows the local-machine one in the text
  // below.
  ASSERT_TRUE(reg.WriteString(Hive::kCurrentUser, "Control Panel\\International", "sDate", ".").ok());

  // The exact text: LF line ends, a blank line after the header and after each section, dwords as
  // eight lower-case hex digits (42 gives 0000002a), a bool as dword 0 or 1, the default value as
  // "@", and backslashes doubled. Monitor_Stop shows the later false written through other letter
  // case, in its first spelling and place.
  EXPECT_EQ(dir.Read("registry.reg"),
            "REGEDIT4\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvane Ltd.\\VEK - Vektorium\\1.80]\n"
            "\"Install_Dir\"=\"C:\\\\opt\\\\vek\"\n"
            "\"Monitor_StopID\"=dword:0000002a\n"
            "\"Monitor_Stop\"=dword:00000000\n"
            "@=\"dflt\"\n"
            "\n"
            "[HKEY_CURRENT_USER\\Control Panel\\International]\n"
            "\"sDate\"=\".\"\n"
            "\n");
  // A fresh instance reads what was written from disk, not from the writer's cache.
  Registry other(dir.Sub("registry.reg"));
  EXPECT_EQ(other.ReadString(Hive::kLocalMachine, kMonitorKey, "Install_Dir"), "C:\\opt\\vek");
  EXPECT_FALSE(other.ReadBool(Hive::kLocalMachine, kMonitorKey, "Monitor_Stop", true));
  EXPECT_EQ(other.ReadInteger(Hive::kLocalMachine, kMonitorKey, "Monitor_StopID"), 42u);
}

TEST(RegistryWriteTest, ValueWrittenAsItStandsLeavesTheFileAlone) {
  // Every run clears "Monitor_Stop"; when it reads false already, the file
  // is neither rewritten nor flushed (it keeps its inode), and a value that
  // differs in data or type is written as before.
  testing::TempDir dir;
  Registry reg(dir.Sub("registry.reg"));
  ASSERT_TRUE(reg.WriteBool(Hive::kLocalMachine, kMonitorKey, "Monitor_Stop", false).ok());
  ASSERT_TRUE(reg.WriteString(Hive::kLocalMachine, kMonitorKey, "Install_Dir", "C:\\opt\\vek").ok());
  ASSERT_TRUE(reg.WriteInteger(Hive::kLocalMachine, kMonitorKey, "Count", 7).ok());
  // 0 when the file cannot be stat'ed, so a missing file still compares as one fixed value.
  auto inode = [&dir] {
    struct stat st {};
    return ::stat(dir.Sub("registry.reg").c_str(), &st) == 0 ? st.st_ino : 0;
  };
  struct Case {
    const char* what;
    std::function<Status(Registry&)> write;
    bool rewritten;
  };
  // The rows run in order against one file, each judged against what the rows before left. "other
  // integer" makes Count 8, so "same digits as text" then changes only the type and is still a
  // rewrite; "other letter case of a text" shows value data compares with case even though names
  // do not.
  const Case cases[] = {
      {"same bool", [](Registry& r) { return r.WriteBool(Hive::kLocalMachine, kMonitorKey, "MONITOR_STOP", false); },
       false},
      {"same text", [](Registry& r) { return r.WriteString(Hive::kLocalMachine, kMonitorKey, "Install_Dir", "C:\\opt\\vek"); },
       false},
      {"same integer", [](Registry& r) { return r.WriteInteger(Hive::kLocalMachine, kMonitorKey, "Count", 7); }, false},
      {"other integer", [](Registry& r) { return r.WriteInteger(Hive::kLocalMachine, kMonitorKey, "Count", 8); }, true},
      {"same digits as text", [](Registry& r) { return r.WriteString(Hive::kLocalMachine, kMonitorKey, "Count", "8"); },
       true},
      {"other letter case of a text",
       [](Registry& r) { return r.WriteString(Hive::kLocalMachine, kMonitorKey, "Install_Dir", "c:\\opt\\vek"); }, true},
      {"new value", [](Registry& r) { return r.WriteBool(Hive::kLocalMachine, kMonitorKey, "Monitor_On", false); }, true},
      {"same value in a new key",
       [](Registry& r) { return r.WriteBool(Hive::kLocalMachine, "SOFTWARE\\Other", "Monitor_On", false); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Identity and text are both taken before each write: a rewrite replaces the file, so its
    // inode changes, and a write of the value as it stands leaves both as they were.
    const ino_t before = inode();
    const std::string text = dir.Read("registry.reg");
    ASSERT_TRUE(c.write(reg).ok());
    EXPECT_EQ(inode() != before, c.rewritten);
    EXPECT_EQ(dir.Read("registry.reg") != text, c.rewritten);
  }
  // Count ends as the text "8" and Install_Dir with the lower-case drive, the last writes of each.
  Registry other(dir.Sub("registry.reg"));
  EXPECT_EQ(other.ReadString(Hive::kLocalMachine, kMonitorKey, "Count"), "8");
  EXPECT_EQ(other.ReadString(Hive::kLocalMachine, kMonitorKey, "Install_Dir"), "c:\\opt\\vek");
}

// Names and the value carry quotes, backslashes, CR and LF, a text that looks like a key line, and
// a trailing backslash that would look like a line continuation; all must be escaped so the file
// parses back to exactly five values under K.
TEST(RegistryWriteTest, TextsCannotBreakOutOfTheirLine) {
  testing::TempDir dir;
  Registry reg(dir.Sub("registry.reg"));
  const std::string names[] = {"plain", "with \"quotes\"", "back\\slash", "x\"=\"y",
                               "line\nbreak"};
  const std::string value =
      "a\\\"b\r\n[HKEY_LOCAL_MACHINE\\Injected]\n\"Monitor_Stop\"=dword:00000001\\";
  for (const std::string& name : names) {
    ASSERT_TRUE(reg.WriteString(Hive::kLocalMachine, "K", name, value).ok()) << name;
  }
  Registry fresh(dir.Sub("registry.reg"));
  EXPECT_THAT(fresh.Warnings(), IsEmpty());
  for (const std::string& name : names) {
    EXPECT_EQ(fresh.ReadString(Hive::kLocalMachine, "K", name), value) << name;
  }
  EXPECT_THAT(fresh.ValueNames(Hive::kLocalMachine, "K"), SizeIs(5));
  // The empty key lists the hive's top-level keys: only K, so the text that looked like a key line
  // never became one.
  EXPECT_THAT(fresh.SubKeyNames(Hive::kLocalMachine, ""), ElementsAre("K"));

  // A line break is accepted in a value name but refused in a key name, and a NUL inside a value
  // is refused; both give kErrorInvalidParameter.
  EXPECT_EQ(reg.CreateKey(Hive::kLocalMachine, "A\nB").code(), kErrorInvalidParameter);
  EXPECT_EQ(reg.WriteString(Hive::kLocalMachine, "K", "nul", std::string("a\0b", 3)).code(),
            kErrorInvalidParameter);
}

TEST(RegistryKeyTest, CreateListAndDeleteKeys) {
  testing::TempDir dir;
  Registry reg(dir.Sub("registry.reg"));
  ASSERT_TRUE(reg.CreateKey(Hive::kLocalMachine, "SYSTEM\\Vek\\DosDevices").ok());
  ASSERT_TRUE(reg.WriteString(Hive::kLocalMachine, "SYSTEM\\Vek\\DriveTypes", "E:", "removable").ok());
  ASSERT_TRUE(reg.WriteString(Hive::kLocalMachine, "system\\vek\\dosdevices\\Sub", "x", "1").ok());
  ASSERT_TRUE(reg.WriteString(Hive::kLocalMachine, "SOFTWARE\\Other", "x", "1").ok());

  EXPECT_TRUE(reg.KeyExists(Hive::kLocalMachine, "system\\VEK"));  // implied by its subkeys
  EXPECT_TRUE(reg.KeyExists(Hive::kLocalMachine, "SYSTEM\\Vek\\DosDevices"));
  EXPECT_FALSE(reg.KeyExists(Hive::kCurrentUser, "SYSTEM\\Vek\\DosDevices"));
  // A prefix of a key's name is not a key: names match whole path components.
  EXPECT_FALSE(reg.KeyExists(Hive::kLocalMachine, "SYSTEM\\Ve"));
  // Top-level names in the order they first appeared, SYSTEM before SOFTWARE.
  EXPECT_THAT(reg.SubKeyNames(Hive::kLocalMachine, ""), ElementsAre("SYSTEM", "SOFTWARE"));
  // Only direct children are listed, in creation order; DosDevices\Sub does not appear.
  EXPECT_THAT(reg.SubKeyNames(Hive::kLocalMachine, "System\\Vek"),
              ElementsAre("DosDevices", "DriveTypes"));

  // Deleting a key takes its subkeys with it, matched ignoring case.
  ASSERT_TRUE(reg.DeleteKey(Hive::kLocalMachine, "SYSTEM\\VEK\\dosdevices").ok());
  EXPECT_FALSE(reg.KeyExists(Hive::kLocalMachine, "SYSTEM\\Vek\\DosDevices\\Sub"));
  EXPECT_THAT(reg.SubKeyNames(Hive::kLocalMachine, "SYSTEM\\Vek"), ElementsAre("DriveTypes"));
  // A second delete of the same key reports kErrorFileNotFound.
  EXPECT_EQ(reg.DeleteKey(Hive::kLocalMachine, "SYSTEM\\Vek\\DosDevices").code(),
            kErrorFileNotFound);

  // Deleting a value that is not there gives the same code; the next line then removes "E:"
  // through the lower-case "e:".
  EXPECT_EQ(reg.DeleteValue(Hive::kLocalMachine, "SYSTEM\\Vek\\DriveTypes", "F:").code(),
            kErrorFileNotFound);
  ASSERT_TRUE(reg.DeleteValue(Hive::kLocalMachine, "SYSTEM\\Vek\\DriveTypes", "e:").ok());
  EXPECT_THAT(reg.ValueNames(Hive::kLocalMachine, "SYSTEM\\Vek\\DriveTypes"), IsEmpty());
}

// Two children write 200 distinct names each under one key, interleaved; a write that read a stale
// file and replaced it would drop the other child's values, so the final count of 400 shows none
// was lost.
TEST(RegistryConcurrencyTest, TwoWritingProcessesLoseNothing) {
  testing::TempDir dir;
  const std::string file = dir.Sub("registry.reg");
  constexpr int kPerProcess = 200;
  pid_t children[2];
  for (int p = 0; p < 2; ++p) {
    children[p] = ::fork();
    if (children[p] == 0) {
      Registry reg(file);
      for (int i = 0; i < kPerProcess; ++i) {
        std::string name = "P" + std::to_string(p) + "_" + std::to_string(i);
        // A failed write ends the child with 1, which the parent's check below turns into a
        // failure.
        if (!reg.WriteInteger(Hive::kLocalMachine, kMonitorKey, name, i).ok()) ::_exit(1);
      }
      ::_exit(0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    // Both children must have exited normally with 0.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  Registry reg(file);
  EXPECT_THAT(reg.ValueNames(Hive::kLocalMachine, kMonitorKey), SizeIs(2 * kPerProcess));
  for (int p = 0; p < 2; ++p) {
    for (int i = 0; i < kPerProcess; ++i) {
      std::string name = "P" + std::to_string(p) + "_" + std::to_string(i);
      ASSERT_EQ(reg.ReadInteger(Hive::kLocalMachine, kMonitorKey, name), std::uint32_t(i)) << name;
    }
  }
  EXPECT_THAT(reg.Warnings(), IsEmpty());
}

TEST(RegistryCacheTest, ReadAfterAnotherProcessWriteSeesNewValue) {
  testing::TempDir dir;
  const std::string file = dir.Sub("registry.reg");
  Registry reg(file);
  ASSERT_TRUE(reg.WriteBool(Hive::kLocalMachine, kMonitorKey, "Monitor_Stop", false).ok());
  // A read right after this instance's own write sees it.
  EXPECT_FALSE(reg.ReadBool(Hive::kLocalMachine, kMonitorKey, "Monitor_Stop", true));

  // The other writer leaves the file the same size, so only the identity of
  // the file tells the versions apart.
  for (std::uint32_t value : {1u, 0u, 1u}) {
    // Each write is made by a separate process with its own Registry, so this instance can learn
    // of it only from the file on disk.
    ASSERT_EQ(RunInChild([&] {
                Registry writer(file);
                return writer.WriteInteger(Hive::kLocalMachine, kMonitorKey, "Monitor_Stop", value)
                               .ok()
                           ? 0
                           : 1;
              }),
              0);
    // The cached parse must be dropped after the other process replaced the file.
    EXPECT_EQ(reg.ReadInteger(Hive::kLocalMachine, kMonitorKey, "Monitor_Stop"), value);
  }
  // A hand edit in place is seen as well.
  dir.Write("registry.reg", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\X]\n\"Y\"=\"edited by hand\"\n");
  // The hand-written text is much shorter than the file before it, so the cached parse is replaced
  // by the edited one.
  EXPECT_EQ(reg.ReadString(Hive::kLocalMachine, "X", "Y"), "edited by hand");
  // The edit replaced the whole content, so the old key is gone.
  EXPECT_FALSE(reg.KeyExists(Hive::kLocalMachine, kMonitorKey));
}

TEST(RegistryDefaultTest, FollowsTheSystemRoot) {
  // The TempSystemRoot sets the system root in effect for as long as it lives.
  testing::TempSystemRoot first;
  Registry& a = Registry::Default();
  EXPECT_EQ(a.host_file(), first.path() + "/registry.reg");
  // While the root is unchanged, Default keeps returning the same instance.
  EXPECT_EQ(&Registry::Default(), &a);
  ASSERT_TRUE(a.WriteString(Hive::kLocalMachine, "K", "V", "first").ok());
  {
    testing::TempSystemRoot second;
    Registry& b = Registry::Default();
    // A new root gives another instance over its own file, which does not hold the first root's
    // value.
    EXPECT_NE(&b, &a);
    EXPECT_EQ(b.host_file(), second.path() + "/registry.reg");
    EXPECT_EQ(b.ReadString(Hive::kLocalMachine, "K", "V"), std::nullopt);
  }
  // Once the second root goes out of scope, Default reads the first root's file again.
  EXPECT_EQ(Registry::Default().ReadString(Hive::kLocalMachine, "K", "V"), "first");
}

}  // namespace
}  // namespace vek::platform
