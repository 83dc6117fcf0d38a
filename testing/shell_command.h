// Test helper: runs a shell command line and returns what it wrote to its
// standard output (redirect 2>&1 in the command to have standard error too)
// and its exit code.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace vek::testing {

struct CommandRun {
  int exit_code = -1;  // -1: not started, or ended by a signal
  std::string out;
};

inline CommandRun RunShellCommand(const std::string& command) {
  CommandRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) run.out.append(buf, n);
  const int status = ::pclose(pipe);
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

}  // namespace vek::testing
