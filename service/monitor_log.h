// The monitor message log: every notable event of the service becomes a
// small log file in the logs folder, registered in "histories.vek" beside
// the engine's run logs so that the log viewer lists it with them.
#pragma once

#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/status.h"

namespace vek::service {

// Message types, as "Type" of the history entry.
enum class MessageType { kError = 0, kInformation = 2 };

enum class LogonFailure { kNo, kYes };

// The logs folder of the service, with a trailing "\": "ChLogs" of section
// "ChangeRemote" in "position.vek" of the sessions folder, or the program
// folder + "\logs\" when that setting is missing or names the program folder.
std::string MonitorLogsFolder(std::string_view program_folder, std::string_view sessions_folder);

// "yyyy-mm-dd hhnnss MonitorMessage": names the message's log file and its
// section of "histories.vek".
std::string MonitorMessageName(const platform::CivilTime& now);

// "dd/mm/yyyy hh:nn:ss", the time form of the messages.
std::string MonitorTimeText(const platform::CivilTime& t);

// The lines of one message (CR LF line ends).
std::string MonitorMessageText(std::string_view version, std::string_view computer,
                               const platform::CivilTime& now, std::string_view text, LogonFailure logon);

class MonitorLog {
 public:
  // Folders in Windows form without (program) and with (sessions) a
  // trailing "\".
  MonitorLog(std::string program_folder, std::string sessions_folder, const platform::Clock& clock);

  // Appends the message to "<logs>\<name>.log" and writes "Names"/"Last_Log"
  // and "<name>"/"Type" into "histories.vek". Failures are returned, and the
  // service goes on without them.
  Status Write(std::string_view text, MessageType type, LogonFailure logon = LogonFailure::kNo);

  const std::string& sessions_folder() const { return sessions_folder_; }

 private:
  std::string program_folder_;
  std::string sessions_folder_;
  const platform::Clock& clock_;
  std::string version_;
};

}  // namespace vek::service
