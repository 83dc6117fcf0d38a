#include "engine/log_unit.h"

#include <optional>
#include <string>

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

void SessionLog::OpenRunLogName(const platform::CivilTime& now, std::string_view session) {
  start_time_ = now;
  run_log_name_ = RunLogName(now, session);
}

std::string SessionLog::path() const {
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
    platform::CreateFolders(logs_folder_);
    status = platform::AppendToFile(file, line);
  }
  return status;
}

void WriteRunHistoryType(const EngineContext& ctx, int type) {
  BigIniFile histories(ctx.sessions_folder + std::string(kHistoriesFile));
  histories.WriteString("Names", "Last_Log", ctx.log.run_log_name());
  histories.WriteInteger(ctx.log.run_log_name(), "Type", type);
  histories.Close();
}

void WriteFailedRunLog(EngineContext& ctx, std::string_view message) {
  ctx.log.OpenRunLogName(ctx.clock->NowLocal(), ctx.session_name);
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
  if (facts.drive_check.Failed()) ctx.drive_check_failed = true;
  if (facts.start_kind == StartKind::kSessionAccount) DisconnectNetwork(ctx);

  write("");
  write(std::string(message));
  write("");
  const Result<platform::VolumeSpace> space =
      platform::GetVolumeSpace(std::string(1, ctx.general.backup_drive) + ":\\");
  write(DiskFreeLine(space.ok() ? std::optional<platform::VolumeSpace>(*space) : std::nullopt, regional));
  write("");
  ctx.success = false;
  WriteRunHistoryType(ctx, 0);
}

}  // namespace vek::engine
