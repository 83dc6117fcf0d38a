// The registry: HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER kept in the text
// file "registry.reg" of the system root, in the registry export format:
//
//   REGEDIT4
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Quorvane Ltd.\VEK - Vektorium\1.80]
//   "Monitor_On"=dword:00000001
//   "Install_Dir"="C:\\opt\\vek"
//
// Key and value names ignore letter case. Several processes may read and write
// at once: every write happens under an exclusive lock of a companion lock
// file and replaces the file atomically, so no write is lost and no reader
// sees a torn file. Reads reuse the parsed file while its stat (size, time,
// inode) is unchanged, so a poll costs one stat.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace vek::platform {

enum class Hive { kLocalMachine, kCurrentUser };

// Keys the product uses (below HKEY_LOCAL_MACHINE).
inline constexpr std::string_view kKey180 = "SOFTWARE\\Quorvane Ltd.\\VEK - Vektorium\\1.80";
inline constexpr std::string_view kKey190 = "SOFTWARE\\Quorvane Ltd.\\VEK - Vektorium\\1.90";

class Registry {
 public:
  // The registry of the system root in effect (VEK_SYSTEM_ROOT or the default).
  static Registry& Default();
  // The values no user but root and the administrators may read (the share
  // accounts' password hashes): the file "secrets.reg" beside
  // "registry.reg", mode 0660, owned by root and the administrators group
  // after every write (a writer that cannot give it that group leaves it
  // to itself alone, 0600). For anybody else it reads as empty.
  static Registry& Secrets();

  // Who may read the file a registry writes.
  enum class Access { kAsBefore, kAdministrators };
  // A registry kept in the given host file.
  explicit Registry(std::string host_file, Access access = Access::kAsBefore);
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  bool KeyExists(Hive hive, std::string_view key);
  Status CreateKey(Hive hive, std::string_view key);
  // Deletes the key with its values and subkeys.
  Status DeleteKey(Hive hive, std::string_view key);

  // A text value; an integer value is returned as its decimal text.
  std::optional<std::string> ReadString(Hive hive, std::string_view key, std::string_view name);
  // A dword value; a text value of decimal digits is read as its number.
  std::optional<std::uint32_t> ReadInteger(Hive hive, std::string_view key, std::string_view name);
  bool ReadBool(Hive hive, std::string_view key, std::string_view name, bool fallback);

  // Writes create the key when missing.
  Status WriteString(Hive hive, std::string_view key, std::string_view name, std::string_view value);
  Status WriteInteger(Hive hive, std::string_view key, std::string_view name, std::uint32_t value);
  Status WriteBool(Hive hive, std::string_view key, std::string_view name, bool value);
  Status DeleteValue(Hive hive, std::string_view key, std::string_view name);

  // Names in file order.
  std::vector<std::string> ValueNames(Hive hive, std::string_view key);
  std::vector<std::string> SubKeyNames(Hive hive, std::string_view key);

  // Complaints about a damaged file met by the last load, each naming the
  // file and line ("/var/lib/vek/registry.reg:12: ..."); values that could
  // be read are kept.
  std::vector<std::string> Warnings();

  const std::string& host_file() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

namespace internal {
// How many times this process has replaced a registry file. Caches of what
// the registry says compare it to see their own process's changes at once.
std::uint64_t RegistryChangeCount();
}  // namespace internal

}  // namespace vek::platform
