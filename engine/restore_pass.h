// The restore pass: the body of a "VEK_Restore" run (RestorePass in
// passes.h). It writes the restore log's header, restores the request's
// items one after another (copies, uploads, mails, plug-in groups), writes
// the summary and the run history.
//
// Copies go through the layer's shell copy, or, between a store folder and a
// target folder kept open (the files of a folder restore, and file items of
// one folder one after another), by name: either way the new file is
// written under a temporary name in the target folder and takes its final
// name only when complete, so neither a stopped run nor a full disk leaves
// half a file under the target's name, and in the overwrite modes the old
// target stays until the new copy is whole. A target that is there under
// another letter case always goes by path, which finds it. The restored file gets the stored copy's
// last-write time and attributes, and its owner, group and mode (the owner
// and group when run as root). So do the folders the restore makes, where
// they match a folder of the store name for name; a folder that was there
// before keeps its own access. A copy pumps the run's window messages
// between chunks, so "STOP-COPY" aborts the file being copied (its partial
// copy removed, the target as it was) and ends the pass; the summary and
// history are still written.
//
// When the target exists, the copy mode decides (CopyMode): rename gives
// the copy the first free name "name (2).ext", "name (3).ext", ... beside
// the target; ask asks the person at the run's terminal, else on the
// desktop of the run's user (a notification with "Yes" and "No", see
// platform/notify.h), and when nobody answers keeps the existing file and
// renames the copy as above.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/backup_pass.h"
#include "engine/engine_context.h"
#include "engine/restore_request.h"
#include "platform/ask.h"
#include "platform/clock.h"
#include "platform/regional.h"

// ---------------------------------------------------------------------------
// The restore plug-in interface. A plug-in (see backup_pass.h) that restores
// exports
//
//   int PlugRestore(user, password, current_root, database_root,
//                   history_root, session, deleted_prefix,
//                   files, size_kb, log_line, send_status, process_id,
//                   items);
//
// called once per group of request items of one plug-in library and one
// account, in the order the groups first appear in the request. user and
// password are empty for the default account; session is "Restore"; files
// and size_kb are the group's counters (zero at the call) that the plug-in
// adds to; items lists the group's store paths, each with the request's raw
// "Duplicate" value. Non-zero means success.
extern "C" {
struct VekRestoreItems {
  std::int32_t count;
  const char* const* paths;
  const std::int32_t* duplicate;
};
using VekPlugRestoreFn = int (*)(const char* user, const char* password, const char* current_root,
                                 const char* database_root, const char* history_root, const char* session,
                                 const char* deleted_prefix, std::uint64_t* files, std::uint64_t* size_kb,
                                 VekPlugLogFn log_line, VekPlugStatusFn send_status, std::int32_t process_id,
                                 const VekRestoreItems* items);
}

namespace vek::engine {

inline constexpr std::string_view kPluginRestoreExport = "PlugRestore";
inline constexpr std::string_view kRestoreTableHead = "Restored  Total size  Item";

// What the pass counts while it transfers files; the FTP side reports its
// uploads here too.
class RestoreProgress {
 public:
  virtual ~RestoreProgress() = default;
  // One file restored: its size in bytes and the folder it came from.
  virtual void FileRestored(std::uint64_t bytes, std::string_view source_folder) = 0;
  // Milliseconds spent in a transfer or folder creation (the rate's basis).
  virtual void AddTransferTime(double milliseconds) = 0;
  virtual void Log(const std::string& line) = 0;
  // A failure that fails the run.
  virtual void Fail() = 0;
  // The stop request, polled.
  virtual bool StopRequested() = 0;
  // Copy mode "ask": whether the stored copy replaces the existing `target`.
  // kNobody when nobody can answer (the copy then takes a free name).
  virtual platform::Answer AskReplace(const std::string& target) = 0;
};

// Uploads of a restore to an FTP server, supplied by the FTP transfer.
class RestoreUploader {
 public:
  virtual ~RestoreUploader() = default;
  // Prepares the target folder before the first upload; false ends the pass
  // (the uploader has logged why).
  virtual bool PrepareTarget(RestoreProgress& progress) = 0;
  // One stored file to a path on the server.
  virtual void UploadFile(const std::string& source, const std::string& target, RestoreProgress& progress) = 0;
  // The stored folder `source_folder` (ending in "\") with everything below
  // it, ghosts left out, into the folder `target` on the server.
  virtual void UploadFolder(const std::string& source_folder, const std::string& target,
                            RestoreProgress& progress) = 0;
  // True once an FTP command failed (the history records success with
  // errors, "Type" 2).
  virtual bool CommandFailed() const = 0;
};

// The run's uploader when it restores to an FTP server (null otherwise or
// while the engine has no FTP transfer).
std::unique_ptr<RestoreUploader> MakeRestoreUploader(EngineContext& ctx, const RestoreRequest& request);

// ---------------------------------------------------------------------------
// Log lines (pure).

// "%s  %s%s  %s": the file count right-aligned in 8, the size text of the
// kilobytes with its integer part right-aligned in 5, the item.
std::string RestoreItemLine(std::uint64_t files, std::uint64_t size_kb, std::string_view item,
                            const platform::RegionalSettings& regional);

// The label of a plug-in group's line: its item, or for several items
// "Plugin <" + the first (history root length + 5) characters of the first
// item + "...>".
std::string PluginGroupLabel(const std::vector<std::string>& items, std::size_t history_root_length);

struct RestoreSummaryFacts {
  bool stopped_by_user = false;
  std::uint64_t files = 0;
  std::uint64_t size_kb = 0;
  platform::CivilTime start;
  platform::CivilTime end;
  double transfer_ms = 0;
};

// From "Restore stopped by user!" (when stopped) to the rate line.
std::vector<std::string> BuildRestoreSummary(const RestoreSummaryFacts& facts,
                                             const platform::RegionalSettings& regional);

// "Total" of the history: files, ",,,,", the size text, ",", elapsed.
std::string RestoreTotalText(std::uint64_t files, std::uint64_t size_kb, std::string_view elapsed);

}  // namespace vek::engine
