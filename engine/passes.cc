// Steps of the run modes that the engine does not carry yet: each does
// nothing, so every mode still runs from start to its orderly end.
#include "engine/passes.h"

#include "common/ini.h"
#include "engine/names.h"

namespace vek::engine {


}  // namespace vek::engine
