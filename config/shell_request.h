// The command line of vekconfig and the requests of the file manager's
// menu: "shell new" (a new session of the chosen files), "shell add" (add
// them to a session), "shell restore" (restore them), with the file list the
// menu leaves in tempShell.vek.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/session_model.h"

namespace vek::config {

enum class ShellKind { kNone, kNew, kAdd, kRestore };

struct CommandLine {
  bool help = false;                  // "--help" or "-h" anywhere
  bool install = false;               // "/INSTALL" first
  ShellKind shell = ShellKind::kNone;  // "shell" and a known second word
  bool shell_mode() const { return shell != ShellKind::kNone; }
};

// What "vekconfig --help" prints.
inline constexpr std::string_view kUsageText =
    "Usage: vekconfig [/INSTALL | shell new|add|restore]\n"
    "The configuration application of VEK: backup sessions, schedules, restores,\n"
    "logs and options, in windows. It needs a desktop session (DISPLAY or\n"
    "WAYLAND_DISPLAY set) and root or a member of the administrators group.\n"
    "\n"
    "  /INSTALL                  first-run set-up: backup drive, account and mail\n"
    "  shell new|add|restore     the file manager's request for the files listed in\n"
    "                            sessions/tempShell.vek\n"
    "\n"
    "Without a desktop: vek SESSION runs a backup, vek VEK_Restore a restore.\n";

// The plain word for a start without a display.
inline constexpr std::string_view kNoDesktopText =
    "vekconfig: no desktop session (neither DISPLAY nor WAYLAND_DISPLAY is set): "
    "the configuration application needs one. See vekconfig --help.\n";

// Arguments without the program name, compared ignoring letter case.
// "shell" with any other second word is a normal start.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// tempShell.vek [Files] of the sessions folder: the values of the keys "0",
// "1", ... up to the number of keys in the section less one.
std::vector<std::string> ReadShellFiles(std::string_view sessions_folder);

// "shell new": the items of a new session for the listed paths: an existing
// folder as the folder followed by "\*.*" with subfolders, any other path as
// it is without. A path already listed is not added twice.
std::vector<SessionItem> ShellNewItems(const std::vector<std::string>& paths);

// "shell restore": where the store holds the copy of a source path.
// `store_current` is the store's current tree ("E:\backup\current\"); a path
// with a drive letter lies below the computer's folder and the letter, a
// UNC path below its server; names the store keeps escaped are found under
// their store names. Nothing when the store holds no such file or folder.
std::optional<std::string> StoreCopyOf(std::string_view store_current, std::string_view computer,
                                       std::string_view source_path);

}  // namespace vek::config
