/*
 * Serves the backup-drive window of the configuration application. DriveRows turns the platform's
 * drive list into display rows, and CheckDrivePick judges a row the user clicks. The chosen letter
 * is read from sessions.vek [General] "BackupDrive", or from the position file when that value is
 * empty. The drive's presence, its store folder and its fill level against "BackupPercent"
 * (default 80) give the state and the text shown. ChooseBackupDrive writes a new choice to
 * sessions.vek first and, only when that write succeeds, to the layout file as well.
 */
#include "config/backup_drive.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "common/ini.h"
#include "config/layout.h"
#include "engine/destination.h"
#include "engine/names.h"
#include "platform/files.h"

namespace vek::config {
namespace {

// Integer division truncates: 1.5 MiB shows as "1".
std::string Megabytes(std::uint64_t bytes) { return std::to_string(bytes / (1024 * 1024)); }

}  // namespace

std::vector<DriveRow> DriveRows(const std::vector<platform::DriveEntry>& drives) {
  std::vector<DriveRow> rows;
  for (const platform::DriveEntry& entry : drives) {
    // Letters A and B never get a row.
    if (entry.letter < 'C' || entry.letter > 'Z') continue;
    DriveRow row;
    row.letter = entry.letter;
    row.type = entry.type;
    row.total_mb = row.free_mb = "?";
    // A network drive counts as remote whatever its type. It then gets no drive text, so
    // CheckDrivePick refuses it.
    switch (entry.network ? platform::DriveType::kRemote : entry.type) {
      case platform::DriveType::kFixed:
      case platform::DriveType::kRemovable:
        row.drive = std::string(1, entry.letter) + ":\\";
        row.volume = entry.present ? entry.target : "?";
        if (entry.space) {
          row.total_mb = Megabytes(entry.space->total_bytes);
          row.free_mb = Megabytes(entry.space->free_bytes);
        }
        break;
      case platform::DriveType::kRemote: row.volume = "Remote Drive"; break;
      case platform::DriveType::kCdrom: row.volume = "CDROM"; break;
      default: row.volume = "Unsupported Drive"; break;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

DrivePick CheckDrivePick(const DriveRow& row) {
  // Only fixed and removable rows get drive text; every other row is not legal.
  if (row.drive.empty()) return DrivePick::kNotLegal;
  return row.type == platform::DriveType::kRemovable ? DrivePick::kAskRemovable : DrivePick::kTake;
}

std::string DriveMissingText(char letter) {
  // Two labels of the window: the drive, then what is wrong with it.
  return "The backup drive [" + std::string(1, letter) + ":]\nis currently not present.";
}

namespace {

std::string DriveSetting(std::string_view sessions_folder) {
  const std::string folder(sessions_folder);
  std::string drive = IniFile(folder + std::string(engine::kSessionsFile)).ReadString("General", "BackupDrive", "");
  if (drive.empty()) drive = IniFile(folder + std::string(engine::kPositionFile)).ReadString("General", "BackupDrive", "");
  // Only the first character counts: "e" and "e:" both give "E". An empty value or one starting
  // with a non-letter means no drive is chosen.
  if (drive.empty() || !std::isalpha(static_cast<unsigned char>(drive[0]))) return {};
  return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(drive[0]))));
}

}  // namespace

char ConfiguredBackupDrive(std::string_view sessions_folder) {
  const std::string drive = DriveSetting(sessions_folder);
  return drive.empty() ? 'C' : drive[0];
}

bool BackupDriveChosen(std::string_view sessions_folder) { return !DriveSetting(sessions_folder).empty(); }

DriveState CheckBackupDriveState(std::string_view sessions_folder, char letter, std::string_view store_root,
                                 const std::vector<platform::DriveEntry>& drives) {
  if (!BackupDriveChosen(sessions_folder)) return DriveState::kNotChosen;
  const auto entry = std::find_if(drives.begin(), drives.end(),
                                  [letter](const platform::DriveEntry& d) { return d.letter == letter; });
  // An implicit entry counts as missing. A network drive need not report itself present, but the
  // store folder must still exist.
  if (entry == drives.end() || entry->implicit) return DriveState::kMissing;
  if (!entry->network && !entry->present) return DriveState::kMissing;
  return StoreFolderPresent(store_root) ? DriveState::kReady : DriveState::kMissing;
}

DriveFullness BackupDriveFullness(std::string_view sessions_folder) {
  DriveFullness fullness;
  fullness.limit_percent =
      IniFile(std::string(sessions_folder) + std::string(engine::kSessionsFile)).ReadInteger("General", "BackupPercent", 80);
  const engine::DriveFigures figures = engine::BackupDriveFigures(ConfiguredBackupDrive(sessions_folder));
  fullness.readable = figures.readable;
  if (!figures.readable) return fullness;
  fullness.total_kb = figures.capacity_kb;
  fullness.free_kb = figures.free_kb;
  // For example, 40 GB used of 100 GB gives 40.0. The value is worked out only after the figures
  // proved readable.
  fullness.used_percent = 100.0 * static_cast<double>(figures.used_kb()) / static_cast<double>(figures.capacity_kb);
  fullness.limit_reached = engine::SizeLimitReached(figures, fullness.limit_percent);
  return fullness;
}

std::string DriveFullnessText(char letter, const DriveFullness& fullness) {
  const std::string drive = std::string(1, letter) + ":";
  const std::string limit = std::to_string(fullness.limit_percent) + " %";
  if (!fullness.readable) return drive + " not found; backups stop above " + limit + " used.";
  char used[32], total[32];
  std::snprintf(used, sizeof used, "%.2f", fullness.used_percent);
  // Kilobytes divided by 1024 squared give gigabytes. Free space uses integer division, so 1.9 GB
  // shows as "1".
  std::snprintf(total, sizeof total, "%.2f", static_cast<double>(fullness.total_kb) / (1024.0 * 1024.0));
  std::string text = drive + " " + used + " % used of " + total + " GB, " +
                     std::to_string(fullness.free_kb / (1024 * 1024)) + " GB free; backups stop above " + limit + " used.";
  if (fullness.limit_reached) {
    text += " The limit is reached: raise Options > General > \"" + std::string(kSizeLimitCaption) +
            "\" or free space on the drive.";
  }
  return text;
}

bool StoreFolderPresent(std::string_view store_root) { return platform::FolderExists(store_root); }

Status IgnoreMissingDrive(std::string_view sessions_folder) {
  return IniFile(std::string(sessions_folder) + "sessions.vek").WriteInteger("General", "RemovableDrive", 1);
}

Status ChooseBackupDrive(std::string_view sessions_folder, std::string_view program_folder, char letter,
                         std::optional<bool> removable) {
  // sessions.vek is written and closed first; if that fails, nothing else is touched.
  // RemovableDrive is written only when the caller passed a value, and the layout file receives
  // the same letter last.
  BigIniFile sessions(std::string(sessions_folder) + "sessions.vek");
  sessions.WriteString("General", "BackupDrive", std::string(1, letter));
  if (removable) sessions.WriteBool("General", "RemovableDrive", *removable);
  if (Status written = sessions.Close(); !written.ok()) return written;
  if (Status made = platform::CreateFolders(std::string(program_folder) + "\\sessions"); !made.ok()) return made;
  return IniFile(LayoutPath(program_folder)).WriteString("General", "BackupDrive", std::string(1, letter));
}

}  // namespace vek::config
