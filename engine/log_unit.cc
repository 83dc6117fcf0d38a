/*
 * Names, claims and writes the per-run log file, and records each run in the histories file.
 * OpenRunLogName comes first: it builds a name from the run's start time and session, claims the
 * file by creating it exclusively, and moves forward a second at a time past names already taken.
 * path and WriteLine then append lines to that file. WriteFailedRunLog opens a log for a run that
 * could not go on, writes the header, the message and the backup drive's free space, and records
 * the run as failed with history type 0.
 */
#include "engine/log_unit.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "common/ini.h"
#include "common/lFilever.h"
#include "engine/backup_log.h"
#include "engine/engine_context.h"
#include "engine/names.h"
#include "engine/passes.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/regional.h"
#include "platform/system.h"

namespace vek::engine {

void SessionLog::OpenRunLogName(const platform::Clock& clock, std::string_view session,
                                const std::function<bool(std::string_view)>& taken) {
  platform::CivilTime start = clock.NowLocal();
  // Run logs name every file a run touched, in every user's folders: they
  // are for root and the administrators alone, as the store's Database is.
  platform::SetUpFolder(logs_folder_, platform::FolderAccess::kAdministrators);
  for (;;) {
    const std::string name = RunLogName(start, session);
    // A name the caller reports as taken, or whose file already exists, is skipped. Any other
    // result of the exclusive create ends the search.
    if (!taken || !taken(name)) {
      const std::string file = LogFilePath(logs_folder_, name);
      Status claimed = platform::CreateNewFile(file);
      // Make the folder and retry once, only when the create failed for a reason other than an
      // existing file and the folder is missing.
      if (!claimed.ok() && claimed.code() != kErrorFileExists && !platform::FolderExists(logs_folder_)) {
        platform::SetUpFolder(logs_folder_, platform::FolderAccess::kAdministrators);
        claimed = platform::CreateNewFile(file);
      }
      // A logs folder that cannot be written to claims nothing; the lines
      // of the run are lost either way.
      if (claimed.code() != kErrorFileExists) {
        start_time_ = start;
        run_log_name_ = name;
        return;
      }
    }
    // The next second, on the clock and in real time.
    platform::CivilTime next = start;
    // Example: a start of 10:00:00.700 gives a next of 10:00:01.000. If now is 10:00:00.900, the
    // wait is 100 ms, and it is capped at one second.
    next.millisecond = 0;
    const std::optional<std::int64_t> next_ns = platform::UnixNsFromLocal(next);
    // A local time with no Unix equivalent ends the search with no name claimed.
    if (!next_ns) return;
    next = platform::LocalFromUnixNs(*next_ns + 1'000'000'000);
    const platform::CivilTime now = clock.NowLocal();
    if (now < next) {
      const std::optional<std::int64_t> now_ns = platform::UnixNsFromLocal(now);
      const std::int64_t wait_ns = now_ns ? std::min<std::int64_t>(*next_ns + 1'000'000'000 - *now_ns, 1'000'000'000)
                                          : 1'000'000'000;
      std::this_thread::sleep_for(std::chrono::nanoseconds(wait_ns));
    }
    const platform::CivilTime after = clock.NowLocal();
    // The next try never reuses a second: it takes whichever is later, next or the clock after the
    // wait.
    start = after < next ? next : after;
  }
}

std::string SessionLog::path() const {
  // Empty when no run log name has been claimed.
  return is_open() ? LogFilePath(logs_folder_, run_log_name_) : std::string();
}

Status SessionLog::WriteLine(std::string_view text) const {
  if (!is_open()) return Status::Error(kErrorInvalidHandle, "no run log is open");
  std::string line(text);
  line += kLogLineEnd;
  const std::string file = path();
  Status status = platform::AppendToFile(file, line);
  if (!status.ok() && !platform::FolderExists(logs_folder_)) {
    // The first line of a run may come before anyone made the logs folder.
    platform::SetUpFolder(logs_folder_, platform::FolderAccess::kAdministrators);
    status = platform::AppendToFile(file, line);
  }
  return status;
}

void WriteRunHistoryType(const EngineContext& ctx, int type) {
  BigIniFile histories(ctx.sessions_folder + std::string(kHistoriesFile));
  // Last_Log points at this run's log, and the section named after that log records the run's
  // type.
  histories.WriteString("Names", "Last_Log", ctx.log.run_log_name());
  histories.WriteInteger(ctx.log.run_log_name(), "Type", type);
  histories.Close();
}

void WriteFailedRunLog(EngineContext& ctx, std::string_view message, std::string_view detail) {
  ctx.log.OpenRunLogName(*ctx.clock, ctx.session_name);
  const platform::RegionalSettings regional = platform::GetRegionalSettings();
  const LineWriter write = [&ctx](const std::string& line) { ctx.log.WriteLine(line); };

  HeaderContext header;
  header.sessions_folder = ctx.sessions_folder;
  header.session_name = ctx.session_name;
  header.computer_name = platform::ComputerName();
  header.file_version = GetOwnFileVersion();
  header.user_name = platform::UserName();
  header.start = ctx.log.start_time();
  const HeaderFacts facts = WriteBackupLogHeader(header, regional, write);
  // Header facts carry over: a failed drive check is kept in the context, and a run started under
  // the session account has its network disconnected.
  if (facts.drive_check.Failed()) ctx.drive_check_failed = true;
  if (facts.start_kind == StartKind::kSessionAccount) DisconnectNetwork(ctx);

  write("");
  write(std::string(message));
  if (!detail.empty()) write(std::string(detail));
  write("");
  // Free space is read at the root of the backup drive letter. When it cannot be read,
  // DiskFreeLine gets nullopt.
  const Result<platform::VolumeSpace> space =
      platform::GetVolumeSpace(std::string(1, ctx.general.backup_drive) + ":\\");
  write(DiskFreeLine(space.ok() ? std::optional<platform::VolumeSpace>(*space) : std::nullopt, regional));
  write("");
  // The run is marked unsuccessful before its history type 0 is written.
  ctx.success = false;
  WriteRunHistoryType(ctx, 0);
}

}  // namespace vek::engine
