// The vekdrive command line: lists and changes the drive table (letters ->
// host folders) and the share table (\\server\share -> host folders) of the
// system root in effect.
#pragma once

#include <string>
#include <vector>

namespace vek::drives {

// Exit codes.
enum class DriveExit {
  kDone = 0,
  kFailed = 1,           // the change could not be made (missing folder, letter not mapped, ...)
  kUsage = 2,            // unknown command, wrong arguments, a letter that is not a letter
  kDamagedRegistry = 3,  // the registry file has unreadable lines; nothing was changed
};

// Runs one command (arguments without the program name); what it prints
// goes to `out`, errors to `err`.
DriveExit RunDriveCommand(const std::vector<std::string>& args, std::string* out, std::string* err);

}  // namespace vek::drives
