// Machine-wide facts of the layer: the system root, the computer and user
// names, the program folder.
#pragma once

#include <string>

#include "platform/status.h"

namespace vek::platform {

// Folder of the layer's machine-wide state (registry file, message sockets):
// $VEK_SYSTEM_ROOT, else /var/lib/vek. Created when missing.
std::string SystemRoot();

// Value "ComputerName" of HKLM\SYSTEM\CurrentControlSet\Control\ComputerName\ComputerName,
// else the host name's first label (up to the first ".") in capitals, cut to
// 15 characters; empty when neither can be read.
std::string ComputerName();

// The user running this process.
std::string UserName();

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
