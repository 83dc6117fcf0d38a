// A database rebuild in a process of its own, for the tests that kill one
// in the middle: "rebuild_helper <drive>" takes the store lock of that
// backup drive and rebuilds the whole store. VEK_TEST_KILL_AT="<kind> <n>"
// kills the process (SIGKILL) just before the n-th file operation of that
// kind (read, write, create, rename, delete or any) after the lock is taken.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "config/store_rebuild.h"
#include "platform/fault_injection.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const vek::engine::StoreLayout layout(argv[1][0]);
  vek::config::MaintenanceLock lock;
  if (lock.Acquire(layout) != vek::config::MaintenanceLock::Outcome::kHeld) return 3;
  if (const char* kill_at = std::getenv("VEK_TEST_KILL_AT")) {
    std::istringstream in(kill_at);
    std::string kind;
    long n = 0;
    in >> kind >> n;
    long count = 0;
    vek::platform::SetFileFaultHook([kind, n, count](vek::platform::FileOp op, std::string_view) mutable {
      using vek::platform::FileOp;
      const bool match = kind == "any" || (kind == "read" && op == FileOp::kRead) ||
                         (kind == "write" && op == FileOp::kWrite) || (kind == "create" && op == FileOp::kCreate) ||
                         (kind == "rename" && op == FileOp::kRename) || (kind == "delete" && op == FileOp::kDelete);
      if (match && ++count == n) ::kill(::getpid(), SIGKILL);
      return vek::Status::Ok();
    });
  }
  const vek::config::RebuildResult result = vek::config::RebuildDatabase(layout, "", lock, nullptr);
  return result.end == vek::config::WalkEnd::kFinished ? 0 : 1;
}
