// The names the engine gives its files and folders, and its reserved session
// names, in one place: run log names, log files, completion markers, flag
// files and the folders below the program folder that hold them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace vek::engine {

// Reserved session names.
inline constexpr std::string_view kRestoreSession = "VEK_Restore";
inline constexpr std::string_view kDeleteSession = "VEK_Delete";
inline constexpr std::string_view kSelfBackupSession = "-=Self_Backup=-";
inline constexpr std::string_view kTempSession = "TEMPSESSION";
inline constexpr std::string_view kFirstTimeSession = "-=First_Time_Session=-";
inline constexpr std::string_view kDefaultAccount = "-=default=-";
inline constexpr std::string_view kLocalDrivesLabel = "-=Local_Drives=-";
inline constexpr std::string_view kUnknownText = "-=unknown=-";

// The host label of a computer: its name, or "-=Local_Drives=-" when the
// name cannot be read (empty, or "???").
std::string HostLabelOf(std::string_view computer_name);

// Settings files of the sessions folder.
inline constexpr std::string_view kSessionsFile = "sessions.vek";
inline constexpr std::string_view kPositionFile = "position.vek";
inline constexpr std::string_view kHistoriesFile = "histories.vek";
inline constexpr std::string_view kActivityFile = "activity.vek";

// A session name as it appears inside a file name: characters that cannot
// be part of a Windows file name ("\ / : * ? \" < > |" and control
// characters) become "_", so no session name can point a file of the run
// into another folder. Every name below goes through it.
std::string FileNameSafe(std::string_view session);

// The longest session name (in bytes) whose files can all be named: the
// longest of them, the tracking log "yyyy-mm-dd hhnnss <session> VEK
// Tracking Log.csv", adds 39 bytes, and a file name holds at most 255.
inline constexpr std::size_t kLongestSessionName = 255 - 39;

// "yyyy-mm-dd hhnnss <session>": names a run's log, its History folder and
// its section of histories.vek.
std::string RunLogName(const platform::CivilTime& start, std::string_view session);

// True for a text that RunLogName can have made: the start time's digits
// and separators, then a file-name-safe session name. A run name read from
// a store file (an index, a histories file) is used as a folder name only
// when it is one: a damaged or planted record can then never point outside
// the run folders.
bool IsRunLogName(std::string_view name);

// logs_folder (with its trailing "\") + run log name + ".log".
std::string LogFilePath(std::string_view logs_folder, std::string_view run_log_name);

// "<session> yyyy-mm-dd hhnn.vek": the completion marker of a run that
// started at `run_start`.
std::string CompletionMarkerName(std::string_view session, const platform::CivilTime& run_start);

// The minute a completion marker's name carries (its last fifteen characters
// before ".vek", in any letter case), when the name belongs to `session`;
// nullopt otherwise.
std::optional<platform::CivilTime> CompletionMarkerMinute(std::string_view file_name,
                                                          std::string_view session);

// "<session>.<pid>": the flag file a running engine holds.
std::string FlagFileName(std::string_view session, int pid);

// Folders below the program folder (given without its trailing "\"); the
// results carry no trailing "\".
std::string FlagFolder(std::string_view program_folder);      // "\sessions\flags"
std::string MessagesFolder(std::string_view program_folder);  // "\Messages"
std::string DefaultLogsFolder(std::string_view program_folder);      // "\Logs"

// "yyyy-mm-dd hh:nn:ss", the form of "LastRun" and "LastModified".
std::string SettingsTimeText(const platform::CivilTime& t);

// Appends "\" unless the text already ends with one.
std::string WithTrailingBackslash(std::string_view folder);

}  // namespace vek::engine
