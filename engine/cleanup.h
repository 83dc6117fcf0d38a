// The daily clean-up of "VEK_Delete" and the folder-size refresh after it.
#pragma once

#include "engine/engine_context.h"
#include "engine/passes.h"

namespace vek::engine {
}  // namespace vek::engine
