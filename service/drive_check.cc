/*
 * Runs drive-health passes. RunPass clears the rows and the [General] section of the activity
 * file, then checks each physical disk by reading sectors chosen at random. It then asks the event
 * library about watched events and probes the backup folder. Each disk result is appended to the
 * activity file as "Time=" and "Drive<n>=" lines and kept in rows_. Exclusions live in [NotCheck]
 * of the same file. The clock, sector picker, event query and message callback all come from the
 * settings, and the constructor fills in the picker when none is given.
 */
#include "service/drive_check.h"

#include <algorithm>
#include <random>

#include "common/ini.h"
#include "engine/names.h"
#include "platform/dynlib.h"
#include "platform/files.h"
#include "platform/notify.h"
#include "platform/regional.h"

namespace vek::service {

std::string_view MediaTypeText(int code) {
  static constexpr std::string_view kTexts[] = {
      "Format is unknown",
      "5.25\", 1.2MB,  512 bytes/sector",
      "3.5\",  1.44MB, 512 bytes/sector",
      "3.5\",  2.88MB, 512 bytes/sector",
      "3.5\",  20.8MB, 512 bytes/sector",
      "3.5\",  720KB,  512 bytes/sector",
      "5.25\", 360KB,  512 bytes/sector",
      "5.25\", 320KB,  512 bytes/sector",
      "5.25\", 320KB,  1024 bytes/sector",
      "5.25\", 180KB,  512 bytes/sector",
      "5.25\", 160KB,  512 bytes/sector",
      "Removable media other than floppy",
      "Fixed hard disk media",
  };
  // Codes 0 to 12 index the table; any other code gives an empty text.
  return code >= 0 && code <= 12 ? kTexts[code] : std::string_view();
}

// For 1000 cylinders × 16 tracks × 63 sectors there are 1,008,000 sectors. With 100 reads the zone
// is 1,007,999 / 100 = 10079, and 10077 is returned. No sectors, no reads or a zone below 2 all
// give 0.
std::uint64_t HighestReadSector(const platform::DiskGeometry& g, int reads) {
  // 64-bit throughout: disks beyond 2 TB have more sectors than 32 bits hold.
  const std::uint64_t sectors = g.cylinders * g.tracks_per_cylinder * g.sectors_per_track;
  if (sectors == 0 || reads <= 0) return 0;
  const std::uint64_t zone = (sectors - 1) / static_cast<std::uint64_t>(reads);
  return zone >= 2 ? zone - 2 : 0;
}

// Three independent probes set the bits: a creation time later than now, a listing that fails, and
// a probe file ".jkl" that cannot be created and deleted. If the file info or the time conversion
// fails, the time bit stays clear.
int BackupFolderBits(char drive, const platform::CivilTime& now) {
  const std::string folder = std::string(1, drive) + ":\\Backup";
  int bits = 0;
  Result<platform::FileInfo> info = platform::GetFileInfo(folder);
  const std::optional<std::int64_t> now_ns = platform::UnixNsFromLocal(now);
  if (info.ok() && now_ns && info->creation_ns > *now_ns) bits |= kFolderTimeBit;
  if (!platform::ListFolder(folder + "\\", platform::ListDetail::kBasic).ok()) bits |= kFolderListBit;
  const std::string probe = folder + "\\.jkl";
  if (!platform::CreateEmptyFile(probe).ok() || !platform::DeleteFile(probe).ok()) bits |= kFolderWriteBit;
  return bits;
}

// Bit k selects kBitTexts[k], so bits = 5 adds the first and third lines after the heading. Each
// line ends in CRLF.
std::string BackupFolderMessage(int bits, bool removable) {
  if (bits == 0) return "";
  static constexpr std::string_view kBitTexts[] = {"Backup folder properties unaccessable",
                                                   "Backup folder unaccessable",
                                                   "Backup folder files unaccessable"};
  std::string text = removable ? "Drive is removable and not currently present." : "Error!!!";
  text += "\r\n";
  for (int bit = 0; bit < 3; ++bit) {
    if (bits & (1 << bit)) text += std::string(kBitTexts[bit]) + "\r\n";
  }
  return text;
}

// The library is opened and its symbol looked up on every call. A missing library or symbol counts
// as 0, meaning not found. The minutes are narrowed to int for the call.
std::function<int(int, const std::string&, int, std::int64_t)> EventLibraryQuery(std::string program_folder) {
  return [path = program_folder + "\\libvekevent.so"](int id, const std::string& source, int k,
                                                       std::int64_t minutes) {
    Result<platform::DynamicLibrary> library = platform::DynamicLibrary::Open(path);
    if (!library.ok()) return 0;
    using Query = int (*)(int, const char*, int, int);
    Result<void*> symbol = library->Symbol("GetFProvider0");
    if (!symbol.ok()) return 0;
    return reinterpret_cast<Query>(*symbol)(id, source.c_str(), k, static_cast<int>(minutes));
  };
}

// The clock defaults to the system clock. The default picker is a 64-bit Mersenne Twister seeded
// with the current time and held by a shared_ptr, so copies of the function share one engine. It
// draws uniformly from 0 to highest inclusive.
DriveCheck::DriveCheck(DriveCheckSettings settings)
    : settings_(std::move(settings)), clock_(settings_.clock ? settings_.clock : &platform::SystemClock()) {
  if (!settings_.pick) {
    auto engine = std::make_shared<std::mt19937_64>(static_cast<std::uint64_t>(clock_->NowUnixNs()));
    settings_.pick = [engine](std::uint64_t highest) {
      return std::uniform_int_distribution<std::uint64_t>(0, highest)(*engine);
    };
  }
}

// Out-of-range counts are pulled in: 3 becomes 10 and 9000 becomes 5000.
void DriveCheck::set_reads(int reads) { reads_ = std::clamp(reads, 10, 5000); }

std::string DriveCheck::ActivityPath() const {
  return settings_.sessions_folder + std::string(engine::kActivityFile);
}

// A drive is excluded only when its "NotCheck<n>" key holds exactly "No".
bool DriveCheck::Excluded(int drive) const {
  return IniFile(ActivityPath()).ReadString("NotCheck", "NotCheck" + std::to_string(drive), "") == "No";
}

void DriveCheck::SetExcluded(int drive, bool excluded) {
  const platform::CivilTime now = clock_->NowLocal();
  IniFile(ActivityPath()).WriteString("NotCheck", "NotCheck" + std::to_string(drive), excluded ? "No" : "");
  const std::string name = "Drive " + std::to_string(drive);
  // Only an existing row for the drive is replaced; no row is added when the drive has none.
  DriveRow row{drive, name, std::string(excluded ? kNotChecking : kChecking), excluded ? "" : "?"};
  auto it = std::find_if(rows_.begin(), rows_.end(), [&](const DriveRow& r) { return r.drive == drive; });
  if (it != rows_.end()) *it = row;
  if (excluded) AppendResult(drive, kDriveNotChecked, now);
}

// Rereads and rewrites the whole file. A [General] header is added if missing and a line break
// ensured before the new lines, so an empty file becomes "[General]\r\n" followed by the lines.
void DriveCheck::AppendLines(const std::string& lines) {
  // Failures to write results are ignored: the next pass writes them anew.
  Result<std::string> text = platform::ReadWholeFile(ActivityPath());
  std::string contents = text.ok() ? *text : std::string();
  if (contents.find("[General]") == std::string::npos) {
    if (!contents.empty() && contents.back() != '\n') contents += "\r\n";
    contents += "[General]\r\n";
  }
  if (!contents.empty() && contents.back() != '\n') contents += "\r\n";
  contents += lines;
  platform::WriteFileAtomic(ActivityPath(), contents);
}

void DriveCheck::AppendResult(int drive, std::string_view text, const platform::CivilTime& now) {
  AppendLines("Time=" + platform::FormatSystemDateTime(now) + "\r\nDrive" + std::to_string(drive) + "=" +
              std::string(text) + "\r\n");
}

// A failed drive gets a row with 0 good reads, a not-ready result and an event-log error.
void DriveCheck::ErrorResult(int drive, std::string type, const platform::CivilTime& now) {
  rows_.push_back({drive, "Drive " + std::to_string(drive), std::move(type), "0"});
  AppendResult(drive, kDriveNotReady, now);
  platform::WriteEventLog(kDiskAliveSource, platform::EventType::kError, 0,
                          "Drive " + std::to_string(drive) + " may be dead!");
}

void DriveCheck::CheckDisk(const platform::PhysicalDisk& disk, const platform::CivilTime& now) {
  Result<platform::DiskReader> reader = platform::DiskReader::Open(disk.device_path, disk.removable);
  // A disk that cannot be opened gets no row and no result line.
  if (!reader.ok()) return;  // not there, or not ours to read: skipped
  const int n = disk.number;
  const std::string name = "Drive " + std::to_string(n);
  if (Excluded(n)) {
    rows_.push_back({n, name, std::string(kNotChecking), ""});
    AppendResult(n, kDriveNotChecked, now);
    return;
  }
  Result<platform::DiskGeometry> geometry = reader->Geometry();
  if (!geometry.ok() || geometry->bytes_per_sector == 0) {
    ErrorResult(n, std::string(kNoDriveInfo), now);
    return;
  }
  const std::uint64_t highest = HighestReadSector(*geometry, reads_);
  int good = 0;
  // Every read must return a full sector. With 10 reads and 9 good ones the drive is reported as
  // an error.
  for (int i = 0; i < reads_; ++i) {
    const std::uint64_t sector = settings_.pick(highest);
    Result<std::size_t> got = reader->ReadSector(sector, geometry->bytes_per_sector);
    if (got.ok() && *got == geometry->bytes_per_sector) ++good;
  }
  if (good != reads_) {
    ErrorResult(n, std::string(kDriveError), now);
    return;
  }
  rows_.push_back({n, name, std::string(MediaTypeText(geometry->media_type)), std::to_string(good)});
  AppendResult(n, kDriveOk, now);
}

void DriveCheck::CheckEvents(const platform::CivilTime& now) {
  if (!settings_.query_events) return;
  const IniFile watched(settings_.sessions_folder + std::string(kCheckEventFile));
  // Minutes since the Unix epoch, from nanoseconds divided by 60·10⁹.
  const std::int64_t minutes = clock_->NowUnixNs() / 60000000000;
  std::string result;
  for (const std::string& section : watched.ReadSections()) {
    const std::int64_t id = watched.ReadInteger(section, "EventID", 0);
    const std::string source = watched.ReadString(section, "Source", "");
    const std::string message = watched.ReadString(section, "Message", "");
    // Each k from 1 to 3 is queried separately, and each answer of 1 appends the event, so one
    // watched event can appear up to three times.
    for (int k = 1; k <= 3; ++k) {
      if (settings_.query_events(static_cast<int>(id), source, k, minutes) != 1) continue;
      result += "EventID: " + std::to_string(id) + "." + "Source : " + source + "." + "Message: " + message + ".";
    }
  }
  (void)now;
  if (!result.empty()) AppendLines("checkevent=Message! Check Event Log:" + result + "\r\n");
}

void DriveCheck::RunPass() {
  const platform::CivilTime now = clock_->NowLocal();
  rows_.clear();
  last_time_ = platform::FormatSystemDateTime(now);
  // Emptying [General] first means this pass's Time and Drive lines replace the previous pass's.
  IniFile(ActivityPath()).EraseSection("General");
  for (const platform::PhysicalDisk& disk : platform::ListPhysicalDisks(settings_.sys_block, settings_.dev_folder)) {
    CheckDisk(disk, now);
  }
  CheckEvents(now);
  const IniFile sessions(settings_.sessions_folder + std::string(engine::kSessionsFile));
  const std::string drive = sessions.ReadString("General", "BackupDrive", "e");
  const bool removable = sessions.ReadBool("General", "RemovableDrive", false);
  // An empty "BackupDrive" falls back to drive e, as does a missing key.
  const int bits = BackupFolderBits(drive.empty() ? 'e' : drive[0], now);
  if (bits != 0 && settings_.message) {
    // For a removable backup drive the problem is reported as information rather than an error.
    settings_.message(BackupFolderMessage(bits, removable),
                      removable ? MessageType::kInformation : MessageType::kError);
  }
}

}  // namespace vek::service
