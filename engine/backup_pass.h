// The backup pass: the body of a backup run (BackupPass in passes.h). It
// opens the run's log, runs "RunBefore", walks the items of the work list in
// order, copies what is new or changed into the store through the file step,
// marks what disappeared from the sources, retries failed copies once,
// writes the item table and the closing lines, the run history and the
// after-run actions, and runs "RunAfter".
//
// Store indexes: a folder's index is read once when the pass enters the
// folder and written back when the folder is done, when the run stops, and
// at least once a second while a large folder is being copied; never once
// per file. The pass holds one listing of a source folder and one of its
// store folder per folder level.
//
// Source entries the pass does not take, each with a log line:
//   - symbolic links: never followed and never stored ("Symbolic link
//     skipped: <path>"), so a link can neither lead the walk out of the item
//     nor in a circle;
//   - names that the store's text files cannot hold (a control character
//     such as a line break, or bytes that are not UTF-8): "Name not
//     supported, skipped: <path>" with such bytes written as \xHH; the run
//     then has a copy error;
//   - folders whose path has 221 characters or more (no file inside could
//     be stored): "Error copying: length of folder <path> >220";
//   - folders that cannot be listed: "Cannot read folder: <path> (<reason>)";
//     the run then has a copy error, and nothing in the folder is marked
//     deleted.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/file_step.h"
#include "platform/regional.h"

// ---------------------------------------------------------------------------
// The backup plug-in interface. A plug-in is a shared library ("*.so") in the
// "plugins" folder below the program folder with these C exports:
//
//   const char* PlunInName(void);
//       Its name; an item whose text begins with the name belongs to it.
//
//   int PlugBackUp(user, password, current_root, database_root,
//                  history_root, session, deleted_prefix,
//                  new_files, updated, scanned, size_kb, deleted,
//                  log_line, send_status, process_id);
//       Backs up the item; 1 for success. user and password are empty for
//       the default account. The roots are Windows paths ending in "\"
//       ("E:\Backup\Current\"), deleted_prefix is "-=DELETED=-". The five
//       counters are the item's; the plug-in adds to them. log_line writes
//       one line to the session log; send_status sends a status record to
//       the monitor with the run's totals and the given folder text.
extern "C" {
using VekPlugLogFn = void (*)(const char* line);
using VekPlugStatusFn = void (*)(const char* folder);
using VekPlunInNameFn = const char* (*)();
using VekPlugBackUpFn = int (*)(const char* user, const char* password, const char* current_root,
                                const char* database_root, const char* history_root, const char* session,
                                const char* deleted_prefix, std::uint64_t* new_files,
                                std::uint64_t* updated, std::uint64_t* scanned, std::uint64_t* size_kb,
                                std::uint64_t* deleted, VekPlugLogFn log_line, VekPlugStatusFn send_status,
                                std::int32_t process_id);
}

namespace vek::engine {

inline constexpr std::string_view kPluginsFolder = "plugins";
inline constexpr std::string_view kPluginNameExport = "PlunInName";
inline constexpr std::string_view kPluginBackUpExport = "PlugBackUp";

inline constexpr std::string_view kTableHead = "Scanned   New     Updated  Deleted  Total size  Item";

// How an item row ends.
enum class RowKind {
  kItem,           // "%s  %s  %s  %s  %s%s  %s"
  kForce,          // "%s  %s  %s  %s%s  %s  (Force)%s"
  kNotAccessible,  // item row, size in 6, then "    Not accessible "
  kServerNotAccessible,  // item row, size in 6, then "    Server not accessible: " + error
};

// A plug-in library of the "plugins" folder and the name it claims items by.
struct PluginLibrary {
  std::string name;
  std::string path;
};

// The callbacks a plug-in gets, bound to a run for the life of the object
// (one plug-in call at a time): a log line of the run's log, and a status
// record of the run's totals in `state` with the given folder text.
class PluginCallbacks {
 public:
  PluginCallbacks(EngineContext& ctx, RunState state);
  ~PluginCallbacks();
  PluginCallbacks(const PluginCallbacks&) = delete;
  PluginCallbacks& operator=(const PluginCallbacks&) = delete;

  static void LogLine(const char* line);
  static void SendStatus(const char* folder);
};

// The plug-ins of the program folder's "plugins" folder: every "*.so" that
// exports "PlunInName" with a non-empty name, each logged as "VEK Plugin
// detected: <name> (<file> ver.<version>)". A library that cannot be
// unloaded fails the run.
std::vector<PluginLibrary> ScanPlugins(EngineContext& ctx, const std::function<void(const std::string&)>& log);

// One row of the item table: counts thousands-separated and right-aligned
// in 7, the size text's integer part right-aligned in 5 (6 for the
// inaccessible rows) followed by its suffix, then the item text.
std::string ItemRow(const BackupCounts& counts, std::string_view item, RowKind kind,
                    const platform::RegionalSettings& regional, std::string_view error_text = "");

// The name with control characters and bytes that are not UTF-8 written as
// \xHH, for log lines.
std::string PrintableName(std::string_view name);

}  // namespace vek::engine
