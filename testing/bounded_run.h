// Test helper: runs a program and waits for it at most a given time. The
// program runs below a guard process that adopts every process it starts,
// however detached (nested engine runs start themselves in new sessions):
// when the time is up, the guard kills the program and all of them, so that
// a broken build fails the test instead of leaving processes behind.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vek::testing {

namespace bounded_run_internal {

// Exit code of the guard when the time ran out.
inline constexpr int kTimedOut = 124;

// Every process below `root`, found through the parent ids of /proc.
inline std::set<pid_t> Descendants(pid_t root) {
  std::map<pid_t, pid_t> parents;
  if (DIR* proc = ::opendir("/proc"); proc != nullptr) {
    while (dirent* entry = ::readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (pid <= 0) continue;
      const std::string stat_path = "/proc/" + std::string(entry->d_name) + "/stat";
      if (FILE* file = std::fopen(stat_path.c_str(), "r"); file != nullptr) {
        char line[512] = {};
        const bool read = std::fgets(line, sizeof line, file) != nullptr;
        std::fclose(file);
        // The command name may hold blanks and parentheses: the state and
        // the parent id follow its last ')'.
        if (const char* close = read ? std::strrchr(line, ')') : nullptr; close != nullptr) {
          char state = 0;
          int parent = 0;
          if (std::sscanf(close + 1, " %c %d", &state, &parent) == 2) parents[pid] = parent;
        }
      }
    }
    ::closedir(proc);
  }
  std::set<pid_t> found{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, parent] : parents) {
      if (found.count(parent) != 0 && found.insert(pid).second) grew = true;
    }
  }
  found.erase(root);
  return found;
}

inline std::string ReadSmall(const std::string& path) {
  std::string text;
  if (FILE* file = std::fopen(path.c_str(), "r"); file != nullptr) {
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
    std::fclose(file);
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Writes the thread stacks of a process that did not end in time to stderr:
// through gdb when it is there (bounded, a stuck gdb must not keep the test
// waiting), else the kernel's view of each thread (where it waits).
inline void ReportStuck(pid_t pid) {
  const std::string id = std::to_string(pid);
  std::fprintf(stderr, "---- process %s did not end in time; its threads:\n", id.c_str());
  std::fflush(stderr);
  int status = -1;
  if (::access("/usr/bin/gdb", X_OK) == 0 && ::access("/usr/bin/timeout", X_OK) == 0) {
    const pid_t gdb = ::fork();
    if (gdb == 0) {
      ::dup2(2, 1);
      ::execl("/usr/bin/timeout", "timeout", "-s", "KILL", "60", "/usr/bin/gdb", "-nx", "-batch", "-p", id.c_str(),
              "-ex", "thread apply all bt", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (gdb > 0) {
      while (::waitpid(gdb, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  if (status != 0) {
    const std::string task_root = "/proc/" + id + "/task";
    if (DIR* tasks = ::opendir(task_root.c_str()); tasks != nullptr) {
      while (dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        const std::string task = task_root + "/" + entry->d_name;
        std::fprintf(stderr, "thread %s (%s) waits in %s\n%s\n", entry->d_name, ReadSmall(task + "/comm").c_str(),
                     ReadSmall(task + "/wchan").c_str(), ReadSmall(task + "/stack").c_str());
      }
      ::closedir(tasks);
    }
  }
  std::fprintf(stderr, "---- end of the threads of process %s\n", id.c_str());
  std::fflush(stderr);
}

[[noreturn]] inline void Guard(const std::string& program, const std::vector<std::string>& arguments,
                               std::chrono::milliseconds limit, const std::vector<std::string>& environment) {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  for (const std::string& entry : environment) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string::npos) {
      ::unsetenv(entry.c_str());
    } else {
      ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
  }
  const pid_t child = ::fork();
  if (child < 0) ::_exit(127);
  if (child == 0) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // Adopted processes that end are reaped here too.
    const pid_t ended = ::waitpid(-1, &status, WNOHANG);
    if (ended == child) {
      ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    if (ended <= 0) ::usleep(5000);
  }
  // Time is up: what the program was doing goes to stderr first, so that a
  // run that hung leaves its trace in the test's output.
  ReportStuck(child);
  // Then everything below the guard goes, until nothing is left.
  for (int round = 0; round < 2000; ++round) {
    const std::set<pid_t> left = Descendants(::getpid());
    if (left.empty()) break;
    for (pid_t pid : left) ::kill(pid, SIGKILL);
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    ::usleep(2000);
  }
  ::_exit(kTimedOut);
}

}  // namespace bounded_run_internal

// Runs `program` with `arguments` and waits for it for at most `limit`. The
// exit code; -1 when it could not be started or did not end in time (then
// it and everything it started have been killed). `environment`: "NAME=value"
// entries set for the program (a bare "NAME" removes it), on top of this
// process's environment.
inline int RunBounded(const std::string& program, const std::vector<std::string>& arguments,
                      std::chrono::milliseconds limit = std::chrono::seconds(60),
                      const std::vector<std::string>& environment = {}) {
  const pid_t guard = ::fork();
  if (guard < 0) return -1;
  if (guard == 0) bounded_run_internal::Guard(program, arguments, limit, environment);
  int status = 0;
  while (::waitpid(guard, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (!WIFEXITED(status)) return -1;
  const int code = WEXITSTATUS(status);
  return code == 127 || code == bounded_run_internal::kTimedOut ? -1 : code;
}

}  // namespace vek::testing
