/*
 * Registers the VEK Backup menu with Linux file managers by writing their menu files, icons and
 * two merged settings files, and it can remove them again. Every entry takes its labels and
 * offsets from the TContextMenu menu model through Commands(), and every command line runs the
 * given program with "--command <offset> --" and the selected files. Targets() lists each file
 * with its text and mode; RegisterIntegrations writes them below the data folder that PlacesOf
 * gives for a scope, then for a user merges Caja's top-level order and Thunar's uca.xml, which
 * UnregisterIntegrations undoes. Host paths go through the platform's drive table: one outside
 * every drive reads as empty, is skipped on removal and fails on writing.
 */
#include "shell/integrations.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/files.h"
#include "platform/paths.h"
#include "shell/context_menu.h"

namespace vek::shell {
namespace {

// Indexed by command offset 0..3; these names are used by every entry's Icon key and as the SVG
// file names.
constexpr std::string_view kIconNames[4] = {"vek-backup-now", "vek-backup-new", "vek-backup-add",
                                            "vek-backup-restore"};
constexpr std::string_view kSubmenuIcon = "vek-backup";
// The ids of the file-manager actions: the submenu's, and the commands'
// (this followed by "-" and the offset); each names its .desktop file.
constexpr std::string_view kActionsId = "vek-backup";
// Appended to the config folder to give Caja's per-user settings file.
constexpr std::string_view kCajaSettings = "/caja-actions/caja-actions.conf";

// The icons: a bird for the submenu, and a mark of its own for each command.
constexpr std::string_view kBirdSvg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 32 32\">"
    "<circle cx=\"16\" cy=\"16\" r=\"15\" fill=\"#1f6fb2\"/>"
    "<path d=\"M6 18c4-1 7-5 9-9 1 3 3 5 6 5l5-3-2 5c-2 5-7 8-13 7l-4 3 1-5z\" fill=\"#fff\"/>"
    "<circle cx=\"21\" cy=\"12\" r=\"1.2\" fill=\"#1f6fb2\"/></svg>\n";
// In the same offset order as kIconNames, so Targets writes each picture under the icon name its
// command's entries use.
constexpr std::string_view kCommandSvgs[4] = {
    // Backup now: an arrow into a box.
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 32 32\"><rect x=\"4\" y=\"16\" width=\"24\" "
    "height=\"12\" rx=\"2\" fill=\"#1f6fb2\"/><path d=\"M16 3v14M10 11l6 6 6-6\" stroke=\"#2a9d3b\" "
    "stroke-width=\"4\" fill=\"none\"/></svg>\n",
    // New backup: a sheet with a plus.
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 32 32\"><rect x=\"6\" y=\"3\" width=\"20\" "
    "height=\"26\" rx=\"2\" fill=\"#fff\" stroke=\"#1f6fb2\" stroke-width=\"2\"/><path d=\"M16 10v12M10 16h12\" "
    "stroke=\"#2a9d3b\" stroke-width=\"4\"/></svg>\n",
    // Add to a backup: two sheets.
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 32 32\"><rect x=\"3\" y=\"3\" width=\"17\" "
    "height=\"22\" rx=\"2\" fill=\"#cfe2f3\" stroke=\"#1f6fb2\" stroke-width=\"2\"/><rect x=\"12\" y=\"8\" "
    "width=\"17\" height=\"21\" rx=\"2\" fill=\"#fff\" stroke=\"#1f6fb2\" stroke-width=\"2\"/><path "
    "d=\"M20 13v11M15 18.5h10\" stroke=\"#2a9d3b\" stroke-width=\"3\"/></svg>\n",
    // Restore: an arrow out of a box.
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 32 32\"><rect x=\"4\" y=\"16\" width=\"24\" "
    "height=\"12\" rx=\"2\" fill=\"#1f6fb2\"/><path d=\"M16 19V5M10 11l6-6 6 6\" stroke=\"#e07b00\" "
    "stroke-width=\"4\" fill=\"none\"/></svg>\n",
};

// An unset variable reads as empty, so callers treat unset and empty alike.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Writes a host file through the drive table, its folders made first.
Status WriteHost(const std::string& host_path, std::string_view text, unsigned mode) {
  // An empty result means no drive covers the host path, so nothing is written.
  const std::string windows = platform::ToWindowsPath(host_path);
  if (windows.empty()) return Status::Error(kErrorPathNotFound, "no drive holds " + host_path);
  // The folder is everything before the last backslash, and it is created with its parents before
  // the file is written.
  const std::size_t slash = windows.rfind('\\');
  if (Status made = platform::CreateFolders(windows.substr(0, slash)); !made.ok()) return made;
  return platform::WriteFileAtomic(windows, text, mode);
}

// The delete's result is ignored, so removing a missing file or a path outside the drives is not
// an error.
void RemoveHost(const std::string& host_path) {
  const std::string windows = platform::ToWindowsPath(host_path);
  if (!windows.empty()) platform::DeleteFile(windows);
}

// A missing file, an unreadable one and a path outside the drives all give empty text, which
// callers treat as "no file".
std::string ReadHost(const std::string& host_path) {
  const std::string windows = platform::ToWindowsPath(host_path);
  if (windows.empty()) return {};
  Result<std::string> text = platform::ReadWholeFile(windows);
  return text.ok() ? *text : std::string();
}

// Quoting of an argument of an Exec key (desktop entry specification).
std::string QuoteExecArgument(const std::string& argument) {
  // An argument without any reserved character passes unchanged, so "/usr/bin/vekshell" stays bare
  // while "/opt/my vek" is wrapped in double quotes.
  if (argument.find_first_of(" \t\n\"'\\><~|&;$*?#()`") == std::string::npos) return argument;
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// Escapes &, <, > and " for element text; single quotes pass unchanged.
std::string XmlEscaped(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

// The command entries of the menu model, in menu order.
std::vector<MenuItem> Commands() {
  // The model is built with first id 0, so each command's id equals its offset. Only the command
  // entries inside submenus are kept, in menu order, which drops the separators.
  TContextMenu menu;
  Menu items;
  menu.QueryContextMenu(&items, 0, 0, kCmfNormal);
  std::vector<MenuItem> commands;
  for (const MenuItem& item : items) {
    for (const MenuItem& entry : item.submenu) {
      if (entry.kind == MenuItem::Kind::kCommand) commands.push_back(entry);
    }
  }
  return commands;
}

// One service-menu file holds all actions. Its Actions list names vekSubmenu first and then
// vekCommand<offset> for each command, and each name gets its own [Desktop Action] group below.
std::string Dolphin(const std::string& program) {
  std::string text =
      "[Desktop Entry]\nType=Service\nMimeType=all/all;\nX-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
      "X-KDE-Submenu=" + std::string(kSubmenuText) + "\nIcon=" + std::string(kSubmenuIcon) + "\nActions=";
  // KDE gives a submenu the icon of its first action: a hidden first action
  // carries the bird.
  text += "vekSubmenu;";
  const std::vector<MenuItem> commands = Commands();
  for (const MenuItem& c : commands) text += "vekCommand" + std::to_string(c.offset) + ";";
  // NoDisplay keeps this action out of the menu; it exists only to lend the submenu its icon, and
  // it runs the program with --menu.
  text += "\n\n[Desktop Action vekSubmenu]\nName=" + std::string(kSubmenuText) + "\nIcon=" + std::string(kSubmenuIcon) +
          "\nNoDisplay=true\nExec=" + QuoteExecArgument(program) + " --menu\n";
  for (const MenuItem& c : commands) {
    text += "\n[Desktop Action vekCommand" + std::to_string(c.offset) + "]\nName=" + c.text +
            "\nIcon=" + std::string(kIconNames[c.offset]) + "\nExec=" + ExecLine(program, c.offset, "%F") + "\n";
  }
  return text;
}

// Each command gets its own action file with no submenu, so the name is prefixed, as in "VEK
// Backup: Restore...". Selection=notnone hides the action when nothing is selected.
std::string NemoAction(const std::string& program, const MenuItem& c) {
  return "[Nemo Action]\nActive=true\nName=" + std::string(kSubmenuText) + ": " + c.text + "\nComment=" + c.text +
         "\nExec=" + ExecLine(program, c.offset, "%F") + "\nIcon-Name=" + std::string(kIconNames[c.offset]) +
         "\nSelection=notnone\nExtensions=any;\n";
}

// For example, offset 2 gives "vek-backup-2", which names its .desktop file and appears in the
// menu's ItemsList and in Caja's order.
std::string CommandActionId(unsigned offset) { return std::string(kActionsId) + "-" + std::to_string(offset); }

// Lists the command ids with SEPARATOR before offset 3, matching the separator before Restore in
// the model: "vek-backup-0;vek-backup-1;vek-backup-2;SEPARATOR;vek-backup-3;".
std::string FileManagerMenu() {
  std::string text = "[Desktop Entry]\nType=Menu\nName=" + std::string(kSubmenuText) +
                     "\nIcon=" + std::string(kSubmenuIcon) + "\nItemsList=";
  for (const MenuItem& c : Commands()) {
    if (c.offset == 3) text += "SEPARATOR;";
    text += CommandActionId(c.offset) + ";";
  }
  return text + "\n";
}

// One action per command with a single profile "vek" that carries the command line;
// SelectionCount=>0 requires a selection.
std::string FileManagerAction(const std::string& program, const MenuItem& c) {
  return "[Desktop Entry]\nType=Action\nName=" + c.text + "\nIcon=" + std::string(kIconNames[c.offset]) +
         "\nProfiles=vek;\n\n[X-Action-Profile vek]\nName=" + c.text + "\nExec=" +
         ExecLine(program, c.offset, "%F") + "\nSelectionCount=>0\nMimeTypes=all/all;\n";
}

// Builds one <action> per command, all in the "VEK Backup" submenu. The unique-id prefix
// "vek-backup-" is what MergeUcaXml searches for to remove them, so the two must stay in step. The
// pattern * together with every file-type tag and the directories tag makes each action apply to
// anything selected.
std::string ThunarActions(const std::string& program) {
  std::string text;
  for (const MenuItem& c : Commands()) {
    text += "<action>\n\t<icon>" + std::string(kIconNames[c.offset]) + "</icon>\n\t<name>" +
            XmlEscaped(c.text) + "</name>\n\t<submenu>" +
            XmlEscaped(kSubmenuText) + "</submenu>\n\t<unique-id>vek-backup-" + std::to_string(c.offset) +
            "</unique-id>\n\t<command>" + XmlEscaped(ExecLine(program, c.offset, "%F")) +
            "</command>\n\t<description>" + XmlEscaped(c.text) +
            "</description>\n\t<patterns>*</patterns>\n\t<directories/>\n\t<audio-files/>\n\t<image-files/>\n"
            "\t<other-files/>\n\t<text-files/>\n\t<video-files/>\n</action>\n";
  }
  return text;
}

// Makes a single-quoted Python literal with backslashes and quotes escaped, so "it's" becomes
// 'it\'s'.
std::string PythonString(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

// The generated provider offers nothing for an empty selection. Otherwise it runs the program with
// --command, the offset, "--" and the local paths of the files, leaving out files that have no
// local path.
std::string NautilusExtension(const std::string& program) {
  std::string commands;
  for (const MenuItem& c : Commands()) {
    commands += "    (" + std::to_string(c.offset) + ", " + PythonString(c.text) + ", " +
                PythonString(kIconNames[c.offset]) + "),\n";
  }
  return "# The VEK Backup menu of GNOME Files (written by vekshell --register).\n"
         "import subprocess\n\nfrom gi.repository import GObject, Nautilus\n\n"
         "PROGRAM = " + PythonString(program) + "\nCOMMANDS = [\n" + commands + "]\n\n\n"
         "class VekBackupMenu(GObject.GObject, Nautilus.MenuProvider):\n"
         "    def _run(self, item, offset, files):\n"
         "        paths = [f.get_location().get_path() for f in files]\n"
         "        subprocess.Popen([PROGRAM, '--command', str(offset), '--'] + [p for p in paths if p])\n\n"
         "    def get_file_items(self, *args):\n"
         "        files = args[-1]\n"
         "        if not files:\n"
         "            return []\n"
         "        top = Nautilus.MenuItem(name='VekBackup::Menu', label=" + PythonString(kSubmenuText) +
         ", icon=" + PythonString(kSubmenuIcon) + ")\n"
         "        submenu = Nautilus.Menu()\n"
         "        top.set_submenu(submenu)\n"
         "        for offset, label, icon in COMMANDS:\n"
         "            item = Nautilus.MenuItem(name='VekBackup::%d' % offset, label=label, icon=icon)\n"
         "            item.connect('activate', self._run, offset, files)\n"
         "            submenu.append_item(item)\n"
         "        return [top]\n";
}

// A single-quoted shell word cannot hold a quote, so each ' in the path becomes '\'' (close,
// escaped quote, reopen). The script then hands its own arguments on through "$@".
std::string NautilusScript(const std::string& program, unsigned offset) {
  std::string quoted = "'";
  for (char c : program) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  return "#!/bin/sh\n# VEK Backup (written by vekshell --register --user).\nexec " + quoted + " --command " +
         std::to_string(offset) + " -- \"$@\"\n";
}

// Strips spaces and tabs at both ends and a trailing \r, so lines of files with CRLF line ends
// still compare equal.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// The entries of a key file's list value ("a;b;c;"), as written (a ";"
// inside an entry is "\;").
std::vector<std::string> KeyFileList(std::string_view value) {
  std::vector<std::string> entries;
  std::string current;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // An escape keeps both characters as written, so "\;" stays inside its entry: "a\;b;c;" gives
    // "a\;b" and "c".
    if (value[i] == '\\' && i + 1 < value.size()) {
      current += value.substr(i++, 2);
    } else if (value[i] == ';') {
      // Empty entries are dropped, so ";;" or a trailing ";" adds nothing.
      if (!current.empty()) entries.push_back(current);
      current.clear();
    } else {
      current += value[i];
    }
  }
  if (!current.empty()) entries.push_back(current);
  return entries;
}

// A file of the registration, below the data folder. Entries are what a
// file manager shows; the icons are not.
struct Target {
  enum class Kind { kEntry, kIcon };
  std::string path;  // below the data folder, from "/"
  std::string text;
  // Permission bits of the written file: 0755 for the service menu and the scripts, 0644
  // otherwise.
  unsigned mode;
  // Only entries are compared with the system's copy in RegisterIntegrations; icons are always
  // written.
  Kind kind;
};

// Per command, the list holds a Nemo action, a file-manager action, a Nautilus script for a user
// without the python extension, and an icon. The extension and the bird icon come after these.
// RegisterIntegrations stops at the first failed write and IntegrationsRegistered checks only the
// bird icon, so the bird being last means it appears only once every earlier target was handled.
std::vector<Target> Targets(Scope scope, const std::string& program, bool nautilus_python) {
  using Kind = Target::Kind;
  std::vector<Target> targets;
  targets.push_back({"/kio/servicemenus/vek-backup.desktop", Dolphin(program), 0755, Kind::kEntry});
  targets.push_back(
      {"/file-manager/actions/" + std::string(kActionsId) + ".desktop", FileManagerMenu(), 0644, Kind::kEntry});
  for (const MenuItem& c : Commands()) {
    const std::string n = std::to_string(c.offset);
    targets.push_back({"/nemo/actions/vek-backup-" + n + ".nemo_action", NemoAction(program, c), 0644, Kind::kEntry});
    targets.push_back({"/file-manager/actions/" + CommandActionId(c.offset) + ".desktop",
                       FileManagerAction(program, c), 0644, Kind::kEntry});
    if (!nautilus_python && scope == Scope::kUser) {
      // Scripts are named by the command text inside a "VEK Backup" folder, so Nautilus's scripts
      // menu shows them as a group.
      targets.push_back({"/nautilus/scripts/" + std::string(kSubmenuText) + "/" + c.text,
                         NautilusScript(program, c.offset), 0755, Kind::kEntry});
    }
    targets.push_back({"/icons/hicolor/scalable/apps/" + std::string(kIconNames[c.offset]) + ".svg",
                       std::string(kCommandSvgs[c.offset]), 0644, Kind::kIcon});
  }
  if (nautilus_python) {
    targets.push_back(
        {"/nautilus-python/extensions/vek_backup.py", NautilusExtension(program), 0644, Kind::kEntry});
  }
  targets.push_back({"/icons/hicolor/scalable/apps/" + std::string(kSubmenuIcon) + ".svg", std::string(kBirdSvg),
                     0644, Kind::kIcon});
  return targets;
}

}  // namespace

// The system scope uses /usr/share and /etc/xdg. A user follows the XDG base-directory variables,
// with HOME-based defaults, collects Thunar/uca.xml below every XDG_CONFIG_DIRS entry as fallback
// copies, and records the system data folder for comparison. A non-empty dest is prefixed to every
// path.
IntegrationPlaces PlacesOf(Scope scope, const std::string& dest) {
  IntegrationPlaces places;
  if (scope == Scope::kSystem) {
    places.data = "/usr/share";
    places.config = "/etc/xdg";
  } else {
    const std::string home = Env("HOME");
    places.data = Env("XDG_DATA_HOME").empty() ? home + "/.local/share" : Env("XDG_DATA_HOME");
    places.config = Env("XDG_CONFIG_HOME").empty() ? home + "/.config" : Env("XDG_CONFIG_HOME");
    std::string dirs = Env("XDG_CONFIG_DIRS").empty() ? "/etc/xdg" : Env("XDG_CONFIG_DIRS");
    // The bound "at <= size" lets the piece after the last colon be taken, and empty pieces are
    // skipped. For example, "/etc/xdg:/opt/xdg" gives "/etc/xdg/Thunar/uca.xml" and
    // "/opt/xdg/Thunar/uca.xml".
    for (std::size_t at = 0; at <= dirs.size();) {
      std::size_t colon = dirs.find(':', at);
      if (colon == std::string::npos) colon = dirs.size();
      if (colon > at) places.thunar_defaults.push_back(dirs.substr(at, colon - at) + "/Thunar/uca.xml");
      at = colon + 1;
    }
    // Left empty for the system scope, so RegisterIntegrations skips the comparison with a system
    // copy there.
    places.system_data = PlacesOf(Scope::kSystem, "").data;
  }
  if (!dest.empty()) {
    places.data = dest + places.data;
    places.config = dest + places.config;
    for (std::string& defaults : places.thunar_defaults) defaults = dest + defaults;
    if (!places.system_data.empty()) places.system_data = dest + places.system_data;
  }
  return places;
}

// The bird icon, the last target written, stands for the whole registration.
bool IntegrationsRegistered(const IntegrationPlaces& places) {
  const std::string windows =
      platform::ToWindowsPath(places.data + "/icons/hicolor/scalable/apps/" + std::string(kSubmenuIcon) + ".svg");
  return !windows.empty() && platform::FileExists(windows);
}

// True when the Nautilus python library exists at any of three fixed paths, each looked up through
// the drive table.
bool NautilusPythonInstalled() {
  for (const char* library : {"/usr/lib/x86_64-linux-gnu/nautilus/extensions-4/libnautilus-python.so",
                              "/usr/lib/x86_64-linux-gnu/nautilus/extensions-3.0/libnautilus-python.so",
                              "/usr/lib/nautilus/extensions-4/libnautilus-python.so"}) {
    const std::string windows = platform::ToWindowsPath(library);
    if (!windows.empty() && platform::FileExists(windows)) return true;
  }
  return false;
}

// For example, program "/usr/bin/vekshell", offset 1 and "%F" give "/usr/bin/vekshell --command 1
// -- %F".
std::string ExecLine(const std::string& program, unsigned offset, const std::string& files_code) {
  return QuoteExecArgument(program) + " --command " + std::to_string(offset) + " -- " + files_code;
}

// Finds the first [runtime] group and the last items-level-zero-order key in any [runtime] group.
// It drops the command ids, and also the submenu id on removal, appends the submenu id on add, and
// writes the list back. When nothing changes, the input is returned as is so callers can skip
// writing.
std::string MergeCajaLevelZero(const std::string& existing, Submenu submenu) {
  constexpr std::string_view kGroup = "[runtime]";
  constexpr std::string_view kKey = "items-level-zero-order";
  std::vector<std::string> lines;
  // The final newline is dropped here and each line gets "\n" back on output, so a rewritten file
  // always ends in a newline.
  for (std::size_t at = 0; at < existing.size();) {
    std::size_t end = existing.find('\n', at);
    if (end == std::string::npos) end = existing.size();
    lines.push_back(existing.substr(at, end - at));
    at = end + 1;
  }
  std::optional<std::size_t> group_line;
  std::optional<std::size_t> key_line;
  bool in_group = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = Trimmed(lines[i]);
    if (line.starts_with('[')) {
      // Any group header resets in_group, so a key counts only while the [runtime] group is open.
      in_group = line == kGroup;
      if (in_group && !group_line) group_line = i;
    } else if (in_group && line.find('=') != std::string_view::npos &&
               Trimmed(line.substr(0, line.find('='))) == kKey) {
      key_line = i;
    }
  }
  // With no key line, find gives npos and npos + 1 wraps to 0, so the value, and with it the list,
  // is empty.
  const std::string_view line = key_line ? std::string_view(lines[*key_line]) : std::string_view();
  const std::vector<std::string> entries = KeyFileList(Trimmed(line.substr(line.find('=') + 1)));
  std::vector<std::string> order;
  for (const std::string& entry : entries) {
    // Command ids always leave, so no command sits outside the submenu any more; the submenu id
    // leaves only on removal.
    bool ours = submenu == Submenu::kRemove && entry == kActionsId;
    for (const MenuItem& c : Commands()) ours = ours || entry == CommandActionId(c.offset);
    if (!ours) order.push_back(entry);
  }
  // On add, the submenu id goes last and only once: "a;vek-backup-0;" becomes "a;vek-backup;".
  if (submenu == Submenu::kAdd && std::find(order.begin(), order.end(), kActionsId) == order.end()) {
    order.emplace_back(kActionsId);
  }
  if (key_line && order == entries) return existing;
  // Removing when no key exists has nothing to remove, so the text is kept byte for byte.
  if (!key_line && submenu == Submenu::kRemove) return existing;
  std::string value = std::string(kKey) + "=";
  for (const std::string& entry : order) value += entry + ";";
  if (key_line) {
    lines[*key_line] = value;
  } else if (group_line) {
    // If the group exists without the key, the key goes right after the group header.
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*group_line) + 1, value);
  } else {
    while (!lines.empty() && Trimmed(lines.back()).empty()) lines.pop_back();
    if (!lines.empty()) lines.emplace_back();
    lines.emplace_back(kGroup);
    lines.push_back(value);
  }
  std::string merged;
  for (const std::string& text : lines) merged += text + "\n";
  return merged;
}

// Cuts each <action>...</action> block that holds a VEK unique-id, together with one newline after
// it, and then inserts `actions` before the last </actions>. If no </actions> remains, as with
// empty input, a new document holding only `actions` is built, so MergeUcaXml("", "") is the empty
// document.
std::string MergeUcaXml(const std::string& existing, const std::string& actions) {
  std::string kept;
  std::size_t at = 0;
  // Every <action>...</action> that carries a VEK unique-id goes.
  for (;;) {
    const std::size_t open = existing.find("<action>", at);
    if (open == std::string::npos) break;
    const std::size_t close = existing.find("</action>", open);
    // An <action> without a closing tag ends the scan, and the rest of the text is kept as it is.
    if (close == std::string::npos) break;
    // 9 is the length of "</action>".
    std::size_t end = close + 9;
    if (end < existing.size() && existing[end] == '\n') ++end;
    const std::string_view action(existing.data() + open, end - open);
    kept += existing.substr(at, open - at);
    if (action.find("<unique-id>vek-backup-") == std::string_view::npos) kept += action;
    at = end;
  }
  kept += existing.substr(at);
  const std::size_t actions_end = kept.rfind("</actions>");
  if (actions_end == std::string::npos) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n" + actions + "</actions>\n";
  }
  return kept.substr(0, actions_end) + actions + kept.substr(actions_end);
}

// Stops at the first failed write and returns its status.
Status RegisterIntegrations(const IntegrationPlaces& places, Scope scope, const std::string& program,
                            bool nautilus_python) {
  for (const Target& target : Targets(scope, program, nautilus_python)) {
    const std::string path = places.data + target.path;
    // A user's entry identical to the system's copy is removed rather than written, so the
    // system's file serves alone.
    if (target.kind == Target::Kind::kEntry && !places.system_data.empty() &&
        ReadHost(places.system_data + target.path) == target.text) {
      RemoveHost(path);
      continue;
    }
    if (Status written = WriteHost(path, target.text, target.mode); !written.ok()) return written;
  }
  // Thunar reads one uca.xml: the user's, or while there is none the
  // system's, which belongs to Thunar's package (a file changed there is
  // the package's problem at its next upgrade). So its actions are the
  // user's alone, and a user's new file starts from the system's actions.
  if (scope == Scope::kSystem) return Status::Ok();
  // Caja keeps, per user, its order of the top-level entries, and a command
  // listed there before the submenu stays outside it (see the header). The
  // system's settings file would force its order on every user: only a
  // user's own settings get the submenu's place.
  const std::string caja = places.config + std::string(kCajaSettings);
  const std::string settings = ReadHost(caja);
  // Caja's file is written only when the merge changed it.
  if (const std::string merged = MergeCajaLevelZero(settings, Submenu::kAdd); merged != settings) {
    if (Status written = WriteHost(caja, merged, 0644); !written.ok()) return written;
  }
  const std::string uca = places.config + "/Thunar/uca.xml";
  std::string existing = ReadHost(uca);
  // If the user has no uca.xml or it reads empty, the first non-empty default from XDG_CONFIG_DIRS
  // becomes the base.
  for (std::size_t i = 0; existing.empty() && i < places.thunar_defaults.size(); ++i) {
    existing = ReadHost(places.thunar_defaults[i]);
  }
  // uca.xml is always rewritten, even when the merge leaves it unchanged.
  return WriteHost(uca, MergeUcaXml(existing, ThunarActions(program)), 0644);
}

Status UnregisterIntegrations(const IntegrationPlaces& places) {
  // Targets of both Nautilus variants in user scope together list every path a registration can
  // write; the program text is irrelevant because only the paths are used.
  for (const Target& target : Targets(Scope::kUser, "", true)) RemoveHost(places.data + target.path);
  for (const Target& target : Targets(Scope::kUser, "", false)) RemoveHost(places.data + target.path);
  const std::string caja = places.config + std::string(kCajaSettings);
  const std::string settings = ReadHost(caja);
  if (const std::string left = MergeCajaLevelZero(settings, Submenu::kRemove); left != settings) {
    if (Status written = WriteHost(caja, left, 0644); !written.ok()) return written;
  }
  // (Earlier versions wrote the system's file too: their actions go from
  // there as well, and a file that held nothing else goes with them.)
  const std::string uca = places.config + "/Thunar/uca.xml";
  const std::string existing = ReadHost(uca);
  // A missing or empty uca.xml has nothing to remove.
  if (existing.empty()) return Status::Ok();
  const std::string left = MergeUcaXml(existing, "");
  if (left == existing) return Status::Ok();
  // A file left with nothing but the empty document held only VEK actions, so it is deleted
  // instead of rewritten.
  if (left == MergeUcaXml("", "")) {
    RemoveHost(uca);
    return Status::Ok();
  }
  return WriteHost(uca, left, 0644);
}

}  // namespace vek::shell
