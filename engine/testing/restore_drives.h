// Test fixture: the drives of the restore tests, written to the registry of
// the current system root: C: the host's root, S: the source folder, E: the
// backup drive, T: the restore target, on the computer "PC1".
#pragma once

#include <string>

#include "platform/paths.h"
#include "platform/registry.h"

namespace vek::engine::testing {

inline void MapRestoreDrives(const std::string& source, const std::string& store, const std::string& target) {
  platform::Registry& reg = platform::Registry::Default();
  reg.WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "C:", "/");
  reg.WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "S:", source);
  reg.WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "E:", store);
  reg.WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "T:", target);
  reg.WriteString(platform::Hive::kLocalMachine, "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
                  "ComputerName", "PC1");
}

}  // namespace vek::engine::testing
