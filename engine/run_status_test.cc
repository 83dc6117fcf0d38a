/*
 * Tests the status record and its link to the monitor: the byte layout and round trip of
 * EncodeRunStatus and DecodeRunStatus, the cutting of long texts, the monitor lookup gated by
 * "Monitor_On", the owner filter against another user's window, and the drop after a timeout. The
 * last test drives EngineContext's progress records through a TestMonitor whose callback writes a
 * stop request, and checks that the request reaches PollStop. Each test works inside its own
 * TempSystemRoot and uses Registry::Default().
 */
#include "engine/run_status.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "engine/engine_context.h"
#include "engine/testing/test_monitor.h"
#include "platform/process.h"
#include "testing/other_user.h"
#include "testing/temp_dir.h"

namespace vek::engine {
namespace {

// Views the encoded array as a string_view-compatible text, the form DecodeRunStatus takes.
std::string AsText(const RunStatusBytes& bytes) { return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()); }

TEST(RunStatusTest, WireLayout) {
  t_run_status status;
  status.session_name = "Daily";
  // Four distinct bytes make the byte order visible: offset 52 must hold 0x04 and offset 55 must
  // hold 0x01.
  status.updated = 0x01020304;
  status.scanned = 5;
  status.new_files = 6;
  status.retry_entries = 7;
  status.deleted = 8;
  // All four bytes set, so offsets 72 and 75 both read 0xFF.
  status.size_kb = 0xFFFFFFFF;
  status.rate_kb_per_second = 10;
  // kRetryPass is 4, expected at offset 80.
  status.state = RunState::kRetryPass;
  // 4321 is 0x10E1: byte 84 holds 225 (4321 & 0xFF), byte 85 holds 16, and bytes 86..87 hold 0.
  status.process_id = 4321;
  // Seven bytes at offsets 88..94, so 'a' lands at 94 and the NUL at 95.
  status.folder = "C:\\Data";
  const RunStatusBytes bytes = EncodeRunStatus(status);
  ASSERT_EQ(bytes.size(), 241u);
  static const struct {
    size_t offset;
    std::uint8_t value;
  } kBytes[] = {
      {0, 'D'}, {4, 'y'}, {5, 0},                           // name and its NUL
      {52, 0x04}, {53, 0x03}, {54, 0x02}, {55, 0x01},      // updated, little-endian
      {56, 5}, {60, 6}, {64, 7}, {68, 8},
      {72, 0xFF}, {75, 0xFF}, {76, 10}, {80, 4},
      {81, 0}, {82, 0}, {83, 0},
      {84, 4321 & 0xFF}, {85, 4321 >> 8}, {86, 0}, {87, 0},
      {88, 'C'}, {94, 'a'}, {95, 0}, {240, 0},
  };
  for (const auto& b : kBytes) EXPECT_EQ(bytes[b.offset], b.value) << "offset " << b.offset;
  EXPECT_EQ(DecodeRunStatus(AsText(bytes)), status);
  // 240 bytes, one short, must give nullopt.
  EXPECT_FALSE(DecodeRunStatus(AsText(bytes).substr(1)).has_value());
}

// Names of exactly 51 bytes are kept whole, and longer ones are cut to 51; the 200-byte folder is
// cut to 150. Byte 51 and byte 238 (88 + 150) must be the NULs.
TEST(RunStatusTest, LongTextsAreCutAndKeepTheirNul) {
  static const struct {
    std::string name;
    std::string expected_name;
  } kCases[] = {
      {std::string(51, 'n'), std::string(51, 'n')},
      {std::string(80, 'n'), std::string(51, 'n')},
      // A two-byte character across the limit is left out whole.
      {std::string(50, 'n') + "\xC3\xA9", std::string(50, 'n')},
      {std::string(49, 'n') + "\xC3\xA9", std::string(49, 'n') + "\xC3\xA9"},
  };
  for (const auto& c : kCases) {
    t_run_status status;
    status.session_name = c.name;
    status.folder = std::string(200, 'f');
    const RunStatusBytes bytes = EncodeRunStatus(status);
    EXPECT_EQ(bytes[51], 0);
    EXPECT_EQ(bytes[88 + 150], 0);
    const t_run_status back = *DecodeRunStatus(AsText(bytes));
    EXPECT_EQ(back.session_name, c.expected_name);
    EXPECT_EQ(back.folder, std::string(150, 'f'));
  }
}

TEST(MonitorLinkTest, SendsToTheMonitorFoundOrLookedUpWhileItIsOn) {
  vek::testing::TempSystemRoot root;
  platform::Registry& registry = platform::Registry::Default();
  t_run_status status;
  status.session_name = "Daily";
  status.state = RunState::kFinished;

  // No monitor, "Monitor_On" false: nothing is sent, nothing fails.
  MonitorLink absent(registry);
  // No monitor exists yet and "Monitor_On" is unset, so nothing is found at start.
  EXPECT_FALSE(absent.found_at_start());
  EXPECT_FALSE(absent.Send(status));

  testing::TestMonitor monitor;
  ASSERT_TRUE(monitor.ok());
  // The monitor now exists, but the link only looks again while "Monitor_On" is true.
  EXPECT_FALSE(absent.Send(status));  // not looked up again while the monitor is off
  registry.WriteBool(platform::Hive::kLocalMachine, platform::kKey180, "Monitor_On", true);
  // With the value on, this Send finds the window and delivers the first of the two records.
  EXPECT_TRUE(absent.Send(status));

  registry.WriteBool(platform::Hive::kLocalMachine, platform::kKey180, "Monitor_On", false);
  MonitorLink found(registry);
  EXPECT_TRUE(found.found_at_start());
  // The second record; the monitor counts exactly these two.
  EXPECT_TRUE(found.Send(status));  // the window found at start needs no "Monitor_On"

  const std::vector<testing::ReceivedRecord> records = monitor.records();
  ASSERT_EQ(records.size(), 2u);
  for (const testing::ReceivedRecord& record : records) {
    EXPECT_EQ(record.bytes.size(), kRunStatusSize);
    EXPECT_EQ(record.status, status);
    // The monitor learns the sender's process id, which the stop-request test below writes back.
    EXPECT_EQ(record.sender_pid, platform::CurrentProcessId());
  }
}

TEST(MonitorLinkTest, TellsNothingToAWindowOfAnotherUser) {
  vek::testing::TempSystemRoot root;
  vek::testing::TestUser other;
  // The test is skipped where no second user can be made.
  if (!other.ok()) GTEST_SKIP() << vek::testing::TestUser::SkipMessage();
  platform::Registry& registry = platform::Registry::Default();
  registry.WriteBool(platform::Hive::kLocalMachine, platform::kKey180, "Monitor_On", true);
  ::chmod(root.path().c_str(), 0777);
  testing::PlantedMonitor planted(other, root.path());
  ASSERT_TRUE(planted.ok());

  t_run_status status;
  status.session_name = "Private";
  status.folder = "C:\\home\\ann\\secret";
  MonitorLink link(registry);
  // The planted window belongs to the other user, so the owner filter hides it at start and on
  // each later lookup.
  EXPECT_FALSE(link.found_at_start());
  EXPECT_FALSE(link.Send(status));
  {
    // The own monitor lives only inside this block, so afterwards the planted window is the only
    // one left.
    testing::TestMonitor own;  // root's own monitor beside it gets the record
    ASSERT_TRUE(own.ok());
    EXPECT_TRUE(link.Send(status));
    EXPECT_EQ(own.records().size(), 1u);
  }
  // Straight to the planted window: refused on the kernel's word.
  std::vector<platform::WindowHandle> all = platform::FindWindows(kMonitorClass, kMonitorCaption);
  // FindWindows is called without an owner filter and sees the planted window.
  ASSERT_EQ(all.size(), 1u);
  // Even with the handle in hand, the owner-filtered send fails with kErrorInvalidWindowHandle.
  EXPECT_EQ(platform::SendCopyData(all[0], 0, "x", 1000, platform::WindowOwners::kOwnUserAndRoot).code(),
            platform::kErrorInvalidWindowHandle);

  // The planted window received none of the records.
  EXPECT_EQ(planted.StopAndCount(), 0);
}

TEST(MonitorLinkTest, AWindowThatDoesNotAnswerIsDroppedForTheRestOfTheRun) {
  vek::testing::TempSystemRoot root;
  platform::Registry& registry = platform::Registry::Default();
  int received = 0;
  // The window accepts any sender but is never polled, so the first record waits unanswered.
  auto window = platform::MessageWindow::Create(
      kMonitorClass, kMonitorCaption, [&](std::uint32_t, std::string_view) { ++received; },
      platform::MessageSenders::kAnyUser);
  ASSERT_TRUE(window.ok());
  t_run_status status;
  status.session_name = "Daily";

  // A 200 ms timeout keeps the wait short.
  MonitorLink link(registry, 200);
  ASSERT_TRUE(link.found_at_start());
  EXPECT_FALSE(link.Send(status));  // nobody polls the window
  EXPECT_TRUE(link.dropped());
  // The window wakes up: it finds the one record that waited, and the link
  // sends it nothing more.
  std::thread poller([&] { while ((*window)->Poll(100) > 0) {} });
  // All three calls return false at once, because the link was dropped.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(link.Send(status));
  poller.join();
  (*window)->Poll(0);
  // Only the record from the timed-out send arrived.
  EXPECT_EQ(received, 1);
}

TEST(RunProgressTest, EveryItemIsShownWithoutARecordPerFile) {
  vek::testing::TempSystemRoot root;
  platform::Registry& registry = platform::Registry::Default();
  // The callback runs for each received record and answers the record for folder "C:\B" with
  // Monitor_Stop and the sender's process id.
  testing::TestMonitor monitor([&registry](const testing::ReceivedRecord& record) {
    // The monitor answers what it was shown with a stop request.
    if (record.status.folder == "C:\\B") {
      registry.WriteBool(platform::Hive::kLocalMachine, platform::kKey180, "Monitor_Stop", true);
      registry.WriteInteger(platform::Hive::kLocalMachine, platform::kKey180, "Monitor_StopID",
                            static_cast<std::uint32_t>(record.sender_pid));
    }
  });
  ASSERT_TRUE(monitor.ok());
  MonitorLink link(registry);
  EngineContext ctx;
  ctx.registry = &registry;
  ctx.monitor = &link;
  ctx.status_name = "Daily";
  ctx.process_id = platform::CurrentProcessId();

  constexpr int kFiles = 200;
  // Two hundred files in one folder must not produce two hundred records: SendFileProgress limits
  // them.
  for (int i = 0; i < kFiles; ++i) {
    ctx.counters.scanned += 1;
    ctx.SendFileProgress("C:\\A\\");
    EXPECT_FALSE(ctx.PollStop());
  }
  // Marks the next item, so its first file is shown even inside the limit.
  ctx.ShowNextFile();  // the next item
  ctx.counters.scanned += 1;
  ctx.SendFileProgress("C:\\B\\");
  // The stop request written in answer to the record is seen at the next poll.
  EXPECT_TRUE(ctx.PollStop());
  ctx.SendStatus(RunState::kRetryPass);

  const std::vector<testing::ReceivedRecord> records = monitor.records();
  ASSERT_GE(records.size(), 3u);
  // Fewer records than files shows that the limiting took effect.
  EXPECT_LT(records.size(), static_cast<std::size_t>(kFiles));
  EXPECT_EQ(records.front().status.folder, "C:\\A");
  // The first file of the run is always sent, and its folder arrives without the trailing
  // backslash.
  EXPECT_EQ(records.front().status.scanned, 1u);
  const testing::ReceivedRecord& b = records[records.size() - 2];
  EXPECT_EQ(b.status.folder, "C:\\B");
  // The record for "C:\B" is the one before last, and it carries the full count 201.
  EXPECT_EQ(b.status.scanned, static_cast<std::uint32_t>(kFiles + 1));
  // The state change is sent as its own record, after any file progress.
  EXPECT_EQ(records.back().status.state, RunState::kRetryPass);
}

}  // namespace
}  // namespace vek::engine
