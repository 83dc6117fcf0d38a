/*
 * Turns vekconfig's arguments into a CommandLine, reads the file list that a file-manager request
 * leaves, builds the items of a new session from that list, and finds where a store's current tree
 * holds the copy of a source path. The functions share no state: a shell request reads the list
 * with ReadShellFiles, then hands it to ShellNewItems or, path by path, to StoreCopyOf.
 */
#include "config/shell_request.h"

#include <cctype>

#include "common/ini.h"
#include "engine/store.h"
#include "platform/files.h"
#include "platform/text.h"

namespace vek::config {

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  // Help is looked for in every argument, but the comparison is exact, so "--HELP" does not set
  // it.
  for (const std::string& argument : arguments) line.help = line.help || argument == "--help" || argument == "-h";
  // Only the first argument decides, so "/INSTALL" and "shell" rule each other out: {"/INSTALL",
  // "shell", "new"} leaves shell at kNone.
  line.install = !arguments.empty() && EqualsIgnoreCase(arguments[0], "/INSTALL");
  // Words after the second are ignored, and an unknown second word leaves kNone.
  if (arguments.size() >= 2 && EqualsIgnoreCase(arguments[0], "shell")) {
    if (EqualsIgnoreCase(arguments[1], "new")) line.shell = ShellKind::kNew;
    if (EqualsIgnoreCase(arguments[1], "add")) line.shell = ShellKind::kAdd;
    if (EqualsIgnoreCase(arguments[1], "restore")) line.shell = ShellKind::kRestore;
  }
  return line;
}

std::vector<std::string> ReadShellFiles(std::string_view sessions_folder) {
  // The folder is joined as it is, so it must end with a backslash.
  const IniFile file(std::string(sessions_folder) + "tempShell.vek");
  // The number of keys sets the range, so the keys "0" to "count-1" are read, and an empty value
  // is dropped.
  const size_t count = file.ReadSection("Files").size();
  std::vector<std::string> files;
  for (size_t k = 0; k < count; ++k) {
    std::string path = file.ReadString("Files", std::to_string(k), "");
    if (!path.empty()) files.push_back(std::move(path));
  }
  return files;
}

std::vector<SessionItem> ShellNewItems(const std::vector<std::string>& paths) {
  std::vector<SessionItem> items;
  for (const std::string& path : paths) {
    SessionItem item = ItemForPath(path, platform::FolderExists(path));
    bool listed = false;
    // Duplicates are matched on the item path that ItemForPath produces, so "C:\docs" and
    // "C:\docs\" become one item, and the first keeps its place.
    for (const SessionItem& other : items) listed = listed || other.path == item.path;
    if (!listed) items.push_back(std::move(item));
  }
  return items;
}

std::optional<std::string> StoreCopyOf(std::string_view store_current, std::string_view computer,
                                       std::string_view source_path) {
  std::string copy(store_current);
  // The separator is added only when it is missing. `start` marks where the part built from the
  // source path begins, so the trim of trailing backslashes below never cuts into the store's
  // prefix.
  if (!copy.empty() && !copy.ends_with('\\')) copy += '\\';
  const size_t start = copy.size();
  // With the computer "ALPHA", the path "C:\docs\a.txt" becomes "...current\ALPHA\C\docs\a.txt". A
  // UNC path "\\server\share\r.txt" loses its two leading backslashes. A relative path has no
  // copy.
  if (source_path.size() >= 2 && std::isalpha(static_cast<unsigned char>(source_path[0])) && source_path[1] == ':') {
    copy += std::string(computer) + "\\" + source_path[0] + std::string(source_path.substr(2));
  } else if (source_path.starts_with("\\\\")) {
    copy += source_path.substr(2);
  } else {
    return std::nullopt;
  }
  while (copy.size() > start && copy.ends_with('\\')) copy.pop_back();
  // FindStorePath is given the offset of the source part. Its result must then exist as a file or
  // a folder.
  copy = engine::FindStorePath(copy, start);
  if (!platform::FileExists(copy) && !platform::FolderExists(copy)) return std::nullopt;
  return copy;
}

}  // namespace vek::config
