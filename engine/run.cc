#include "engine/run.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/ini.h"
#include "common/lFilever.h"
#include "common/places.h"
#include "common/security.h"
#include "engine/destination.h"
#include "engine/engine_context.h"
#include "engine/ftp_transfer.h"
#include "engine/names.h"
#include "engine/passes.h"
#include "platform/files.h"
#include "platform/network.h"
#include "platform/notify.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/window_messages.h"
#include "platform/text.h"

namespace vek::engine {
namespace {

using platform::Hive;

constexpr std::string_view kUsageText =
    "Usage: vek SESSION\n"
    "Runs one session of sessions.vek (the settings folder: sessions below the\n"
    "program folder, or the folder the registry value ChSes names).\n"
    "\n"
    "  vek NAME          backs up the items of session NAME\n"
    "  vek VEK_Restore   restores what the request [VEK_Restore] names\n"
    "  vek VEK_Delete    self-backup of the settings, then expires old versions,\n"
    "                    logs and markers (the service runs it once a day)\n"
    "  vek --version     prints the version\n"
    "\n"
    "The exit code is always 0. A run's outcome is the last line of its log (in\n"
    "Logs below the program folder) and its \"Type\" in sessions/histories.vek:\n"
    "1 success, 2 success with copy errors, 0 errors.\n";

// The engine has no window to show a message in: start failures go to
// standard error, where whoever started it can see them.
void ShowStartError(std::string_view text) { std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data()); }

std::string WithoutTrailingBackslash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '\\') folder.pop_back();
  return folder;
}

// The flag file the run holds for its whole life; the service takes a flag
// file it can delete for a run that ended without finishing.
class FlagFile {
 public:
  FlagFile(const std::string& program_folder, std::string_view session, int pid) {
    const std::string folder = FlagFolder(program_folder);
    if (!platform::CreateFolders(folder).ok()) return;
    path_ = folder + "\\" + FlagFileName(session, pid);
    Result<platform::ExclusiveFile> file = platform::ExclusiveFile::Open(path_);
    if (file.ok()) {
      file_ = std::move(*file);
    } else {
      path_.clear();
    }
  }
  const std::string& path() const { return path_; }
  void CloseAndDelete() {
    if (path_.empty()) return;
    file_.Close();
    if (!platform::DeleteFile(path_).ok()) platform::DeleteFile(path_);
    path_.clear();
  }

 private:
  std::string path_;
  platform::ExclusiveFile file_;
};

void WriteCompletionMarker(const EngineContext& ctx) {
  const std::string folder = MessagesFolder(ctx.program_folder);
  platform::CreateFolders(folder);
  // The marker tells a waiting engine that this run ended; its name is all
  // it says, and after a power failure nobody waits for it: it is created
  // (or emptied) without a flush.
  platform::CreateEmptyFile(folder + "\\" + CompletionMarkerName(ctx.session_name, ctx.run_start));
}

void RunBackup(EngineContext& ctx) {
  SessionReadPlaces places{ctx.program_folder, ctx.sessions_folder, ctx.host_label};
  if (!ReadSession(ctx.session_name, places, &ctx.work_list, &ctx.session)) {
    const std::string sessions_file = ctx.sessions_folder + std::string(kSessionsFile);
    const Result<std::string> host = platform::ToHostPath(sessions_file);
    std::fprintf(stderr, "vek: session \"%s\" has no items in %s\n", ctx.session_name.c_str(),
                 (host.ok() ? *host : sessions_file).c_str());
    WriteFailedRunLog(ctx, "Cannot read session settings. Probably session is empty.");
    // The monitor keeps a run in its list until it hears the end.
    ctx.SendNotice(RunState::kFinished);
    return;
  }
  ctx.success = true;
  ctx.no_copy_errors = true;
  if (!ctx.session.ftp_host.empty()) {
    const std::string sessions_file = ctx.sessions_folder + std::string(kSessionsFile);
    const std::string account = IniFile(sessions_file).ReadString(ctx.session_name, "Account1", kDefaultAccount);
    if (FtpConnect(ctx, account)) {
      BackupPass(ctx);
      FtpDisconnect(ctx);
    } else {
      WriteFailedRunLog(ctx, "Not connected to FTP", ctx.ftp ? ctx.ftp->connect_failure() : std::string());
      IniFile(sessions_file).WriteInteger(ctx.session_name, "Type", 0);
      ctx.SendNotice(RunState::kFinished);
    }
    return;
  }
  BackupPass(ctx);
  if (ctx.session.disconnect_after) DisconnectNetwork(ctx);
}

void RunSelfBackupAndCleanUp(EngineContext& ctx) {
  ctx.session_name = std::string(kSelfBackupSession);
  // The self-backup's store lock stays taken through the clean-up.
  ctx.keep_store_lock = true;
  SessionReadPlaces places{ctx.program_folder, ctx.sessions_folder, ctx.host_label};
  if (ReadSession(ctx.session_name, places, &ctx.work_list, &ctx.session)) {
    ctx.success = true;
    BackupPass(ctx);
  }
  ctx.session_name = std::string(kDeleteSession);
  CleanUpRun(ctx);
  if (ctx.store_lock.held()) RefreshFolderSizes(ctx);
  // The refresh's index writes are flushed one by one: the clean-up is done.
  ctx.clean_up_marker.Remove();
  ctx.store_lock.Release();
}

// False when there is no restore request: the run then ends at once.
bool RunRestore(EngineContext& ctx) {
  if (!ReadRestoreRequest(ctx)) return false;
  ctx.success = true;
  if (RestoreTargetsFtp(ctx)) {
    const std::string account = IniFile(ctx.sessions_folder + std::string(kSessionsFile))
                                    .ReadString(kRestoreSession, "Account1", kDefaultAccount);
    if (FtpConnect(ctx, account)) {
      RestorePass(ctx);
      FtpDisconnect(ctx);
    } else {
      WriteRestoreFtpFailure(ctx);
    }
  } else {
    RestorePass(ctx);
  }
  return true;
}

}  // namespace

std::unique_ptr<platform::MessageWindow> CreateEngineWindow(StopState* stop) {
  auto on_message = [stop](std::uint32_t, std::string_view bytes) {
    std::string_view text = bytes.substr(0, std::min<size_t>(bytes.size(), 251));
    text = text.substr(0, text.find('\0'));
    if (text == kStopCopyMessage) {
      stop->copy_cancel = true;
      stop->stop = true;
    }
  };
  Result<std::unique_ptr<platform::MessageWindow>> made =
      platform::MessageWindow::Create(kEngineWindowClass, kEngineWindowTitle, on_message);
  return made.ok() ? std::move(*made) : nullptr;
}

// What a user who may not reach the installation's files is told.
static std::string AdministratorsNeeded() {
  return "running VEK needs root or membership of the administrators group (" + platform::AdministratorsGroup() + ")";
}

// A start problem an administrator must hear of, also from a run nobody
// watches (a cron job): standard error and the system log.
static void ReportStartProblem(const std::string& problem, platform::EventType type) {
  std::fprintf(stderr, "vek: %s\n", problem.c_str());
  platform::WriteEventLog("VEK", type, 0, problem);
}

// Damaged lines of the registry file and of the settings files the run
// reads are reported where an administrator looks (the system event log and
// standard error), naming the file and line; the readable values are used.
static void ReportDamagedSettings(std::vector<std::string> problems, const std::string& sessions_folder) {
  bool denied = false;
  for (std::string_view file : {kSessionsFile, kPositionFile}) {
    const std::string path = sessions_folder + std::string(file);
    const std::vector<std::string> found = IniFile(path).Check();
    problems.insert(problems.end(), found.begin(), found.end());
    if (!found.empty()) denied = denied || platform::ReadWholeFile(path).status().code() == kErrorAccessDenied;
  }
  if (denied) problems.push_back("cannot read the settings: " + AdministratorsNeeded());
  for (const std::string& problem : problems) ReportStartProblem(problem, platform::EventType::kWarning);
}

// A log that could not be written leaves the run without a word anywhere
// else: say where it should have been.
static void ReportUnwrittenLog(const SessionLog& log) {
  if (log.open_error().ok()) return;
  const Result<std::string> host = platform::ToHostPath(log.path());
  const std::string file = host.ok() ? *host : log.path();
  std::string message = log.open_error().message();
  if (message.find(file) == std::string::npos) message = file + ": " + message;
  std::string problem = "cannot write the session log: " + message + "; the run's lines are lost";
  if (log.open_error().code() == kErrorAccessDenied) problem += " (" + AdministratorsNeeded() + ")";
  ReportStartProblem(problem, platform::EventType::kError);
}

RunMode ChooseRunMode(std::string_view session_name) {
  if (EqualsIgnoreCase(session_name, kRestoreSession)) return RunMode::kRestore;
  if (EqualsIgnoreCase(session_name, kDeleteSession)) return RunMode::kSelfBackupAndCleanUp;
  return RunMode::kBackup;
}

std::string JoinArguments(const std::vector<std::string>& arguments) {
  std::string name;
  for (const std::string& argument : arguments) {
    if (!name.empty()) name += ' ';
    name += argument;
  }
  return name;
}

int RunEngine(const std::vector<std::string>& arguments, const EngineEnvironment& environment) {
  if (arguments.empty()) return 0;
  // These two are answered, never run: no session can be named so.
  if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "--version")) {
    const std::string text = arguments[0] == "--help" ? std::string(kUsageText) : "vek " + GetOwnFileVersion() + "\n";
    std::fputs(text.c_str(), stdout);
    return 0;
  }
  // Whatever mask the caller had, nothing the engine makes is writable by
  // others; folders that must be closed further are given their modes.
  platform::SetFileCreationMask(022);

  const Result<platform::PlatformVersion> version = platform::GetPlatformVersion();
  if (!version.ok()) {
    ShowStartError("Cannot get OS version info!");
    return 0;
  }
  if (version->platform_id == platform::PlatformId::kNt && version->major <= 3) {
    ShowStartError("This program must be run under WindowsNT 4.0 (with service pack 3) or later!");
    return 0;
  }

  EngineContext ctx;
  ctx.nt_family = version->platform_id == platform::PlatformId::kNt;
  ctx.clock = environment.clock != nullptr ? environment.clock : &platform::SystemClock();
  ctx.registry = environment.registry != nullptr ? environment.registry : &platform::Registry::Default();
  platform::Registry& registry = *ctx.registry;
  // Read before the run writes anything: a rewrite keeps only readable values.
  std::vector<std::string> registry_problems = registry.Warnings();

  ctx.session_name = JoinArguments(arguments);

  std::unique_ptr<platform::MessageWindow> window = CreateEngineWindow(&ctx.stop);
  ctx.window = window.get();
  ctx.host_label = HostLabelOf(platform::ComputerName());
  ctx.run_start = ctx.clock->NowLocal();

  ctx.program_folder = environment.program_folder.empty() ? WithoutTrailingBackslash(platform::ProgramFolder())
                                                          : WithoutTrailingBackslash(environment.program_folder);
  if (environment.program_folder.empty() && platform::ToWindowsPath(platform::ProgramFolderHost()).empty()) {
    // Without a drive there is no sessions folder to read or to note.
    ShowStartError("The program folder " + platform::ProgramFolderHost() +
                   " is on no drive of the drive table (HKEY_LOCAL_MACHINE\\SYSTEM\\Vek\\DosDevices): "
                   "map its drive there and run again.");
    platform::WriteEventLog("VEK", platform::EventType::kError, 0,
                            "The program folder " + platform::ProgramFolderHost() +
                                " is on no drive of the drive table (HKEY_LOCAL_MACHINE\\SYSTEM\\Vek\\DosDevices).");
    return 0;
  }
  ctx.sessions_folder = SessionsFolder(registry, ctx.program_folder, WriteBack::kYes);

  ctx.general = ReadGeneralSettings(ctx.sessions_folder);
  ReportDamagedSettings(std::move(registry_problems), ctx.sessions_folder);

  ctx.process_id = platform::CurrentProcessId();
  MonitorLink monitor(registry);
  ctx.monitor = &monitor;
  ctx.status_name = ctx.session_name;
  if (ctx.session_name.size() > kLongestSessionName) {
    // No file of the run could be named: nothing is written, and the reason
    // goes where an administrator looks.
    const std::string problem = "Session name too long: " + std::to_string(ctx.session_name.size()) +
                                " bytes, at most " + std::to_string(kLongestSessionName) + " (" + ctx.session_name +
                                ")";
    ShowStartError("vek: " + problem);
    platform::WriteEventLog("VEK", platform::EventType::kError, 0, problem);
    ctx.SendNotice(RunState::kFinished);
    return 0;
  }
  FlagFile flag_file(ctx.program_folder, ctx.session_name, ctx.process_id);
  ctx.flag_file = flag_file.path();

  registry.CreateKey(Hive::kLocalMachine, platform::kKey180);
  const std::string logs = IniFile(ctx.sessions_folder + std::string(kPositionFile))
                               .ReadString("ChangeRemote", "ChLogs", DefaultLogsFolder(ctx.program_folder));
  ctx.logs_folder = WithTrailingBackslash(logs);
  ctx.log.set_logs_folder(ctx.logs_folder);

  // Nothing below the store's root follows a link, whoever owns it: a
  // folder of the store swapped for a link would lead the run outside.
  platform::RefuseLinksBelow(StoreLayout(ctx.general.backup_drive).root());
  struct LinksRefusedUntilTheEnd {
    ~LinksRefusedUntilTheEnd() { platform::ClearRefusedLinks(); }
  } links_refused;

  {
    TCryptedFile credentials(ctx.sessions_folder + std::string(kSecurityFileName));
    ConnectBackupDrive(ctx.general.backup_drive, credentials);
  }

  const RunMode mode = ChooseRunMode(ctx.session_name);
  switch (mode) {
    case RunMode::kBackup:
      RunBackup(ctx);
      break;
    case RunMode::kSelfBackupAndCleanUp:
      RunSelfBackupAndCleanUp(ctx);
      break;
    case RunMode::kRestore:
      if (!RunRestore(ctx)) {
        // No request: nothing was done, so nothing is recorded.
        flag_file.CloseAndDelete();
        return 0;
      }
      break;
  }

  ReportUnwrittenLog(ctx.log);
  // The share-table connections the run made end with it, as its SMB
  // sessions do.
  platform::CancelConnectionsMadeHere();
  if (mode != RunMode::kSelfBackupAndCleanUp) WriteCompletionMarker(ctx);
  registry.WriteBool(Hive::kLocalMachine, platform::kKey180, "Monitor_Stop", false);
  flag_file.CloseAndDelete();
  ctx.window = nullptr;
  window.reset();
  return 0;
}

}  // namespace vek::engine
