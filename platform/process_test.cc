/*
 * Tests starting processes and asking about them, using real programs on the host: Windows-style
 * argument splitting, resolving command lines through the drive table and PATH, waited and
 * detached starts with window, priority and inherited-descriptor options, and the existence, user
 * and program queries for a process id. Most tests write small shell scripts into a temporary
 * folder and then read back the files those scripts leave beside themselves. ProcessTest keeps a
 * TempSystemRoot and a TempDir alive for each test, and Win builds the Windows form of a host path
 * for command lines.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "testing/temp_dir.h"

namespace vek::platform {
namespace {

using ::vek::testing::TempDir;
using ::vek::testing::TempSystemRoot;

// A program that writes its arguments (one a line), where its standard
// output goes, its nice value and its process id beside itself, then exits
// with code 7.
constexpr char kRecorder[] =
    "#!/bin/sh\n"
    "out=\"$(dirname \"$0\")/out\"\n"
    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.args\"\n"
    "fd1=$(readlink /proc/$$/fd/1); echo \"$fd1\" > \"$out.fd1\"\n"
    "cut -d' ' -f19 /proc/$$/stat > \"$out.nice\"\n"
    "echo $$ > \"$out.pid\"\n"
    "exit 7\n";

// Writes text to rel under dir and sets its mode; the default 0755 lets it run, while 0644 gives a
// file that exec refuses.
std::string WriteProgram(const TempDir& dir, const std::string& rel, std::string_view text,
                         mode_t mode = 0755) {
  std::string path = dir.Write(rel, text);
  ::chmod(path.c_str(), mode);
  return path;
}

// Drops trailing newlines and spaces so that a value a script echoes compares equal to a plain
// number or path.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

class ProcessTest : public ::testing::Test {
 protected:
  std::string Win(const std::string& host) { return ToWindowsPath(host); }
  // Declared before dir_, so it is built first and destroyed last.
  TempSystemRoot root_;
  TempDir dir_;
};

TEST(SplitWindowsArgumentsTest, FollowsTheWindowsRules) {
  struct Case {
    const char* text;
    std::vector<std::string> args;
  } cases[] = {
      {"", {}},
      {" \t ", {}},
      {"a b  c", {"a", "b", "c"}},
      {"\"a b\" c", {"a b", "c"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"\"", {""}},
      {"\"a\"\"b\"", {"a\"b"}},
      {"a\\b", {"a\\b"}},
      {"a\\\\b", {"a\\\\b"}},
      {"a\\\"b", {"a\"b"}},
      {"a\\\\\"b c\"", {"a\\b c"}},
      {"\"C:\\Program Files\\x\\\\\" y", {"C:\\Program Files\\x\\", "y"}},
      {"$(touch x); `id` | y", {"$(touch", "x);", "`id`", "|", "y"}},
  };
  // In the escaped-backslash case the text is a, two backslashes, a quote and b c quote: the two
  // backslashes before a quote give one backslash, and the quote opens a group, giving a\b c. The
  // last case shows that shell syntax is only split on blanks and never interpreted.
  for (const Case& c : cases) {
    EXPECT_EQ(SplitWindowsArguments(c.text), c.args) << "text: " << c.text;
  }
}

TEST_F(ProcessTest, ResolvesProgramsTheWayWindowsFindsThem) {
  // The tool lives in a folder with a space and has no .exe, so "tool.exe -x" resolves only by
  // trying the longest run of words and then dropping the extension.
  std::string tool = WriteProgram(dir_, "Program Files/Tool/tool", kRecorder);
  // Vek has a capital letter so that the lower- and upper-case command lines below exercise the
  // case-insensitive lookup through the drive table.
  std::string vek = WriteProgram(dir_, "bin/Vek", kRecorder);
  // An existing file without execute permission still gives kErrorFileNotFound, since only
  // runnable files count as programs.
  WriteProgram(dir_, "bin/data.txt", "text", 0644);
  const std::string w = Win(dir_.path());

  struct Case {
    std::string command_line;
    std::string program;  // empty: expect the error
    std::vector<std::string> args;
    std::uint32_t error = kErrorSuccess;
  } cases[] = {
      {w + "\\Program Files\\Tool\\tool.exe -x \"a b\"", tool, {"-x", "a b"}},
      {"  \"" + w + "\\Program Files\\Tool\\TOOL.EXE\" y", tool, {"y"}},
      {w + "\\bin\\vek.exe Daily Backup", vek, {"Daily", "Backup"}},
      {w + "\\BIN\\VEK", vek, {}},
      {w + "\\bin\\missing.exe Daily", "", {}, kErrorFileNotFound},
      {w + "\\bin\\data.txt", "", {}, kErrorFileNotFound},
      {"\"" + w + "\\bin\\Vek", "", {}, kErrorInvalidParameter},
      {"   ", "", {}, kErrorInvalidParameter},
      // Host paths: one leading "/", taken as written.
      {tool + " -x \"a b\"", tool, {"-x", "a b"}},
      {"\"" + tool + "\" y", tool, {"y"}},
      {vek + ".exe Daily", vek, {"Daily"}},
      {dir_.Sub("BIN/VEK"), "", {}, kErrorFileNotFound},  // no letter-case look-up
      {dir_.Sub("bin/data.txt"), "", {}, kErrorFileNotFound},
      // A Windows path from the root of the current drive names no drive.
      {"\\bin\\sh -c exit", "", {}, kErrorFileNotFound},
  };
  for (const Case& c : cases) {
    Result<ResolvedCommand> got = ResolveCommandLine(c.command_line);
    // An empty expected program marks an error case, in which only the status code is checked.
    if (c.program.empty()) {
      ASSERT_FALSE(got.ok()) << c.command_line;
      EXPECT_EQ(got.status().code(), c.error) << c.command_line;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.command_line << ": " << got.status().message();
    // Both sides are made canonical so that symlinks or redundant separators in the temporary path
    // do not affect the comparison.
    EXPECT_EQ(std::filesystem::canonical(got->host_program), std::filesystem::canonical(c.program))
        << c.command_line;
    EXPECT_EQ(got->arguments, c.args) << c.command_line;
  }
}

TEST_F(ProcessTest, BareNamesAreSearchedInPath) {
  // sh.exe is found as sh in PATH once the .exe is dropped.
  Result<ResolvedCommand> got = ResolveCommandLine("sh.exe -c \"exit 3\"");
  ASSERT_TRUE(got.ok()) << got.status().message();
  EXPECT_EQ(std::filesystem::path(got->host_program).filename(), "sh");
  EXPECT_EQ(got->arguments, (std::vector<std::string>{"-c", "exit 3"}));

  // "exit 3" inside quotes reaches sh as one argument, and the waited start returns 3 as the exit
  // code.
  Result<StartedProcess> run = StartProcess("sh -c \"exit 3\"", {.wait = ProcessWait::kYes});
  ASSERT_TRUE(run.ok()) << run.status().message();
  EXPECT_EQ(run->exit_code, 3);
}

// Programs given apart from their arguments: a bare name comes from PATH,
// a path is taken as it is, and a name found nowhere is a clear error.
TEST_F(ProcessTest, StartProgramFindsBareNamesInPath) {
  // This script sits in a folder put first in PATH, so the bare name vek-own-tool is found by the
  // PATH search that StartProgram does before forking.
  const std::string own = WriteProgram(dir_, "bin/vek-own-tool", "#!/bin/sh\nexit 5\n");
  // setenv changes PATH for the whole process, so the old value is saved here and restored at the
  // end.
  const std::string saved_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir_.Sub("bin") + ":" + saved_path).c_str(), 1);
  struct Case {
    std::string program;
    std::vector<std::string> arguments;
    int exit_code;  // -1: no start
    std::string error;
  } cases[] = {
      {"sh", {"-c", "exit 3"}, 3, ""},
      {"vek-own-tool", {}, 5, ""},
      {own, {}, 5, ""},
      {"/bin/sh", {"-c", "exit 4"}, 4, ""},
      {"vek-no-such-program", {}, -1, "program not found: vek-no-such-program"},
      {dir_.Sub("bin/absent"), {}, -1, ""},
      {"", {}, -1, ""},
  };
  for (const Case& c : cases) {
    // Each case runs both waited and detached; the detached path reports start failures through an
    // intermediate process, so both paths must turn a bad program into an error.
    for (ProcessWait wait : {ProcessWait::kYes, ProcessWait::kNo}) {
      Result<StartedProcess> run = StartProgram({c.program, c.arguments}, {.wait = wait});
      if (c.exit_code < 0) {
        EXPECT_FALSE(run.ok()) << c.program;
        // Only the case not found in PATH checks the message; the absent path and the empty name
        // only need to fail.
        if (!c.error.empty() && !run.ok()) {
          EXPECT_EQ(run.status().code(), kErrorFileNotFound) << c.program;
          EXPECT_EQ(run.status().message(), c.error);
        }
        continue;
      }
      ASSERT_TRUE(run.ok()) << c.program << ": " << run.status().message();
      if (wait == ProcessWait::kYes) {
        EXPECT_EQ(run->exit_code, c.exit_code) << c.program;
      } else {
        // A start without waiting has no exit code, only the detached program's pid.
        EXPECT_GT(run->pid, 0) << c.program;
      }
    }
  }
  ::setenv("PATH", saved_path.c_str(), 1);
}

TEST_F(ProcessTest, WaitedStartAppliesWindowAndPriority) {
  WriteProgram(dir_, "run/prog", kRecorder);
  // The arguments hold shell syntax and an escaped quote; if anything passed through a shell,
  // $(touch pwned) would create a file, but here they reach the script literally, as out.args
  // shows.
  const std::string command =
      Win(dir_.Sub("run")) + "\\prog.exe \"My Session\" $(touch pwned); \"a\\\"b\"";
  // A normal start keeps the caller's nice value, which the recorder reads back from field 19 of
  // its /proc stat.
  const std::string own_nice = std::to_string(getpriority(PRIO_PROCESS, 0));

  struct Case {
    ProcessWindow window;
    ProcessPriority priority;
    bool stdout_is_null;
    std::string nice;
  } cases[] = {
      {ProcessWindow::kHidden, ProcessPriority::kIdle, true, "19"},
      {ProcessWindow::kShown, ProcessPriority::kNormal, false, own_nice},
  };
  for (const Case& c : cases) {
    Result<StartedProcess> run =
        StartProcess(command,
                     {.window = c.window, .priority = c.priority, .wait = ProcessWait::kYes});
    ASSERT_TRUE(run.ok()) << run.status().message();
    EXPECT_EQ(run->exit_code, 7);
    // The reported pid equals the script's own $$ because a waited start runs the program in the
    // forked child directly.
    EXPECT_EQ(Trimmed(dir_.Read("run/out.pid")), std::to_string(run->pid));
    EXPECT_EQ(dir_.Read("run/out.args"), "My Session\n$(touch\npwned);\na\"b\n");
    // A hidden window points standard output at /dev/null, while a shown one keeps the caller's.
    EXPECT_EQ(Trimmed(dir_.Read("run/out.fd1")) == "/dev/null", c.stdout_is_null);
    EXPECT_EQ(Trimmed(dir_.Read("run/out.nice")), c.nice);
  }
  // Checked in both the program folder and the current folder, the two places a shell-run touch
  // could create the file.
  EXPECT_FALSE(std::filesystem::exists(dir_.Sub("run/pwned")));
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST_F(ProcessTest, IdleStartHasIdleCpuAndIoClasses) {
  if (!std::filesystem::exists("/usr/bin/ionice") || !std::filesystem::exists("/usr/bin/chrt")) {
    GTEST_SKIP() << "ionice and chrt (util-linux) are needed to read the classes";
  }
  WriteProgram(dir_, "idle/prog",
               "#!/bin/sh\n"
               "out=\"$(dirname \"$0\")/out\"\n"
               "/usr/bin/ionice -p $$ > \"$out\"\n"
               "/usr/bin/chrt -p $$ >> \"$out\"\n");
  for (ProcessPriority priority : {ProcessPriority::kIdle, ProcessPriority::kNormal}) {
    Result<StartedProcess> run =
        StartProcess(Win(dir_.Sub("idle/prog")), {.priority = priority, .wait = ProcessWait::kYes});
    ASSERT_TRUE(run.ok()) << run.status().message();
    const std::string out = dir_.Read("idle/out");
    const bool idle = priority == ProcessPriority::kIdle;
    // ionice must report the idle I/O class and chrt must report SCHED_IDLE for kIdle only, and
    // neither for kNormal.
    EXPECT_EQ(out.starts_with("idle\n"), idle) << out;
    EXPECT_EQ(out.find("SCHED_IDLE") != std::string::npos, idle) << out;
  }
}

TEST_F(ProcessTest, OpenFilesAreNotInherited) {
  WriteProgram(dir_, "fd/prog",
               "#!/bin/sh\n"
               "if [ -e /proc/$$/fd/$1 ]; then echo open; else echo closed; fi "
               "> \"$(dirname \"$0\")/out\"\n");
  // Opened without close-on-exec, this descriptor would reach the child unless the start closes or
  // marks every descriptor above 2.
  int fd = ::open(dir_.Sub("fd").c_str(), O_RDONLY);  // no O_CLOEXEC on purpose
  ASSERT_GE(fd, 3);
  // The descriptor number is passed as the argument, and the script looks for it under its own
  // /proc fd folder.
  Result<StartedProcess> run = StartProcess(Win(dir_.Sub("fd/prog")) + " " + std::to_string(fd),
                                            {.wait = ProcessWait::kYes});
  ::close(fd);
  ASSERT_TRUE(run.ok()) << run.status().message();
  EXPECT_EQ(dir_.Read("fd/out"), "closed\n");
}

TEST_F(ProcessTest, DetachedStartLeavesNoZombieAndReportsTheProgramsId) {
  // The FIFO keeps the program running: cat blocks when opening it for reading until the test
  // opens it for writing.
  std::string fifo = dir_.Sub("gate");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  WriteProgram(dir_, "bg/prog",
               "#!/bin/sh\n"
               "echo $$ > \"$(dirname \"$0\")/pid\"\n"
               "cat \"$1\" > /dev/null\n");
  Result<StartedProcess> run = StartProcess(Win(dir_.Sub("bg/prog")) + " " + fifo,
                                            {.window = ProcessWindow::kHidden});
  ASSERT_TRUE(run.ok()) << run.status().message();
  EXPECT_FALSE(run->exit_code.has_value());
  ASSERT_GT(run->pid, 0);
  EXPECT_TRUE(ProcessExists(run->pid));
  // Not our child: nothing for us to reap.
  EXPECT_EQ(::waitpid(run->pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  // The gate opens for writing once the program has opened it for reading.
  int gate = -1;
  for (int i = 0; i < 1000 && gate < 0; ++i) {
    // A non-blocking write-open of a FIFO fails until a reader has it open, so this loop polls for
    // up to 1000 x 10 ms = 10 s until cat is reading.
    gate = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (gate < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(gate, 0);
  ::close(gate);
  EXPECT_EQ(Trimmed(dir_.Read("bg/pid")), std::to_string(run->pid));
  // Polls for up to 10 s for the program to end; ProcessExists already counts an unreaped zombie
  // as ended.
  for (int i = 0; i < 1000 && ProcessExists(run->pid); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(ProcessExists(run->pid));
}

TEST_F(ProcessTest, ProgramsThatCannotRunAreErrorsNotProcesses) {
  // plain is executable but has no #! line, so exec fails on it, and noexec lacks the execute bit.
  std::string plain = WriteProgram(dir_, "bad/plain", "no interpreter line\n", 0755);
  std::string unreadable = WriteProgram(dir_, "bad/noexec", kRecorder, 0644);
  for (ProcessWait wait : {ProcessWait::kYes, ProcessWait::kNo}) {
    // Each failure must come back as an error in both modes; in the detached mode it comes from
    // the grandchild's report.
    for (const std::string& program : {plain, unreadable, dir_.Sub("bad/absent")}) {
      Result<StartedProcess> run = StartProgram({program, {}}, {.wait = wait});
      EXPECT_FALSE(run.ok()) << program;
    }
  }
}

TEST(ProcessExistsTest, EndedProcessesDoNotExist) {
  EXPECT_TRUE(ProcessExists(CurrentProcessId()));
  EXPECT_EQ(ProcessUser(CurrentProcessId()), ::geteuid());
  char self[4096];
  // The test's own program path from /proc/self/exe is what ProcessProgram must give for its pid.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  EXPECT_EQ(ProcessProgram(CurrentProcessId()), std::string(self, static_cast<size_t>(n)));
  EXPECT_EQ(CurrentProcessId(), static_cast<int>(::getpid()));
  // Ids 0 and -1 are refused before kill, which would otherwise address process groups rather than
  // one process.
  EXPECT_FALSE(ProcessExists(0));
  EXPECT_FALSE(ProcessExists(-1));

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    _exit(0);  // closes the pipe: the parent sees the end
  }
  ::close(pipe_fds[1]);
  char byte;
  // A read that returns 0 means the child's write end has closed.
  EXPECT_EQ(::read(pipe_fds[0], &byte, 1), 0);
  ::close(pipe_fds[0]);
  // Ended but not reaped: a zombie counts as ended. The pipe closes a moment
  // before the zombie appears, so wait for the state change itself.
  siginfo_t info{};
  // WNOWAIT waits for the exit but leaves the child unreaped, so it is a zombie when ProcessExists
  // is checked.
  ASSERT_EQ(::waitid(P_PID, child, &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(ProcessExists(child));
  // After reaping, the id is gone entirely, so the /proc-based queries return nothing.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_FALSE(ProcessExists(child));
  EXPECT_FALSE(ProcessProgram(child));
  EXPECT_FALSE(ProcessUser(child));
}

}  // namespace
}  // namespace vek::platform
