/*
 * Runs the INI facility's rules against both access styles by wrapping IniFile and BigIniFile in
 * small adapters with one Commit call, so a typed test can write, commit and then read the bytes
 * on disk the same way for each. Every test works in a fresh temporary folder under a temporary
 * system root: it writes a file there, opens it by its Windows path, changes it, commits and
 * compares the file byte for byte. Some checks are specific to one class or to the system
 * (warnings, pending writes, permissions, file size limits), and a seeded random run drives both
 * classes side by side and requires identical files at the end.
 */
#include "common/ini.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/paths.h"
#include "platform/system.h"
#include "testing/privileges.h"
#include "testing/temp_dir.h"

namespace vek {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::string_literals;

// Both access styles behind one face, so every case runs against both.
struct DirectAccess {
  // IniFile writes each change at once, so there is nothing left to commit and Commit only reports
  // success.
  explicit DirectAccess(std::string path) : ini(std::move(path)) {}
  Status Commit() { return Status::Ok(); }
  IniFile ini;
};

struct WholeFileAccess {
  explicit WholeFileAccess(std::string path) : ini(std::move(path)) {}
  // Flushing is what makes a BigIniFile change reach the disk; its destructor does not write, so a
  // test that skipped Commit would find the old file.
  Status Commit() { return ini.Flush(); }
  BigIniFile ini;
};

class IniFixture : public ::testing::Test {
 protected:
  // The file as Windows names it; the drive table is empty, so C: is "/".
  std::string WinPath(std::string_view name) const { return platform::ToWindowsPath(dir_.Sub(name)); }
  // Gives bare file names, so a test can prove that a missing file was not created or that a
  // failed write left no temporary file. The iteration order is unspecified, which is harmless
  // because callers only expect zero or one entry.
  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Members are built in declaration order, so root_ exists before dir_ and outlives it.
  testing::TempSystemRoot root_;
  testing::TempDir dir_;
};

template <typename Access>
class IniAccessTest : public IniFixture {
 protected:
  // Each call builds a new object, so a BigIniFile loads the file as it stands at that moment.
  Access Open(std::string_view name = "test.vek") const { return Access(WinPath(name)); }
};

using AccessStyles = ::testing::Types<DirectAccess, WholeFileAccess>;
// Each TYPED_TEST below runs once per style, with TypeParam set to the adapter.
TYPED_TEST_SUITE(IniAccessTest, AccessStyles);

// A file with every kind of line a reader must get right.
std::string TrickyFile(std::string_view eol) {
  const char* lines[] = {
      "; leading comment",
      "orphan=before any section",
      "[General]",
      "  BackupDrive  =  e  ",
      "backupdrive=second",  // a duplicate key: the first one reads
      "Formula=a=b=c",
      "Empty=",
      "no equals sign here",
      "; Commented=1",
      "\tTabbed\t=\tx y\t",
      "=no key",
      "[ Spaced Name ] text after the bracket",
      "k=v",
      "[general]",  // a duplicate section: not read
      "Late=1",
      "[Bytes]",
      "Latin1=caf\xE9",
      "Utf8=\xC3\xA9t\xC3\xA9",
      "Number= 0x1F ",
  };
  std::string text;
  // Every line, the last included, gets eol, so the file ends cleanly in both line-end styles.
  for (const char* line : lines) text.append(line).append(eol);
  return text;
}

TYPED_TEST(IniAccessTest, ReadsLikeTheProfileFunctions) {
  // Expected results, traced through TrickyFile: "Late" is missing because the second [general] is
  // a duplicate section; "K" finds "k" under "[ Spaced Name ] text after the bracket" because the
  // header is trimmed and cut at "]"; the empty section name does not reach "orphan" because lines
  // before the first section are not read.
  const struct {
    const char* section;
    const char* key;
    const char* value;  // nullptr: missing, the default reads
  } cases[] = {
      {"General", "BackupDrive", "e"},
      {"GENERAL", "backupDRIVE", "e"},
      {" General ", " BackupDrive ", "e"},
      {"General", "Formula", "a=b=c"},
      {"General", "Empty", ""},
      {"General", "Tabbed", "x y"},
      {"General", "Late", nullptr},
      {"General", "no equals sign here", nullptr},
      {"General", "; Commented", nullptr},
      {"General", "Missing", nullptr},
      {"Spaced Name", "K", "v"},
      {"Bytes", "Latin1", "caf\xE9"},
      {"Bytes", "Utf8", "\xC3\xA9t\xC3\xA9"},
      {"Nowhere", "k", nullptr},
      {"", "orphan", nullptr},
  };
  // The file is rewritten and reopened for each line-end style, so the whole-file object reloads
  // instead of answering from the earlier load.
  for (std::string_view eol : {"\r\n", "\n"}) {
    this->dir_.Write("test.vek", TrickyFile(eol));
    TypeParam access = this->Open();
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.section) + "/" + c.key + (eol == "\n" ? " LF" : " CRLF"));
      EXPECT_EQ(access.ini.ReadString(c.section, c.key, "-default-"), c.value ? c.value : "-default-");
      EXPECT_EQ(access.ini.ValueExists(c.section, c.key), c.value != nullptr);
    }
    // " 0x1F " is trimmed and read as hex, 1*16+15 = 31; "a=b=c" is no number, so the default 7
    // comes back.
    EXPECT_EQ(access.ini.ReadInteger("Bytes", "Number", 7), 31);
    EXPECT_EQ(access.ini.ReadInteger("General", "Formula", 7), 7);
    EXPECT_EQ(access.ini.ReadInteger("General", "Missing", -7), -7);
    // 31 is non-zero, so true; for "Formula" the default decides, which is why it is checked with
    // both true and false.
    EXPECT_TRUE(access.ini.ReadBool("Bytes", "Number", false));
    EXPECT_TRUE(access.ini.ReadBool("General", "Formula", true));  // not a number: the default
    EXPECT_FALSE(access.ini.ReadBool("General", "Formula", false));
    EXPECT_TRUE(access.ini.SectionExists("spaced name"));
    EXPECT_FALSE(access.ini.SectionExists("Nowhere"));
  }
}

TYPED_TEST(IniAccessTest, ListsEachNameOnceInFileOrder) {
  this->dir_.Write("test.vek", TrickyFile("\r\n"));
  TypeParam access = this->Open();
  // The second [general] is not listed again, nor are the duplicate "backupdrive", the "=no key"
  // line or lines without "="; names keep the spelling of their first appearance with the blanks
  // trimmed.
  EXPECT_THAT(access.ini.ReadSections(), ElementsAre("General", "Spaced Name", "Bytes"));
  EXPECT_THAT(access.ini.ReadSection("general"), ElementsAre("BackupDrive", "Formula", "Empty", "Tabbed"));
  EXPECT_THAT(access.ini.ReadSectionValues("General"),
              ElementsAre("BackupDrive=e", "Formula=a=b=c", "Empty=", "Tabbed=x y"));
  EXPECT_THAT(access.ini.ReadSection("Nowhere"), IsEmpty());
}

TYPED_TEST(IniAccessTest, MissingFileReadsEmptyAndIsNotCreatedWithoutAChange) {
  TypeParam access = this->Open("absent.vek");
  EXPECT_EQ(access.ini.ReadString("A", "k", "d"), "d");
  EXPECT_EQ(access.ini.ReadInteger("A", "k", 5), 5);
  EXPECT_THAT(access.ini.ReadSections(), IsEmpty());
  // Erasing a missing section and deleting a missing key succeed without creating anything, as the
  // empty folder shows below.
  EXPECT_TRUE(access.ini.EraseSection("A").ok());
  EXPECT_TRUE(access.ini.DeleteKey("A", "k").ok());
  EXPECT_TRUE(access.Commit().ok());
  EXPECT_THAT(this->FolderEntries(), IsEmpty());
}

struct WriteCase {
  const char* name;
  std::string before;  // empty: no file
  // Two callables, because the classes share no base type; an empty `before` means no file, so a
  // file that exists but is empty cannot be set up through this table.
  std::function<void(IniFile&)> direct;
  std::function<void(BigIniFile&)> whole_file;
  std::string after;
};

// The same changes through either class (their write calls share names).
#define BOTH(body) [](IniFile& ini) { body; }, [](BigIniFile& ini) { body; }

std::vector<WriteCase> WriteCases() {
  // 1000 characters, well past the 255 that the format is not to cut at.
  const std::string long_value(1000, 'x');
  // In the first case "a" finds [A] ignoring case, so x is changed where it stands and keeps its
  // spelling, and z lands after "note without equals" but before the blank line. The damaged-line
  // input needs the s suffix so the string really holds its NUL. The cut file ending "x=1" gets
  // its CR LF from the style of its first line end.
  return {
      {"changes keep the other lines; new keys end their section, new sections the file",
       "; comment\r\n[A]\r\nx=1\r\nnote without equals\r\n\r\n[B]\r\ny=2\r\n",
       BOTH(ini.WriteString("a", "X", "9"); ini.WriteString("A", "z", "3"); ini.WriteString("C", "k", "v")),
       "; comment\r\n[A]\r\nx=9\r\nnote without equals\r\nz=3\r\n\r\n[B]\r\ny=2\r\n[C]\r\nk=v\r\n"},
      {"a new file gets CR LF", "", BOTH(ini.WriteString("S", "k", "v")), "[S]\r\nk=v\r\n"},
      {"an LF file stays LF", "[A]\nx=1\n", BOTH(ini.WriteString("A", "y", "2")), "[A]\nx=1\ny=2\n"},
      {"a cut last line gets its line end", "[A]\r\nx=1", BOTH(ini.WriteString("A", "y", "2")),
       "[A]\r\nx=1\r\ny=2\r\n"},
      {"erase removes every section of the name", "[A]\r\na=1\r\n[B]\r\nb=1\r\n[a]\r\na=2\r\n",
       BOTH(ini.EraseSection("A")), "[B]\r\nb=1\r\n"},
      {"erase then write starts the section anew", "[A]\r\na=1\r\n[B]\r\nb=1\r\n",
       BOTH(ini.EraseSection("a"); ini.WriteString("A", "c", "2")), "[B]\r\nb=1\r\n[A]\r\nc=2\r\n"},
      {"delete removes every line of the key", "[A]\r\nk=1\r\nm=2\r\nK=3\r\n", BOTH(ini.DeleteKey("A", "k")),
       "[A]\r\nm=2\r\n"},
      {"numbers and booleans", "",
       BOTH(ini.WriteInteger("A", "n", -42); ini.WriteBool("A", "b", true); ini.WriteBool("A", "c", false)),
       "[A]\r\nn=-42\r\nb=1\r\nc=0\r\n"},
      {"blanks around written names and values are dropped", "", BOTH(ini.WriteString(" A ", " k ", "  v w  ")),
       "[A]\r\nk=v w\r\n"},
      {"long values are kept whole", "", [long_value](IniFile& ini) { ini.WriteString("A", "k", long_value); },
       [long_value](BigIniFile& ini) { ini.WriteString("A", "k", long_value); }, "[A]\r\nk=" + long_value + "\r\n"},
      {"a damaged line is dropped, the rest kept", "[A]\r\nk=1\r\nbad\0line\r\n[B]\r\nm=2"s,
       BOTH(ini.WriteString("B", "n", "3")), "[A]\r\nk=1\r\n[B]\r\nm=2\r\nn=3\r\n"},
      {"a byte order mark is kept", "\xEF\xBB\xBF[A]\r\nk=1\r\n", BOTH(ini.WriteString("a", "k", "2")),
       "\xEF\xBB\xBF[A]\r\nk=2\r\n"},
  };
}

TEST_F(IniFixture, WritesChangeOnlyWhatTheyName) {
  for (const WriteCase& c : WriteCases()) {
    SCOPED_TRACE(c.name);
    for (int style = 0; style < 2; ++style) {
      SCOPED_TRACE(style == 0 ? "direct" : "whole file");
      // remove returns false and throws nothing when the file is absent, so a case without
      // `before` starts with no file.
      std::filesystem::remove(dir_.Sub("w.vek"));
      if (!c.before.empty()) dir_.Write("w.vek", c.before);
      if (style == 0) {
        IniFile ini(WinPath("w.vek"));
        c.direct(ini);
      } else {
        BigIniFile ini(WinPath("w.vek"));
        c.whole_file(ini);
        // The read below depends on Close writing the changes.
        ASSERT_TRUE(ini.Close().ok());
      }
      EXPECT_EQ(dir_.Read("w.vek"), c.after);
    }
  }
}

TYPED_TEST(IniAccessTest, BytesRoundTrip) {
  std::string bytes;
  // Starts at 1 because NUL is refused. CR and LF are refused as well, and space and tab are
  // trimmed at the ends, so those are left out, along with \v and \f.
  for (int c = 1; c < 256; ++c) {
    if (c != '\r' && c != '\n' && c != ' ' && c != '\t' && c != '\v' && c != '\f') bytes += static_cast<char>(c);
  }
  {
    TypeParam access = this->Open();
    ASSERT_TRUE(access.ini.WriteString("Bytes", "All", bytes).ok());
    ASSERT_TRUE(access.Commit().ok());
    // The object that wrote is read right after the commit; the second object below reads the file
    // afresh.
    EXPECT_EQ(access.ini.ReadString("Bytes", "All", ""), bytes);
  }
  TypeParam reread = this->Open();
  EXPECT_EQ(reread.ini.ReadString("Bytes", "All", ""), bytes);
}

TYPED_TEST(IniAccessTest, RefusesTextsThatWouldChangeTheFileStructure) {
  const std::string before = "[A]\r\nk=1\r\n";
  this->dir_.Write("test.vek", before);
  // The key "  " trims to an empty key. "A\r\n" carries a line end inside a section name, and
  // "1\r\n[Injected]\r\nx=y" would add a section of its own if it were stored.
  const struct {
    const char* section;
    std::string key;
    std::string value;
  } cases[] = {
      {"A", "k", "1\r\n[Injected]\r\nx=y"},
      {"A", "k", "1\nx=y"},
      {"A", "k", "a\0b"s},
      {"A]x", "k", "v"},
      {"A\r\n", "k", "v"},
      {"A", "k=x", "v"},
      {"A", "", "v"},
      {"A", "  ", "v"},
      {"A", ";k", "v"},
      {"A", "[k", "v"},
      {"A", "k\n", "v"},
  };
  for (const auto& c : cases) {
    TypeParam access = this->Open();
    const Status status = access.ini.WriteString(c.section, c.key, c.value);
    // The exact code is required, not just any failure.
    EXPECT_EQ(status.code(), kErrorInvalidParameter) << c.section << "/" << c.key;
    // A refused write changes nothing, so the flush succeeds and the file must still equal
    // `before`.
    ASSERT_TRUE(access.Commit().ok());
    EXPECT_EQ(this->dir_.Read("test.vek"), before);
  }
}

TYPED_TEST(IniAccessTest, DamagedLinesAreReportedAndTheRestIsRead) {
  this->dir_.Write("test.vek", "[A]\r\nk=1\r\nx\0y=2\r\n[B\r\nm=2\r\nlast=cu"s);
  const std::string path = this->WinPath("test.vek");
  const std::vector<std::string> expected = {
      path + ":3: damaged line (holds a NUL byte) skipped",
      path + ":4: section line without \"]\" read as [B]",
      path + ":6: last line has no line end; the file may be cut short",
  };
  TypeParam access = this->Open();
  // if constexpr discards the branch that does not apply to the other class: IniFile offers Check,
  // BigIniFile the warnings found at load.
  if constexpr (std::is_same_v<TypeParam, WholeFileAccess>) {
    EXPECT_EQ(access.ini.warnings(), expected);
  } else {
    EXPECT_EQ(access.ini.Check(), expected);
  }
  EXPECT_EQ(access.ini.ReadString("A", "k", ""), "1");
  EXPECT_FALSE(access.ini.ValueExists("A", "x"));
  EXPECT_EQ(access.ini.ReadString("B", "m", ""), "2");
  // A line without a line end is still read; it only produces a warning.
  EXPECT_EQ(access.ini.ReadString("B", "last", ""), "cu");
}

// A write that fails half way (the file size limit stands in for a full
// disk) leaves the old file whole and no temporary file behind.
TYPED_TEST(IniAccessTest, FailedWriteLeavesTheOldFileWhole) {
  const std::string before = "[A]\r\nk=1\r\n";
  this->dir_.Write("test.vek", before);
  TypeParam access = this->Open();
  // With SIGXFSZ ignored, passing the 64-byte size limit makes the write call fail instead of
  // ending the process. The old limit and handler are put back before any check, so a failing
  // check cannot leave them in place.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit limit = old_limit;
  limit.rlim_cur = 64;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  // For IniFile this call writes and fails; for BigIniFile it only changes memory, and the Commit
  // then fails.
  Status written = access.ini.WriteString("A", "big", std::string(4096, 'v'));
  if (written.ok()) written = access.Commit();
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_FALSE(written.ok());
  EXPECT_EQ(this->dir_.Read("test.vek"), before);
  // Only the original name is left, so the temporary file was removed after the failure.
  EXPECT_THAT(this->FolderEntries(), ElementsAre("test.vek"));
  // Once the disk has room again the same change goes through.
  written = access.ini.WriteString("A", "big", "v");
  if (written.ok()) written = access.Commit();
  EXPECT_TRUE(written.ok()) << written.message();
  EXPECT_EQ(this->dir_.Read("test.vek"), "[A]\r\nk=1\r\nbig=v\r\n");
  EXPECT_THAT(this->FolderEntries(), ElementsAre("test.vek"));
}

// A settings file that keeps a password is for root and the administrators
// alone after every write, whatever mode it had; others keep theirs.
TYPED_TEST(IniAccessTest, FilesHoldingSecretsAreForAdministratorsOnly) {
  VEK_SKIP_UNLESS_ADMINISTRATOR();
  // "other key written" shows a file is tightened even when the secret is not the key written;
  // "ftppassword" matches "FTPpassword" ignoring case; an empty SmtpPass does not count as a
  // secret. The modes chosen are wider than 0660, so a kept mode would be seen.
  const struct {
    const char* name;
    const char* before;
    mode_t mode;
    const char* section;
    const char* key;
    const char* value;
    bool secret;
  } cases[] = {
      {"password written", "[General]\r\nSmtpUser=mailer\r\n", 0644, "General", "SmtpPass", "s3cret", true},
      {"other key written", "[General]\r\nSmtpPass=s3cret\r\n", 0666, "General", "HistoryDays", "30", true},
      {"FTP password, any case", "[Ftp]\r\nftppassword=pw\r\n", 0604, "Ftp", "FTPHost", "h", true},
      {"no password", "[General]\r\nSmtpUser=mailer\r\n", 0644, "General", "HistoryDays", "30", false},
      {"empty password", "[General]\r\nSmtpPass=\r\n", 0644, "General", "HistoryDays", "30", false},
  };
  const std::optional<gid_t> admins = platform::AdministratorsGroupId();
  ASSERT_TRUE(admins) << "no group " << platform::AdministratorsGroup();
  for (const auto& c : cases) {
    // Write returns the host path, which chmod and stat use.
    const std::string host = this->dir_.Write("test.vek", c.before);
    ASSERT_EQ(::chmod(host.c_str(), c.mode), 0);
    TypeParam access = this->Open();
    Status written = access.ini.WriteString(c.section, c.key, c.value);
    if (written.ok()) written = access.Commit();
    ASSERT_TRUE(written.ok()) << c.name << ": " << written.message();
    struct stat st {};
    ASSERT_EQ(::stat(host.c_str(), &st), 0);
    if (c.secret) {
      // 07777 keeps the permission bits, including setuid, setgid and sticky, and drops the file
      // type bits.
      EXPECT_EQ(st.st_mode & 07777, 0660u) << c.name;
      EXPECT_EQ(st.st_gid, *admins) << c.name;
      // The owner is checked only when running as root, since only then can the file be owned by
      // root.
      if (::geteuid() == 0) {
        EXPECT_EQ(st.st_uid, 0u) << c.name;
      }
    } else {
      EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name;
    }
  }
}

TEST_F(IniFixture, WholeFileWritesOnlyWhenSomethingChanged) {
  // The modification time is set a year back, so any rewrite shows up as a changed time.
  dir_.Write("idx.vek", "[a.txt]\r\nHistories_Number=1\r\nHistory1=2003-06-01 120000 Daily\r\n");
  const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 365);
  std::filesystem::last_write_time(dir_.Sub("idx.vek"), old_time);

  BigIniFile ini(WinPath("idx.vek"));
  // Same value, names in another case: no change. WriteInteger of 1 gives the text "1" already
  // stored, and the missing section and key give nothing to remove.
  ASSERT_TRUE(ini.WriteString("A.TXT", "histories_number", "1").ok());  // the value it has
  ASSERT_TRUE(ini.WriteInteger("a.txt", "Histories_Number", 1).ok());
  ASSERT_TRUE(ini.EraseSection("b.txt").ok());
  ASSERT_TRUE(ini.DeleteKey("a.txt", "History2").ok());
  EXPECT_FALSE(ini.dirty());
  ASSERT_TRUE(ini.Flush().ok());
  // An unchanged time proves that this Flush wrote nothing.
  EXPECT_EQ(std::filesystem::last_write_time(dir_.Sub("idx.vek")), old_time);

  ASSERT_TRUE(ini.WriteInteger("a.txt", "Histories_Number", 2).ok());
  EXPECT_TRUE(ini.dirty());
  ASSERT_TRUE(ini.Close().ok());
  EXPECT_FALSE(ini.dirty());
  EXPECT_NE(std::filesystem::last_write_time(dir_.Sub("idx.vek")), old_time);
  // The key keeps the spelling it had in the file, although the change spelled the section "a.txt"
  // and the history line stays where it was.
  EXPECT_EQ(dir_.Read("idx.vek"), "[a.txt]\r\nHistories_Number=2\r\nHistory1=2003-06-01 120000 Daily\r\n");

  // Closed: reads give defaults, changes are refused.
  EXPECT_EQ(ini.ReadInteger("a.txt", "Histories_Number", -1), -1);
  // After Close, writes fail with kErrorInvalidHandle instead of being kept in memory.
  EXPECT_EQ(ini.WriteString("a.txt", "x", "1").code(), kErrorInvalidHandle);
}

// A pending write says whether it replaces contents: a writer that makes a
// replacement durable before it takes the name (and may wait to do so)
// needs to know; a new or empty file has nothing to lose.
TEST_F(IniFixture, PendingWriteTellsWhetherItReplacesContents) {
  const struct {
    const char* name;
    const char* before;  // null: no file
    bool flushed_first;  // written once in place before the close
    bool replaces;
  } cases[] = {
      {"no file", nullptr, false, false},
      {"empty file", "", false, false},
      {"file with records", "[a.txt]\r\nHistories_Number=0\r\n", false, true},
      {"new file written once before", nullptr, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string(c.name) + ".vek";
    if (c.before != nullptr) dir_.Write(name, c.before);
    // With kOnFirstUse the WriteInteger below is the first use, so the load happens there.
    BigIniFile ini(WinPath(name), BigIniFile::Load::kOnFirstUse);
    ASSERT_TRUE(ini.WriteInteger("b.txt", "Histories_Number", 0).ok());
    if (c.flushed_first) {
      // The flush creates the file, so at close there are contents a write would replace; the
      // second change makes the object dirty again, since a clean object gives no pending write.
      ASSERT_TRUE(ini.Flush().ok());
      ASSERT_TRUE(ini.WriteInteger("c.txt", "Histories_Number", 0).ok());
    }
    const std::optional<BigIniFile::PendingWrite> write = ini.CloseForWrite();
    ASSERT_TRUE(write.has_value());
    EXPECT_EQ(write->replaces_contents, c.replaces);
  }
}

// A file that is there but cannot be read is never replaced by the little
// the object knows.
TEST_F(IniFixture, UnreadableFileIsNeverOverwritten) {
  // A folder at the file's path exists but cannot be read as a file.
  dir_.Write("idx.vek/inside", "data");  // a folder where the file should be
  BigIniFile whole(WinPath("idx.vek"));
  EXPECT_FALSE(whole.load_status().ok());
  // The failed read is reported as one warning.
  EXPECT_EQ(whole.warnings().size(), 1u);
  // The change is accepted in memory, but Flush refuses to write over the unread file and the
  // object stays dirty.
  ASSERT_TRUE(whole.WriteString("A", "k", "v").ok());
  EXPECT_FALSE(whole.Flush().ok());
  EXPECT_TRUE(whole.dirty());

  IniFile direct(WinPath("idx.vek"));
  // IniFile reads before it writes, so it fails too, and the folder's contents are untouched.
  EXPECT_FALSE(direct.WriteString("A", "k", "v").ok());
  EXPECT_EQ(dir_.Read("idx.vek/inside"), "data");
}

// The limits are exact: INT64_MIN parses, while 2^63 in decimal or as 0x8000000000000000 does not
// fit; a blank inside the digits ("1 2") is refused.
TEST(IniIntegerTest, Parse) {
  const struct {
    const char* text;
    bool ok;
    std::int64_t value;
  } cases[] = {
      {"0", true, 0},
      {" 42 ", true, 42},
      {"+7", true, 7},
      {"-13", true, -13},
      {"0x1f", true, 31},
      {"0XFF", true, 255},
      {"-0x10", true, -16},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"0x8000000000000000", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"0x", false, 0},
      {"12abc", false, 0},
      {"1 2", false, 0},
      {"Yes", false, 0},
      {"1.5", false, 0},
  };
  for (const auto& c : cases) {
    // The -999 preset is checked only on success, so nothing is assumed about value after a
    // failure.
    std::int64_t value = -999;
    EXPECT_EQ(ParseIniInteger(c.text, &value), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(value, c.value) << '"' << c.text << '"';
    }
  }
}

// The two access styles make the same file from the same changes, through
// sections long enough for the hashed key look-up and through duplicates.
TEST_F(IniFixture, BothStylesAgreeOverManyChanges) {
  // [Keys] holds "K0" and the duplicate "k0"; [s1] and [S1] are one name, so "hidden" in the
  // second is never read; the blank line and the comment must survive in both outputs.
  const std::string start =
      "[Keys]\r\nK0=x\r\nk0=dup\r\n[s1]\r\na=1\r\n\r\n[S1]\r\nhidden=1\r\n; end\r\n";
  dir_.Write("direct.vek", start);
  dir_.Write("whole.vek", start);
  IniFile direct(WinPath("direct.vek"));
  BigIniFile whole(WinPath("whole.vek"));
  // The fixed seed makes every run take the same steps, so a failing step number can be
  // reproduced.
  std::mt19937 random(20030601);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const char* sections[] = {"Keys", "keys", "s1", "S2", "s3"};
  for (int step = 0; step < 150; ++step) {
    // Half the time the index is 0 or 1, otherwise any of the five, so "Keys" and "keys" each get
    // about 35% of the steps and the others 10% each.
    const std::string section = sections[pick(2) ? pick(2) : pick(5)];
    // Forty key numbers let the Keys section grow long, as the check after the loop requires; four
    // elsewhere make keys repeat often.
    const std::string key = (pick(2) ? "K" : "k") + std::to_string(pick(section == "Keys" || section == "keys" ? 40 : 4));
    const std::string value = "v" + std::to_string(pick(3));
    // op 0 erases, except for Keys, which must stay long; in that case op 0 falls through to
    // DeleteKey, since 0 < 4. 1 to 3 delete and the rest write.
    const int op = pick(20);
    if (op == 0 && section != "Keys" && section != "keys") {
      ASSERT_TRUE(direct.EraseSection(section).ok());
      ASSERT_TRUE(whole.EraseSection(section).ok());
    } else if (op < 4) {
      ASSERT_TRUE(direct.DeleteKey(section, key).ok());
      ASSERT_TRUE(whole.DeleteKey(section, key).ok());
    } else {
      ASSERT_TRUE(direct.WriteString(section, key, value).ok());
      ASSERT_TRUE(whole.WriteString(section, key, value).ok());
    }
    // Both are compared after every step, so the first step at which they differ is reported with
    // its number.
    ASSERT_EQ(whole.ReadString(section, key, "-"), direct.ReadString(section, key, "-")) << step;
    ASSERT_EQ(whole.ReadSection(section), direct.ReadSection(section)) << step;
  }
  ASSERT_TRUE(whole.Flush().ok());
  // direct.vek was written at every step, while whole.vek is written once here; the bytes must
  // match.
  EXPECT_EQ(dir_.Read("whole.vek"), dir_.Read("direct.vek"));
  EXPECT_GT(whole.ReadSection("keys").size(), 16u);
  EXPECT_EQ(whole.ReadSections(), direct.ReadSections());
}

}  // namespace
}  // namespace vek
