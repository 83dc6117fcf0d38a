// Start-up facts of vekconfig that every window reads: the sessions folder
// and whether the user may administer the product.
#pragma once

#include <string>
#include <string_view>

#include "platform/registry.h"

namespace vek::config {

inline constexpr std::string_view kMsgNotAdministrator =
    "VEK Config: You are not member of Administrators local group. You cannot run this application.";

struct AppSetup {
  bool allowed = false;          // false: show kMsgNotAdministrator and end
  std::string sessions_folder;   // Windows form, with a trailing "\"
};

// Reads "ChSes" of the 1.90 key; an empty or missing value becomes the
// "sessions" folder below the program folder and is written back. The user
// must be an administrator (root or a member of the administrators group)
// and the registry must take that write.
AppSetup SetUpApplication(platform::Registry& registry, std::string_view program_folder, uid_t uid);

}  // namespace vek::config
