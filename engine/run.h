// The engine program from start to exit: the start checks, the run's folders,
// its hidden window and flag file, the choice of run mode from the session
// name, and the orderly end (completion marker, stop request cleared, flag
// file deleted). One run per process.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/registry.h"

namespace vek::engine {

inline constexpr std::string_view kEngineWindowClass = "TVekFormless";
inline constexpr std::string_view kEngineWindowTitle = "VEK123";
inline constexpr std::string_view kStopCopyMessage = "STOP-COPY";

enum class RunMode {
  kBackup,                // any other session name
  kRestore,               // "VEK_Restore"
  kSelfBackupAndCleanUp,  // "VEK_Delete"
};

// The mode of a session name, compared without regard to letter case.
RunMode ChooseRunMode(std::string_view session_name);

// The session name of the command line: the arguments joined by one space.
std::string JoinArguments(const std::vector<std::string>& arguments);

// What the caller hands the engine; empty fields take the real facility.
struct EngineEnvironment {
  const platform::Clock* clock = nullptr;   // default: the system clock
  platform::Registry* registry = nullptr;   // default: Registry::Default()
  std::string program_folder;               // default: the executable's folder (no trailing "\")
};

// Runs the engine for the command-line arguments (without the program name).
// Returns the process exit code, which is always 0: a run's outcome is told
// by its log and history.
int RunEngine(const std::vector<std::string>& arguments, const EngineEnvironment& environment = {});

}  // namespace vek::engine
