// The program VekMonitorService: its command line, the installation as a
// systemd service, and the service loop in the foreground.
//
// With "INSTALL", "UNINSTALL" or "SERVICE" (prefix "-" or "/", any case) it
// runs in service mode: INSTALL writes and enables the unit
// "vekmonitorservice" (ExecStart = this program with " /service",
// Restart=on-failure), writes "ImagePath" of
// HKLM\SYSTEM\CurrentControlSet\Services\VEKMonitorService and the PAM
// service file; UNINSTALL disables and removes the unit; SERVICE runs the
// service for systemd: SIGTERM stops it, SIGUSR1 pauses it, SIGUSR2 lets it
// continue. Without a switch it runs the same loop as a program of the
// desktop session (application mode).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/event_loop.h"

namespace vek::service {

enum class ProgramAction { kApplication, kInstall, kUninstall, kService };

// The action of the command line (arguments without the program name).
ProgramAction ParseServiceCommandLine(const std::vector<std::string>& arguments);

inline constexpr std::string_view kUnitName = "vekmonitorservice";
inline constexpr std::string_view kServicesKey = "SYSTEM\\CurrentControlSet\\Services\\VEKMonitorService";
// Where INSTALL puts its files and which program controls systemd; values of
// this key override the defaults (for tests and unusual systems).
inline constexpr std::string_view kServiceSetupKey = "SYSTEM\\Vek\\Service";
inline constexpr std::string_view kDefaultUnitFolder = "/etc/systemd/system";
// Seconds between drive-check passes of the program without windows
// (service mode): 0 turns the check off; default 300, as in the window.
inline constexpr std::string_view kDriveCheckIntervalValue = "DriveCheckInterval";
inline constexpr std::string_view kOnlyOneInstance = "Only one instance allowed.";
inline constexpr std::string_view kNotAllowed = "Only root and the administrators may run the scheduler.";

// The unit file for a program at this host path.
// `system_root`: the private system root the program was installed with
// (VEK_SYSTEM_ROOT), given to the service as its environment; empty for the
// default one.
std::string ServiceUnitText(std::string_view host_program, std::string_view system_root = {});

using platform::ScaledClock;

class MonitorObserver;
class MonitorService;

// The windows of application mode, when the program has them: they watch
// the service and run the loop themselves.
class WindowLayer {
 public:
  virtual ~WindowLayer() = default;
  // The observer given to the service before it starts.
  virtual MonitorObserver* observer() = 0;
  // Runs after a successful start until the service ends; the exit code.
  virtual int Run(MonitorService& service, platform::EventLoop& loop) = 0;
  // Instead of a service of its own: the windows over the system service
  // that runs already (service/monitor_viewer.h), until the user stops the
  // service or the program ends; the exit code.
  virtual int RunViewer() = 0;
};

// Runs the program; returns the exit code. A machine (a system root) runs
// one scheduler, whoever started it: "/service" and application mode take
// the machine's lock and a second one ends with "Only one instance
// allowed."; only root and the administrators run a scheduler at all. In
// application mode `windows` (when given) show the service on the desktop;
// when the system service runs already, or the user may not schedule, they
// show that service (one instance per user), waiting for it while none
// runs.
int RunServiceProgram(const std::vector<std::string>& arguments, WindowLayer* windows = nullptr);

}  // namespace vek::service
