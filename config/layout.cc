/*
 * Reads and writes the window layout in position.vek below the program folder: flags of the
 * General section, the column widths of each list in kLayoutLists, and the restore browser's view
 * mode and sort in the Dirhistsize section. Writing loads the whole file first and changes only
 * the layout's own keys, so other keys in the file survive.
 */
#include "config/layout.h"

#include "common/ini.h"
#include "common/places.h"
#include "platform/files.h"

namespace vek::config {
namespace {

constexpr std::string_view kGeneral = "General";
// The section and the key of the view mode differ only in case.
constexpr std::string_view kDirhistsize = "Dirhistsize";

// "Width3" for column 3.
std::string WidthKey(int k) { return "Width" + std::to_string(k); }

}  // namespace

std::string LayoutPath(std::string_view program_folder) {
  return DefaultSessionsFolder(program_folder) + "\\position.vek";
}

WindowLayout ReadWindowLayout(std::string_view program_folder) {
  const BigIniFile file(LayoutPath(program_folder));
  WindowLayout layout;
  layout.run_explorer = file.ReadBool(kGeneral, "RunExplorer", false);
  // Only the first character is kept; a missing key gives "".
  layout.backup_drive = file.ReadString(kGeneral, "BackupDrive", "").substr(0, 1);
  layout.rfiles_view = file.ReadBool(kGeneral, "RfilesView", false);
  layout.bfiles_view = file.ReadBool(kGeneral, "BfilesView", false);
  for (const LayoutList& list : kLayoutLists) {
    std::vector<int>& widths = layout.widths[std::string(list.section)];
    for (int k = 0; k < list.count; ++k) {
      const std::int64_t width = file.ReadInteger(list.section, WidthKey(k), -1);
      // A missing key reads as -1, and so does a negative value or one above 100000; 0 is kept as
      // a hidden column.
      widths.push_back(width < 0 || width > 100000 ? -1 : static_cast<int>(width));
    }
  }
  layout.dirhistsize = static_cast<int>(file.ReadInteger(kDirhistsize, "dirhistsize", 0));
  layout.sort = static_cast<int>(file.ReadInteger(kDirhistsize, "Sort", 0));
  return layout;
}

Status WriteWindowLayout(std::string_view program_folder, const WindowLayout& layout) {
  // The layout lies below the program folder also when the sessions folder
  // is elsewhere.
  if (Status made = platform::CreateFolders(DefaultSessionsFolder(program_folder)); !made.ok()) return made;
  BigIniFile file(LayoutPath(program_folder));
  // When the existing file cannot be loaded nothing is written, so its other keys are not replaced
  // by the layout's alone.
  if (!file.load_status().ok()) return file.load_status();
  file.WriteBool(kGeneral, "RunExplorer", layout.run_explorer);
  if (!layout.backup_drive.empty()) file.WriteString(kGeneral, "BackupDrive", layout.backup_drive.substr(0, 1));
  file.WriteInteger(kGeneral, "ShowErrors", 0);
  file.WriteInteger(kGeneral, "DeleteGhosts", 1);
  file.WriteBool(kGeneral, "RfilesView", layout.rfiles_view);
  file.WriteBool(kGeneral, "BfilesView", layout.bfiles_view);
  for (const LayoutList& list : kLayoutLists) {
    const auto found = layout.widths.find(list.section);
    // Sections missing from the map keep whatever the file holds.
    if (found == layout.widths.end()) continue;
    // Bounded by both the section's column count and the vector's length: extra entries are
    // ignored and missing ones leave the file's values.
    for (int k = 0; k < list.count && k < static_cast<int>(found->second.size()); ++k) {
      // A width the window never knew stays as the file has it.
      if (found->second[k] >= 0) file.WriteInteger(list.section, WidthKey(k), found->second[k]);
    }
  }
  file.WriteInteger(kDirhistsize, "dirhistsize", layout.dirhistsize);
  file.WriteInteger(kDirhistsize, "Sort", layout.sort);
  // Close writes the file and returns the status of that write.
  return file.Close();
}

StoreViewMode ReadStoreViewMode(std::string_view program_folder) {
  const IniFile file(LayoutPath(program_folder));
  return {static_cast<int>(file.ReadInteger(kDirhistsize, "dirhistsize", 0)),
          static_cast<int>(file.ReadInteger(kDirhistsize, "Sort", 0))};
}

Status WriteStoreViewMode(std::string_view program_folder, const StoreViewMode& mode) {
  // Unlike WriteWindowLayout this creates no folder and touches only the two view-mode keys.
  BigIniFile file(LayoutPath(program_folder));
  if (!file.load_status().ok()) return file.load_status();
  file.WriteInteger(kDirhistsize, "dirhistsize", mode.dirhistsize);
  file.WriteInteger(kDirhistsize, "Sort", mode.sort);
  return file.Close();
}

}  // namespace vek::config
