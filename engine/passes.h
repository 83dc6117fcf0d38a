// The work of each run mode, called by the dispatcher (run.h). Each step
// reports its failures in the log and the run context; none aborts the run.
#pragma once

#include <string>

#include "engine/engine_context.h"

namespace vek::engine {

// The backup pass over the work list (opens the run log, writes the header,
// items, closing lines and run history, sends the status records).
void BackupPass(EngineContext& ctx);

// The clean-up run of "VEK_Delete" and the folder-size refresh after it.
void CleanUpRun(EngineContext& ctx);
void RefreshFolderSizes(EngineContext& ctx);

// Restore: reads [VEK_Restore]; false when the section holds no key at all
// (the run then ends without log, history or marker).
bool ReadRestoreRequest(EngineContext& ctx);
// True when the request names an FTP location.
bool RestoreTargetsFtp(const EngineContext& ctx);
void RestorePass(EngineContext& ctx);
// Restore header, "Not connected to FTP" and the restore closing lines.
void WriteRestoreFtpFailure(EngineContext& ctx);

// FTP sessions (ftp_transfer.h): connect to ctx.session.ftp_host
// ("host[:port]") with the account; false when it fails. The connection
// stays in ctx.ftp for the passes.
bool FtpConnect(EngineContext& ctx, const std::string& account);
void FtpDisconnect(EngineContext& ctx);

// Cancels the network connections of the run's items.
void DisconnectNetwork(EngineContext& ctx);

}  // namespace vek::engine
