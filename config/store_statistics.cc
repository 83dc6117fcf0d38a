/*
 * Gathers the figures of the statistics window and formats them as label and value rows. Tree
 * counts come from a recursive Walk of the Current tree (ghosts skipped) and of the Database tree
 * (every file), drive figures come from the volume, and the object count and backup size can also
 * be loaded from, or saved to, position.vek. Every figure stays -1 when it could not be read, and
 * the row builders turn any negative figure into "-=unknown=-". StatisticsReport joins the two row
 * groups into the saved text. ReadDriveStatus reads the result of the monitor's last drive check
 * separately.
 */
#include "config/store_statistics.h"

#include "common/ini.h"
#include "engine/backup_log.h"
#include "engine/names.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace vek::config {
namespace {

using platform::FileInfo;

constexpr std::string_view kPositionFile = "position.vek";
constexpr std::string_view kStatisticsSection = "Statistics";
constexpr std::int64_t kMegabyte = 1024 * 1024;

// Running totals that Walk adds to across the whole recursion.
struct TreeFigures {
  std::int64_t files = 0;
  std::int64_t bytes = 0;
};

// False only when `folder` itself cannot be listed; a subfolder that fails to list adds nothing
// and does not fail the walk. `folder` must end in a backslash, because names are appended to it
// directly.
bool Walk(const std::string& folder, bool skip_ghosts, TreeFigures& figures) {
  Result<std::vector<FileInfo>> entries = platform::ListFolder(folder, platform::ListDetail::kBasic);
  if (!entries.ok()) return false;
  for (const FileInfo& info : *entries) {
    // Reparse points are not followed and temporary files are not counted, so linked trees and
    // half-written files never add to the totals.
    if ((info.attributes & platform::kAttrReparsePoint) != 0 || platform::IsTemporaryName(info.name)) continue;
    // Skipping a ghost folder also skips everything below it.
    if (skip_ghosts && engine::IsGhostName(info.name)) continue;
    if (info.is_directory()) {
      Walk(folder + info.name + "\\", skip_ghosts, figures);
    } else {
      ++figures.files;
      figures.bytes += static_cast<std::int64_t>(info.size);
    }
  }
  return true;
}

// The formatted text is built by the caller before this check, so any negative value still gives
// the unknown text.
std::string Known(std::int64_t value, const std::string& text) {
  return value < 0 ? std::string(kUnknownText) : text;
}

}  // namespace

void LoadStoredCounts(const std::string& sessions_folder, StoreStatistics& stats) {
  const IniFile position(sessions_folder + std::string(kPositionFile));
  // A missing file or key leaves -1, so a window that never counted shows unknown.
  stats.objects = position.ReadInteger(kStatisticsSection, "ObjectsCount", -1);
  stats.backup_mb = position.ReadInteger(kStatisticsSection, "BackupSize", -1);
}

void SaveStoredCounts(const std::string& sessions_folder, const StoreStatistics& stats) {
  BigIniFile position(sessions_folder + std::string(kPositionFile));
  position.WriteInteger(kStatisticsSection, "ObjectsCount", stats.objects);
  position.WriteInteger(kStatisticsSection, "BackupSize", stats.backup_mb);
  position.Close();
}

void CountCurrentTree(const engine::StoreLayout& layout, StoreStatistics& stats) {
  TreeFigures figures;
  if (!Walk(layout.current_root(), true, figures)) {
    stats.objects = -1;
    stats.backup_mb = -1;
    return;
  }
  stats.objects = figures.files;
  // Truncated to whole megabytes: 3,670,016 bytes give 3.
  stats.backup_mb = figures.bytes / kMegabyte;
}

void MeasureDatabase(const engine::StoreLayout& layout, StoreStatistics& stats) {
  TreeFigures figures;
  // Ghosts are not skipped here, so every file below the Database tree counts.
  stats.database_bytes = Walk(layout.database_root(), false, figures) ? figures.bytes : -1;
}

void ReadDriveFigures(const engine::StoreLayout& layout, StoreStatistics& stats) {
  // The first three characters of the store root, the drive part such as "E:\", name the volume.
  const Result<platform::VolumeSpace> space = platform::GetVolumeSpace(layout.root().substr(0, 3));
  if (!space.ok()) {
    stats.drive_bytes = -1;
    stats.drive_free = -1;
    // The failing status code is kept in the message; both figures become unknown.
    stats.drive_error = "Cannot obtain target drive info! WinError" + std::to_string(space.status().code());
    return;
  }
  stats.drive_bytes = static_cast<std::int64_t>(space->total_bytes);
  stats.drive_free = static_cast<std::int64_t>(space->free_bytes);
  // Cleared so that an error from an earlier read does not linger after a success.
  stats.drive_error.clear();
}

StatisticsRows BackupDataRows(const StoreStatistics& stats, const platform::RegionalSettings& regional) {
  StatisticsRows rows;
  rows.emplace_back("Objects count", Known(stats.objects, platform::FormatThousands(stats.objects, regional)));
  rows.emplace_back("Backup size", Known(stats.backup_mb, platform::FormatThousands(stats.backup_mb, regional) + " Mb"));
  rows.emplace_back("Database size",
                    Known(stats.database_bytes,
                          platform::FormatFloat2(static_cast<double>(stats.database_bytes) / kMegabyte, regional,
                                                 platform::Grouping::kThousands) +
                              " Mb"));
  std::string record = std::string(kUnknownText);
  // Average database bytes per object, using integer division: 3,670,016 bytes over 12,345 objects
  // give 297. Zero objects give "0" instead of dividing by zero.
  if (stats.objects >= 0 && stats.database_bytes >= 0) {
    record = (stats.objects == 0 ? "0" : platform::FormatThousands(stats.database_bytes / stats.objects, regional)) +
             " bytes";
  }
  rows.emplace_back("Record Size", record);
  return rows;
}

StatisticsRows BackupDriveRows(const StoreStatistics& stats, const platform::RegionalSettings& regional) {
  StatisticsRows rows;
  rows.emplace_back("Backup drive size",
                    Known(stats.drive_bytes, platform::FormatThousands(stats.drive_bytes / kMegabyte, regional) + " MB"));
  rows.emplace_back("Backup drive free",
                    Known(stats.drive_free, platform::FormatThousands(stats.drive_free / kMegabyte, regional) + " MB"));
  std::string using_text = std::string(kUnknownText);
  // Needs a positive drive size to divide by: (10,240 − 2,560) MB of 10,240 MB gives 75.00%.
  if (stats.drive_bytes > 0 && stats.drive_free >= 0) {
    const double used = static_cast<double>(stats.drive_bytes - stats.drive_free) / stats.drive_bytes * 100.0;
    using_text = platform::FormatFloat2(used, regional) + "%";
  }
  rows.emplace_back("Using", using_text);
  return rows;
}

std::string StatisticsReport(const StoreStatistics& stats, const platform::CivilTime& now,
                             const platform::RegionalSettings& regional) {
  // Each row is "label : value" followed by CRLF, and a blank line separates the data group from
  // the drive group.
  std::string text = "VEK Statistic, generated " + platform::FormatShortDateTime(now, regional) + "\r\n\r\n";
  for (const auto& [label, value] : BackupDataRows(stats, regional)) text += label + " : " + value + "\r\n";
  text += "\r\n";
  for (const auto& [label, value] : BackupDriveRows(stats, regional)) text += label + " : " + value + "\r\n";
  return text;
}

DriveStatus ReadDriveStatus(const std::string& sessions_folder) {
  DriveStatus status;
  if (!platform::FileExists(sessions_folder + std::string(engine::kActivityFile))) {
    status.last_checking_time = std::string(kUnknownText);
    status.rows.push_back(DriveStatusRow{std::string(kUnknownText), false});
    return status;
  }
  const engine::DriveCheckReport report = engine::DriveCheckReport::Read(sessions_folder);
  status.last_checking_time = report.time;
  for (const auto& [number, value] : report.drives) {
    // Drives marked "-=empty=-" get no row.
    if (value == "-=empty=-") continue;
    status.rows.push_back(DriveStatusRow{"Drive " + std::to_string(number) + " " + value,
                                         [&] {
                                           // Spaces and tabs are trimmed from both ends before the
                                           // comparison, so a value read as " - Drive is OK."
                                           // still counts as OK.
                                           std::string_view v = value;
                                           while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
                                           while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
                                           return v == kDriveOkText;
                                         }()});
  }
  return status;
}

}  // namespace vek::config
