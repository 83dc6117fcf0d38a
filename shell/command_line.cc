/*
 * Turns vekshell's command line into actions. For --command, each argument goes through
 * SelectionPath into a Windows-form path, the list is handed to a TContextMenu, and the numbered
 * command is invoked; for --menu, the model built by QueryContextMenu is printed as indented,
 * tab-separated lines; --register and --unregister install or remove the desktop integrations for
 * the whole system or for one user. A refused path or a failed command goes through Refuse, which
 * reports it both on the error stream and, when notify-send can be found, as a desktop
 * notification.
 */
#include "shell/command_line.h"

#include <charconv>
#include <filesystem>
#include <string_view>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/system.h"
#include "shell/context_menu.h"
#include "shell/integrations.h"

namespace vek::shell {
namespace {

// Gives a digit's value 0..15, or -1 for anything else, so a '%' that is not followed by two hex
// digits is kept as it stands.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Tells the desktop's user too: the menu has no window of its own.
void Refuse(std::ostream& err, const std::string& message) {
  err << message << "\n";
  // Without notify-send the message reaches only the error stream; whether the notification
  // actually starts is not checked.
  Result<platform::ResolvedCommand> notify = platform::ResolveCommandLine("notify-send");
  if (!notify.ok()) return;
  notify->arguments = {"--app-name=VEK Backup", "--icon=vek-backup", "VEK Backup", message};
  platform::StartProgram(*notify, {platform::ProcessWindow::kHidden});
}

// Indents two spaces per nesting level and prints submenus recursively, for example "
// command\t0\t<text>\t<picture>" for a command one level deep.
void PrintMenu(const Menu& menu, int depth, std::ostream& out) {
  for (const MenuItem& item : menu) {
    out << std::string(static_cast<std::size_t>(depth) * 2, ' ');
    switch (item.kind) {
      case MenuItem::Kind::kSeparator: out << "separator\n"; break;
      case MenuItem::Kind::kSubmenu:
        out << "submenu\t" << item.text << "\t" << item.picture << "\n";
        PrintMenu(item.submenu, depth + 1, out);
        break;
      case MenuItem::Kind::kCommand:
        out << "command\t" << item.offset << "\t" << item.text << "\t" << item.picture << "\n";
        break;
    }
  }
}

}  // namespace

Result<std::string> SelectionPath(const std::string& argument) {
  std::string path = argument;
  if (path.starts_with("file://")) {
    std::string decoded;
    std::string_view rest = std::string_view(path).substr(7);
    if (!rest.starts_with('/')) {
      // file://host/path: only this computer's files are reachable.
      const std::size_t slash = rest.find('/');
      const std::string_view host = rest.substr(0, slash);
      if (host != "localhost") return Status::Error(kErrorBadNetPath, "VEK Backup: not a local file: " + argument);
      rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash);
    }
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == '%' && i + 2 < rest.size() + 0 && Hex(rest[i + 1]) >= 0 && Hex(rest[i + 2]) >= 0) {
        // "%41" gives 4*16+1 = 65, 'A'; "%2" at the very end is copied literally.
        decoded += static_cast<char>(Hex(rest[i + 1]) * 16 + Hex(rest[i + 2]));
        i += 2;
      } else {
        decoded += rest[i];
      }
    }
    path = decoded;
  }
  // Checks the decoded path, so an encoded control character such as "%0A" is refused too.
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f) {
      return Status::Error(kErrorInvalidName, "VEK Backup: names with control characters cannot be backed up: " +
                                                  std::string(argument));
    }
  }
  // A relative path is joined to the current folder, and lexically_normal removes "." and ".."
  // without touching the disk.
  if (!path.starts_with('/')) path = (std::filesystem::current_path() / path).lexically_normal().string();
  const std::string windows = platform::ToWindowsPath(path);
  if (windows.empty()) return Status::Error(kErrorPathNotFound, "VEK Backup: " + path + " is on no drive.");
  // The limit applies to the Windows form, not to the Linux path.
  if (windows.size() > kMaxPathLength) {
    return Status::Error(kErrorFilenameExcedRange,
                         "VEK Backup: the path is longer than 260 characters: " + windows);
  }
  return windows;
}

// Returns 0 on success, 1 when a path or the action fails, and 2, after printing usage, for a
// malformed command line.
int RunVekshell(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  const auto usage = [&] {
    err << "usage: vekshell --command N -- PATH... | --menu [--flags F] | --register [--user] [--dest DIR] | "
           "--unregister [--user] [--dest DIR]\n";
    return 2;
  };
  if (arguments.empty()) return usage();
  const std::string& action = arguments[0];
  if (action == "--command") {
    if (arguments.size() < 3 || arguments[2] != "--") return usage();
    const std::string& number = arguments[1];
    // Exactly one digit from 0 to 3, so "10" or "-1" is a usage error.
    if (number.size() != 1 || number[0] < '0' || number[0] > '3') return usage();
    std::vector<std::string> selection;
    // Everything after "--" is treated as a path, even an argument that itself starts with "--".
    for (std::size_t i = 3; i < arguments.size(); ++i) {
      Result<std::string> path = SelectionPath(arguments[i]);
      // The first bad path stops the whole command before anything is written or started.
      if (!path.ok()) {
        Refuse(err, path.status().message());
        return 1;
      }
      selection.push_back(*path);
    }
    if (selection.empty()) return usage();
    TContextMenu menu;
    menu.Initialize(&selection);
    if (menu.InvokeCommand({std::nullopt, static_cast<unsigned>(number[0] - '0')},
                           platform::SystemClock().NowLocal()) != kSOk) {
      Refuse(err, menu.last_error().message());
      return 1;
    }
    return 0;
  }
  if (action == "--menu") {
    unsigned flags = kCmfNormal;
    if (arguments.size() == 3 && arguments[1] == "--flags") {
      // Decimal, or hexadecimal after "0x".
      std::string_view text = arguments[2];
      int base = 10;
      if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
      }
      // from_chars for an unsigned value accepts no sign; "0x10" gives 16, while "0x" alone or
      // trailing text such as "12a" is rejected.
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), flags, base);
      if (text.empty() || error != std::errc() || end != text.data() + text.size()) return usage();
    } else if (arguments.size() != 1) {
      return usage();
    }
    TContextMenu menu;
    Menu items;
    // Builds into an empty list with first id 0, so each printed offset also serves as its id.
    menu.QueryContextMenu(&items, 0, 0, flags);
    PrintMenu(items, 0, out);
    return 0;
  }
  if (action == "--register" || action == "--unregister") {
    Scope scope = Scope::kSystem;
    std::string dest;
    // Options may come in any order and may repeat; a later --dest replaces an earlier one, and
    // --dest with nothing after it is a usage error.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
      if (arguments[i] == "--user") {
        scope = Scope::kUser;
      } else if (arguments[i] == "--dest" && i + 1 < arguments.size()) {
        dest = arguments[++i];
      } else {
        return usage();
      }
    }
    const IntegrationPlaces places = PlacesOf(scope, dest);
    const Status done = action == "--register"
                            ? RegisterIntegrations(places, scope, platform::ProgramFolderHost() + "/vekshell",
                                                   NautilusPythonInstalled())
                            : UnregisterIntegrations(places);
    if (!done.ok()) {
      err << "vekshell: " << done.message() << "\n";
      return 1;
    }
    return 0;
  }
  return usage();
}

}  // namespace vek::shell
