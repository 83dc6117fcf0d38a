// Test fixture: a backup store made by real runs of the engine on a
// temporary backup drive E: (computer PC1, source drive S:), and a record of
// what its indexes say.
//
// Runs of the session Daily over S:\Data (all versions kept):
//   1. a.txt, Sub\b.txt, Old\c.txt, Old\Deep\d.txt
//   2. a.txt and Sub\b.txt changed, the folder Old deleted (ghosts)
//   3. a.txt and Sub\b.txt changed again
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/ini.h"
#include "engine/store.h"
#include "engine/testing/store_check.h"
#include "platform/paths.h"

namespace vek::config::testing {

namespace fs = std::filesystem;

class RealStore {
 public:
  RealStore() : layout_('E') {}

  // Makes the store; false (with a test failure) when a run fails.
  bool Build() {
    bench_.WriteSessions("[Daily]\r\nItems Number=1\r\nItem1=S:\\Data\\*.*\r\nSub1=Yes\r\nKeep1=9999999\r\n");
    Write("Data/a.txt", "a1", 10);
    Write("Data/Sub/b.txt", "b1", 10);
    Write("Data/Old/c.txt", "c1", 10);
    Write("Data/Old/Deep/d.txt", "d1", 10);
    if (bench_.Run("Daily") != 0) return false;
    Write("Data/a.txt", "a2 longer", 20);
    Write("Data/Sub/b.txt", "b2 longer", 20);
    fs::remove_all(bench_.source() / "Data" / "Old");
    if (bench_.Run("Daily") != 0) return false;
    Write("Data/a.txt", "a3 longer still", 30);
    Write("Data/Sub/b.txt", "b3 longer still", 30);
    if (bench_.Run("Daily") != 0) return false;
    runs_.clear();
    for (const auto& entry : fs::directory_iterator(bench_.store() / "History")) {
      runs_.push_back(entry.path().filename().string());
    }
    std::sort(runs_.begin(), runs_.end());
    return runs_.size() == 2;
  }

  // "<folder map>|<section>" -> "n: run1, run2, ..." for every index of the
  // store (the version lists only).
  std::map<std::string, std::string> VersionLists() const {
    std::map<std::string, std::string> lists;
    const fs::path database = bench_.store() / "Database";
    if (!fs::exists(database)) return lists;
    for (const auto& entry : fs::recursive_directory_iterator(database)) {
      if (entry.path().filename() != "files.vek") continue;
      std::string map = fs::relative(entry.path().parent_path(), database).string();
      if (map == ".") map = "";
      const BigIniFile index(platform::ToWindowsPath(entry.path().string()));
      for (const std::string& section : index.ReadSections()) {
        if (map.empty() && section == "Current") continue;
        const std::int64_t n = index.ReadInteger(section, "Histories_Number", -1);
        std::string text = std::to_string(n) + ":";
        for (std::int64_t k = 1; k <= n; ++k) text += " " + index.ReadString(section, "History" + std::to_string(k), "");
        lists[map + "|" + section] = text;
      }
    }
    return lists;
  }

  std::string IndexValue(const std::string& map, const std::string& section, const std::string& key) const {
    return IniFile(layout_.IndexPath(map)).ReadString(section, key, "<none>");
  }

  fs::path Host(const std::string& relative) const { return bench_.store() / relative; }
  const engine::StoreLayout& layout() const { return layout_; }
  const std::vector<std::string>& runs() const { return runs_; }
  const engine::testing::StoreBench& bench() const { return bench_; }

  void Write(const std::string& relative, const std::string& contents, int seconds_ahead) {
    const fs::path path = bench_.source() / relative;
    engine::testing::WriteHost(path, contents);
    fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(seconds_ahead));
  }

 private:
  engine::testing::StoreBench bench_;
  engine::StoreLayout layout_;
  std::vector<std::string> runs_;
};

}  // namespace vek::config::testing
