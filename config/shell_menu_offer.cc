#include "config/shell_menu_offer.h"

#include "common/ini.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "shell/integrations.h"

namespace vek::config {
namespace {

constexpr std::string_view kSection = "ShellMenu";
constexpr std::string_view kAnswerKey = "Answer";

// The user's settings file in Windows form, "" when no drive holds it.
std::string UserSettingsFile() {
  return platform::ToWindowsPath(shell::PlacesOf(shell::Scope::kUser, "").config + "/vek/vekconfig.vek");
}

}  // namespace

bool ShouldOfferShellMenu(const ShellMenuFacts& facts) {
  return facts.normal_start && facts.program_installed && !facts.registered && facts.answer.empty();
}

ShellMenuOutcome ShellMenuAnswered(bool yes, const Status& registration) {
  if (!yes) return {"No", "", false};
  if (registration.ok()) return {"Yes", std::string(kShellMenuAdded), false};
  return {"",
          "\"VEK Backup\" could not be added to the menus of your file managers:\n" + registration.message() +
              "\n\nYou are asked again at the next start.",
          true};
}

ShellMenuFacts ReadShellMenuFacts(bool normal_start, std::string_view program_folder) {
  ShellMenuFacts facts;
  facts.normal_start = normal_start;
  facts.program_installed = platform::FileExists(std::string(program_folder) + "\\vekshell");
  // The user's own registration only: the machine's (the package's) leaves
  // out Thunar, whose actions are each user's own, and the user's entries
  // take the place of the machine's of the same names.
  facts.registered = shell::IntegrationsRegistered(shell::PlacesOf(shell::Scope::kUser, ""));
  const std::string file = UserSettingsFile();
  if (!file.empty()) facts.answer = IniFile(file).ReadString(kSection, kAnswerKey, "");
  return facts;
}

Status RegisterShellMenuForUser(std::string_view program_folder) {
  const Result<std::string> program = platform::ToHostPath(std::string(program_folder) + "\\vekshell");
  if (!program.ok()) return program.status();
  return shell::RegisterIntegrations(shell::PlacesOf(shell::Scope::kUser, ""), shell::Scope::kUser, *program,
                                     shell::NautilusPythonInstalled());
}

Status KeepShellMenuAnswer(std::string_view answer) {
  const std::string file = UserSettingsFile();
  if (file.empty()) return Status::Error(kErrorPathNotFound, "no drive holds the settings of this user");
  if (Status made = platform::CreateFolders(file.substr(0, file.rfind('\\'))); !made.ok()) return made;
  return IniFile(file).WriteString(kSection, kAnswerKey, answer);
}

}  // namespace vek::config
