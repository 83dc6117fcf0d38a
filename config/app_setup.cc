/*
 * Reads the sessions folder from the registry, falling back to and storing the default below the
 * program folder, adds a trailing backslash, and allows use only to an administrator when any
 * needed write succeeded.
 */
#include "config/app_setup.h"

#include "common/places.h"
#include "platform/system.h"

namespace vek::config {

AppSetup SetUpApplication(platform::Registry& registry, std::string_view program_folder, uid_t uid) {
  AppSetup setup;
  std::string folder = registry.ReadString(platform::Hive::kLocalMachine, platform::kKey190, "ChSes").value_or("");
  bool written = true;
  if (folder.empty()) {
    folder = DefaultSessionsFolder(program_folder);
    written = registry.WriteString(platform::Hive::kLocalMachine, platform::kKey190, "ChSes", folder).ok();
  }
  if (!folder.ends_with('\\')) folder += '\\';
  setup.sessions_folder = folder;
  setup.allowed = written && platform::IsAdministrator(uid);
  return setup;
}

}  // namespace vek::config
