/*
 * Tests the engine start-up pieces: how ChooseRunMode picks the mode from the session name, how
 * JoinArguments builds that name, how StopRequested reads the stop request from the registry for
 * one process, how the engine window turns a "STOP-COPY" message into stop flags while
 * EngineContext pumps messages, and the file names a run creates and parses.
 */
#include "engine/run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/process.h"

#include "engine/engine_context.h"
#include "engine/names.h"
#include "platform/registry.h"
#include "testing/temp_dir.h"

namespace vek::engine {
namespace {

// Case is ignored, but the whole name must match: a trailing blank or an extra digit falls back to
// kBackup.
TEST(RunModeTest, ChosenByNameInAnyCase) {
  static const struct {
    const char* name;
    RunMode mode;
  } kCases[] = {
      {"VEK_Restore", RunMode::kRestore},       {"vek_restore", RunMode::kRestore},
      {"VEK_DELETE", RunMode::kSelfBackupAndCleanUp}, {"vek_delete", RunMode::kSelfBackupAndCleanUp},
      {"VEK_Delete ", RunMode::kBackup},        {"Daily", RunMode::kBackup},
      {"VEK_Restore2", RunMode::kBackup},
  };
  for (const auto& c : kCases) EXPECT_EQ(ChooseRunMode(c.name), c.mode) << c.name;
}

TEST(RunModeTest, ArgumentsJoinWithOneSpace) {
  // An argument that held a blank was split into several arguments; joining them with one space
  // rebuilds the name.
  EXPECT_EQ(JoinArguments({"My", "Session"}), "My Session");
  EXPECT_EQ(JoinArguments({"Daily"}), "Daily");
}

// A stop request needs both values, with Monitor_Stop true and Monitor_StopID equal to the process
// id (77 here); a missing value or another id does not stop.
TEST(StopPollTest, OnlyARequestForThisProcessStopsIt) {
  testing::TempSystemRoot root;
  platform::Registry& registry = platform::Registry::Default();
  static const struct {
    const char* stop;   // "" leaves the value out
    const char* id;
    bool stops;
  } kCases[] = {
      {"1", "77", true}, {"1", "78", false}, {"0", "77", false}, {"", "77", false}, {"1", "", false},
  };
  for (const auto& c : kCases) {
    // Each case starts from an empty key, so no value is left over from the case before.
    registry.DeleteKey(platform::Hive::kLocalMachine, platform::kKey180);
    if (*c.stop) registry.WriteBool(platform::Hive::kLocalMachine, platform::kKey180, "Monitor_Stop", *c.stop == '1');
    if (*c.id) registry.WriteInteger(platform::Hive::kLocalMachine, platform::kKey180, "Monitor_StopID", std::stoul(c.id));
    EXPECT_EQ(StopRequested(registry, 77), c.stops) << c.stop << "/" << c.id;
  }
}

TEST(EngineWindowTest, StopCopyStopsTheRunWhenMessagesArePumped) {
  static const struct {
    std::string data;
    bool stops;
  } kCases[] = {
      {"STOP-COPY", true},
      {std::string("STOP-COPY\0junk", 14), true},
      {"stop-copy", false},
      {"STOP-COPY ", false},
      {std::string(251, 'x') + "STOP-COPY", false},
  };
  testing::TempSystemRoot root;
  for (const auto& c : kCases) {
    StopState stop;
    std::unique_ptr<platform::MessageWindow> window = CreateEngineWindow(&stop);
    ASSERT_NE(window, nullptr);
    // The lookup is limited to windows of this process, so it finds the engine's own window.
    auto found = platform::FindWindow(kEngineWindowClass, kEngineWindowTitle, platform::CurrentProcessId());
    ASSERT_TRUE(found.has_value());
    // The sender waits until the engine's own pump has handled the message;
    // nothing else reads the window here.
    std::atomic<bool> delivered = false;
    std::thread sender([&] {
      EXPECT_TRUE(platform::SendCopyData(*found, 0, c.data, 10000).ok()) << c.data;
      delivered = true;
    });
    EngineContext ctx;
    ctx.window = window.get();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // PollStop is not needed here: the flags change only while PumpMessages runs. The loop pumps
    // every 15 ms for at most 10 s.
    while (!delivered && std::chrono::steady_clock::now() < deadline) {
      ctx.PumpMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    sender.join();
    EXPECT_TRUE(delivered) << "the engine never handled " << c.data;
    EXPECT_EQ(stop.stop, c.stops) << c.data;
    // A "STOP-COPY" sets both flags, and any other text sets neither.
    EXPECT_EQ(stop.copy_cancel.load(), c.stops) << c.data;
  }
}

TEST(EngineNamesTest, RunFileNames) {
  const platform::CivilTime t = platform::MakeDateTime(2024, 3, 7, 9, 5, 4);
  // The log name carries seconds (090504), while the completion marker carries only the minute
  // (0905).
  EXPECT_EQ(RunLogName(t, "My Session"), "2024-03-07 090504 My Session");
  EXPECT_EQ(CompletionMarkerName("My Session", t), "My Session 2024-03-07 0905.vek");
  EXPECT_EQ(FlagFileName("Daily", 1234), "Daily.1234");
  // No session name can lead a file of the run out of its folder.
  EXPECT_EQ(FlagFileName("..\\..\\etc/x", 1), ".._.._etc_x.1");
  EXPECT_EQ(CompletionMarkerName("a\\b", t), "a_b 2024-03-07 0905.vek");
  // Parsing gives back the minute, with seconds 0, because the name holds no seconds.
  EXPECT_EQ(CompletionMarkerMinute("My Session 2024-03-07 0905.vek", "My Session"),
            platform::MakeDateTime(2024, 3, 7, 9, 5, 0));
  // The ".vek" extension is matched in any case.
  EXPECT_EQ(CompletionMarkerMinute("My Session 2024-03-07 0905.VEK", "My Session"),
            platform::MakeDateTime(2024, 3, 7, 9, 5, 0));
  // The parse fails for another session's marker, an invalid month (13) and another extension.
  EXPECT_FALSE(CompletionMarkerMinute("Other 2024-03-07 0905.vek", "My Session"));
  EXPECT_FALSE(CompletionMarkerMinute("My Session 2024-13-07 0905.vek", "My Session"));
  EXPECT_FALSE(CompletionMarkerMinute("My Session 2024-03-07 0905.txt", "My Session"));
}

}  // namespace
}  // namespace vek::engine
