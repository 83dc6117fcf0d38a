// Starting and stopping the monitor service from vekconfig: through systemd
// when the service is installed as a unit there, otherwise the program
// VekMonitorService of the program folder in application mode (the scheduler
// of a desktop session, stopped through its monitor window).
#pragma once

#include <string_view>

namespace vek::config {

enum class MonitorRoute { kSystemd, kApplication };

// kSystemd when the service is installed ("ImagePath" of its service key,
// written by the INSTALL switch) and systemd runs on this machine.
MonitorRoute FindMonitorRoute();
MonitorRoute FindMonitorRoute(bool systemd_running);

// Writes VMstop.vek [checkstop] "Stop" = 0 in the sessions folder, then
// "systemctl start vekmonitorservice" (waited for), or starts the program
// folder's VekMonitorService without a switch (not waited for). True when
// the start succeeded.
bool StartMonitor(MonitorRoute route, std::string_view sessions_folder, std::string_view program_folder);
// Writes "Stop" = 1, then "systemctl stop vekmonitorservice", or asks the
// monitor window of the application-mode program (own user's or root's) to
// stop the service. True when stopped or asked.
bool StopMonitor(MonitorRoute route, std::string_view sessions_folder);

}  // namespace vek::config
