#include "common/places.h"

#include <optional>

namespace vek {

std::string DefaultSessionsFolder(std::string_view program_folder) {
  return std::string(program_folder) + "\\sessions";
}

std::string SessionsFolder(platform::Registry& registry, std::string_view program_folder, WriteBack write_back) {
  const std::optional<std::string> value =
      registry.ReadString(platform::Hive::kLocalMachine, platform::kKey190, "ChSes");
  std::string folder = value.value_or("");
  // A folder on no drive or share (left by a run whose program folder was
  // on no drive) is no folder at all: the default takes its place.
  const bool rooted = (folder.size() >= 2 && folder[1] == ':') || folder.starts_with("\\\\");
  if (!rooted) folder.clear();
  if (folder.empty()) {
    folder = DefaultSessionsFolder(program_folder);
    if (write_back == WriteBack::kYes) {
      registry.WriteString(platform::Hive::kLocalMachine, platform::kKey190, "ChSes", folder);
    }
  }
  if (folder.back() != '\\') folder += '\\';
  return folder;
}

}  // namespace vek
