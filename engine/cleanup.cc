#include "engine/cleanup.h"

namespace vek::engine {

void CleanUpRun(EngineContext&) {}
void RefreshFolderSizes(EngineContext&) {}

}  // namespace vek::engine
