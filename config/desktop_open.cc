/*
 * Runs the desktop opener on one path and turns the outcome into a message for the user.
 * OpenWithDesktop starts kDesktopOpener hidden, with the path as its only argument, and waits for
 * it to end. DesktopOpenFailure maps a start error or an exit code to text, and StartFailure does
 * the same for any program that failed to start.
 */
#include "config/desktop_open.h"

#include "platform/process.h"

namespace vek::config {

Result<int> OpenWithDesktop(const std::string& host_path) {
  platform::ProcessOptions options;
  options.window = platform::ProcessWindow::kHidden;
  options.wait = platform::ProcessWait::kYes;
  const Result<platform::StartedProcess> run =
      platform::StartProgram({std::string(kDesktopOpener), {host_path}}, options);
  if (!run.ok()) return run.status();
  // A finished run that reports no exit code counts as 0, which is success.
  return run->exit_code.value_or(0);
}

std::string DesktopOpenFailure(std::string_view host_path, const Result<int>& opened) {
  const std::string head = "Cannot open \"" + std::string(host_path) + "\":\n";
  if (!opened.ok()) {
    // Not-found means no opener could be started at all. Every other start error passes its own
    // message on.
    if (opened.status().code() == kErrorFileNotFound) {
      return head + "the desktop has no program that opens files and folders (" + std::string(kDesktopOpener) +
             " of the package xdg-utils is not installed).";
    }
    return head + "the desktop's opener could not be started: " + opened.status().message();
  }
  switch (*opened) {
    case 0: return {};
    case 1: return head + "the desktop's opener did not take the request.";
    case 2: return head + "it does not exist.";
    case 3: return head + "the desktop has no program for this kind of file.";
    case 4: return head + "the program that should open it failed.";
    default: break;
  }
  // Codes above 128 are read as an end by signal: 137 gives signal 9. Other codes, 7 for example,
  // get the general sentence.
  if (*opened > 128) return head + "the desktop's opener was ended by signal " + std::to_string(*opened - 128) + ".";
  return head + "the desktop's opener ended with code " + std::to_string(*opened) + ".";
}

std::string StartFailure(std::string_view what, const Status& started) {
  if (started.ok()) return {};
  return "Cannot start " + std::string(what) + ":\n" + started.message();
}

}  // namespace vek::config
