// The drive check: every few minutes it reads random sectors of each
// physical disk, asks the event-log library whether watched events were
// logged, and tests that the backup folder can be listed and written. The
// results go to "activity.vek" (read by the engine for its log header), to
// the monitor message log and to the system event log. The window
// "VEK DiskAlive" only shows the rows and settings of this class.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/disks.h"
#include "service/monitor_log.h"

namespace vek::service {

inline constexpr std::string_view kDiskAliveSource = "VEK DiskAlive";
inline constexpr std::string_view kCheckEventFile = "checkeventlog.vek";
inline constexpr std::string_view kDriveOk = " - Drive is OK.";
inline constexpr std::string_view kDriveNotReady = " - Drive is not ready.";
inline constexpr std::string_view kDriveNotChecked = " - Drive is not checked";
inline constexpr std::string_view kNotChecking = "Not checking...";
inline constexpr std::string_view kChecking = "Checking...";
inline constexpr std::string_view kDriveError = " - ERROR!!!";
inline constexpr std::string_view kNoDriveInfo = "Cannot get drive info";
inline constexpr int kDefaultReads = 100;           // "Numbers of Read": 10..5000 in steps of 10
inline constexpr int kDefaultIntervalSeconds = 300;  // "&Interval (sec)": 20..3600 in steps of 10

// The "Type" column text of a media type code; empty for unknown codes.
std::string_view MediaTypeText(int code);

// The highest sector number the random reads may pick: with
// S = sectors - 1 and Z = S / reads, sectors 0 .. Z - 2 (0 when Z < 2).
std::uint64_t HighestReadSector(const platform::DiskGeometry& geometry, int reads);

// One row of the list: "Drive", "Type", "Read LBA".
struct DriveRow {
  int drive = 0;  // the physical drive number
  std::string name;
  std::string type;
  std::string reads;
  bool operator==(const DriveRow&) const = default;
};

// The backup-folder test's bits.
inline constexpr int kFolderTimeBit = 1;    // "<X>:\Backup" made after now
inline constexpr int kFolderListBit = 2;    // "<X>:\Backup\" cannot be listed
inline constexpr int kFolderWriteBit = 4;   // "<X>:\Backup\.jkl" cannot be made or removed
int BackupFolderBits(char drive, const platform::CivilTime& now);
// The message for the bits ("" when none is set), lines ending in CR LF.
std::string BackupFolderMessage(int bits, bool removable);

struct DriveCheckSettings {
  std::string sessions_folder;  // Windows form, trailing "\"
  std::string sys_block = "/sys/block";
  std::string dev_folder = "/dev";
  const platform::Clock* clock = nullptr;  // default: the system clock
  // Picks a sector number in 0 .. highest; default: a generator seeded from
  // the clock.
  std::function<std::uint64_t(std::uint64_t highest)> pick;
  // The event-log query (GetFProvider0 of the event library): 1 = found.
  std::function<int(int event_id, const std::string& source, int k, std::int64_t minutes)> query_events;
  // Writes a monitor message.
  std::function<void(std::string_view text, MessageType type)> message;
};

// The query of the event library "libvekevent.so" of the program folder
// (Windows form, no trailing "\"); a library that cannot be loaded finds
// nothing.
std::function<int(int, const std::string&, int, std::int64_t)> EventLibraryQuery(std::string program_folder);

class DriveCheck {
 public:
  explicit DriveCheck(DriveCheckSettings settings);

  // One pass: the disks, the event-log test, the backup-folder test.
  void RunPass();

  // The exclusion of a drive ("NotCheck" of "activity.vek"): the row shows
  // it at once.
  void SetExcluded(int drive, bool excluded);
  bool Excluded(int drive) const;

  int reads() const { return reads_; }
  void set_reads(int reads);  // kept within 10..5000
  const std::vector<DriveRow>& rows() const { return rows_; }
  const std::string& last_time() const { return last_time_; }

 private:
  void CheckDisk(const platform::PhysicalDisk& disk, const platform::CivilTime& now);
  void ErrorResult(int drive, std::string type, const platform::CivilTime& now);
  void AppendResult(int drive, std::string_view text, const platform::CivilTime& now);
  void AppendLines(const std::string& lines);
  void CheckEvents(const platform::CivilTime& now);
  std::string ActivityPath() const;

  DriveCheckSettings settings_;
  const platform::Clock* clock_;
  int reads_ = kDefaultReads;
  std::vector<DriveRow> rows_;
  std::string last_time_;
};

}  // namespace vek::service
