// Running the independent readers of the tests: Python's email and mailbox
// modules, olefile, and msgconvert. A test that needs a missing one skips
// with the package to install.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace vek::mailbox::testing {

inline bool HaveProgram(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

inline bool HavePythonModule(const std::string& module) {
  return HaveProgram("/usr/bin/python3") &&
         std::system(("/usr/bin/python3 -c 'import " + module + "' >/dev/null 2>&1").c_str()) == 0;
}

// The standard output of a shell command line; the exit status in *status.
inline std::string RunCommand(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buffer;
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  const int rc = ::pclose(pipe);
  if (status != nullptr) *status = rc;
  return out;
}

inline std::string Summary(const std::string& kind, const std::string& path) {
  return RunCommand("/usr/bin/python3 " VEK_SOURCE_DIR "/mailbox/testing/mail_summary.py " + kind + " '" + path + "'");
}

}  // namespace vek::mailbox::testing
