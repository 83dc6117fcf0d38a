// VekMonitorService: runs backup sessions by schedule (see service/program.h).
// Started without a switch in a desktop session, it shows the monitor
// window and its tray icon; in service mode, or without a display, it runs
// without windows.
#include <QApplication>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "service/gui/monitor_window.h"
#include "service/program.h"

namespace {

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  const vek::service::ProgramAction action = vek::service::ParseServiceCommandLine(arguments);
  if (action != vek::service::ProgramAction::kApplication || !HasDisplay()) {
    return vek::service::RunServiceProgram(arguments);
  }
  // The service loop takes its stop, pause and continue signals from a
  // descriptor; they must be blocked before Qt starts its threads, or one of
  // those threads would take them with their default action and end the
  // program without its stop message.
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2, SIGHUP}) sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  QApplication app(argc, argv);
  QApplication::setApplicationName("VEK Monitor Service");
  // Hidden windows and closed message boxes never end the program.
  QApplication::setQuitOnLastWindowClosed(false);
  vek::service::gui::QtWindowLayer windows;
  return vek::service::RunServiceProgram(arguments, &windows);
}
