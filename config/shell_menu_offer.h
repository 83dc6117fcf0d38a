// The offer vekconfig makes at a user's first normal start: "VEK Backup" in
// the menu of files and folders of that user's file managers (what
// `vekshell --register --user` writes).
//
// It is offered when the start is a normal one (no shell request, no
// install run), vekshell is installed beside vekconfig, neither the system
// (the package registers it for everybody) nor the user has the menu yet,
// and the user has not answered before. The answer is kept in the user's
// own settings, "$XDG_CONFIG_HOME/vek/vekconfig.vek" (default
// ~/.config/vek/vekconfig.vek), [ShellMenu] "Answer" = "Yes" or "No", so the
// question comes once. Yes registers the menu and says so; a registration
// that fails is told with its reason and not kept, so the offer comes again
// at the next start. No is kept and says nothing.
#pragma once

#include <string>
#include <string_view>

#include "platform/status.h"

namespace vek::config {

inline constexpr std::string_view kShellMenuQuestion =
    "Add \"VEK Backup\" to the menu of files and folders in your file managers?\n\n"
    "A right click on a file or folder can then back it up at once, add it to a backup session or restore it.\n"
    "You are asked once; \"vekshell --register --user\" adds it later, \"vekshell --unregister --user\" takes it "
    "away.";
inline constexpr std::string_view kShellMenuAdded =
    "\"VEK Backup\" was added to the menus of your file managers. A file manager that is open shows it once it is "
    "started again.";

struct ShellMenuFacts {
  bool normal_start = false;
  bool program_installed = false;  // vekshell beside vekconfig
  bool registered = false;         // for this user already
  std::string answer;              // the answer kept, "" when none
};

bool ShouldOfferShellMenu(const ShellMenuFacts& facts);

struct ShellMenuOutcome {
  std::string keep;  // the answer to keep, "" to keep nothing
  std::string told;  // what the user is told, "" for nothing
  bool error = false;
};

// What follows the user's answer; `registration` is the outcome of the
// registration that a Yes ran.
ShellMenuOutcome ShellMenuAnswered(bool yes, const Status& registration = Status::Ok());

// The facts of this user and installation. `program_folder`: vekconfig's
// folder in Windows form, no trailing "\".
ShellMenuFacts ReadShellMenuFacts(bool normal_start, std::string_view program_folder);
// Registers the menu for this user, its entries starting vekshell of the
// program folder.
Status RegisterShellMenuForUser(std::string_view program_folder);
Status KeepShellMenuAnswer(std::string_view answer);

}  // namespace vek::config
