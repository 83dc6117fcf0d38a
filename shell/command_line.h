// vekshell's command line:
//   vekshell --command N -- PATH...   run command N (0..3) for the paths or
//                                     file:// URIs (relative paths: from the
//                                     current folder)
//   vekshell --menu [--flags F]       print the menu model
//   vekshell --register [--user] [--dest DIR]
//   vekshell --unregister [--user] [--dest DIR]
// A path that is on no drive, longer than 260 characters in Windows form, or
// holds a control character (a settings file cannot keep it) is refused:
// the reason goes to standard error and to the desktop as a notification,
// and the exit code is 1 (2 for a wrong command line).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "platform/status.h"

namespace vek::shell {

// The Windows form of a path or file:// URI given on the command line.
Result<std::string> SelectionPath(const std::string& argument);

int RunVekshell(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace vek::shell
