// Machine-wide facts of the layer: the system root, the computer and user
// names, the program folder.
#pragma once

#include <string>

namespace vek::platform {

// Folder of the layer's machine-wide state (registry file, message sockets):
// $VEK_SYSTEM_ROOT, else /var/lib/vek. Created when missing.
std::string SystemRoot();

// Value "ComputerName" of HKLM\SYSTEM\CurrentControlSet\Control\ComputerName\ComputerName,
// else the host name in capitals cut to 15 characters; empty when neither can be read.
std::string ComputerName();

// The user running this process.
std::string UserName();

// Host folder of the running executable (no trailing "/").
std::string ProgramFolderHost();

// The program folder in Windows form, with a trailing "\".
std::string ProgramFolder();

}  // namespace vek::platform
