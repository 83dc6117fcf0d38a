#include "config/backup_drive.h"

#include "common/ini.h"
#include "config/layout.h"
#include "platform/files.h"

namespace vek::config {
namespace {

std::string Megabytes(std::uint64_t bytes) { return std::to_string(bytes / (1024 * 1024)); }

}  // namespace

std::vector<DriveRow> DriveRows(const std::vector<platform::DriveEntry>& drives) {
  std::vector<DriveRow> rows;
  for (const platform::DriveEntry& entry : drives) {
    if (entry.letter < 'C' || entry.letter > 'Z') continue;
    DriveRow row;
    row.letter = entry.letter;
    row.type = entry.type;
    row.total_mb = row.free_mb = "?";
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
  if (row.drive.empty()) return DrivePick::kNotLegal;
  return row.type == platform::DriveType::kRemovable ? DrivePick::kAskRemovable : DrivePick::kTake;
}

std::string DriveMissingText(char letter) {
  // Two labels of the window: the drive, then what is wrong with it.
  return "The backup drive [" + std::string(1, letter) + ":]\nis currently not present.";
}

bool StoreFolderPresent(std::string_view store_root) { return platform::FolderExists(store_root); }

Status IgnoreMissingDrive(std::string_view sessions_folder) {
  return IniFile(std::string(sessions_folder) + "sessions.vek").WriteInteger("General", "RemovableDrive", 1);
}

Status ChooseBackupDrive(std::string_view sessions_folder, std::string_view program_folder, char letter,
                         std::optional<bool> removable) {
  BigIniFile sessions(std::string(sessions_folder) + "sessions.vek");
  sessions.WriteString("General", "BackupDrive", std::string(1, letter));
  if (removable) sessions.WriteBool("General", "RemovableDrive", *removable);
  if (Status written = sessions.Close(); !written.ok()) return written;
  if (Status made = platform::CreateFolders(std::string(program_folder) + "\\sessions"); !made.ok()) return made;
  return IniFile(LayoutPath(program_folder)).WriteString("General", "BackupDrive", std::string(1, letter));
}

}  // namespace vek::config
