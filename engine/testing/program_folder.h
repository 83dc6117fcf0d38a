// Test fixture: a temporary program folder holding a copy of the real `vek`
// program (the program folder is the folder of the running executable), with
// the product's shared libraries beside it, under a temporary system root.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/process.h"
#include "testing/bounded_run.h"
#include "testing/temp_dir.h"

namespace vek::engine::testing {

class ProgramFolder {
 public:
  // `program`: the engine build to install as `vek` (the crash tests use
  // one that can be killed at a chosen file operation).
  explicit ProgramFolder(const char* program = "vek") {
    namespace fs = std::filesystem;
    const fs::path build = VEK_BINARY_DIR;
    fs::copy_file(build / "engine" / program, Host("vek"));
    for (const char* dir : {"shared", "send", "mailbox", "cipher"}) {
      std::error_code ec;
      for (const fs::directory_entry& entry : fs::directory_iterator(build / dir, ec)) {
        if (entry.path().extension() == ".so") fs::copy_file(entry.path(), Host(entry.path().filename().string()));
      }
    }
    windows_ = platform::ToWindowsPath(dir_.path());
  }

  // Runs the program with these arguments and waits for it; the exit code,
  // or -1 when it could not be started or did not end within a minute
  // (it and every run it started are then killed).
  int Run(const std::vector<std::string>& arguments) const { return vek::testing::RunBounded(Host("vek"), arguments); }

  std::string Host(const std::string& relative) const { return dir_.Sub(relative); }
  // The program folder in Windows form, without a trailing "\".
  const std::string& windows() const { return windows_; }
  const vek::testing::TempDir& dir() const { return dir_; }
  // The host folder of its system root (VEK_SYSTEM_ROOT of its runs).
  const std::string& system_root() const { return root_.path(); }

  // Names of the entries of a folder below the program folder, sorted.
  std::vector<std::string> List(const std::string& relative) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(Host(relative), ec)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  vek::testing::TempSystemRoot root_;
  vek::testing::TempDir dir_;
  std::string windows_;
};

}  // namespace vek::engine::testing
