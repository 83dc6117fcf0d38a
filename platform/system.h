// Machine-wide facts of the layer: the system root, the computer and user
// names, the program folder.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace vek::platform {

// Folder of the layer's machine-wide state (registry file, message sockets):
// $VEK_SYSTEM_ROOT, else /var/lib/vek. Created when missing.
std::string SystemRoot();

// Fills `out` with bytes from the kernel's random source (salts, nonces).
void RandomBytes(std::uint8_t* out, std::size_t size);

// Value "ComputerName" of HKLM\SYSTEM\CurrentControlSet\Control\ComputerName\ComputerName,
// else the host name's first label (up to the first ".") in capitals, cut to
// 15 characters; empty when neither can be read.
std::string ComputerName();

// The user running this process.
std::string UserName();

// Whether the machine was started by systemd (services can be managed
// through systemctl).
bool SystemdRunning();

// The Unix group that stands for the Windows "Administrators local group":
// the value "AdministratorsGroup" of HKLM\SYSTEM\Vek, or "sudo" when the
// value is missing or empty. Every program asks here, so one setting decides
// who may administer the product (take its locks, read its secrets, run its
// configuration).
inline constexpr std::string_view kLayerSettingsKey = "SYSTEM\\Vek";
inline constexpr std::string_view kAdministratorsGroupValue = "AdministratorsGroup";
inline constexpr std::string_view kDefaultAdministratorsGroup = "sudo";
std::string AdministratorsGroup();
// The group's id; nullopt when the host has no group of that name (then only
// root administers).
std::optional<gid_t> AdministratorsGroupId();
// Whether the user is an administrator: root, or a member of the group
// (as primary or supplementary group). An unknown uid is not.
bool IsAdministrator(uid_t uid);
// Hands an open file to root and the administrators: its group becomes the
// administrators group and its mode `mode` (0660: read and write for the
// owner and the group, nothing for others); run as root, the owner becomes
// root too. Lock files that programs wait on and files holding secrets are
// kept this way, so that no other user can open them at all. Without such a
// group the file is left to its owner alone (mode & 0700).
Status RestrictToAdministrators(int fd, mode_t mode = 0660);
// The same with the group already looked up (nullopt: no such group).
Status RestrictToAdministrators(int fd, std::optional<gid_t> admins, mode_t mode);

// Milliseconds since the machine started (the system tick count),
// suspended time included.
std::int64_t SystemUptimeMs();

// An environment variable of this process; nothing when it is not set.
std::optional<std::string> EnvironmentVariable(const std::string& name);

// Host folder of the running executable (no trailing "/").
std::string ProgramFolderHost();

// The program folder in Windows form, with a trailing "\".
std::string ProgramFolder();

// The operating system as the programs' version checks see it. This layer
// always reports the NT family, version 5.1 (the level every check in the
// product accepts: service mode, run-as accounts, the extended file copy),
// with the host kernel's release numbers as build number.
enum class PlatformId { kWin32s = 0, kWindows = 1, kNt = 2 };
struct PlatformVersion {
  PlatformId platform_id = PlatformId::kNt;
  int major = 5;
  int minor = 1;
  int build = 0;
  std::string service_pack;  // empty
};
// Fails only when the host cannot tell its own version (uname).
Result<PlatformVersion> GetPlatformVersion();

}  // namespace vek::platform
