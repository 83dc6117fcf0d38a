// Steps of the run modes that the engine does not carry yet: each does
// nothing, so every mode still runs from start to its orderly end.
#include "engine/passes.h"

#include "common/ini.h"
#include "engine/names.h"

namespace vek::engine {


bool ReadRestoreRequest(EngineContext& ctx) {
  const IniFile sessions(ctx.sessions_folder + std::string(kSessionsFile));
  return !sessions.ReadSection(kRestoreSession).empty();
}

bool RestoreTargetsFtp(const EngineContext&) { return false; }
void RestorePass(EngineContext&) {}
void WriteRestoreFtpFailure(EngineContext&) {}

bool FtpConnect(EngineContext&, const std::string&) { return false; }
void FtpDisconnect(EngineContext&) {}

}  // namespace vek::engine
