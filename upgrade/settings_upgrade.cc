/*
 * Decides from the file version of the configuration program beside a folder whether settings need
 * converting, and if so edits two files in that folder's "sessions" subfolder. UpgradeSettings
 * fetches the version and JudgeVersion compares it with the first current layout. Only an old
 * verdict opens the files, and both must load or be missing before either conversion runs.
 * ConvertSessions and ConvertSchedule edit the loaded files in memory and report whether they
 * changed anything.
 */
#include "upgrade/settings_upgrade.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/lFilever.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"
#include "shared/schedule.h"

namespace vek::upgrade {
namespace {

// The first release whose settings need no conversion.
constexpr std::array<std::uint32_t, 3> kCurrentLayout = {1, 93, 2};
constexpr std::string_view kDefaultTemplateSection = "-= default =-";
// 60000 ms, one minute, written as the step of once-every schedule entries that have none.
constexpr std::int64_t kDailyStepMs = 60000;

std::string VersionOfProgramBeside(std::string_view program_folder) {
  // The layer finds "vekconfig.exe" as the program file "vekconfig".
  Result<platform::ResolvedCommand> program =
      platform::ResolveCommandLine("\"" + std::string(program_folder) + "\\vekconfig.exe\"");
  // An empty version makes JudgeVersion answer kNoVersion, so the upgrade ends as done.
  if (!program.ok()) return "";
  const std::string windows = platform::ToWindowsPath(program->host_program);
  return windows.empty() ? "" : GetFileVersion(windows);
}

// A file that is missing (its folder too) reads as empty; any other load
// failure leaves the file unread.
bool Readable(const BigIniFile& file) {
  const Status& status = file.load_status();
  return status.ok() || status.code() == kErrorPathNotFound;
}

}  // namespace

VersionVerdict JudgeVersion(std::string_view file_version) {
  if (file_version.empty()) return VersionVerdict::kNoVersion;
  // Major, minor and release: the text up to the third dot.
  size_t end = 0;
  for (int dots = 0; dots < 3; ++dots) {
    end = file_version.find('.', dots == 0 ? 0 : end + 1);
    if (end == std::string_view::npos) return VersionVerdict::kUnreadable;
  }
  std::optional<std::vector<std::uint32_t>> numbers = ParseVersion(file_version.substr(0, end));
  if (!numbers || numbers->size() != 3) return VersionVerdict::kUnreadable;
  const std::array<std::uint32_t, 3> version = {(*numbers)[0], (*numbers)[1], (*numbers)[2]};
  // Arrays compare element by element: 1.93.1 is old, while 1.100.0 and 1.93.2 are current.
  return version < kCurrentLayout ? VersionVerdict::kOld : VersionVerdict::kCurrent;
}

bool ConvertSessions(BigIniFile& sessions) {
  bool changed = sessions.SectionExists(kDefaultTemplateSection);
  sessions.EraseSection(kDefaultTemplateSection);
  for (const std::string& section : sessions.ReadSections()) {
    for (const std::string& key : sessions.ReadSection(section)) {
      // The prefix test ignores case, so keys such as "excludeMask" and "FORCED" are both removed.
      if (StartsWithIgnoreCase(key, "Exclude") || StartsWithIgnoreCase(key, "Force")) {
        sessions.DeleteKey(section, key);
        changed = true;
      }
    }
  }
  return changed;
}

bool ConvertSchedule(BigIniFile& schedule) {
  bool changed = false;
  for (const std::string& section : schedule.ReadSections()) {
    // Only sections whose once-every value is 1 and whose step is missing or 0 get the default
    // step.
    if (schedule.ReadInteger(section, kOnceEveryKey, 0) != 1) continue;
    if (schedule.ReadInteger(section, kStepIdKey, 0) != 0) continue;
    schedule.WriteInteger(section, kStepIdKey, kDailyStepMs);
    changed = true;
  }
  return changed;
}

UpgradeExit UpgradeSettings(std::string_view program_folder) {
  switch (JudgeVersion(VersionOfProgramBeside(program_folder))) {
    case VersionVerdict::kOld:
      break;
    case VersionVerdict::kCurrent:
    case VersionVerdict::kNoVersion:
      return UpgradeExit::kDone;
    case VersionVerdict::kUnreadable:
      return UpgradeExit::kBadVersion;
  }
  const std::string folder = std::string(program_folder) + "\\sessions\\";
  BigIniFile sessions(folder + "sessions.vek");
  BigIniFile schedule(folder + std::string(kScheduleFileName));
  // Both loads are checked first, so neither file is written back when the other could not be
  // read.
  if (!Readable(sessions) || !Readable(schedule)) return UpgradeExit::kFileFailed;
  ConvertSessions(sessions);
  ConvertSchedule(schedule);
  // Close writes a file back only when its conversion changed it.
  const bool sessions_written = sessions.Close().ok();
  // Both Close calls run before the result is combined, so a failure on sessions still lets the
  // schedule be written.
  const bool schedule_written = schedule.Close().ok();
  return sessions_written && schedule_written ? UpgradeExit::kDone : UpgradeExit::kFileFailed;
}

}  // namespace vek::upgrade
