#include "platform/process.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <strings.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/paths.h"

extern char** environ;

namespace vek::platform {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool EndsWithExe(std::string_view text) {
  return text.size() >= 4 && ::strncasecmp(text.data() + text.size() - 4, ".exe", 4) == 0;
}

bool IsExecutableFile(const std::string& host_path) {
  struct stat st;
  return ::stat(host_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(host_path.c_str(), X_OK) == 0;
}

bool IsBareName(std::string_view text) {
  return text.find_first_of("\\/:") == std::string_view::npos;
}

// "/usr/bin/rsync": one "/" and no drive. Windows writes a root-relative
// path with "\\" ("\\tools\\x.exe", which names no drive and so no file
// here) and a share with two leading separators ("//server/share").
bool IsHostAbsolute(std::string_view text) {
  return text.size() >= 2 && text[0] == '/' && text[1] != '/' && text[1] != '\\';
}

std::optional<std::string> SearchPath(std::string_view name) {
  const char* env = std::getenv("PATH");
  std::string_view path = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    size_t colon = path.find(':');
    std::string_view dir = path.substr(0, colon);
    if (!dir.empty()) {
      std::string candidate = std::string(dir) + "/" + std::string(name);
      if (IsExecutableFile(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// The host file a program text names, trying the text as written first and
// then without its ".exe".
std::optional<std::string> ResolveProgram(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view forms[2] = {text, {}};
  int count = 1;
  if (EndsWithExe(text) && text.size() > 4) forms[count++] = text.substr(0, text.size() - 4);
  for (int i = 0; i < count; ++i) {
    std::string_view form = forms[i];
    if (IsBareName(form)) {
      if (auto found = SearchPath(form)) return found;
      continue;
    }
    if (IsHostAbsolute(form)) {
      std::string host(form);
      if (IsExecutableFile(host)) return host;
      continue;
    }
    Result<std::string> host = ToHostPath(form);
    if (host.ok() && IsExecutableFile(*host)) return *host;
  }
  return std::nullopt;
}

// Everything the child does between fork and exec: only async-signal-safe
// calls from here on.
void PrepareChild(const ProcessOptions& options) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // An ignored SIGPIPE would otherwise be inherited across exec.
  signal(SIGPIPE, SIG_DFL);

  if (options.priority == ProcessPriority::kIdle) {
    setpriority(PRIO_PROCESS, 0, 19);
    struct sched_param param = {};
    sched_setscheduler(0, SCHED_IDLE, &param);
    // I/O only when the disk is otherwise idle (IOPRIO_CLASS_IDLE).
    syscall(SYS_ioprio_set, 1 /* IOPRIO_WHO_PROCESS */, 0, 3 << 13);
  }
  if (options.window == ProcessWindow::kHidden) {
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      if (null_fd > 2) close(null_fd);
    }
  }
  // Handles are not inherited: every descriptor above the standard three is
  // closed by the exec.
#ifdef SYS_close_range
  if (syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) == 0) return;
#endif
  long max_fd = sysconf(_SC_OPEN_MAX);
  if (max_fd < 0 || max_fd > 65536) max_fd = 65536;
  for (int fd = 3; fd < max_fd; ++fd) {
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

// Reports from the child side of a start: the detached process id, or the
// errno of a failed fork or exec.
struct StartReport {
  std::int32_t kind;  // 1 pid, 2 errno
  std::int32_t value;
};

void Report(int fd, std::int32_t kind, std::int32_t value) {
  StartReport report{kind, value};
  ssize_t ignored = write(fd, &report, sizeof report);
  (void)ignored;
}

void ExecChild(const std::string& program, char* const* argv, char* const* envp,
               const std::vector<gid_t>& groups, const ProcessOptions& options, int report_fd) {
  PrepareChild(options);
  if (options.user != nullptr) {
    if (setgroups(groups.size(), groups.data()) != 0 || setgid(options.user->gid) != 0 ||
        setuid(options.user->uid) != 0) {
      Report(report_fd, 2, errno);
      _exit(127);
    }
  }
  execve(program.c_str(), argv, envp);
  Report(report_fd, 2, errno);
  _exit(127);
}

int WaitExitCode(int pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::vector<std::string> SplitWindowsArguments(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  const size_t n = text.size();
  while (true) {
    while (i < n && IsBlank(text[i])) ++i;
    if (i >= n) break;
    std::string arg;
    bool in_quotes = false;
    while (i < n) {
      char c = text[i];
      if (!in_quotes && IsBlank(c)) break;
      if (c == '\\') {
        size_t slashes = 0;
        while (i < n && text[i] == '\\') {
          ++slashes;
          ++i;
        }
        if (i < n && text[i] == '"') {
          arg.append(slashes / 2, '\\');
          if (slashes % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(slashes, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (in_quotes && i + 1 < n && text[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        in_quotes = !in_quotes;
        ++i;
        continue;
      }
      arg += c;
      ++i;
    }
    out.push_back(std::move(arg));
  }
  return out;
}

Result<ResolvedCommand> ResolveCommandLine(std::string_view command_line) {
  size_t start = 0;
  while (start < command_line.size() && IsBlank(command_line[start])) ++start;
  std::string_view text = command_line.substr(start);
  if (text.empty()) return Status::Error(kErrorInvalidParameter, "empty command line");

  if (text.front() == '"') {
    size_t close = text.find('"', 1);
    if (close == std::string_view::npos) {
      return Status::Error(kErrorInvalidParameter,
                           "unterminated quote in command line: " + std::string(text));
    }
    std::string_view program = text.substr(1, close - 1);
    auto host = ResolveProgram(program);
    if (!host) {
      return Status::Error(kErrorFileNotFound, "program not found: " + std::string(program));
    }
    return ResolvedCommand{*host, SplitWindowsArguments(text.substr(close + 1))};
  }

  // Unquoted: the longest run of leading words that names a program file.
  std::vector<size_t> word_ends;
  for (size_t i = 0; i < text.size();) {
    while (i < text.size() && !IsBlank(text[i])) ++i;
    word_ends.push_back(i);
    while (i < text.size() && IsBlank(text[i])) ++i;
  }
  for (auto it = word_ends.rbegin(); it != word_ends.rend(); ++it) {
    if (auto host = ResolveProgram(text.substr(0, *it))) {
      return ResolvedCommand{*host, SplitWindowsArguments(text.substr(*it))};
    }
  }
  std::string_view first = text.substr(0, word_ends.front());
  return Status::Error(kErrorFileNotFound, "program not found: " + std::string(first));
}

Result<StartedProcess> StartProcess(std::string_view command_line, const ProcessOptions& options) {
  Result<ResolvedCommand> command = ResolveCommandLine(command_line);
  if (!command.ok()) return command.status();
  return StartProgram(*command, options);
}

Result<StartedProcess> StartProgram(const ResolvedCommand& given, const ProcessOptions& options) {
  // A bare program name is looked up in PATH here, before the fork: exec
  // itself would take it as a file of the current folder.
  ResolvedCommand command = given;
  if (command.host_program.empty()) return Status::Error(kErrorInvalidParameter, "empty program name");
  if (command.host_program.find('/') == std::string::npos) {
    std::optional<std::string> found = SearchPath(command.host_program);
    if (!found) return Status::Error(kErrorFileNotFound, "program not found: " + command.host_program);
    command.host_program = std::move(*found);
  }
  // Everything the child needs is built before the fork.
  std::vector<std::string> strings;
  strings.reserve(command.arguments.size() + 1);
  strings.push_back(command.host_program);
  for (const std::string& arg : command.arguments) strings.push_back(arg);
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings;
  std::vector<gid_t> groups;
  if (options.user != nullptr) {
    env_strings = options.user->environment;
    groups.assign(options.user->groups.begin(), options.user->groups.end());
  } else {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) env_strings.emplace_back(*entry);
  }
  // The options' variables put in, replacing any of the same name.
  for (const auto& [name, value] : options.environment) {
    std::erase_if(env_strings, [&name](const std::string& entry) { return entry.starts_with(name + "="); });
    env_strings.push_back(name + "=" + value);
  }
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  char* const* env = envp.data();

  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return Status::FromErrno(errno, "pipe");
  const int read_fd = pipe_fds[0];
  const int write_fd = pipe_fds[1];

  const bool wait = options.wait == ProcessWait::kYes;
  pid_t child = fork();
  if (child < 0) {
    int err = errno;
    close(read_fd);
    close(write_fd);
    return Status::FromErrno(err, "fork " + command.host_program);
  }
  if (child == 0) {
    close(read_fd);
    if (wait) ExecChild(command.host_program, argv.data(), env, groups, options, write_fd);
    // Detached start: the intermediate process ends at once, so the program
    // is adopted by init and reaped there rather than left as our zombie.
    setsid();
    pid_t grandchild = fork();
    if (grandchild < 0) {
      Report(write_fd, 2, errno);
      _exit(127);
    }
    if (grandchild == 0) ExecChild(command.host_program, argv.data(), env, groups, options, write_fd);
    Report(write_fd, 1, grandchild);
    _exit(0);
  }
  close(write_fd);

  int pid = wait ? child : 0;
  int exec_errno = 0;
  StartReport report;
  while (true) {
    ssize_t got = read(read_fd, &report, sizeof report);
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(sizeof report)) break;  // EOF: exec succeeded
    if (report.kind == 1) pid = report.value;
    if (report.kind == 2) exec_errno = report.value;
  }
  close(read_fd);

  StartedProcess started;
  started.pid = pid;
  if (!wait) {
    WaitExitCode(child);  // the intermediate process
    if (exec_errno == 0 && pid <= 0) exec_errno = ECHILD;
  } else if (exec_errno == 0) {
    started.exit_code = WaitExitCode(child);
  } else {
    WaitExitCode(child);
  }
  if (exec_errno != 0) return Status::FromErrno(exec_errno, "start " + command.host_program);
  return started;
}

unsigned SetFileCreationMask(unsigned mask) { return ::umask(static_cast<mode_t>(mask)); }

int CurrentProcessId() { return static_cast<int>(getpid()); }

std::optional<std::string> ProcessProgram(int pid) {
  if (pid <= 0) return std::nullopt;
  char buf[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  std::string program(buf, static_cast<size_t>(n));
  // A program file replaced or removed while it runs is named so by the
  // kernel; it is no longer the file of that name.
  if (program.ends_with(" (deleted)")) return std::nullopt;
  return program;
}

std::optional<unsigned> ProcessUser(int pid) {
  if (pid <= 0) return std::nullopt;
  struct stat st;
  const std::string dir = "/proc/" + std::to_string(pid);
  if (::stat(dir.c_str(), &st) != 0) return std::nullopt;
  return static_cast<unsigned>(st.st_uid);
}

bool ProcessExists(int pid) {
  if (pid <= 0) return false;
  if (kill(pid, 0) != 0 && errno == ESRCH) return false;
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat_file, line)) return true;  // no /proc: trust kill()
  size_t paren = line.rfind(')');
  if (paren == std::string::npos || paren + 2 >= line.size()) return true;
  char state = line[paren + 2];
  return state != 'Z' && state != 'X';
}

}  // namespace vek::platform
