// Handing a file or a folder to the desktop (xdg-open): help, logs, copies
// taken out of the store. The opener may run as long as the program it
// starts, so callers with a window run OpenWithDesktop off their thread and
// tell the user what DesktopOpenFailure says.
#pragma once

#include <string>
#include <string_view>

#include "platform/status.h"

namespace vek::config {

// The desktop's opener, searched in PATH.
inline constexpr std::string_view kDesktopOpener = "xdg-open";

// Opens `host_path` with the desktop's program for it and waits for the
// opener to end: its exit code, or the error that kept it from starting
// (kErrorFileNotFound when no opener is installed).
Result<int> OpenWithDesktop(const std::string& host_path);

// The text the user is told about an opening, empty when it worked. The
// opener's exit codes: 1 a command line it did not take, 2 a missing file,
// 3 no program for that kind of file, 4 the program failed; 128 + N an end
// by signal N.
std::string DesktopOpenFailure(std::string_view host_path, const Result<int>& opened);

// The text the user is told when `what` ("the backup engine") could not be
// started, empty when it started.
std::string StartFailure(std::string_view what, const Status& started);

}  // namespace vek::config
