// The engine program from start to exit: the start checks, the run's folders,
// its hidden window and flag file, the choice of run mode from the session
// name, and the orderly end (completion marker, stop request cleared, flag
// file deleted). One run per process.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine_context.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/window_messages.h"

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

// The engine's hidden window ("TVekFormless" / "VEK123"). Its data message
// is read as a text up to its NUL (at most 251 characters); exactly
// "STOP-COPY" sets the copy-cancel flag, which aborts a copy in progress, and
// the stop flag. Messages are handled only while the engine pumps them
// (EngineContext::PumpMessages). Null when the window cannot be made.
std::unique_ptr<platform::MessageWindow> CreateEngineWindow(StopState* stop);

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
