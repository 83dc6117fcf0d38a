// The vekrestore command line: writes a restore request ([VEK_Restore] of
// sessions.vek) for store paths given on the command line, for a restore
// without the configuration application; `vek VEK_Restore` carries it out.
#pragma once

#include <string>
#include <vector>

namespace vek::engine {

enum class RestoreCliExit {
  kDone = 0,
  kFailed = 1,  // the request could not be written
  kUsage = 2,   // unknown option, no item, a path on no drive
};

// Runs one command (arguments without the program name) for the sessions
// folder of `program_folder` (Windows form, no trailing "\"); what it
// prints goes to `out`, errors to `err`.
RestoreCliExit RunRestoreCommand(const std::vector<std::string>& args, const std::string& program_folder,
                                 std::string* out, std::string* err);

}  // namespace vek::engine
