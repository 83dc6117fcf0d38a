/*
 * Starts and stops the monitor service by one of two routes, picked from the registry and from
 * whether systemd runs. Both StartMonitor and StopMonitor first write the stop flag file in the
 * sessions folder. The systemd route then runs systemctl (or the program named in the set-up key)
 * with a verb and the unit name and waits for its exit code. The application route either launches
 * the program folder's executable or sends a stop message to the monitor's window. The caller
 * passes the route from FindMonitorRoute to both calls.
 */
#include "config/service_control.h"

#include "common/ini.h"
#include "engine/run_status.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/window_messages.h"
#include "service/program.h"
#include "service/viewer_messages.h"

namespace vek::config {
namespace {

// Stores 0 or 1 under [checkstop] Stop of VMstop.vek; the sessions folder must end with a
// separator, since the file name is appended to it directly.
void WriteStopFlag(std::string_view sessions_folder, int stop) {
  IniFile(std::string(sessions_folder) + "VMstop.vek").WriteInteger("checkstop", "Stop", stop);
}

// systemctl, or the program the service's set-up names instead.
bool Systemctl(std::string_view verb) {
  const std::optional<std::string> setting = platform::Registry::Default().ReadString(
      platform::Hive::kLocalMachine, service::kServiceSetupKey, "Systemctl");
  Result<platform::ResolvedCommand> command =
      platform::ResolveCommandLine(setting && !setting->empty() ? *setting : "systemctl");
  if (!command.ok()) return false;
  // Verb first, unit second, e.g. "start vekmonitorservice", as the recorded calls in the tests
  // show.
  command->arguments.push_back(std::string(verb));
  command->arguments.push_back(std::string(service::kUnitName));
  platform::ProcessOptions options;
  options.window = platform::ProcessWindow::kHidden;
  options.wait = platform::ProcessWait::kYes;
  const Result<platform::StartedProcess> done = platform::StartProgram(*command, options);
  // Success needs both a started process and an exit code of 0, which is known only because the
  // process is waited for.
  return done.ok() && done->exit_code == 0;
}

}  // namespace

MonitorRoute FindMonitorRoute() { return FindMonitorRoute(platform::SystemdRunning()); }

MonitorRoute FindMonitorRoute(bool systemd_running) {
  const std::optional<std::string> image = platform::Registry::Default().ReadString(
      platform::Hive::kLocalMachine, service::kServicesKey, "ImagePath");
  // An empty ImagePath counts as not installed; both conditions must hold for the systemd route.
  return systemd_running && image && !image->empty() ? MonitorRoute::kSystemd : MonitorRoute::kApplication;
}

bool StartMonitor(MonitorRoute route, std::string_view sessions_folder, std::string_view program_folder) {
  // The flag is written before either route runs, so it stays written even when the start then
  // fails.
  WriteStopFlag(sessions_folder, 0);
  if (route == MonitorRoute::kSystemd) return Systemctl("start");
  Result<platform::ResolvedCommand> program =
      platform::ResolveCommandLine("\"" + std::string(program_folder) + "\\VekMonitorService\"");
  if (!program.ok()) return false;
  return platform::StartProgram(*program, {}).ok();
}

bool StopMonitor(MonitorRoute route, std::string_view sessions_folder) {
  WriteStopFlag(sessions_folder, 1);
  if (route == MonitorRoute::kSystemd) return Systemctl("stop");
  const std::optional<platform::WindowHandle> monitor = platform::FindWindow(
      engine::kMonitorClass, engine::kMonitorCaption, std::nullopt, platform::WindowOwners::kOwnUserAndRoot);
  if (!monitor) return false;
  // The stop request is a copy-data message with an empty payload; true means it was delivered,
  // not that the service has stopped.
  return platform::SendCopyData(*monitor, service::kControlStopService, "", platform::kDefaultSendTimeoutMs,
                                platform::WindowOwners::kFoundOwner)
      .ok();
}

}  // namespace vek::config
