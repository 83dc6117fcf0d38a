/*
 * Tests the route choice and both routes of starting and stopping, inside a temporary system root
 * and program folder. Shell scripts written into the program folder record how they were called. A
 * registry setting points the systemd route at one of these scripts. A message window created by
 * the test receives the stop request of the application route, so no real service is touched.
 */
#include "config/service_control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/ini.h"
#include "engine/run_status.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/window_messages.h"
#include "service/program.h"
#include "service/viewer_messages.h"
#include "testing/temp_dir.h"

namespace vek::config {
namespace {

namespace fs = std::filesystem;

class ServiceControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Maps drive C: to the host root so the Windows-style paths built below resolve to host paths.
    Reg().WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "C:", "/");
    fs::create_directories(program_.Sub("sessions"));
    program_folder_ = platform::ToWindowsPath(program_.path());
    // Ends with a separator because the stop flag file name is appended directly.
    sessions_ = program_folder_ + "\\sessions\\";
  }
  static platform::Registry& Reg() { return platform::Registry::Default(); }
  // Returns -1 when the file or key is missing, so a test can tell an unwritten flag from 0.
  int StopFlag() const { return IniFile(sessions_ + "VMstop.vek").ReadInteger("checkstop", "Stop", -1); }
  // An executable shell script in the program folder.
  void Script(const std::string& name, const std::string& body) const {
    program_.Write(name, "#!/bin/sh\n" + body);
    // Without the execute bit the script could not be started as a program.
    fs::permissions(program_.Sub(name), fs::perms::owner_all);
  }
  static bool WaitFor(const std::string& host_path) {
    // Polls up to 100 times at 20 ms, about two seconds, because the application route does not
    // wait for the program it starts.
    for (int i = 0; i < 100 && !fs::exists(host_path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return fs::exists(host_path);
  }

  testing::TempSystemRoot root_;
  testing::TempDir program_;
  std::string program_folder_;
  std::string sessions_;
};

TEST_F(ServiceControlTest, SystemdOnlyWhenTheServiceIsInstalledAndSystemdRuns) {
  static const struct {
    bool installed;
    bool systemd;
    MonitorRoute route;
  } cases[] = {
      {true, true, MonitorRoute::kSystemd},
      {true, false, MonitorRoute::kApplication},
      {false, true, MonitorRoute::kApplication},
      {false, false, MonitorRoute::kApplication},
  };
  // Only installed plus systemd running yields kSystemd; the cases share one registry, so each
  // iteration rewrites or deletes the key first.
  for (const auto& c : cases) {
    if (c.installed) {
      Reg().WriteString(platform::Hive::kLocalMachine, service::kServicesKey, "ImagePath", "C:\\opt\\vek\\VekMonitorService /service");
    } else {
      Reg().DeleteKey(platform::Hive::kLocalMachine, service::kServicesKey);
    }
    // The streamed flags identify which case failed.
    EXPECT_EQ(FindMonitorRoute(c.systemd), c.route) << c.installed << c.systemd;
  }
}

TEST_F(ServiceControlTest, SystemdRouteRunsSystemctlWithTheUnit) {
  // The script appends its arguments to a calls file and exits 0 only for start, so the later stop
  // reports failure.
  Script("systemctl", "echo \"$@\" >> " + program_.Sub("calls") + "\n[ \"$1\" = start ]\n");
  // Overrides systemctl with the script through the set-up key that Systemctl reads.
  Reg().WriteString(platform::Hive::kLocalMachine, service::kServiceSetupKey, "Systemctl",
                    program_folder_ + "\\systemctl");
  EXPECT_TRUE(StartMonitor(MonitorRoute::kSystemd, sessions_, program_folder_));
  EXPECT_EQ(StopFlag(), 0);
  EXPECT_FALSE(StopMonitor(MonitorRoute::kSystemd, sessions_));  // systemctl failed: no success message
  EXPECT_EQ(StopFlag(), 1);
  // Both calls reached the script, in order, with the verb before the unit name.
  EXPECT_EQ(program_.Read("calls"), "start vekmonitorservice\nstop vekmonitorservice\n");
}

TEST_F(ServiceControlTest, ApplicationRouteStartsTheProgramAndStopsItThroughItsWindow) {
  // Written under another name first: the file appears only when complete.
  Script("VekMonitorService",
         "echo \"args:$#\" > " + program_.Sub("part") + " && mv " + program_.Sub("part") + " " + program_.Sub("started") + "\n");
  EXPECT_TRUE(StartMonitor(MonitorRoute::kApplication, sessions_, program_folder_));
  // ASSERT because the read below needs the file to exist.
  ASSERT_TRUE(WaitFor(program_.Sub("started")));
  // "args:0" shows the program was started with no arguments.
  EXPECT_EQ(program_.Read("started"), "args:0\n");
  EXPECT_EQ(StopFlag(), 0);

  // No monitor window: nothing to stop.
  EXPECT_FALSE(StopMonitor(MonitorRoute::kApplication, sessions_));
  std::uint32_t received = 0;
  // Class and caption match what StopMonitor searches for; the callback keeps the id of the last
  // message received.
  auto window = platform::MessageWindow::Create(engine::kMonitorClass, engine::kMonitorCaption,
                                                [&](std::uint32_t id, std::string_view) { received = id; });
  ASSERT_TRUE(window.ok());
  // Polls on another thread so the window can answer while this thread blocks inside StopMonitor's
  // send; 5000 bounds the wait.
  std::thread monitor([&] { (*window)->Poll(5000); });
  EXPECT_TRUE(StopMonitor(MonitorRoute::kApplication, sessions_));
  monitor.join();
  EXPECT_EQ(received, service::kControlStopService);
  EXPECT_EQ(StopFlag(), 1);
}

}  // namespace
}  // namespace vek::config
