// Steps of the run modes that the engine does not carry yet: each does
// nothing, so every mode still runs from start to its orderly end.
#include "engine/passes.h"

#include "common/ini.h"
#include "engine/names.h"
#include "engine/restore_pass.h"

namespace vek::engine {


// A restore has no FTP uploads until the engine carries the FTP transfer.
std::unique_ptr<RestoreUploader> MakeRestoreUploader(EngineContext&, const RestoreRequest&) { return nullptr; }


}  // namespace vek::engine
