// Where the programs find their settings: the sessions folder of the "ChSes"
// registry value, shared by the engine, the report sender and the other
// programs so that all of them read the same files.
#pragma once

#include <string>
#include <string_view>

#include "platform/registry.h"

namespace vek {

// The "sessions" folder below a program folder (given without a trailing "\").
std::string DefaultSessionsFolder(std::string_view program_folder);

enum class WriteBack { kNo, kYes };

// The sessions folder, with a trailing "\": "ChSes" of the 1.90 key, or the
// default folder when the value is missing or empty (written back into
// "ChSes" with WriteBack::kYes, as the engine does at start).
std::string SessionsFolder(platform::Registry& registry, std::string_view program_folder, WriteBack write_back);

}  // namespace vek
