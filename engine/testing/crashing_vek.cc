// The real engine for the crash tests: the layer's fault hook kills the
// process (SIGKILL, as a power failure or the task manager would end it)
// just before a chosen file operation. VEK_TEST_KILL_AT="<kind> <n>" names
// the n-th operation (from 1) of a kind: read, write, create, rename,
// delete, or any. Without the variable it runs as `vek` does.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/run.h"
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
  if (const char* kill_at = std::getenv("VEK_TEST_KILL_AT")) {
    std::istringstream in(kill_at);
    std::string kind;
    long n = 0;
    in >> kind >> n;
    // The engine's children (nested sessions) run without the hook.
    ::unsetenv("VEK_TEST_KILL_AT");
    if (n > 0) {
      // The helper thread writes indexes too: the count is shared.
      auto count = std::make_shared<std::atomic<long>>(0);
      vek::platform::SetFileFaultHook([kind, n, count](vek::platform::FileOp op, std::string_view) {
        if (KindMatches(kind, op) && ++*count == n) ::kill(::getpid(), SIGKILL);
        return vek::Status::Ok();
      });
    }
  }
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return vek::engine::RunEngine(arguments);
}
