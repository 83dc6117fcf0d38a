/*
 * Builds and holds the installation the program works on, either this computer's or another one's
 * reached over its administrative shares, and converts paths between the managed computer's
 * drive-letter form and the UNC form used to reach it. OpenRemoteInstallation connects the C$
 * share, reads the sessions folder setting from the remote registry file through
 * RemoteSessionsSetting, converts it with ManagedPath and derives the program and logs folders
 * from it. The result stays a plain value until SetCurrentInstallation stores it in the single
 * process-wide instance that CurrentInstallation hands out.
 */
#include "config/installation.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "common/ini.h"
#include "config/backup_drive.h"
#include "platform/drive_table.h"
#include "platform/files.h"
#include "platform/network.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace vek::config {
namespace {

// True for paths such as "C:\data" or "d:"; a one-character path or "session: Daily", whose second
// character is 'e', fails.
bool HasDriveLetter(std::string_view path) {
  return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

// A function-local static created on the first call; CurrentInstallation and
// SetCurrentInstallation share this one object.
Installation& Current() {
  static Installation installation;
  return installation;
}

// "ChSes" of another computer's registry file, read over its C$ share. The
// registry class reads host files, so the text is put into a private file
// first.
Result<std::string> RemoteSessionsSetting(std::string_view computer) {
  // For computer "ALPHA" this is "\\ALPHA\C$\var\lib\vek\registry.reg".
  const std::string path = "\\\\" + std::string(computer) + "\\C$\\" + std::string(kRemoteRegistry);
  Result<std::string> text = platform::ReadWholeFile(path);
  if (!text.ok()) return text.status();
  // mkdtemp replaces the trailing XXXXXX in place with a unique name and creates the folder with
  // access for its owner only, so the copied registry text is not open to other users.
  std::string folder = (std::filesystem::temp_directory_path() / "vekconfig-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return Status::Error(kErrorAccessDenied, "cannot make a private folder");
  std::optional<std::string> value;
  {
    std::ofstream(folder + "/registry.reg", std::ios::binary) << *text;
    platform::Registry registry(folder + "/registry.reg");
    value = registry.ReadString(platform::Hive::kLocalMachine, platform::kKey190, "ChSes");
  }
  // The error_code overload keeps a failed removal from throwing; the value already read is
  // returned either way.
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  // An empty value counts the same as a missing one.
  if (!value || value->empty()) return Status::Error(kErrorFileNotFound, "no ChSes on " + std::string(computer));
  return *value;
}

}  // namespace

std::string StorePrefix(const Installation& installation) {
  return installation.remote() ? "\\\\" + installation.computer + "\\" : "";
}

char DriveSeparator(const Installation& installation) { return installation.remote() ? '$' : ':'; }

std::string StoreRoot(const Installation& installation) {
  return StorePrefix(installation) + installation.backup_drive + DriveSeparator(installation) + "\\backup\\";
}

std::string ManagedPath(std::string_view computer, std::string_view path) {
  // Without a computer every path is already reachable, and paths without a drive letter (UNC
  // paths, session rows) pass unchanged. The letter keeps its case: "d:\" becomes "\\ALPHA\d$\".
  if (computer.empty() || !HasDriveLetter(path)) return std::string(path);
  return "\\\\" + std::string(computer) + "\\" + path[0] + "$" + std::string(path.substr(2));
}

std::string LocalFormOf(std::string_view path) {
  if (!path.starts_with("\\\\")) return std::string(path);
  // The first backslash after the leading pair ends the server name; "\\ALPHA" has none and is
  // returned unchanged.
  const size_t slash = path.find('\\', 2);
  if (slash == std::string_view::npos) return std::string(path);
  const std::string_view rest = path.substr(slash + 1);
  // Only a share named by one letter and "$", followed by the end or a backslash, is a drive
  // share; "C$x" and "docs" fail here and the path is kept.
  if (rest.size() < 2 || !std::isalpha(static_cast<unsigned char>(rest[0])) || rest[1] != '$' ||
      (rest.size() > 2 && rest[2] != '\\')) {
    return std::string(path);
  }
  // "\\ALPHA\e$" gives "e:" and "\\ALPHA\C$\data" gives "C:\data".
  return std::string(1, rest[0]) + ":" + std::string(rest.substr(2));
}

std::string LogsFolderOf(std::string_view sessions_folder, std::string_view program_folder) {
  const std::string logs = IniFile(std::string(sessions_folder) + "position.vek")
                               .ReadString("ChangeRemote", "ChLogs", program_folder);
  // The program folder is also the default of the read, so a missing key and a key equal to the
  // program folder both give "<program>\logs\"; any other value gets one backslash appended.
  return logs == program_folder ? std::string(program_folder) + "\\logs\\" : logs + "\\";
}

Installation LocalInstallation(std::string_view program_folder, std::string_view sessions_folder) {
  Installation installation;
  installation.program_folder = program_folder;
  installation.sessions_folder = sessions_folder;
  installation.logs_folder = LogsFolderOf(sessions_folder, program_folder);
  installation.backup_drive = ConfiguredBackupDrive(sessions_folder);
  return installation;
}

Result<Installation> OpenRemoteInstallation(std::string_view computer, std::string_view user,
                                            std::string_view password) {
  const std::string share = "\\\\" + std::string(computer) + "\\C$";
  // Zero is success; an already assigned share means a connection exists and it is used as it is.
  const std::uint32_t connected = platform::AddConnection(share, user, password);
  if (connected != 0 && connected != platform::kErrorAlreadyAssigned) {
    // The platform error code becomes the status code.
    return Status::Error(connected, "cannot connect " + share);
  }
  Result<std::string> setting = RemoteSessionsSetting(computer);
  if (!setting.ok()) return setting.status();
  std::string sessions = ManagedPath(computer, *setting);
  // The trailing backslash is the rule for sessions_folder and is what the parent cut below relies
  // on.
  if (!sessions.ends_with('\\')) sessions += '\\';
  if (!platform::FolderExists(sessions)) return Status::Error(kErrorPathNotFound, sessions + " does not exist");
  Installation installation;
  installation.computer = computer;
  installation.sessions_folder = sessions;
  // The installation folder holds the sessions folder.
  std::string base = sessions.substr(0, sessions.size() - 1);
  // For "\\H\C$\opt\vek\sessions\" the two cuts drop the last "\" and then "\sessions", leaving
  // "\\H\C$\opt\vek".
  base = base.substr(0, base.rfind('\\'));
  installation.program_folder = base;
  installation.logs_folder = base + "\\logs\\";
  // The logs folder is created on the managed computer's drive.
  platform::CreateFolders(installation.logs_folder);
  installation.backup_drive = ConfiguredBackupDrive(sessions);
  return installation;
}

std::string ConnectErrorMessage(std::string_view computer) {
  const std::string name(computer);
  return "Error connecting to : " + name + " , please check your network && security settings.\n\r" +
         "Come back when the command \"\\\\" + name + "\\c$\" is working at the command prompt.";
}

std::vector<std::string> KnownComputers() {
  std::vector<std::string> names;
  auto add = [&names](std::string_view unc) {
    if (!unc.starts_with("\\\\")) return;
    // When no backslash follows the server, npos - 2 is huge and substr takes the rest, so
    // "\\Alpha" gives "Alpha".
    const std::string_view server = unc.substr(2, unc.find('\\', 2) - 2);
    if (server.empty()) return;
    // Names compare ignoring case, so the first spelling seen is the one kept.
    for (const std::string& known : names) {
      if (EqualsIgnoreCase(known, server)) return;
    }
    names.emplace_back(server);
  };
  // A source that fails to list is skipped; the other sources still add their names.
  if (Result<std::vector<platform::ShareEntry>> shares = platform::ListShares(); shares.ok()) {
    for (const platform::ShareEntry& share : *shares) add(share.name);
  }
  if (Result<std::vector<platform::DriveEntry>> drives = platform::ListDrives(); drives.ok()) {
    for (const platform::DriveEntry& drive : *drives) {
      if (drive.network) add(drive.target);
    }
  }
  for (const std::string& connection : platform::CurrentConnections()) add(connection);
  // Comparing lower-cased copies puts "Alpha" before "filesrv".
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return AsciiLower(a) < AsciiLower(b); });
  return names;
}

const Installation& CurrentInstallation() { return Current(); }

// Moves the value into the shared instance; references taken from CurrentInstallation see the new
// contents.
void SetCurrentInstallation(Installation installation) { Current() = std::move(installation); }

}  // namespace vek::config
