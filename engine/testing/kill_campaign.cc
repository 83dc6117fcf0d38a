// The long crash campaign, run by hand (ctest -C Campaign -L campaign):
// first and incremental runs killed at many file operations (every kind,
// counted through the layer's fault hook) and at random moments, each
// followed by a run that completes, and clean-ups ("VEK_Delete") killed the
// same way before it; after every completed run every source
// file must equal its Current copy, every earlier version must still be in
// the store and recorded, and no temporary file or run marker may remain.
// VEK_CAMPAIGN_ROUNDS sets the number of rounds (default 40).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "engine/testing/store_check.h"

namespace vek::engine {
namespace {

using testing::NothingLost;
using testing::StoreBench;
namespace fs = std::filesystem;

void Touch(const fs::path& path, int seconds) {
  fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(seconds));
}

// Changes, adds and deletes some of the source files.
void ChangeSources(const StoreBench& bench, int generation, std::mt19937& random) {
  for (int d = 0; d < 4; ++d) {
    for (int i = 0; i < 12; ++i) {
      const fs::path path = bench.source() / "Data" / ("d" + std::to_string(d)) / ("f" + std::to_string(i) + ".txt");
      const unsigned roll = random() % 10;
      if (generation > 1 && roll < 4) continue;  // unchanged
      if (generation > 1 && roll == 4) {
        fs::remove(path);
        continue;
      }
      testing::WriteHost(path, "generation " + std::to_string(generation) + " " + path.string() +
                                   std::string(random() % 40000, static_cast<char>('a' + generation % 26)));
      Touch(path, generation * 10);
    }
  }
}

// A run killed after a random time (started and killed from here).
int RunKilledAfter(const StoreBench& bench, const std::string& session, std::chrono::microseconds delay) {
  const pid_t child = ::fork();
  if (child == 0) {
    const std::string program = bench.program().Host("vek");
    ::execl(program.c_str(), program.c_str(), session.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::this_thread::sleep_for(delay);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

TEST(KillCampaign, NothingIsLost) {
  const char* rounds_text = std::getenv("VEK_CAMPAIGN_ROUNDS");
  const int rounds = rounds_text != nullptr ? std::atoi(rounds_text) : 40;
  std::mt19937 random(20261213);
  const char* kinds[] = {"write", "rename", "create", "delete", "read", "any"};
  int kills = 0;
  int cleanup_kills = 0;
  int runs = 0;
  std::uint64_t files_checked = 0;
  for (int round = 0; round < rounds && !HasFailure(); ++round) {
    StoreBench bench;
    bench.WriteSessions("[Daily]\r\nItems Number=1\r\nItem1=S:\\Data\\*.*\r\nSub1=Yes\r\nKeep1=9999999\r\n");
    NothingLost check(bench);
    // Each round: a killed first run, then incremental runs, each killed
    // once before a run that completes.
    for (int generation = 1; generation <= 4; ++generation) {
      ChangeSources(bench, generation, random);
      int code = 0;
      if (round % 3 == 2) {
        code = RunKilledAfter(bench, "Daily", std::chrono::microseconds(random() % 60000));
      } else {
        const std::string kill_at =
            std::string(kinds[random() % std::size(kinds)]) + " " + std::to_string(1 + random() % 200);
        code = bench.Run("Daily", kill_at);
      }
      ++runs;
      if (code == 137) ++kills;
      // Now and then the daily clean-up is killed too, before the run that
      // repairs it.
      if (random() % 3 == 0) {
        const std::string kill_at =
            std::string(kinds[random() % std::size(kinds)]) + " " + std::to_string(1 + random() % 200);
        if (bench.Run("VEK_Delete", kill_at) == 137) ++cleanup_kills;
        ++runs;
      }
      ASSERT_EQ(bench.Run("Daily"), 0);
      ++runs;
      check.CheckAfterCompletedRun();
    }
    files_checked += check.files_checked();
  }
  std::printf("kill campaign: %d kills of backups, %d of clean-ups, %d runs, %llu files checked, nothing lost: %s\n",
              kills, cleanup_kills, runs, static_cast<unsigned long long>(files_checked), HasFailure() ? "no" : "yes");
}

}  // namespace
}  // namespace vek::engine
