// The real engine for the crash tests: the layer's fault hook kills the
// process (SIGKILL, as a power failure or the task manager would end it)
// just before a chosen file operation. VEK_TEST_KILL_AT="<kind> <n>" names
// the n-th operation (from 1) of a kind: read, write, create, rename,
// delete, or any. VEK_TEST_STOP_AT="<kind> <n>" stops the process there
// instead (SIGSTOP), for a test that cuts the power of the backup drive
// while the run stands still and then kills it. VEK_TEST_UNREADABLE="<errno> <prefix>" makes every read
// of a path beginning with the prefix (a folder's listing, a file's look-up)
// fail with that error, as a failing disk or a share that went away does.
// VEK_CLOCK_START="yyyy-mm-dd hh:nn:ss" runs the engine on a clock that
// starts then (VEK_CLOCK_RATE times faster than real time), so that runs
// of a fake week can be made in seconds. Without the variables it runs as
// `vek` does.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/run.h"
#include "platform/clock.h"
#include "platform/fault_injection.h"

namespace {

bool KindMatches(const std::string& kind, vek::platform::FileOp op) {
  using vek::platform::FileOp;
  if (kind == "any") return true;
  switch (op) {
    case FileOp::kRead:
      return kind == "read";
    case FileOp::kWrite:
      return kind == "write";
    case FileOp::kCreate:
      return kind == "create";
    case FileOp::kRename:
      return kind == "rename";
    case FileOp::kDelete:
      return kind == "delete";
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string kind;
  long n = 0;
  int signal = SIGKILL;
  if (const char* kill_at = std::getenv("VEK_TEST_KILL_AT")) {
    std::istringstream in(kill_at);
    in >> kind >> n;
  } else if (const char* stop_at = std::getenv("VEK_TEST_STOP_AT")) {
    std::istringstream in(stop_at);
    in >> kind >> n;
    signal = SIGSTOP;
  }
  int unreadable_error = 0;
  std::string unreadable;
  if (const char* failing = std::getenv("VEK_TEST_UNREADABLE")) {
    std::istringstream in(failing);
    in >> unreadable_error;
    std::getline(in >> std::ws, unreadable);
  }
  // The engine's children (nested sessions) run without the hooks.
  ::unsetenv("VEK_TEST_KILL_AT");
  ::unsetenv("VEK_TEST_STOP_AT");
  ::unsetenv("VEK_TEST_UNREADABLE");
  if (n > 0 || !unreadable.empty()) {
    // The helper thread writes indexes too: the count is shared.
    auto count = std::make_shared<std::atomic<long>>(0);
    vek::platform::SetFileFaultHook([kind, n, signal, count, unreadable, unreadable_error](vek::platform::FileOp op,
                                                                                  std::string_view path) {
      if (n > 0 && KindMatches(kind, op) && ++*count == n) ::kill(::getpid(), signal);
      if (!unreadable.empty() && op == vek::platform::FileOp::kRead && path.starts_with(unreadable)) {
        return vek::Status::FromErrno(unreadable_error, std::string(path));
      }
      return vek::Status::Ok();
    });
  }
  const std::unique_ptr<vek::platform::ScaledClock> clock = vek::platform::ScaledClockFromEnvironment();
  ::unsetenv("VEK_CLOCK_START");
  ::unsetenv("VEK_CLOCK_RATE");
  vek::engine::EngineEnvironment environment;
  environment.clock = clock.get();
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return vek::engine::RunEngine(arguments, environment);
}
