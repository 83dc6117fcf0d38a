// A fleet of computers, each an installation of its own (system root,
// computer name, settings with its own retention), backing up into one store
// for a week of fake days: backups, daily clean-ups and runs killed on the
// way run at the same time, and a killed run is repaired first by another
// computer (the store's side) and then by its own. At the end every computer
// still has every version its own retention keeps, its latest state comes
// back whole from a restore, and its logs and run history hold its own runs
// as its own settings keep them. Once on a local backup drive, once on a
// share of the private SMB server.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/ini.h"
#include "engine/store_guard.h"
#include "engine/testing/program_folder.h"
#include "engine/testing/share_drive.h"
#include "engine/testing/store_check.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "testing/bounded_run.h"
#include "testing/smb_server.h"
#include "testing/temp_dir.h"

namespace vek::engine {
namespace {

namespace fs = std::filesystem;
using testing::ProgramFolder;
using testing::ReadHost;
using testing::StoreBench;
using testing::WriteHost;
using vek::testing::Has;

constexpr int kDays = 7;
// The first fake day; the week's clean-ups end on the day after the last.
const platform::CivilTime kFirstDay = platform::MakeDate(2026, 3, 2);
// Where each day's killed run stops (its marker is planted by then): early
// copies, moves into History, index writes.
using KillPoints = std::array<const char*, kDays>;
constexpr KillPoints kKillsThroughTheRun = {"rename 3", "rename 8", "rename 12", "rename 5", "rename 15", "rename 10",
                                            "rename 6"};
// On a share a run killed while it holds its part of the store is waited
// for until its heartbeat has stopped for long enough: most runs are killed
// before they take it, one on the way.
constexpr KillPoints kKillsMostlyBeforeTheLock = {"rename 3", "rename 3", "rename 3", "rename 3", "rename 3",
                                                  "rename 12", "rename 3"};

std::string DateText(int day) {
  const platform::CivilTime t = platform::AddDays(kFirstDay, day);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.year, t.month, t.day);
  return text;
}

// A computer of the fleet and what its sources held, when.
struct Computer {
  std::string name;
  int index = 0;  // in the fleet
  int history_days = 0;
  ProgramFolder program{"crashing_vek"};
  vek::testing::TempDir source;
  vek::testing::TempDir restored;

  // One content a source file had, from the round it was written until the
  // round (and day) it was replaced or removed.
  struct Content {
    std::string text;
    int until_round = INT_MAX;
    int until_day = INT_MAX;
    bool backed_up = false;  // a run that ended well saw it in the source
  };
  std::map<std::string, std::vector<Content>> contents;  // by path below S:\ ("Data/d0/f1.txt")

  // A run this computer started.
  struct Run {
    int day;
    int hour;
    std::string session;  // as its log name ends: "Daily", "VEK_Delete", "Restore"
    bool killed;
  };
  std::vector<Run> runs;

  void Write(const std::string& relative, const std::string& text, int round, int day) {
    Close(relative, round, day);
    WriteHost(fs::path(source.path()) / relative, text);
    // Later than any earlier content's time, whatever the clock's steps.
    fs::last_write_time(fs::path(source.path()) / relative,
                        fs::file_time_type::clock::now() + std::chrono::seconds(round));
    contents[relative].push_back(Content{text});
  }
  void Remove(const std::string& relative, int round, int day) {
    Close(relative, round, day);
    fs::remove(fs::path(source.path()) / relative);
  }
  void Close(const std::string& relative, int round, int day) {
    auto it = contents.find(relative);
    if (it == contents.end() || it->second.empty() || it->second.back().until_round != INT_MAX) return;
    it->second.back().until_round = round;
    it->second.back().until_day = day;
  }
  // A run that ended well has seen every file as it is now.
  void BackedUp() {
    for (auto& [relative, list] : contents) {
      if (!list.empty() && list.back().until_round == INT_MAX) list.back().backed_up = true;
    }
  }
  // The source files now, path below S:\ -> contents.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const auto& [relative, list] : contents) {
      if (!list.empty() && list.back().until_round == INT_MAX) files[relative] = list.back().text;
    }
    return files;
  }
};

class FleetWeekTest : public ::testing::Test {
 protected:
  ~FleetWeekTest() override {
    // Each computer's system root puts back the one before it.
    while (!fleet_.empty()) fleet_.pop_back();
  }

  // Three computers, each with its own retention, whose E: is the store
  // (`share` null: the local folder `local_drive_`).
  void MakeFleet(const vek::testing::SmbServer* share) {
    const struct {
      const char* name;
      int history_days;
    } kComputers[] = {{"PC1", 1}, {"PC2", 2}, {"PC3", 4}};
    for (const auto& c : kComputers) {
      auto pc = std::make_unique<Computer>();
      pc->name = c.name;
      pc->index = static_cast<int>(fleet_.size());
      pc->history_days = c.history_days;
      // The new computer's system root is the one in effect now.
      platform::Registry& reg = platform::Registry::Default();
      reg.WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "C:", "/");
      reg.WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "S:", pc->source.path());
      reg.WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "T:", pc->restored.path());
      reg.WriteString(platform::Hive::kLocalMachine, "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
                      "ComputerName", c.name);
      fs::create_directories(pc->program.Host("sessions"));
      if (share != nullptr) {
        testing::MapBackupDriveToShare(*share, pc->program.windows(), 1);
      } else {
        reg.WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "E:", local_drive_.path());
      }
      pc->program.dir().Write(
          "sessions/sessions.vek",
          "[General]\r\nBackupDrive=E\r\nMoveToRecycle=0\r\nBackupPercent=100\r\nHistoryDays=" +
              std::to_string(c.history_days) +
              "\r\n[Daily]\r\nItems Number=1\r\nItem1=S:\\Data\\*.*\r\nSub1=Yes\r\nKeep1=9999\r\n"
              "[VEK_Restore]\r\nOriginal_Location=0\r\nFull_Path=0\r\nNew_Location=T:\\All\r\nItems_Number=1\r\n"
              "Item1=E:\\Backup\\Current\\" +
              c.name + "\\S\\Data\\\r\n");
      fleet_.push_back(std::move(pc));
    }
  }

  // New contents for a third of a computer's files (another third each
  // round); on the main round of a day also a new file, and the one made
  // two days before goes.
  void ChangeSources(Computer& pc, int day, bool main_round) {
    for (int d = 0; d < 3; ++d) {
      for (int i = 0; i < 6; ++i) {
        if (round_ > 0 && (i + d + round_) % 3 != 0) continue;
        const std::string relative = "Data/d" + std::to_string(d) + "/f" + std::to_string(i) + ".txt";
        pc.Write(relative,
                 pc.name + " round " + std::to_string(round_) + " " + relative +
                     std::string(static_cast<std::size_t>(i * 211 + round_), 'x'),
                 round_, day);
      }
    }
    if (main_round) {
      pc.Write("Data/new" + std::to_string(day) + ".txt", pc.name + " new on day " + std::to_string(day), round_,
               day);
      if (day >= 2) pc.Remove("Data/new" + std::to_string(day - 2) + ".txt", round_, day);
    }
  }

  struct Job {
    Computer* pc;
    std::string session;  // "Daily", "VEK_Delete", "VEK_Restore"
    std::string kill_at;  // empty: runs to its end
  };

  // Runs the jobs at once, each on its computer's clock at `hour` of `day`;
  // a killed run must have been killed, every other must have ended. The
  // computers' clocks differ by some seconds, unless `same_second` (a run
  // whose name is taken in its second waits for the next).
  enum class Clocks { kApart, kSameSecond };
  void RunRound(int day, int hour, const std::vector<Job>& jobs, Clocks clocks = Clocks::kApart) {
    std::vector<int> codes(jobs.size(), -1);
    std::vector<std::thread> threads;
    for (std::size_t j = 0; j < jobs.size(); ++j) {
      char start[32];
      std::snprintf(start, sizeof start, "%s %02d:00:%02d", DateText(day).c_str(), hour,
                    clocks == Clocks::kApart ? jobs[j].pc->index * 20 : 0);
      std::vector<std::string> environment = {"VEK_SYSTEM_ROOT=" + jobs[j].pc->program.system_root(),
                                              std::string("VEK_CLOCK_START=") + start, "VEK_CLOCK_RATE",
                                              "VEK_TEST_KILL_AT"};
      if (!jobs[j].kill_at.empty()) environment.push_back("VEK_TEST_KILL_AT=" + jobs[j].kill_at);
      threads.emplace_back([&codes, &jobs, j, environment] {
        codes[j] = vek::testing::RunBounded(jobs[j].pc->program.Host("vek"), {jobs[j].session},
                                            std::chrono::seconds(60), environment);
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (std::size_t j = 0; j < jobs.size(); ++j) {
      Computer& pc = *jobs[j].pc;
      const bool killed = !jobs[j].kill_at.empty();
      EXPECT_EQ(codes[j], killed ? 137 : 0) << pc.name << " " << jobs[j].session << " on day " << day << " at "
                                            << hour << (killed ? " was not killed" : " did not end");
      const std::string session = jobs[j].session == "VEK_Restore" ? "Restore" : jobs[j].session;
      pc.runs.push_back(Computer::Run{day, hour, session, killed});
      if (jobs[j].session == "Daily" && !killed && codes[j] == 0) pc.BackedUp();
    }
    ++round_;
  }

  // The week, then the checks.
  void RunWeek(const fs::path& store, const KillPoints& kill_at) {
    std::vector<Job> jobs;
    for (auto& pc : fleet_) {
      ChangeSources(*pc, 0, false);
      jobs.push_back({pc.get(), "Daily", ""});
    }
    RunRound(0, 3, jobs);
    for (int day = 0; day < kDays; ++day) {
      const int n = static_cast<int>(fleet_.size());
      // 04:00: the daily clean-ups, while one computer backs up.
      jobs.clear();
      for (int c = 0; c < n; ++c) {
        Computer& pc = *fleet_[c];
        if (c == (day + 1) % n) {
          ChangeSources(pc, day, false);
          jobs.push_back({&pc, "Daily", ""});
        } else {
          jobs.push_back({&pc, "VEK_Delete", ""});
        }
      }
      RunRound(day, 4, jobs);
      // 10:00: everybody backs up; one computer is killed on the way. Some
      // days all start in the same second.
      const int victim = day % n;
      jobs.clear();
      for (int c = 0; c < n; ++c) {
        ChangeSources(*fleet_[c], day, true);
        jobs.push_back({fleet_[c].get(), "Daily", c == victim ? kill_at[day] : ""});
      }
      RunRound(day, 10, jobs, day % 3 == 0 ? Clocks::kSameSecond : Clocks::kApart);
      // 16:00: the killed computer is off; another one backs up (and
      // repairs the store's side of the killed run), the third cleans up.
      Computer& backs_up = *fleet_[(victim + 1) % n];
      ChangeSources(backs_up, day, false);
      RunRound(day, 16, {{&backs_up, "Daily", ""}, {fleet_[(victim + 2) % n].get(), "VEK_Delete", ""}});
    }
    // The day after: every computer's clean-up, then its backup, then a
    // restore of the whole folder as it is now.
    jobs.clear();
    for (auto& pc : fleet_) jobs.push_back({pc.get(), "VEK_Delete", ""});
    RunRound(kDays, 4, jobs);
    jobs.clear();
    for (auto& pc : fleet_) {
      ChangeSources(*pc, kDays, false);
      jobs.push_back({pc.get(), "Daily", ""});
    }
    RunRound(kDays, 5, jobs);
    jobs.clear();
    for (auto& pc : fleet_) jobs.push_back({pc.get(), "VEK_Restore", ""});
    RunRound(kDays, 6, jobs);

    int foreign_repairs = 0;
    for (const auto& pc : fleet_) {
      SCOPED_TRACE(pc->name);
      CheckVersions(*pc, store);
      CheckRestore(*pc);
      foreign_repairs += CheckRecords(*pc, store);
    }
    // Killed runs were found by other computers first, at least some days.
    EXPECT_GT(foreign_repairs, 0);
    CheckStoreLeftClean(store);
  }

  // The last clean-up of every computer ran on day kDays: a run of day d
  // is kept by a computer with retention R when d + R + 1 > kDays.
  static bool Kept(int day, int history_days) { return day + history_days + 1 > kDays; }
  static int DayOf(const std::string& dated_name) {
    for (int day = 0; day <= kDays; ++day) {
      if (dated_name.starts_with(DateText(day))) return day;
    }
    return -1;
  }

  // Every content that a run saw and whose replacement's run is still kept
  // is in the store, as the Current copy or a recorded version; nothing of
  // the computer's is kept in History or recorded for a run its retention
  // expired.
  void CheckVersions(const Computer& pc, const fs::path& store) {
    int required = 0;
    for (const auto& [relative, list] : pc.contents) {
      const std::set<std::string> stored = StoreBench::StoredContentsOf(store, pc.name, relative);
      for (const Computer::Content& content : list) {
        if (!content.backed_up) continue;
        if (content.until_round != INT_MAX && !Kept(content.until_day, pc.history_days)) continue;
        ++required;
        EXPECT_EQ(stored.count(content.text), 1u)
            << relative << " lost the version \"" << content.text.substr(0, 40) << "\" replaced on day "
            << content.until_day;
      }
    }
    EXPECT_GT(required, 20);
    for (const auto& run : fs::directory_iterator(store / "History")) {
      const std::string name = run.path().filename().string();
      if (!fs::exists(run.path() / pc.name)) continue;
      EXPECT_TRUE(Kept(DayOf(name), pc.history_days)) << name << " was not expired";
    }
    for (const auto& entry : fs::recursive_directory_iterator(store / "Database" / pc.name)) {
      if (entry.path().filename() != "files.vek") continue;
      const BigIniFile index(platform::ToWindowsPath(entry.path().string()));
      for (const std::string& section : index.ReadSections()) {
        const std::int64_t n = index.ReadInteger(section, "Histories_Number", 0);
        for (std::int64_t k = 1; k <= n; ++k) {
          const std::string run = index.ReadString(section, "History" + std::to_string(k), "");
          EXPECT_TRUE(Kept(DayOf(run), pc.history_days)) << entry.path() << " [" << section << "] keeps " << run;
        }
      }
    }
  }

  // The restore of the whole folder gives the source as it is now, byte
  // for byte.
  void CheckRestore(const Computer& pc) {
    std::map<std::string, std::string> restored;
    const fs::path all = fs::path(pc.restored.path()) / "All";
    if (fs::exists(all)) {
      for (const auto& entry : fs::recursive_directory_iterator(all)) {
        if (entry.is_regular_file()) restored["Data/" + fs::relative(entry.path(), all).string()] = ReadHost(entry.path());
      }
    }
    EXPECT_EQ(restored, pc.Files());
  }

  // The computer's logs and run history are its own runs that its
  // retention keeps, each recorded once with its result; a killed run was
  // finished by its own computer only. The number of this computer's
  // killed runs that another computer found first.
  int CheckRecords(const Computer& pc, const fs::path& store) {
    std::multiset<std::string> expected;
    auto key = [](int day, int hour, const std::string& session) {
      char text[64];
      std::snprintf(text, sizeof text, "%s %02d %s", DateText(day).c_str(), hour, session.c_str());
      return std::string(text);
    };
    for (const Computer::Run& run : pc.runs) {
      if (!Kept(run.day, pc.history_days)) continue;
      expected.insert(key(run.day, run.hour, run.session));
      // The clean-up begins with the self-backup, which has a log of its own.
      if (run.session == "VEK_Delete") expected.insert(key(run.day, run.hour, "-=Self_Backup=-"));
    }
    std::multiset<std::string> found;
    std::set<std::string> names;
    std::string all_logs;
    for (const std::string& file : pc.program.List("Logs")) {
      if (!file.ends_with(".log")) continue;
      const std::string name = file.substr(0, file.size() - 4);
      names.insert(name);
      // "yyyy-mm-dd hhnnss Session"
      found.insert(name.substr(0, 10) + " " + name.substr(11, 2) + " " + name.substr(18));
      const std::string text = pc.program.dir().Read("Logs/" + file);
      all_logs += text;
      // A run killed before its header names no computer.
      if (!Has(text, "The run ended without finishing")) {
        EXPECT_TRUE(Has(text, "Computer name: " + pc.name + "\r\n")) << file;
      }
      const fs::path claim = store / "Runs" / (name + ".vek");
      if (fs::exists(claim)) {
        EXPECT_TRUE(Has(ReadHost(claim), "Computer=" + pc.name + "\r\n")) << claim;
      }
    }
    EXPECT_EQ(found, expected);

    const BigIniFile histories(pc.program.windows() + "\\sessions\\histories.vek");
    std::set<std::string> sections;
    for (const std::string& section : histories.ReadSections()) {
      if (section != "Names") sections.insert(section);
    }
    EXPECT_EQ(sections, names);
    int found_first_by_others = 0;
    for (const std::string& name : names) {
      const std::string text = pc.program.dir().Read("Logs/" + name + ".log");
      const bool killed = Has(text, "The run ended without finishing");
      EXPECT_EQ(histories.ReadString(name, "Type", ""), killed ? "0" : "1") << name << "\n" << text;
      if (!killed) continue;
      // Finished once, by its own computer.
      EXPECT_EQ(text.find("The run ended without finishing"), text.rfind("The run ended without finishing"));
      EXPECT_TRUE(Has(all_logs, "Repaired the backup store after the unfinished run \"" + name + "\":"))
          << name;
      for (const auto& other : fleet_) {
        if (other.get() == &pc) continue;
        for (const std::string& file : other->program.List("Logs")) {
          if (file.ends_with(".log") && Has(other->program.dir().Read("Logs/" + file),
                  "Repaired the backup store after the unfinished run \"" + name + "\" of computer " + pc.name +
                      ":")) {
            ++found_first_by_others;
          }
        }
      }
    }
    // Every killed run the retention keeps is among them.
    int killed_kept = 0;
    for (const Computer::Run& run : pc.runs) killed_kept += run.killed && Kept(run.day, pc.history_days) ? 1 : 0;
    int killed_logs = 0;
    for (const std::string& name : names) {
      killed_logs += Has(pc.program.dir().Read("Logs/" + name + ".log"), "The run ended without finishing") ? 1 : 0;
    }
    EXPECT_EQ(killed_logs, killed_kept);
    EXPECT_EQ(pc.program.List("sessions/flags"), std::vector<std::string>{});
    return found_first_by_others;
  }

  // No marker, temporary file or held lock is left in the store.
  void CheckStoreLeftClean(const fs::path& store) {
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(store)) {
      const std::string name = entry.path().filename().string();
      const bool marker = entry.is_regular_file() &&
                          fs::relative(entry.path(), store).string().starts_with("Unfinished");
      const bool held = name == "vek.lock" && entry.is_regular_file() && ParseStoreLockHolder(ReadHost(entry.path())).has_value();
      if (marker || held || platform::IsTemporaryName(name)) left.push_back(entry.path().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{});
  }

  vek::testing::TempDir local_drive_;
  std::vector<std::unique_ptr<Computer>> fleet_;
  int round_ = 0;
};

TEST_F(FleetWeekTest, WeekOfAFleetOnOneLocalStore) {
  MakeFleet(nullptr);
  RunWeek(fs::path(local_drive_.path()) / "Backup", kKillsThroughTheRun);
}

TEST_F(FleetWeekTest, WeekOfAFleetOnOneShare) {
  vek::testing::SmbServer server;
  const std::string why = server.Start();
  if (!why.empty()) GTEST_SKIP() << "no private SMB server: " << why;
  MakeFleet(&server);
  RunWeek(fs::path(server.ShareFolder()) / "Backup", kKillsMostlyBeforeTheLock);
}

}  // namespace
}  // namespace vek::engine
