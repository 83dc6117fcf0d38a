// The figures of the statistics window (the store, its index and its
// drive) and the drive status of the monitor service's last drive check.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/store.h"
#include "platform/clock.h"
#include "platform/regional.h"

namespace vek::config {

inline constexpr std::string_view kUnknownText = "-=unknown=-";

// 64-bit figures; -1 is unknown.
struct StoreStatistics {
  std::int64_t objects = -1;         // files of the Current tree, ghosts left out
  std::int64_t backup_mb = -1;       // their size in whole megabytes
  std::int64_t database_bytes = -1;  // every file below the Database tree
  std::int64_t drive_bytes = -1;
  std::int64_t drive_free = -1;
  // "Cannot obtain target drive info! WinError<code>" when the drive figures
  // could not be read; empty otherwise.
  std::string drive_error;
};

// The object count and backup size kept between runs of the window, in
// position.vek of the sessions folder ([Statistics]); unknown when never
// counted.
void LoadStoredCounts(const std::string& sessions_folder, StoreStatistics& stats);
void SaveStoredCounts(const std::string& sessions_folder, const StoreStatistics& stats);
// Counts the files and bytes of the Current tree.
void CountCurrentTree(const engine::StoreLayout& layout, StoreStatistics& stats);
// Bytes of every file below the Database tree (-1 when it is missing).
void MeasureDatabase(const engine::StoreLayout& layout, StoreStatistics& stats);
// Size and free space of the backup drive.
void ReadDriveFigures(const engine::StoreLayout& layout, StoreStatistics& stats);

// The rows of the two groups: "Objects count", "Backup size", "Database
// size", "Record Size"; then "Backup drive size", "Backup drive free",
// "Using". Each pair is the label and the value text.
using StatisticsRows = std::vector<std::pair<std::string, std::string>>;
StatisticsRows BackupDataRows(const StoreStatistics& stats, const platform::RegionalSettings& regional);
StatisticsRows BackupDriveRows(const StoreStatistics& stats, const platform::RegionalSettings& regional);

// The text "&Save" writes.
std::string StatisticsReport(const StoreStatistics& stats, const platform::CivilTime& now,
                             const platform::RegionalSettings& regional);

// ---------------------------------------------------------------------------
// Drive status ("Disk Alive Status").

inline constexpr std::string_view kDriveOkText = "- Drive is OK.";

struct DriveStatusRow {
  std::string text;  // "Drive <n> <value>", or "-=unknown=-"
  bool ok = false;
};

struct DriveStatus {
  std::string last_checking_time;  // [General] "Time"; "-=unknown=-" when missing
  std::vector<DriveStatusRow> rows;
};

// Reads "activity.vek" of the sessions folder: a missing file gives one row
// "-=unknown=-".
DriveStatus ReadDriveStatus(const std::string& sessions_folder);

}  // namespace vek::config
