/*
 * Builds the service's message log, in which each message becomes a log file named after its local
 * time. MonitorLogsFolder picks the folder from a setting in the sessions folder's position file.
 * MonitorMessageName and MonitorMessageText build the file name and body, and MonitorLog::Write
 * ties them together, then records the name and type in the histories file. The clock is held by
 * reference, so it must outlive the MonitorLog.
 */
#include "service/monitor_log.h"

#include <cstdio>

#include "common/ini.h"
#include "common/lFilever.h"
#include "engine/names.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/text.h"

namespace vek::service {
namespace {

// Drops every trailing backslash, so "C:\Prog\" and "C:\Prog" compare equal below; a folder made
// only of backslashes becomes empty.
std::string TrimmedFolder(std::string_view folder) {
  while (!folder.empty() && folder.back() == '\\') folder.remove_suffix(1);
  return std::string(folder);
}

}  // namespace

std::string MonitorLogsFolder(std::string_view program_folder, std::string_view sessions_folder) {
  const std::string setting = IniFile(std::string(sessions_folder) + std::string(engine::kPositionFile))
                                  .ReadString("ChangeRemote", "ChLogs", "");
  // The comparison ignores case and trailing backslashes. An empty setting, or one naming the
  // program folder itself, falls back to "<program>\logs\".
  if (setting.empty() || EqualsIgnoreCase(TrimmedFolder(setting), TrimmedFolder(program_folder))) {
    return TrimmedFolder(program_folder) + "\\logs\\";
  }
  // Any other setting is used as written, made to end in a backslash.
  return engine::WithTrailingBackslash(setting);
}

std::string MonitorMessageName(const platform::CivilTime& now) {
  char text[40];
  // All fields are zero-padded and the time has no separators. With one-second precision, two
  // messages in the same second share a name, so Write appends both to one file and one history
  // section.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d%02d%02d", now.year, now.month, now.day, now.hour,
                now.minute, now.second);
  return std::string(text) + " MonitorMessage";
}

std::string MonitorTimeText(const platform::CivilTime& t) {
  char text[40];
  // Day comes first here, unlike the year-first file name.
  std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", t.day, t.month, t.year, t.hour, t.minute,
                t.second);
  return text;
}

std::string MonitorMessageText(std::string_view version, std::string_view computer,
                               const platform::CivilTime& now, std::string_view text, LogonFailure logon) {
  const std::string when = MonitorTimeText(now);
  std::string out;
  out += "Quorvane VEK - Vektorium ver." + std::string(version) + "\r\n";
  out += "Computer name: " + std::string(computer) + "\r\n";
  out += when + "\r\n";
  out += "\r\n";
  out += std::string(text) + "\r\n";
  out += "\r\n";
  // A logon failure adds guidance pointing at the Run As account in the options.
  if (logon == LogonFailure::kYes) {
    out += "\r\n";
    out += "Login Failed. Check user name & password.\r\n";
    out += "Check the account in the \"Options\" window -> \"Misc\" Tab -> \"Run As...\" parameters.\r\n";
    out += "\r\n";
    out += "Errors Found.\r\n";
    out += "\r\n";
  }
  return out;
}

// The program version is read once, here, and reused for every message.
MonitorLog::MonitorLog(std::string program_folder, std::string sessions_folder, const platform::Clock& clock)
    : program_folder_(std::move(program_folder)),
      sessions_folder_(std::move(sessions_folder)),
      clock_(clock),
      version_(GetOwnFileVersion()) {}

Status MonitorLog::Write(std::string_view text, MessageType type, LogonFailure logon) {
  const platform::CivilTime now = clock_.NowLocal();
  const std::string name = MonitorMessageName(now);
  const std::string folder = MonitorLogsFolder(program_folder_, sessions_folder_);
  // The folder chain is created on each write, so a logs folder removed while running comes back.
  Status status = platform::CreateFolders(folder);
  if (status.ok()) {
    status = platform::AppendToFile(folder + name + ".log",
                                    MonitorMessageText(version_, platform::ComputerName(), now, text, logon));
  }
  // The history entries are written even when the log file failed, so the viewer still learns of
  // the message.
  IniFile histories(sessions_folder_ + std::string(engine::kHistoriesFile));
  Status history = histories.WriteString("Names", "Last_Log", name);
  // "Type" is written only after "Last_Log" succeeded, in a section named after the message.
  if (history.ok()) history = histories.WriteInteger(name, "Type", static_cast<int>(type));
  // A failure of the log file outranks a failure of the histories file.
  return status.ok() ? history : status;
}

}  // namespace vek::service
