// Running a program that reads its input from standard input (the sendmail
// interface, for one): the program gets the given bytes on its standard
// input and the call waits until it ends.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace vek::platform {

// Runs argv[0] (a host path, or a bare name searched in PATH) with the
// given arguments; no shell is involved. The child inherits standard output
// and error and the environment, but no other open file. The input is
// written in full (unless the child closes its input early) and then
// closed. Returns the exit code, or 128 + the signal number when the child
// was ended by a signal. Fails with kErrorFileNotFound when the program is
// missing, kErrorAccessDenied when it cannot be run, kErrorInvalidParameter
// for an empty argv.
Result<int> RunWithStdin(const std::vector<std::string>& argv, std::string_view input);

}  // namespace vek::platform
