// The backup drive as vekconfig checks and chooses it: the check at start
// (the store's folder is missing) and the drive selection dialog's rows and
// rules. The drives are the letters of the layer's drive table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drive_table.h"
#include "platform/status.h"

namespace vek::config {

inline constexpr std::string_view kMsgDriveNotLegal = "Drive is not legal for backup.";
inline constexpr std::string_view kMsgRemovableQuestion = "You selected a removable drive. Are you sure ?";
inline constexpr std::string_view kMsgSelectDrive = "You have to select a drive to perform backups!";
inline constexpr std::string_view kMsgMustClose = "Vek Config must be closed. Press OK to terminate.";
inline constexpr std::string_view kDriveErrorCaption = "Backup Drive Error";
inline constexpr std::string_view kIgnoreDriveChoice = "Ignore this error. The backup drive is not connected.";
inline constexpr std::string_view kDriveChangedChoice = "Backup drive letter has changed:";

// One row of "Select backup drive".
struct DriveRow {
  char letter = 'C';
  platform::DriveType type = platform::DriveType::kFixed;
  std::string drive;   // "C:\"; empty for drives that cannot hold the store
  std::string volume;  // the host folder; "Remote Drive", "CDROM", "Unsupported Drive"; "?" when missing
  std::string total_mb, free_mb;  // "?" when not known
};

// The rows for the drives C: to Z: of the table, in letter order: fixed and
// removable drives with their root, host folder and sizes in megabytes
// (integers); the others named by their kind without a drive text.
std::vector<DriveRow> DriveRows(const std::vector<platform::DriveEntry>& drives);

enum class DrivePick { kNotLegal, kAskRemovable, kTake };
// "&Select" on a row: no drive text is not legal, a removable drive asks.
DrivePick CheckDrivePick(const DriveRow& row);

// Lines of the "Backup Drive Error" window.
std::string DriveMissingText(char letter);  // "The backup drive [E:]", a line break, "is currently not present."

// The backup drive of an installation's settings: sessions.vek [General]
// "BackupDrive", else position.vek [General] "BackupDrive" of the same
// folder, else C (the engine's own default). Every window shows this one.
char ConfiguredBackupDrive(std::string_view sessions_folder);
// Whether either file names a backup drive at all.
bool BackupDriveChosen(std::string_view sessions_folder);

// What the check at start finds about this computer's backup drive.
enum class DriveState {
  kReady,      // a mapped, present drive holding the store folder
  kNotChosen,  // no drive named yet: the first start chooses one
  kMissing,    // the drive is not mapped, not present, or has no store
};
// `drives`: the layer's drive table. A letter that only stands for the
// host's root by default (not mapped by anyone) is no backup drive.
// `letter` and `store_root`: the drive the program started with.
DriveState CheckBackupDriveState(std::string_view sessions_folder, char letter, std::string_view store_root,
                                 const std::vector<platform::DriveEntry>& drives);

// How full the backup drive is against the size limit ([General]
// "BackupPercent", 80 when missing), as the engine measures it before a
// run: above the limit a backup does not start.
struct DriveFullness {
  bool readable = false;
  double used_percent = 0;
  std::int64_t limit_percent = 80;
  bool limit_reached = false;
  std::uint64_t total_kb = 0, free_kb = 0;
};
DriveFullness BackupDriveFullness(std::string_view sessions_folder);
// The line shown on the welcome page and in the options:
// "E: 81.20 % used of 931.51 GB; backups stop above 80 %." and, when
// reached, where the limit is changed.
std::string DriveFullnessText(char letter, const DriveFullness& fullness);
inline constexpr std::string_view kSizeLimitCaption = "Enter backup size (in percent)";

// Whether the store folder ("E:\backup\", or with the UNC prefix of the
// managed computer) is there.
bool StoreFolderPresent(std::string_view store_root);

// "Ignore this error": the drive counts as removable from now on.
Status IgnoreMissingDrive(std::string_view sessions_folder);
// A new backup drive: sessions.vek [General] "BackupDrive" (and
// "RemovableDrive" when given) and the layout's [General] "BackupDrive"
// below the program folder.
Status ChooseBackupDrive(std::string_view sessions_folder, std::string_view program_folder, char letter,
                         std::optional<bool> removable);

}  // namespace vek::config
