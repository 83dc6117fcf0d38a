#include "engine/nested_session.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/names.h"
#include "engine/testing/program_folder.h"
#include "platform/process.h"
#include "testing/bounded_run.h"
#include "testing/temp_dir.h"

namespace vek::engine {
namespace {

using platform::MakeDateTime;

// The id of a process that has ended.
int EndedProcessId() {
  Result<platform::StartedProcess> done = platform::StartProgram(
      {"/bin/true", {}}, {platform::ProcessWindow::kHidden, platform::ProcessPriority::kNormal, platform::ProcessWait::kYes});
  return done.ok() ? done->pid : 0;
}

class MarkerWaitTest : public ::testing::Test {
 protected:
  MarkerWaitTest() {
    wait_.messages_folder = program_.windows() + "\\Messages";
    wait_.session = "Child";
    wait_.launched = MakeDateTime(2024, 5, 6, 23, 59, 40);
    wait_.child_pid = platform::CurrentProcessId();
  }
  void Marker(const std::string& session, const platform::CivilTime& t) {
    program_.dir().Write("Messages/" + CompletionMarkerName(session, t), "");
  }

  // A pause for `wait` that fails the test, and ends the wait as if the
  // child had gone, once the wait has lasted about ten seconds.
  static std::function<void()> BoundedPause(MarkerWait& wait, std::function<void()> each = {}) {
    return [&wait, each, pauses = 0]() mutable {
      if (each) each();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (++pauses == 500) {
        ADD_FAILURE() << "the wait for the completion marker did not end";
        wait.child_pid = EndedProcessId();
      }
    };
  }

  testing::ProgramFolder program_;
  MarkerWait wait_;
};

TEST_F(MarkerWaitTest, TakesTheMarkerOfTheLaunchMinuteOrALaterOne) {
  static const struct {
    platform::CivilTime child_start;
    bool found;
  } kCases[] = {
      {MakeDateTime(2024, 5, 6, 23, 59, 0), true},  // same minute
      {MakeDateTime(2024, 5, 7, 0, 0, 0), true},    // the child started in the next minute (and day)
      {MakeDateTime(2024, 5, 6, 23, 58, 0), false}, // an older run's marker
  };
  for (const auto& c : kCases) {
    Marker("Child", c.child_start);
    Marker("Other", MakeDateTime(2024, 5, 7, 0, 0, 0));
    MarkerWait wait = wait_;
    wait.child_pid = c.found ? platform::CurrentProcessId() : EndedProcessId();
    wait.pause = BoundedPause(wait);
    EXPECT_EQ(WaitForCompletionMarker(wait), c.found);
    // A taken marker is deleted; others stay.
    std::vector<std::string> left = program_.List("Messages");
    EXPECT_EQ(std::find(left.begin(), left.end(), CompletionMarkerName("Child", c.child_start)) != left.end(), !c.found);
    EXPECT_NE(std::find(left.begin(), left.end(), CompletionMarkerName("Other", MakeDateTime(2024, 5, 7, 0, 0, 0))),
              left.end());
    std::filesystem::remove_all(program_.Host("Messages"));
  }
}

TEST_F(MarkerWaitTest, WaitsWithoutSpinningForAMarkerWrittenLater) {
  int pauses = 0;
  wait_.pause = BoundedPause(wait_, [&] {
    if (++pauses == 3) Marker("Child", MakeDateTime(2024, 5, 7, 0, 1, 0));
  });
  EXPECT_TRUE(WaitForCompletionMarker(wait_));
  EXPECT_EQ(pauses, 3);
}

TEST_F(MarkerWaitTest, RealChildRunsAreAwaited) {
  EngineContext ctx;
  ctx.clock = &platform::SystemClock();
  ctx.program_folder = program_.windows();
  ctx.log.set_logs_folder(program_.windows() + "\\Logs\\");
  ctx.log.OpenRunLogName(*ctx.clock, "Outer");

  // An unknown session still ends with its marker; a restore run without a
  // request ends without one, and the wait gives up when the child is gone.
  RunNestedSession(ctx, "session: Child\\*.*");
  RunNestedSession(ctx, "session: VEK_Restore");

  const std::string log = program_.dir().Read("Logs/" + ctx.log.run_log_name() + ".log");
  EXPECT_EQ(log,
            "Session: Child\r\n"
            "Session: VEK_Restore\r\n"
            "Session: VEK_Restore ended without its completion marker.\r\n");
  EXPECT_TRUE(program_.List("Messages").empty());
}

// A run that never ends (here a chain of detached processes, each starting
// the next in a session of its own, as a nested run whose chain is lost
// would) ends the wait at its limit, and nothing it started is left.
TEST(BoundedRunTest, RunawayChainIsEndedWhole) {
  const vek::testing::TempDir dir;
  const std::string marker = dir.Sub("alive");
  const std::string chain = dir.Sub("chain.sh");
  dir.Write("chain.sh", "#!/bin/sh\necho $$ >> '" + marker + "'\nsetsid '" + chain + "' &\nexec sleep 600\n");
  ASSERT_EQ(::chmod(chain.c_str(), 0755), 0);
  EXPECT_EQ(vek::testing::RunBounded(chain, {}, std::chrono::milliseconds(500)), -1);

  std::istringstream started(dir.Read("alive"));
  int count = 0;
  for (int pid = 0; started >> pid; ++count) EXPECT_FALSE(platform::ProcessExists(pid)) << pid;
  EXPECT_GT(count, 1);
  // A program that ends in time gives its exit code.
  EXPECT_EQ(vek::testing::RunBounded("/bin/sh", {"-c", "exit 3"}), 3);
}

TEST(NestedSessionNameTest, Table) {
  EXPECT_EQ(NestedSessionName("session: Daily"), "Daily");
  EXPECT_EQ(NestedSessionName("session: My Daily\\*.*"), "My Daily");
  EXPECT_EQ(NestedSessionName("session: "), "");
}

}  // namespace
}  // namespace vek::engine
