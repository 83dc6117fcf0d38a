// What the editor writes is what the engine reads.
#include <gtest/gtest.h>

#include <filesystem>

#include "config/session_model.h"
#include "engine/session_reader.h"
#include "engine/work_list.h"
#include "platform/paths.h"
#include "testing/temp_dir.h"

namespace vek::config {
namespace {

// Saves a session through the editor's SaveSession, then reads it back with the engine's
// ReadSession, checking items, limits, force and exclude lists, and log and run options.
TEST(EngineReadsTheEditorsSession, ItemsLimitsListsAndOptions) {
  testing::TempSystemRoot root;
  testing::TempDir program;
  // The sessions folder must exist before SaveSession writes sessions.vek into it. Its Windows
  // form gets a trailing "\" so file names can be appended.
  std::filesystem::create_directories(program.Sub("sessions"));
  const std::string sessions_folder = platform::ToWindowsPath(program.Sub("sessions")) + "\\";
  Session session;
  SessionItem item = ItemForPath("C:\\home\\ann\\docs", true);
  item.columns[kKeep] = "7";
  // The chained assignment sets both the Size and Min columns to "Yes" for the 100KB minimum.
  item.columns[kSize] = item.columns[kMin] = "Yes";
  item.size_min = "100KB";
  item.columns[kDates] = item.columns[kBefore] = "Yes";
  item.before_date = "01/02/2026";
  item.before_time = "10:30:00";
  session.items.push_back(item);
  SessionItem paused = ItemForPath("C:\\home\\ann\\old", true);
  // Backup "No" marks the item as paused. The engine's work list must leave it out.
  paused.columns[kBackup] = "No";
  session.items.push_back(paused);
  session.forces = {"C:\\boot.ini"};
  session.excludes = {"*.tmp"};
  session.options.save_log = true;
  session.options.save_log_to = "E:\\logs";
  session.options.run_before = "C:\\bin\\prepare --all";
  ASSERT_TRUE(SaveSession(sessions_folder + "sessions.vek", "Daily", session, SaveKind::kNew, {}).ok());

  engine::WorkList work;
  engine::SessionSettings settings;
  engine::SessionReadPlaces places{platform::ToWindowsPath(program.path()), sessions_folder, "PC"};
  ASSERT_TRUE(engine::ReadSession("Daily", places, &work, &settings));
  // Traced: the force entry is numbered first as Item1 and flagged ItemForce1, and the docs folder
  // becomes Item2 with "\*.*" appended. Its before date and time are joined with one space.
  EXPECT_EQ(work.GetInteger("Items Number", 0), 2);  // the force entry and the docs; the paused item is left out
  EXPECT_EQ(work.Get("Item1"), "C:\\boot.ini");
  EXPECT_EQ(work.Get("ItemForce1"), "Yes");
  EXPECT_EQ(work.Get("Item2"), "C:\\home\\ann\\docs\\*.*");
  EXPECT_EQ(work.Get("Keep2"), "7");
  EXPECT_EQ(work.Get("Sub2"), "Yes");
  EXPECT_EQ(work.Get("SizeMin2"), "100KB");
  EXPECT_EQ(work.Get("BeforeDate2"), "01/02/2026 10:30:00");
  EXPECT_EQ(work.Get("Exclude1"), "*.tmp");
  EXPECT_TRUE(settings.save_log);
  EXPECT_EQ(settings.save_log_to, "E:\\logs");
  EXPECT_EQ(settings.run_before, "C:\\bin\\prepare --all");
}

}  // namespace
}  // namespace vek::config
