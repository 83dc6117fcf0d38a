/*
 * Carries out the context-menu commands on a selection. TContextMenu keeps the selection given to
 * Initialize, builds a submenu of four commands in QueryContextMenu, and has InvokeCommand pass a
 * numeric command to RunShellCommand along with the places read by ReadShellPlaces. For commands 0
 * to 3, RunShellCommand first writes the selection to the shell-files INI in the sessions folder.
 * Command 0 then rewrites the untitled session, asks a running monitor window to show itself, and
 * starts the engine; commands 1 to 3 start the configuration program with the two words of their
 * argument. Failures return as Status values, and access denial is reworded to name the sessions
 * folder.
 */
#include "shell/context_menu.h"

#include <cstdio>
#include <utility>

#include "common/ini.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/regional.h"
#include "platform/system.h"
#include "platform/window_messages.h"

namespace vek::shell {
namespace {

constexpr std::string_view kFiles = "Files";
constexpr std::string_view kShowCommand = "-=ShElLsHoWcOmMaNd=-";
constexpr std::size_t kShowMessageBytes = 241;

// Only an access-denied status is reworded; any other status, success included, passes through
// unchanged.
Status NotWritable(const std::string& sessions_folder, const Status& cause) {
  if (cause.code() != kErrorAccessDenied) return cause;
  return Status::Error(kErrorAccessDenied, "VEK Backup: only the administrators group may change the sessions folder " +
                                               sessions_folder + " - ask an administrator to add you to it.");
}

Status Start(const std::string& program, std::vector<std::string> arguments) {
  // The program path is quoted so that a path containing blanks resolves as a single word; the
  // resolved arguments are then replaced wholesale.
  Result<platform::ResolvedCommand> command = platform::ResolveCommandLine("\"" + program + "\"");
  if (!command.ok()) return Status::Error(command.status().code(), "VEK Backup: cannot find " + program);
  command->arguments = std::move(arguments);
  Result<platform::StartedProcess> started = platform::StartProgram(*command);
  if (!started.ok()) {
    return Status::Error(started.status().code(), "VEK Backup: cannot start " + program + ": " +
                                                      started.status().message());
  }
  return Status::Ok();
}

}  // namespace

// Creates the product's registry key when it is missing, so reading places has a side effect on
// first use.
ShellPlaces ReadShellPlaces() {
  platform::Registry& registry = platform::Registry::Default();
  if (!registry.KeyExists(platform::Hive::kLocalMachine, platform::kKey180)) {
    registry.CreateKey(platform::Hive::kLocalMachine, platform::kKey180);
  }
  ShellPlaces places;
  if (std::optional<std::string> folder =
          registry.ReadString(platform::Hive::kLocalMachine, platform::kKey180, "Install_Dir")) {
    places.install_folder = *folder;
  } else {
    // The programs are installed side by side: this one's folder is theirs.
    places.install_folder = platform::ProgramFolder();
  }
  while (places.install_folder.ends_with('\\')) places.install_folder.pop_back();
  return places;
}

Status WriteShellFiles(const std::string& sessions_folder, const std::vector<std::string>& selection) {
  BigIniFile file(sessions_folder + std::string(kShellFilesName));
  if (!file.load_status().ok()) return NotWritable(sessions_folder, file.load_status());
  // Erasing the section first means that a smaller selection leaves no entries behind from a
  // larger earlier one; the keys are numbered from 0.
  file.EraseSection(kFiles);
  for (std::size_t i = 0; i < selection.size(); ++i) {
    if (Status put = file.WriteString(kFiles, std::to_string(i), selection[i]); !put.ok()) return put;
  }
  // The status from closing also goes through NotWritable, because a refused write may show up
  // only when the file is saved.
  return NotWritable(sessions_folder, file.Close());
}

std::string LastModifiedText(const platform::CivilTime& now) {
  char text[32];
  // Zero-padded to a fixed width, for example "2024-03-05 22:00:00".
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", now.year, now.month, now.day, now.hour,
                now.minute, now.second);
  return text;
}

Status WriteUntitledSession(const std::string& sessions_path, const std::vector<std::string>& selection,
                            const platform::CivilTime& now) {
  BigIniFile file(sessions_path);
  if (!file.load_status().ok()) return file.load_status();
  const std::string s(kUntitledSession);
  // Erasing first drops the items of any earlier untitled session before the new keys are written.
  file.EraseSection(s);
  std::vector<std::pair<std::string, std::string>> keys = {
      {"Exclude Number", "0"},
      {"LastModified", LastModifiedText(now)},
      {"Force Number", "0"},
      {"SaveLog", "0"},
      {"SaveLogError", "0"},
      {"SaveLogTo", ""},
      {"PrintLog", "0"},
      {"PrintLogError", "0"},
      {"SendEMail", "0"},
      {"SendEMailError", "0"},
      {"Beep", "0"},
      {"BeepError", "0"},
      {"DontSaveLocal", "0"},
      {"SendToEmail", std::string(kPlaceholderRecipient)},
      {"SendMessage", "0"},
      {"SendMessageError", "0"},
      {"SendThisMessage", "Session \"%session%\" ended, %scanned% files scanned and %updated% files updated."},
      {"RunBefore", ""},
      {"RunAfter", ""},
      {"RunAsUser", ""},
      {"RunAsUserBool", "0"},
      {"DisconnectAfter", "0"},
      {"checkAccessedDate", "0"},
      {"RunOnError", "0"},
      {"MultiInstance", "0"},
      {"ComputersNumber", "0"},
      {"Items Number", std::to_string(selection.size())},
  };
  for (std::size_t i = 0; i < selection.size(); ++i) {
    // Items are numbered from 1 here, unlike the shell files, which count from 0.
    const std::string n = std::to_string(i + 1);
    std::string path = selection[i];
    const bool folder = platform::FolderExists(path);
    // A folder is stored as a wildcard over its contents with subfolders included: "C:\Data\"
    // becomes "C:\Data\*.*" with Sub "Yes"; a file keeps its path with Sub "No".
    if (folder) {
      while (path.ends_with('\\')) path.pop_back();
      path += "\\*.*";
    }
    keys.insert(keys.end(), {{"Item" + n, path},
                             {"Sub" + n, folder ? "Yes" : "No"},
                             {"Account" + n, "-=default=-"},
                             {"Keep" + n, "9999999"},
                             {"NotUpdate" + n, "Yes"},
                             {"NotBackup" + n, "Yes"},
                             {"HiddenFiles" + n, "Yes"}});
    // Each item gets these eight keys with the value "No".
    for (const char* no : {"RemoveArchive", "NotAccess", "Dates", "Before", "After", "Size", "Min", "Max"}) {
      keys.emplace_back(no + n, "No");
    }
  }
  // Writes the keys in the vector's order and stops at the first failure.
  for (const auto& [key, value] : keys) {
    if (Status put = file.WriteString(s, key, value); !put.ok()) return put;
  }
  return file.Close();
}

bool ShowMonitor() {
  // Searches only among windows owned by the current user or by root, matching both class name and
  // title.
  const std::optional<platform::WindowHandle> monitor =
      platform::FindWindow("TfrmVekMonitor", "VEK - Monitor", std::nullopt, platform::WindowOwners::kOwnUserAndRoot);
  if (!monitor) return false;
  // The message is the show command followed by NUL bytes up to kShowMessageBytes, so it always
  // has that fixed length.
  std::string message(kShowMessageBytes, '\0');
  message.replace(0, kShowCommand.size(), kShowCommand);
  return platform::SendCopyData(*monitor, 0, message, 2000, platform::WindowOwners::kFoundOwner).ok();
}

// Offsets above 3 are refused before anything is written.
Status RunShellCommand(unsigned offset, const std::vector<std::string>& selection, const ShellPlaces& places,
                       const platform::CivilTime& now) {
  if (offset > 3) return Status::Error(kErrorInvalidParameter, "no such command");
  const std::string sessions_folder = places.sessions_folder();
  if (Status written = WriteShellFiles(sessions_folder, selection); !written.ok()) return written;
  if (offset == 0) {
    if (Status written = WriteUntitledSession(sessions_folder + "sessions.vek", selection, now); !written.ok()) {
      return NotWritable(sessions_folder, written);
    }
    // The result is ignored: the engine is started whether or not a monitor window answered.
    ShowMonitor();
    return Start(places.engine_path(), {std::string(kUntitledSession)});
  }
  // The configuration argument is split at its first blank into two program arguments, for example
  // "a b" into "a" and "b".
  const std::string_view argument = kCommands[offset].config_argument;
  const std::size_t blank = argument.find(' ');
  return Start(places.config_path(), {std::string(argument.substr(0, blank)), std::string(argument.substr(blank + 1))});
}

// ---------------------------------------------------------------------------

HResult TContextMenu::Initialize(const std::vector<std::string>* selection) {
  if (selection == nullptr) return kEInvalidArg;
  pictures_loaded_ = true;
  // Keeps a copy of the selection, so the caller's vector need not outlive the menu.
  selection_ = *selection;
  return kSOk;
}

unsigned TContextMenu::QueryContextMenu(Menu* menu, std::size_t index, unsigned first_id, unsigned flags) {
  // Returns 0 and leaves the menu unchanged when any of the low four flag bits is set without
  // kCmfExplore.
  if ((flags & 0xF) != 0 && (flags & kCmfExplore) == 0) return 0;
  MenuItem submenu{MenuItem::Kind::kSubmenu, std::string(kSubmenuText), std::string(kSubmenuPicture), 0, 0, {}};
  for (unsigned offset = 0; offset < 4; ++offset) {
    // Before the fourth command, a default MenuItem is added to act as a separator.
    if (offset == 3) submenu.submenu.push_back({});  // separator before "Restore..."
    submenu.submenu.push_back({MenuItem::Kind::kCommand, std::string(kCommands[offset].text),
                               std::string(kCommands[offset].picture), first_id + offset, offset, {}});
  }
  // The submenu is framed by a separator on each side and inserted at index, which is clamped to
  // the menu's end; the command ids run from first_id to first_id + 3.
  const Menu inserted = {MenuItem{}, std::move(submenu), MenuItem{}};
  index = std::min(index, menu->size());
  menu->insert(menu->begin() + static_cast<std::ptrdiff_t>(index), inserted.begin(), inserted.end());
  return 4;
}

HResult TContextMenu::InvokeCommand(const Verb& verb, const platform::CivilTime& now) {
  // Cleared on each call, so last_error() always describes the latest invocation.
  last_error_ = Status::Ok();
  if (verb.text) {
    last_error_ = Status::Error(kErrorInvalidParameter, "verbs given as text are not supported");
    return kEFail;
  }
  if (verb.offset > 3) {
    last_error_ = Status::Error(kErrorInvalidParameter, "no such command");
    return kEFail;
  }
  // The places are read again on each invocation rather than kept.
  last_error_ = RunShellCommand(verb.offset, selection_, ReadShellPlaces(), now);
  return last_error_.ok() ? kSOk : kEFail;
}

// Answers kSOk for offsets 0 through 4 and kEInvalidArg for any higher one; it returns no text.
HResult TContextMenu::GetCommandString(unsigned offset) const { return offset < 5 ? kSOk : kEInvalidArg; }

}  // namespace vek::shell
