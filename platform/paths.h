// Drives and paths. Everything above the layer holds Windows-form paths
// ("C:\home\ann\docs\*.*", "\\server\share\dir\"); the drive table maps
// letters to host folders: values "C:"="/" and "E:"="/mnt/backup" under
// HKLM\SYSTEM\Vek\DosDevices (no table: C: is "/"). Drive types are values
// "E:"="removable" under HKLM\SYSTEM\Vek\DriveTypes (default fixed).
//
// Windows paths ignore letter case: when a component does not exist in the
// exact case, an existing one that differs only in case is used (exact
// match first). New components keep the case given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace vek::platform {

inline constexpr std::string_view kDosDevicesKey = "SYSTEM\\Vek\\DosDevices";
inline constexpr std::string_view kDriveTypesKey = "SYSTEM\\Vek\\DriveTypes";
inline constexpr std::string_view kSharesKey = "SYSTEM\\Vek\\Shares";

enum class DriveType { kUnknown, kNoRootDir, kRemovable, kFixed, kRemote, kCdrom };

// Windows path -> host path. Fails with kErrorPathNotFound when the path maps
// to no drive.
Result<std::string> ToHostPath(std::string_view windows_path);

// Host path -> Windows path through the drive table (longest host prefix).
std::string ToWindowsPath(std::string_view host_path);

// The drive type of "E:" / "E:\..."; kNoRootDir when the drive is not mapped
// or its folder is missing.
DriveType GetDriveType(std::string_view windows_path);

struct VolumeSpace {
  std::uint64_t free_bytes = 0;   // available to this user
  std::uint64_t total_bytes = 0;
};
Result<VolumeSpace> GetVolumeSpace(std::string_view windows_path);

// "NTFS" for file systems with fine time stamps, "FAT" for vfat and exfat,
// else the host file system's name in capitals.
Result<std::string> GetFileSystemName(std::string_view windows_path);

}  // namespace vek::platform
