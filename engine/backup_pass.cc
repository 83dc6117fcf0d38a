// The backup pass: the body of a backup run.
#include "engine/passes.h"

namespace vek::engine {

void BackupPass(EngineContext&) {}

}  // namespace vek::engine
