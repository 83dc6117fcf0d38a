// The installation vekconfig manages: this computer's own, or, in remote
// mode, another computer's reached over its administrative shares. Every
// path of a managed computer then starts with the UNC prefix "\\ALPHA\" and
// a drive letter is followed by "$" instead of ":" ("\\ALPHA\C$\vek\sessions\");
// the platform layer reaches such paths over SMB (or through its share
// table), so the windows read and write them like local ones.
//
// The windows that work on the store or the sessions folder take their
// paths from CurrentInstallation(): StoreRoot() for the backup store,
// sessions_folder for the settings files, ManagedPath() for a path the user
// typed or chose on the managed computer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace vek::config {

struct Installation {
  std::string computer;         // empty: this computer
  std::string program_folder;   // Windows form, no trailing "\" (remote: with the UNC prefix)
  std::string sessions_folder;  // Windows form, trailing "\" (remote: with the UNC prefix)
  std::string logs_folder;      // trailing "\"
  char backup_drive = 'C';      // sessions.vek [General] "BackupDrive"
  bool remote() const { return !computer.empty(); }
};

// "" for this computer, "\\" + computer + "\" in remote mode.
std::string StorePrefix(const Installation& installation);
// ':' for this computer, '$' in remote mode.
char DriveSeparator(const Installation& installation);
// The store root: prefix, backup drive letter, separator and "\backup\"
// ("E:\backup\", "\\ALPHA\E$\backup\"); its trees are "current\",
// "history\" and "database\" below it.
std::string StoreRoot(const Installation& installation);

// A path of the managed computer as this program reaches it: in remote mode
// "C:\data\*.*" becomes "\\ALPHA\C$\data\*.*"; UNC paths, "session: " rows
// and every path of this computer stay as they are.
std::string ManagedPath(std::string_view computer, std::string_view path);
// Back to the managed computer's own form: "\\ALPHA\C$\data" becomes
// "C:\data"; any other path stays as it is.
std::string LocalFormOf(std::string_view path);

// The logs folder of an installation, trailing "\": position.vek
// [ChangeRemote] "ChLogs" of the sessions folder; the program folder (the
// default) gives the program folder followed by "\logs\".
std::string LogsFolderOf(std::string_view sessions_folder, std::string_view program_folder);

// The installation at start: this computer, the given folders, the backup
// drive of sessions.vek.
Installation LocalInstallation(std::string_view program_folder, std::string_view sessions_folder);

// The installation of another computer: connects "\\computer\C$" with the
// account, reads "ChSes" from the registry of that computer's system root
// (kRemoteRegistry below its C$ share), turns a value with a drive letter
// into its UNC form, checks that the folder exists and reads the backup
// drive from its sessions.vek. The logs folder is the sessions folder
// without its last "sessions\" level, plus "logs\" (created). Errors are
// values; nothing of the current installation changes.
inline constexpr std::string_view kRemoteRegistry = "var\\lib\\vek\\registry.reg";
Result<Installation> OpenRemoteInstallation(std::string_view computer, std::string_view user,
                                            std::string_view password);

// "Error connecting to : ALPHA , please check your network && security
// settings.\n\rCome back when the command "\\ALPHA\c$" is working at the
// command prompt."
std::string ConnectErrorMessage(std::string_view computer);

// The computers this program can name without browsing the network (Linux
// has no network neighbourhood to list): the servers of the share table,
// of drive letters mapped to shares and of this logon session's
// connections, sorted, each once (letter case ignored).
std::vector<std::string> KnownComputers();

// The installation the windows work on, process-wide (the windows are one
// thread). Set at start and by the switch of remote mode.
const Installation& CurrentInstallation();
void SetCurrentInstallation(Installation installation);

}  // namespace vek::config
