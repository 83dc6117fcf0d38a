// The file manager's "VEK Backup" menu: the menu object `TContextMenu` with
// its four operations (Initialize, QueryContextMenu, InvokeCommand,
// GetCommandString), and the four commands it runs.
//
// Menu (inserted at the given position, command ids from the first id):
//   separator, "VEK Backup" (picture "BIRD") with
//     "Backup Now!" (+0, "SHELL1"), "Create new backup..." (+1, "SHELL2"),
//     "Add to existing backup..." (+2, "SHELL3"), separator,
//     "Restore..." (+3, "SHELL4"),
//   separator.
//
// The commands hand the selection to the other programs through
// "tempShell.vek" [Files] ("0", "1", ...) of the sessions folder below the
// install folder (registry "Install_Dir" of the 1.80 key; the program's own
// folder when it is not set) and start them without waiting:
//   0 "Backup Now!": the session "=-Untitled=-" written into sessions.vek,
//     the monitor window asked to show itself, then "vek =-Untitled=-";
//   1..3: "vekconfig shell new" / "shell add" / "shell restore".
// Each menu object keeps its own selection. A failure (the sessions folder
// not writable, a program that does not start) is returned, never dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/status.h"

namespace vek::shell {

using HResult = std::uint32_t;
inline constexpr HResult kSOk = 0;
inline constexpr HResult kEFail = 0x80004005;
inline constexpr HResult kEInvalidArg = 0x80070057;

// Menu flags of QueryContextMenu.
inline constexpr unsigned kCmfNormal = 0x0;
inline constexpr unsigned kCmfDefaultOnly = 0x1;
inline constexpr unsigned kCmfVerbsOnly = 0x2;
inline constexpr unsigned kCmfExplore = 0x4;
inline constexpr unsigned kCmfNoVerbs = 0x8;

inline constexpr std::string_view kSubmenuText = "VEK Backup";
inline constexpr std::string_view kSubmenuPicture = "BIRD";
inline constexpr std::string_view kUntitledSession = "=-Untitled=-";
inline constexpr std::string_view kShellFilesName = "tempShell.vek";
inline constexpr std::string_view kDefaultInstallFolder = "C:\\Program Files\\VEK - Vektorium";
// The recipient written into "SendToEmail" of "=-Untitled=-" (nothing is
// mailed: "SendEMail" is 0).
inline constexpr std::string_view kPlaceholderRecipient = "someone@example.com";
inline constexpr std::size_t kMaxPathLength = 260;

struct CommandInfo {
  std::string_view text;
  std::string_view picture;
  std::string_view config_argument;  // empty for "Backup Now!"
};
inline constexpr CommandInfo kCommands[4] = {
    {"Backup Now!", "SHELL1", ""},
    {"Create new backup...", "SHELL2", "shell new"},
    {"Add to existing backup...", "SHELL3", "shell add"},
    {"Restore...", "SHELL4", "shell restore"},
};

struct MenuItem {
  enum class Kind { kSeparator, kSubmenu, kCommand };
  Kind kind = Kind::kSeparator;
  std::string text;
  std::string picture;
  unsigned id = 0;      // commands: first id + offset
  unsigned offset = 0;  // commands
  std::vector<MenuItem> submenu;
};
using Menu = std::vector<MenuItem>;

// Where the commands find the other programs.
struct ShellPlaces {
  std::string install_folder;  // Windows form, no trailing "\"
  std::string sessions_folder() const { return install_folder + "\\sessions\\"; }
  std::string engine_path() const { return install_folder + "\\vek.exe"; }
  std::string config_path() const { return install_folder + "\\VekConfig.exe"; }
};
// "Install_Dir" (the key is created when missing); when it is not set, the
// folder of the running program; a value that reads empty stays empty
// (paths then start at the root of the current drive).
ShellPlaces ReadShellPlaces();

// "tempShell.vek" [Files] rewritten with the selection, in one write. A
// sessions folder the user may not change gives a message that says so.
Status WriteShellFiles(const std::string& sessions_folder, const std::vector<std::string>& selection);
// The section "=-Untitled=-" of sessions.vek, erased and written key by key
// in its order, in one write. An existing folder becomes "<folder>\*.*" with
// subfolders.
Status WriteUntitledSession(const std::string& sessions_path, const std::vector<std::string>& selection,
                            const platform::CivilTime& now);
// "LastModified" of a time: "2003-05-01 13:45:01".
std::string LastModifiedText(const platform::CivilTime& now);
// Asks the monitor window ("TfrmVekMonitor", "VEK - Monitor") to show
// itself: a 241-byte message starting with "-=ShElLsHoWcOmMaNd=-". False
// when no monitor runs.
bool ShowMonitor();
// Runs command `offset` (0..3) for the selection.
Status RunShellCommand(unsigned offset, const std::vector<std::string>& selection, const ShellPlaces& places,
                       const platform::CivilTime& now);

class TContextMenu {
 public:
  // `selection` is the list of dropped files; nullptr: no data object.
  HResult Initialize(const std::vector<std::string>* selection);
  // Inserts the menu at `index`; the number of command ids used (4), or 0
  // when the flags ask only for the default item, only verbs or no verbs
  // without the explore flag.
  unsigned QueryContextMenu(Menu* menu, std::size_t index, unsigned first_id, unsigned flags);
  // A verb given as text is refused; offsets 0..3 run their command.
  struct Verb {
    std::optional<std::string> text;
    unsigned offset = 0;
  };
  HResult InvokeCommand(const Verb& verb, const platform::CivilTime& now);
  // Success for offsets below 5 (the submenu's entries, separator
  // included), kEInvalidArg beyond; no texts.
  HResult GetCommandString(unsigned offset) const;

  const std::vector<std::string>& selection() const { return selection_; }
  bool pictures_loaded() const { return pictures_loaded_; }
  // Why the last InvokeCommand failed.
  const Status& last_error() const { return last_error_; }

 private:
  std::vector<std::string> selection_;
  bool pictures_loaded_ = false;
  Status last_error_;
};

}  // namespace vek::shell
