// The window layout of vekconfig, kept in "position.vek" of the "sessions"
// folder below the program folder: written when the main window closes and
// read when it is shown. Column widths, list styles and the restore
// browser's view mode.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace vek::config {

// A list whose column widths are kept: section name and number of columns
// (keys "Width0" .. "Width<count-1>"), in the order they are written.
struct LayoutList {
  std::string_view section;
  int count;
};
inline constexpr LayoutList kLayoutLists[] = {
    {"BackUpView", 15},  // the session's item list
    {"LstJobs", 5},      // the schedule's job list
    {"RestoreView", 2},  {"InfoView", 4}, {"RfilesView", 4}, {"BfilesView", 4},
    {"LogView", 9},      // written only while the logs window exists
    {"SessionView", 4},  // the session list
};

// Restore browser view mode ([Dirhistsize] "dirhistsize"): 5 shows the
// size of every stored folder beside its name, 0 hides them.
inline constexpr int kDirHistSizeShown = 5;

struct WindowLayout {
  bool run_explorer = false;
  std::string backup_drive;  // one letter; not written when empty
  bool rfiles_view = false;  // list style of the restore browser's file pane
  bool bfiles_view = false;  // list style of the session editor's file pane
  // Column widths by section of kLayoutLists. Reading gives every listed
  // section with -1 for a width the file lacks (keep the list's own);
  // writing writes the sections present here and leaves the others in the
  // file as they are. A width of 0 is a hidden column.
  std::map<std::string, std::vector<int>, std::less<>> widths;
  int dirhistsize = 0;
  int sort = 0;
};

// "<program folder>\sessions\position.vek" (program folder without a
// trailing "\").
std::string LayoutPath(std::string_view program_folder);

// A missing file or key reads as the defaults above.
WindowLayout ReadWindowLayout(std::string_view program_folder);
// One atomic write of the whole file; keys the layout does not own (the
// logs folder, the FTP editor's keys, ...) are kept. "ShowErrors" is always
// written 0 and "DeleteGhosts" 1.
Status WriteWindowLayout(std::string_view program_folder, const WindowLayout& layout);

// The restore browser's view mode and sort column alone, for the windows
// that change it without owning the rest of the layout.
struct StoreViewMode {
  int dirhistsize = 0;
  int sort = 0;
};
StoreViewMode ReadStoreViewMode(std::string_view program_folder);
Status WriteStoreViewMode(std::string_view program_folder, const StoreViewMode& mode);

}  // namespace vek::config
