/*
 * Runs the service program: it parses the command line, installs or removes the systemd unit, PAM
 * file and services registry key, or runs the scheduler or a viewer. RunServiceProgram chooses the
 * path in order: install or uninstall first, then a viewer when a service monitor exists or the
 * user may not schedule, else a machine-wide instance lock followed by RunLoop. RunLoop builds the
 * event loop on the system or a scaled clock, starts MonitorService and maps signals to stop,
 * pause and continue. It then hands control to the window layer or, without windows, runs the
 * drive check on a timer. Settings come from the setup key of the registry, with built-in
 * fallbacks.
 */
#include "service/program.h"

#include <signal.h>
#include <systemd/sd-daemon.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "platform/accounts.h"
#include "platform/event_loop.h"
#include "platform/files.h"
#include "platform/instance.h"
#include "platform/notify.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/regional.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/text.h"
#include "service/drive_check.h"
#include "service/launcher.h"
#include "service/monitor_service.h"
#include "service/monitor_viewer.h"

namespace vek::service {
namespace {

std::int64_t RealNowNs() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::string Setting(std::string_view name, std::string_view fallback) {
  std::optional<std::string> value =
      platform::Registry::Default().ReadString(platform::Hive::kLocalMachine, kServiceSetupKey, name);
  // An empty registry value counts as absent, so the fallback is used.
  return value && !value->empty() ? *value : std::string(fallback);
}

std::string ProgramHostPath() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Falls back to the program folder's host path when /proc/self/exe cannot be read.
  return ec ? platform::ProgramFolderHost() + "/VekMonitorService" : self.string();
}

// Runs a systemd command and waits; its output goes to ours.
bool Systemctl(const std::vector<std::string>& arguments) {
  platform::ResolvedCommand command;
  // The "Systemctl" setting is parsed as a whole command line, so it can name another program and
  // carry its own arguments, which come before those passed here.
  Result<platform::ResolvedCommand> program = platform::ResolveCommandLine(Setting("Systemctl", "systemctl"));
  if (!program.ok()) return false;
  command = *program;
  for (const std::string& a : arguments) command.arguments.push_back(a);
  Result<platform::StartedProcess> run = platform::StartProgram(command, {platform::ProcessWindow::kShown,
                                                                          platform::ProcessPriority::kNormal,
                                                                          platform::ProcessWait::kYes});
  // Success needs both a started process and exit code 0; ProcessWait::kYes makes the call wait so
  // the exit code is known.
  return run.ok() && run->exit_code == 0;
}

int Install() {
  const std::string program = ProgramHostPath();
  const std::string unit_folder = Setting("UnitFolder", kDefaultUnitFolder);
  const std::string unit_path = unit_folder + "/" + std::string(kUnitName) + ".service";
  const std::string unit_windows = platform::ToWindowsPath(unit_path);
  // An empty Windows path means no drive maps the unit folder; folder creation is then skipped and
  // the error reported.
  Status status = unit_windows.empty() ? Status::Error(kErrorPathNotFound, "no drive holds " + unit_path)
                                       : platform::CreateFolders(platform::ToWindowsPath(unit_folder));
  // A private system root (VEK_SYSTEM_ROOT) goes with the service, which
  // would otherwise read the machine's default one.
  const std::optional<std::string> system_root = platform::EnvironmentVariable("VEK_SYSTEM_ROOT");
  // Only when VEK_SYSTEM_ROOT is set and non-empty does the unit get an Environment line, and the
  // value written is platform::SystemRoot(), not the variable's text.
  const std::string root = system_root && !system_root->empty() ? platform::SystemRoot() : std::string();
  if (status.ok()) status = platform::WriteFileAtomic(unit_windows, ServiceUnitText(program, root), 0644);
  if (!status.ok()) {
    std::cerr << "VekMonitorService: cannot write " << unit_path << ": " << status.message() << "\n";
    return 1;
  }
  std::cout << "Service unit written: " << unit_path << "\n";
  // The image path the control manager starts, as the service framework
  // records it, with the service switch appended.
  const std::string image = platform::ToWindowsPath(program);
  // The host path is used when no drive maps the program, with the service switch appended either
  // way.
  platform::Registry::Default().WriteString(platform::Hive::kLocalMachine, kServicesKey, "ImagePath",
                                            (image.empty() ? program : image) + " /service");
  const std::string pam_folder = Setting("PamFolder", platform::kPamServiceFolder);
  status = platform::WritePamServiceFile(pam_folder);
  // A PAM file that cannot be written is reported, but installing goes on and can still end with
  // 0.
  if (!status.ok()) {
    std::cerr << "VekMonitorService: cannot write the PAM service file in " << pam_folder << ": "
              << status.message() << "\n";
  }
  // Without systemd, writing the files counts as a successful install.
  if (!platform::SystemdRunning()) {
    std::cout << "systemd is not running on this machine: the service was not enabled or started.\n"
                 "Where systemd runs, enable it with: systemctl enable --now "
              << kUnitName << "\n";
    return 0;
  }
  // daemon-reload must run first so systemd knows the new unit; if it fails, enable is not tried.
  if (!Systemctl({"daemon-reload"}) || !Systemctl({"enable", "--now", std::string(kUnitName)})) {
    std::cerr << "VekMonitorService: systemctl could not enable and start " << kUnitName << "\n";
    return 1;
  }
  std::cout << "Service " << kUnitName << " enabled and started.\n";
  return 0;
}

int Uninstall() {
  const std::string unit_path =
      Setting("UnitFolder", kDefaultUnitFolder) + "/" + std::string(kUnitName) + ".service";
  // A failure to disable is ignored, so the unit file is still removed.
  if (platform::SystemdRunning()) Systemctl({"disable", "--now", std::string(kUnitName)});
  const std::string unit_windows = platform::ToWindowsPath(unit_path);
  // A unit file that is already gone is not an error.
  if (!unit_windows.empty() && platform::FileExists(unit_windows)) {
    Status status = platform::DeleteFile(unit_windows);
    if (!status.ok()) {
      std::cerr << "VekMonitorService: cannot remove " << unit_path << ": " << status.message() << "\n";
      return 1;
    }
  }
  // Reloads after the deletion so systemd forgets the unit.
  if (platform::SystemdRunning()) Systemctl({"daemon-reload"});
  const std::string pam_folder = Setting("PamFolder", platform::kPamServiceFolder);
  if (Status removed = platform::RemovePamServiceFile(pam_folder); !removed.ok()) {
    std::cerr << "VekMonitorService: cannot remove the PAM service file in " << pam_folder << ": "
              << removed.message() << "\n";
    return 1;
  }
  // Reached only after the PAM file was removed; a PAM failure returns 1 and leaves the registry
  // key.
  platform::Registry::Default().DeleteKey(platform::Hive::kLocalMachine, kServicesKey);
  std::cout << "Service " << kUnitName << " removed.\n";
  return 0;
}

// Seconds between the passes of the drive check when the program runs
// without windows: "DriveCheckInterval" of the setup key, else the window's
// default; 0 turns the check off. Other values are kept within the window's
// range.
int DriveCheckIntervalSeconds() {
  std::optional<std::uint32_t> value = platform::Registry::Default().ReadInteger(
      platform::Hive::kLocalMachine, kServiceSetupKey, kDriveCheckIntervalValue);
  if (!value) return kDefaultIntervalSeconds;
  if (*value == 0) return 0;
  // Clamped before the cast, so huge values cannot overflow: 5 gives 20, 7200 gives 3600, 600
  // stays 600.
  return static_cast<int>(std::clamp<std::uint32_t>(*value, 20, 3600));
}

int RunLoop(ProgramAction action, WindowLayer* windows) {
  // The clock of the loop: the system clock, or the scaled clock the
  // environment asks for.
  std::unique_ptr<ScaledClock> scaled = platform::ScaledClockFromEnvironment();
  // The cast gives both branches of the conditional one type.
  const platform::Clock& clock = scaled ? static_cast<const platform::Clock&>(*scaled) : platform::SystemClock();
  platform::EventLoop loop(clock, scaled ? scaled->rate() : 1.0);
  const std::int64_t boot_uptime = platform::SystemUptimeMs();
  const std::int64_t real_start = RealNowNs();

  ProcessLauncher launcher;
  ServiceSettings settings;
  std::string folder = platform::ProgramFolder();
  settings.program_folder = folder;
  settings.clock = &clock;
  if (scaled) {
    ScaledClock* c = scaled.get();
    // Under a scaled clock, uptime is boot uptime plus scaled elapsed milliseconds: 10000 ms at
    // boot and 3,000,000,000 ns elapsed give 13000.
    settings.uptime_ms = [c, boot_uptime, real_start] {
      (void)real_start;
      return boot_uptime + c->ElapsedNs() / 1000000;
    };
  }
  settings.launcher = &launcher;
  settings.systemd_service = action == ProgramAction::kService;
  // Only application mode keeps windows; service mode runs without them even when a window layer
  // is passed.
  if (action != ProgramAction::kApplication) windows = nullptr;
  if (windows != nullptr) settings.observer = windows->observer();
  MonitorService service(settings);

  // The handler holds service and loop by reference; both live until RunLoop returns.
  Status watched = loop.WatchSignals({SIGTERM, SIGINT, SIGUSR1, SIGUSR2, SIGHUP}, [&](int sig) {
    switch (sig) {
      case SIGTERM:
      case SIGINT:
        service.Stop();
        loop.Quit();
        break;
      case SIGUSR1: service.Pause(); break;
      case SIGUSR2: service.Continue(); break;
      // SIGHUP ends only the application; the service keeps running.
      case SIGHUP:
        // The end of the desktop session the program runs in.
        if (action == ProgramAction::kApplication) {
          service.Stop();
          loop.Quit();
        }
        break;
      default: break;
    }
  });
  if (!watched.ok()) {
    std::cerr << "VekMonitorService: " << watched.message() << "\n";
    return 1;
  }
  Status started = service.Start(loop);
  if (!started.ok()) {
    std::cerr << "VekMonitorService: cannot create the monitor window: " << started.message() << "\n";
    if (action == ProgramAction::kService) {
      // The event log gets the error only in service mode; stderr gets it in every mode.
      platform::WriteEventLog(kServiceName, platform::EventType::kError, 0, started.message());
    }
    return 1;
  }
  // systemd is told the service is ready only after the monitor window was created.
  if (action == ProgramAction::kService) ::sd_notify(0, "READY=1");
  // From here the window layer runs the loop, and no drive check timer is set.
  if (windows != nullptr) return windows->Run(service, loop);
  // Without windows the drive check runs on a timer of the loop, with the
  // settings the drive check window starts with.
  std::unique_ptr<DriveCheck> drive_check;
  const int interval = DriveCheckIntervalSeconds();
  if (interval > 0) {
    DriveCheckSettings drive;
    drive.sessions_folder = service.sessions_folder();
    drive.clock = &clock;
    drive.query_events = EventLibraryQuery(service.program_folder());
    drive.message = [&service](std::string_view text, MessageType type) { service.WriteMessage(text, type); };
    drive_check = std::make_unique<DriveCheck>(std::move(drive));
    // The timer holds drive_check by reference; it lives until loop.Run returns.
    loop.SetTimer(interval * 1000, [&drive_check] { drive_check->RunPass(); });
  }
  loop.Run();
  // Returns 0 however the loop ended.
  return 0;
}

}  // namespace

ProgramAction ParseServiceCommandLine(const std::vector<std::string>& arguments) {
  ProgramAction action = ProgramAction::kApplication;
  for (const std::string& argument : arguments) {
    // An argument needs a '-' or '/' and at least one more character; others are skipped. Names
    // ignore case, the first INSTALL or UNINSTALL wins at once, and SERVICE is only remembered, so
    // "/service -install" gives kInstall.
    if (argument.size() < 2 || (argument[0] != '-' && argument[0] != '/')) continue;
    const std::string_view name = std::string_view(argument).substr(1);
    if (EqualsIgnoreCase(name, "INSTALL")) return ProgramAction::kInstall;
    if (EqualsIgnoreCase(name, "UNINSTALL")) return ProgramAction::kUninstall;
    if (EqualsIgnoreCase(name, "SERVICE")) action = ProgramAction::kService;
  }
  return action;
}

namespace {

// A value as a unit file's quoted word: specifiers and quoting escaped.
std::string UnitQuoted(std::string_view value) {
  std::string quoted = "\"";
  for (char c : value) {
    // "%" is doubled to stop specifier expansion, and backslash and quote are escaped: a%b"c
    // becomes "a%%b\"c".
    if (c == '%') quoted += "%%";
    else if (c == '\\' || c == '"') quoted += std::string("\\") + c;
    else quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

std::string ServiceUnitText(std::string_view host_program, std::string_view system_root) {
  std::string text;
  text += "[Unit]\n";
  text += "Description=VEK Monitor Service: runs VEK - Vektorium backup sessions by schedule\n";
  text += "After=local-fs.target network-online.target\n";
  text += "Wants=network-online.target\n\n";
  text += "[Service]\n";
  text += "Type=simple\n";
  if (!system_root.empty()) text += "Environment=" + UnitQuoted("VEK_SYSTEM_ROOT=" + std::string(system_root)) + "\n";
  // The host path goes in as it is, followed by the service switch.
  text += "ExecStart=" + std::string(host_program) + " /service\n";
  text += "Restart=on-failure\n";
  text += "RestartSec=5\n";
  // KillMode=process makes systemd stop only the main process, not the runs it launched.
  text += "KillMode=process\n\n";
  text += "[Install]\n";
  text += "WantedBy=multi-user.target\n";
  return text;
}

int RunServiceProgram(const std::vector<std::string>& arguments, WindowLayer* windows) {
  const ProgramAction action = ParseServiceCommandLine(arguments);
  // Checked before any action, install and uninstall included.
  if (!platform::GetPlatformVersion().ok()) {
    std::cerr << "Cannot get OS version info!\n";
    return 1;
  }
  if (action == ProgramAction::kInstall) return Install();
  if (action == ProgramAction::kUninstall) return Uninstall();

  // Only root and the administrators schedule; everybody else's desktop
  // shows the scheduler that runs, if any.
  const bool may_schedule = platform::IsAdministrator(::geteuid());
  // A viewer runs when a root service monitor already exists, or for any user who may not
  // schedule.
  if (action == ProgramAction::kApplication && (FindServiceMonitor() || !may_schedule)) {
    Result<std::unique_ptr<platform::InstanceLock>> viewer =
        platform::InstanceLock::Acquire("VekMonitorView");
    if (windows == nullptr || !viewer.ok()) {
      // An administrator, or a failed viewer lock, gets the one-instance text; a non-administrator
      // without a window layer gets the not-allowed text.
      std::cerr << "VekMonitorService: " << (may_schedule || !viewer.ok() ? kOnlyOneInstance : kNotAllowed) << "\n";
      return 1;
    }
    return windows->RunViewer();
  }
  // Reached by a non-administrator only in service mode, since application mode already took the
  // viewer path.
  if (!may_schedule) {
    std::cerr << "VekMonitorService: " << kNotAllowed << "\n";
    return 1;
  }

  // One scheduler per machine, whoever started it and in which mode.
  Result<std::unique_ptr<platform::InstanceLock>> instance =
      platform::InstanceLock::AcquireMachine("VekMonitorService");
  if (!instance.ok()) {
    // An existing lock gives the plain text; any other error appends the status message.
    const std::string text = instance.status().code() == kErrorAlreadyExists
                                 ? std::string(kOnlyOneInstance)
                                 : std::string(kOnlyOneInstance) + " " + instance.status().message();
    std::cerr << "VekMonitorService: " << text << "\n";
    if (action == ProgramAction::kService) {
      platform::WriteEventLog(kServiceName, platform::EventType::kError, 0, text);
    }
    return 1;
  }
  // The machine lock stays held in instance until RunLoop returns.
  return RunLoop(action, windows);
}

}  // namespace vek::service
