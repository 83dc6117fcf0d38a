// vekupgrade: no arguments, no output; converts the settings files below its
// own folder when the configuration program beside it is older than the
// current layout. The exit code tells the outcome.
#include "platform/system.h"
#include "upgrade/settings_upgrade.h"

int main() {
  std::string folder = vek::platform::ProgramFolder();
  if (!folder.empty() && folder.back() == '\\') folder.pop_back();
  return static_cast<int>(vek::upgrade::UpgradeSettings(folder));
}
