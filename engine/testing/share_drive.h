// Test helper: a backup drive E: mapped to the share of the suite's private
// SMB server, for the installation of the system root in effect: its drive
// table, the server's port and lock heartbeat, and the default account
// (the share's user) in the program folder's credential store, as a mapped
// drive carries its user's logon.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/security.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/smb_files.h"
#include "shared/password_cipher.h"
#include "testing/smb_server.h"

namespace vek::engine::testing {

// `program_windows`: the program folder in Windows form (its "sessions"
// folder must exist). `heartbeat_seconds`: the store lock's heartbeat; a
// dead holder is recognised after four missed ones.
inline void MapBackupDriveToShare(const vek::testing::SmbServer& server, const std::string& program_windows,
                                  std::uint32_t heartbeat_seconds) {
  platform::Registry& reg = platform::Registry::Default();
  reg.WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "E:", vek::testing::SmbServer::Unc());
  reg.WriteInteger(platform::Hive::kLocalMachine, platform::kSmbKey, "Port", static_cast<std::uint32_t>(server.port()));
  reg.WriteInteger(platform::Hive::kLocalMachine, platform::kSmbKey, "LockHeartbeat", heartbeat_seconds);
  TCryptedFile security(program_windows + "\\sessions\\security.vek");
  ASSERT_TRUE(security.WriteValue("General", "Default_Username", vek::testing::SmbServer::kUser).ok());
  ASSERT_TRUE(security
                  .WriteValue("General", "Default_Password",
                              EncipherPassword(vek::testing::SmbServer::kPassword, ReadSecurityKeys().b))
                  .ok());
}

}  // namespace vek::engine::testing
