/*
 * Tests the settings upgrade in two ways: JudgeVersion directly against a table of version texts,
 * and the built vekupgrade program run as a child process in a temporary program folder beside a
 * small ELF vekconfig whose version each case picks. The run tests write old settings files, run
 * the program through a shell pipe, and check the exit code, that nothing is printed, the file
 * contents, and that unchanged files keep their inode, which shows they were not replaced.
 */
#include "upgrade/settings_upgrade.h"

#include <elf.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/lFilever.h"
#include "platform/paths.h"
#include "testing/temp_dir.h"

namespace vek::upgrade {
namespace {

namespace fs = std::filesystem;
using ::vek::testing::TempDir;
using ::vek::testing::TempSystemRoot;

// A stand-in for the configuration program: the smallest ELF file that
// carries the FileVersion note the build puts into every program, with the
// given version text.
std::string StubProgram(const std::string& version) {
  // Fields sit in file order, so offsetof gives file offsets: the ELF header at 0, one program
  // header, then the note with its owner and description.
  struct Image {
    Elf64_Ehdr header;
    Elf64_Phdr note_segment;
    Elf64_Nhdr note;
    char owner[8];
    char description[32];
  } image;
  // Zeroing first leaves every unset header field, the bytes after the version text and the
  // struct's trailing padding all zero.
  std::memset(&image, 0, sizeof image);
  std::memcpy(image.header.e_ident, ELFMAG, SELFMAG);
  image.header.e_ident[EI_CLASS] = ELFCLASS64;
  image.header.e_ident[EI_DATA] = ELFDATA2LSB;
  image.header.e_ident[EI_VERSION] = EV_CURRENT;
  image.header.e_type = ET_EXEC;
  image.header.e_machine = EM_X86_64;
  image.header.e_version = EV_CURRENT;
  // The program header follows the ELF header directly, so its offset is the member offset in
  // Image.
  image.header.e_phoff = offsetof(Image, note_segment);
  image.header.e_ehsize = sizeof(Elf64_Ehdr);
  image.header.e_phentsize = sizeof(Elf64_Phdr);
  image.header.e_phnum = 1;
  image.note_segment.p_type = PT_NOTE;
  image.note_segment.p_offset = offsetof(Image, note);
  // The note segment runs from the note to the end of the image, padding included.
  image.note_segment.p_filesz = sizeof(Image) - offsetof(Image, note);
  image.note_segment.p_memsz = image.note_segment.p_filesz;
  image.note_segment.p_align = 4;
  // 8 counts the seven letters of the owner plus its terminating zero; the description is a fixed
  // 32 bytes, zero-padded.
  image.note.n_namesz = 8;
  image.note.n_descsz = 32;
  image.note.n_type = 1;
  std::memcpy(image.owner, "FileVer", 8);
  // snprintf keeps at most 31 characters; "FileVersion=" takes 12, so a version of up to 19
  // characters fits whole and longer ones are cut.
  std::snprintf(image.description, sizeof image.description, "FileVersion=%s", version.c_str());
  // The explicit length keeps the embedded zero bytes that a C-string constructor would stop at.
  return std::string(reinterpret_cast<const char*>(&image), sizeof image);
}

TEST(StubProgramTest, CarriesTheChosenVersion) {
  EXPECT_EQ(GetFileVersionFromImage(StubProgram("1.90.0.5")), "1.90.0.5");
}

TEST(JudgeVersionTest, WholeVersionsBelow1932AreOld) {
  struct Case {
    const char* version;
    VersionVerdict verdict;
  } cases[] = {
      {"1.90.0.5", VersionVerdict::kOld},
      {"1.93.1.9", VersionVerdict::kOld},
      {"0.99.99.99", VersionVerdict::kOld},
      {"1.93.2.0", VersionVerdict::kCurrent},
      {"1.93.2.7", VersionVerdict::kCurrent},
      {"1.94.0.1", VersionVerdict::kCurrent},  // release 0 is below 2, the version is not
      {"1.100.0.0", VersionVerdict::kCurrent},  // numbers, not text
      {"2.0.5.0", VersionVerdict::kCurrent},
      {"1.93.2.x", VersionVerdict::kCurrent},  // only the first three numbers count
      {"", VersionVerdict::kNoVersion},
      {"2.0.5", VersionVerdict::kUnreadable},  // fewer than three dots
      {"1.93", VersionVerdict::kUnreadable},
      {"1.9x.1.0", VersionVerdict::kUnreadable},
      {"1..2.0", VersionVerdict::kUnreadable},
      {"v1.90.0.5", VersionVerdict::kUnreadable},
  };
  // Streaming the version names the failing row, since all rows share one EXPECT.
  for (const Case& c : cases) EXPECT_EQ(JudgeVersion(c.version), c.verdict) << c.version;
}

// Every key starting with Exclude or Force goes, including "ExcludeGlobal" outside a session,
// "Excluder", and lower-case "force1"; "Keep1" stays, and the "-= default =-" section goes even
// though its key has no such prefix.
constexpr char kOldSessions[] =
    "[General]\r\nBackupDrive=E\r\nExcludeGlobal=keep? no: it begins with Exclude\r\n"
    "[-= default =-]\r\nItems Number=0\r\n"
    "[Daily]\r\nItems Number=1\r\nItem1=C:\\docs\\*.*\r\nExclude Number=1\r\nExclude1=*.tmp\r\n"
    "ForceNumber=1\r\nforce1=*.doc\r\nKeep1=5\r\nExcluder=x\r\n";
constexpr char kConvertedSessions[] =
    "[General]\r\nBackupDrive=E\r\n"
    "[Daily]\r\nItems Number=1\r\nItem1=C:\\docs\\*.*\r\nKeep1=5\r\n";
// Job1 keeps its own step, Job2 (no StepId) and Job4 (StepId 0) get 60000, and Job3 is skipped
// because OnceEvery is 0.
constexpr char kOldSchedule[] =
    "[Job1]\r\nSession=Daily\r\nOnceEvery=1\r\nStepId=300000\r\n"
    "[Job2]\r\nSession=Daily\r\nOnceEvery=1\r\n"
    "[Job3]\r\nSession=Hourly\r\nOnceEvery=0\r\n"
    "[Job4]\r\nSession=Night\r\nOnceEvery=1\r\nStepId=0\r\n";
constexpr char kConvertedSchedule[] =
    "[Job1]\r\nSession=Daily\r\nOnceEvery=1\r\nStepId=300000\r\n"
    "[Job2]\r\nSession=Daily\r\nOnceEvery=1\r\nStepId=60000\r\n"
    "[Job3]\r\nSession=Hourly\r\nOnceEvery=0\r\n"
    "[Job4]\r\nSession=Night\r\nOnceEvery=1\r\nStepId=60000\r\n";

// A program folder under a temporary system root holding a copy of the real
// vekupgrade, a stand-in configuration program and the settings files.
class UpgradeRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tool runs from this folder, so vekconfig and the sessions folder are looked up beside
    // it.
    fs::copy_file(VEKUPGRADE_PROGRAM, program_.Sub("vekupgrade"));
    program_.Write("sessions/sessions.vek", kOldSessions);
    program_.Write("sessions/schedule.vek", kOldSchedule);
  }

  void InstallConfigurationProgram(const std::string& image) {
    const std::string path = program_.Write("vekconfig", image);
    ::chmod(path.c_str(), 0755);
  }

  // Runs the program; its exit code and everything it printed.
  int Run(std::string* output) const {
    // Single quotes keep a path with spaces whole for the shell; 2>&1 folds stderr into the output
    // so the empty-output checks cover both streams.
    const std::string command = "'" + program_.Sub("vekupgrade") + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) output->append(buf, n);
    const int status = ::pclose(pipe);
    // A child killed by a signal gives -1, which matches no expected exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // A write through a new file and a rename gives a new inode, so an equal inode shows the file
  // was left in place; a failed stat leaves the zeroed value 0.
  ino_t Inode(const std::string& relative) const {
    struct stat st {};
    ::stat(program_.Sub(relative).c_str(), &st);
    return st.st_ino;
  }

  TempSystemRoot root_;
  TempDir program_;
};

TEST_F(UpgradeRunTest, ConvertsOnlyTheSettingsOfOlderVersions) {
  enum class Program { kStub, kWithoutVersion, kMissing };
  struct Case {
    const char* what;
    Program program;
    const char* version;
    bool converts;
    int exit_code;
  } cases[] = {
      {"1.90.0.5", Program::kStub, "1.90.0.5", true, 0},
      {"1.93.1.9", Program::kStub, "1.93.1.9", true, 0},
      {"1.93.2.0", Program::kStub, "1.93.2.0", false, 0},
      {"1.94.0.1", Program::kStub, "1.94.0.1", false, 0},
      {"2.0.5.0", Program::kStub, "2.0.5.0", false, 0},
      {"2.0.5: fewer than three dots", Program::kStub, "2.0.5", false, 1},
      {"1.93: fewer than three dots", Program::kStub, "1.93", false, 1},
      {"not a number", Program::kStub, "1.9x.0.0", false, 1},
      {"program without a version", Program::kWithoutVersion, "", false, 0},
      {"no configuration program", Program::kMissing, "", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one fixture, so the files are reset and vekconfig removed each time; a
    // converting case would otherwise feed converted files to the next.
    program_.Write("sessions/sessions.vek", kOldSessions);
    program_.Write("sessions/schedule.vek", kOldSchedule);
    fs::remove(program_.Sub("vekconfig"));
    if (c.program == Program::kStub) InstallConfigurationProgram(StubProgram(c.version));
    // A shell script carries no version note, so the version text is empty: kNoVersion, exit 0,
    // nothing changed.
    if (c.program == Program::kWithoutVersion) InstallConfigurationProgram("#!/bin/sh\nexit 0\n");
    const ino_t sessions_inode = Inode("sessions/sessions.vek");
    const ino_t schedule_inode = Inode("sessions/schedule.vek");

    std::string output;
    EXPECT_EQ(Run(&output), c.exit_code);
    EXPECT_EQ(output, "");
    EXPECT_EQ(program_.Read("sessions/sessions.vek"), c.converts ? kConvertedSessions : kOldSessions);
    EXPECT_EQ(program_.Read("sessions/schedule.vek"), c.converts ? kConvertedSchedule : kOldSchedule);
    // Inodes are compared only where no conversion is expected; a converted file is rightly
    // replaced.
    if (!c.converts) {
      EXPECT_EQ(Inode("sessions/sessions.vek"), sessions_inode) << "rewritten without a change";
      EXPECT_EQ(Inode("sessions/schedule.vek"), schedule_inode) << "rewritten without a change";
    }
  }
}

// With an old version but already-converted files, both conversions change nothing, so neither
// file may be rewritten.
TEST_F(UpgradeRunTest, ConvertedFilesAreLeftAloneTheNextTime) {
  InstallConfigurationProgram(StubProgram("1.90.0.5"));
  program_.Write("sessions/sessions.vek", kConvertedSessions);
  program_.Write("sessions/schedule.vek", kConvertedSchedule);
  const ino_t sessions_inode = Inode("sessions/sessions.vek");
  const ino_t schedule_inode = Inode("sessions/schedule.vek");

  std::string output;
  ASSERT_EQ(Run(&output), 0);

  EXPECT_EQ(program_.Read("sessions/sessions.vek"), kConvertedSessions);
  EXPECT_EQ(Inode("sessions/sessions.vek"), sessions_inode);
  EXPECT_EQ(Inode("sessions/schedule.vek"), schedule_inode);
}

TEST_F(UpgradeRunTest, MissingSettingsFilesStayMissing) {
  InstallConfigurationProgram(StubProgram("1.90.0.5"));
  // With no sessions folder, the run must still exit 0 and must not create it.
  fs::remove_all(program_.Sub("sessions"));

  std::string output;
  EXPECT_EQ(Run(&output), 0);
  EXPECT_EQ(output, "");
  EXPECT_FALSE(fs::exists(program_.Sub("sessions")));
}

// sessions.vek would convert, but schedule.vek cannot be read, so the run must fail with 2 and
// leave sessions.vek as it was.
TEST_F(UpgradeRunTest, AnUnreadableFileChangesNeither) {
  if (::geteuid() == 0) {
    // Root reads any file; a folder in place of the file cannot be read by anyone.
    fs::remove(program_.Sub("sessions/schedule.vek"));
    fs::create_directories(program_.Sub("sessions/schedule.vek"));
  } else {
    ::chmod(program_.Sub("sessions/schedule.vek").c_str(), 0);
  }
  InstallConfigurationProgram(StubProgram("1.90.0.5"));

  std::string output;
  EXPECT_EQ(Run(&output), 2);
  EXPECT_EQ(output, "");
  EXPECT_EQ(program_.Read("sessions/sessions.vek"), kOldSessions);
}

}  // namespace
}  // namespace vek::upgrade
