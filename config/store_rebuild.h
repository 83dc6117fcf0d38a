// The database rebuild: every index of the store written anew from what the
// Current and History trees hold, after ghosts are first put back for the
// versions of entries that no longer have one (when asked).
//
// The rebuild changes the store only while the store lock is held
// (MaintenanceLock). Each folder's index is built in memory and replaces the
// old one in one step, so a rebuild cut short (cancelled, killed, power
// lost) leaves every index either as it was or rebuilt; a rebuild started
// again gives the same store as one that ran through.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "config/store_maintenance.h"
#include "engine/store.h"

namespace vek::config {

inline constexpr std::string_view kRebuildIntroText = "This program will rebuild your VEK files database.";
inline constexpr std::string_view kRebuildAdviceText =
    "The execuation time of the process might be very long, so it is strongly recommended that you exit all "
    "Windows programs and stop VEKMonitor before starting of rebuilding.";
inline constexpr std::string_view kRebuildClickText =
    "Click Cancel to quit RDB or click Rebuild to start the rebuild process.";
inline constexpr std::string_view kRebuildFolderText = "You can specify a folder to be rebuild.";
inline constexpr std::string_view kRebuildEntireText = "Or leave the edit box empty for rebuild the entire database.";
inline constexpr std::string_view kRecoverGhostsQuestion =
    "Do you want to recover deleted GHOSTs?\r\n(This operation is preformed on the entire database, regardless of "
    "the edit box content.";
inline constexpr std::string_view kRebuildQuestion = "Are you sure you want to rebuild the database?";
inline constexpr std::string_view kScanningText = "Scanning...";
inline constexpr std::string_view kGhostsRecoveringText = "Ghosts recovering...";
inline constexpr std::string_view kGhostsRecoveredText = "Ghosts recovering finished.";
inline constexpr std::string_view kRebuildingText = "Rebuilding database...";
inline constexpr std::string_view kRebuiltText = "Rebuilding database finished.";
inline constexpr std::string_view kRebuildErrorText = "Error building database.";
inline constexpr std::string_view kRebuildCancelledText = "Rebuilding database cancelled.";
inline constexpr std::string_view kGhostsCancelledText = "Ghosts recovering cancelled.";

// Told now and then while the walk goes on; returning false cancels it.
struct RebuildProgress {
  std::uint64_t scanned = 0;
  std::uint64_t created = 0;  // ghosts made (ghost recovery only)
  std::string folder;         // the folder being walked
};
using RebuildObserver = std::function<bool(const RebuildProgress&)>;

enum class WalkEnd { kFinished, kCancelled, kNoStore, kNotHeld };

struct GhostRecoveryResult {
  WalkEnd end = WalkEnd::kFinished;
  std::uint64_t scanned = 0;
  std::uint64_t created = 0;
};

// Walks the whole History tree: an entry of a run whose Current folder
// holds neither it nor its ghost gets a ghost there (an empty file
// "-=DELETED=-<name>", or the folder of that name), in the first of its
// Current folder and the folders with ghost marks put before its last
// components, from the last one up, that exists.
GhostRecoveryResult RecoverGhosts(const engine::StoreLayout& layout, const MaintenanceLock& lock,
                                  const RebuildObserver& observer);

struct RebuildResult {
  WalkEnd end = WalkEnd::kFinished;
  std::uint64_t scanned = 0;
  std::uint64_t objects = 0;        // files of the Current tree, ghosts left out
  std::uint64_t current_bytes = 0;  // their bytes
  std::uint64_t ghosts_removed = 0;
};

// Rebuilds the indexes of the Current folder `start_map` ("" for the whole
// store) and every folder below it. For each entry E of a folder R: the
// runs (in the order of their names, which is the order of their dates)
// whose History folders hold R + E give History1..Historyn and
// "Histories_Number"; "DirSize" is the size text of its Current copy (a file
// "0.00KB"), and a folder also gets "HistSize" (bytes of its history
// folders). A hand-set "CopiesToKeep" is kept. A ghost without any version
// is removed (with its Database folder) and gets no section. The root index
// gets [Current] "DirSize" and "totalHistSize" after a whole rebuild.
// kNoStore when the Current tree is missing.
RebuildResult RebuildDatabase(const engine::StoreLayout& layout, std::string_view start_map,
                              const MaintenanceLock& lock, const RebuildObserver& observer);

// The Current map of a folder chosen in the rebuild's folder field (a path
// in the Current tree, "E:\Backup\Current\PC1\C\" -> "PC1\C\"); "" for an
// empty field or a folder outside the tree.
std::string RebuildStartMap(const engine::StoreLayout& layout, std::string_view field);

}  // namespace vek::config
