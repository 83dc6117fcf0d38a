// Test helpers for runs that overlap, crash or fill the drive: a backup
// drive and source tree under a temporary system root, the engine that can
// be killed at a chosen file operation, and a check that nothing was lost.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/ini.h"
#include "engine/testing/program_folder.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "testing/temp_dir.h"

namespace vek::engine::testing {

namespace fs = std::filesystem;

inline std::string ReadHost(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteHost(const fs::path& path, const std::string& contents) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

// A source drive S:, a backup drive E: and the program folder.
class StoreBench {
 public:
  StoreBench() : program_("crashing_vek") {
    platform::Registry& reg = platform::Registry::Default();
    reg.WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "C:", "/");
    reg.WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "S:", source_.path());
    reg.WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "E:", store_host());
    reg.WriteString(platform::Hive::kLocalMachine, "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
                    "ComputerName", "PC1");
    fs::create_directories(store_host());
  }

  // The backup drive's host folder (a mount point for the full-drive test).
  std::string store_host() const { return store_.Sub("drive"); }
  fs::path store() const { return fs::path(store_host()) / "Backup"; }
  fs::path source() const { return source_.path(); }
  const ProgramFolder& program() const { return program_; }

  void WriteSessions(const std::string& sections) const {
    program_.dir().Write("sessions/sessions.vek",
                         "[General]\r\nBackupDrive=E\r\nMoveToRecycle=0\r\nHistoryDays=30\r\nBackupPercent=100\r\n" + sections);
  }

  // A run of the engine; `kill_at` ("rename 3") kills it before that file
  // operation. The exit code (137 for a killed run).
  int Run(const std::string& session, const std::string& kill_at = "") const {
    if (!kill_at.empty()) ::setenv("VEK_TEST_KILL_AT", kill_at.c_str(), 1);
    const int code = program_.Run({session});
    ::unsetenv("VEK_TEST_KILL_AT");
    return code;
  }

  // The source files, relative path -> contents.
  std::map<std::string, std::string> SourceFiles() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(source())) {
      if (entry.is_regular_file()) files[fs::relative(entry.path(), source()).string()] = ReadHost(entry.path());
    }
    return files;
  }

  fs::path CurrentOf(const std::string& relative) const { return store() / "Current" / "PC1" / "S" / relative; }

  // Every version of a source file the store keeps: the Current copy's
  // contents and the contents of every recorded version.
  std::set<std::string> StoredContents(const std::string& relative) const {
    return StoredContentsOf(store(), "PC1", relative);
  }
  std::vector<std::string> RecordedVersions(const std::string& relative) const {
    return RecordedVersionsOf(store(), "PC1", relative);
  }

  // The same for a file below S:\ of the computer with this host label, in
  // the store at the host folder `store`.
  static std::vector<std::string> RecordedVersionsOf(const fs::path& store, const std::string& host,
                                                     const std::string& relative) {
    const fs::path rel(relative);
    const fs::path index = store / "Database" / host / "S" / rel.parent_path() / "files.vek";
    BigIniFile ini(platform::ToWindowsPath(index.string()));
    std::vector<std::string> runs;
    const std::int64_t n = ini.ReadInteger(rel.filename().string(), "Histories_Number", 0);
    for (std::int64_t k = 1; k <= n; ++k) {
      runs.push_back(ini.ReadString(rel.filename().string(), "History" + std::to_string(k), ""));
    }
    return runs;
  }
  static std::set<std::string> StoredContentsOf(const fs::path& store, const std::string& host,
                                                const std::string& relative) {
    std::set<std::string> contents;
    const fs::path current = store / "Current" / host / "S" / relative;
    if (fs::is_regular_file(current)) contents.insert(ReadHost(current));
    for (const std::string& run : RecordedVersionsOf(store, host, relative)) {
      const fs::path version = store / "History" / run / host / "S" / relative;
      if (fs::is_regular_file(version)) contents.insert(ReadHost(version));
    }
    return contents;
  }

  bool HasSection(const std::string& relative) const {
    const fs::path rel(relative);
    const fs::path index = store() / "Database" / "PC1" / "S" / rel.parent_path() / "files.vek";
    return IniFile(platform::ToWindowsPath(index.string())).SectionExists(rel.filename().string());
  }

  // Files below the store named as the layer's temporary files.
  std::vector<std::string> TemporaryFiles() const {
    std::vector<std::string> found;
    for (const fs::path& root : {store()}) {
      if (!fs::exists(root)) continue;
      for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (platform::IsTemporaryName(entry.path().filename().string())) found.push_back(entry.path().string());
      }
    }
    return found;
  }

  // The unfinished-run markers left in the store (each computer keeps its
  // own in a folder of its own).
  std::vector<std::string> Markers() const {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(store() / "Unfinished", ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      if (it->is_regular_file()) found.push_back(fs::relative(it->path(), store() / "Unfinished").string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  // The session logs, oldest first.
  std::vector<std::string> Logs() const {
    std::vector<std::string> logs;
    for (const std::string& name : program_.List("Logs")) {
      if (name.ends_with(".log")) logs.push_back(name);
    }
    return logs;
  }
  std::string LogText(const std::string& name) const { return program_.dir().Read("Logs/" + name); }
  std::string LastLogText() const {
    const std::vector<std::string> logs = Logs();
    return logs.empty() ? "" : LogText(logs.back());
  }
  std::string HistoryType(const std::string& run_log_name) const {
    return IniFile(program_.windows() + "\\sessions\\histories.vek").ReadString(run_log_name, "Type", "");
  }

 private:
  vek::testing::TempDir source_;
  vek::testing::TempDir store_;
  ProgramFolder program_;
};

// Remembers every content a source file had when a run completed, and
// checks after each completed run that the store still has every one of
// them (as the Current copy or a recorded version), that Current equals the
// source, and that no temporary file is left.
class NothingLost {
 public:
  explicit NothingLost(const StoreBench& bench) : bench_(bench) {}

  // Call after a run that ran to its end.
  void CheckAfterCompletedRun() {
    const std::map<std::string, std::string> files = bench_.SourceFiles();
    for (const auto& [relative, contents] : files) {
      seen_[relative].insert(contents);
      ++files_checked_;
      EXPECT_EQ(ReadHost(bench_.CurrentOf(relative)), contents) << relative;
      EXPECT_TRUE(bench_.HasSection(relative)) << relative;
      const std::set<std::string> stored = bench_.StoredContents(relative);
      for (const std::string& earlier : seen_[relative]) {
        EXPECT_TRUE(stored.count(earlier) != 0)
            << relative << " lost the version \"" << earlier.substr(0, 60) << "\" (" << earlier.size() << " bytes)";
      }
    }
    EXPECT_EQ(bench_.TemporaryFiles(), std::vector<std::string>{});
    EXPECT_EQ(bench_.Markers(), std::vector<std::string>{});
  }
  std::uint64_t files_checked() const { return files_checked_; }

 private:
  const StoreBench& bench_;
  std::map<std::string, std::set<std::string>> seen_;
  std::uint64_t files_checked_ = 0;
};

// Every content each source file was given, by path below the source.
using Written = std::map<std::string, std::set<std::string>>;

// Checks that every version the store keeps of each source file (its Current
// copy and every recorded version) is one of the contents `written` says
// that file had: no copy emptied or cut short by a power failure, and no
// copy a failing read left short, is ever kept as a version. The number of
// versions checked.
inline int ExpectOnlyGenuineVersions(const StoreBench& bench, const Written& written) {
  int checked = 0;
  for (const auto& [relative, contents] : written) {
    for (const std::string& version : bench.StoredContents(relative)) {
      ++checked;
      EXPECT_TRUE(contents.count(version) != 0)
          << relative << " keeps a version of " << version.size() << " bytes it never had: \""
          << version.substr(0, 40) << "\"";
    }
  }
  return checked;
}

}  // namespace vek::engine::testing
