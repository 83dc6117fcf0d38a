// The settings upgrade: brings "sessions.vek" and "schedule.vek" of an older
// installation up to the current layout. The version of the configuration
// program installed beside the tool tells whether the files are old:
// settings written before 1.93.2 keep their exclude and force masks in every
// session (the current layout holds them in the mask file) and have
// once-per-day jobs without a step.
#pragma once

#include <string_view>

#include "common/ini.h"

namespace vek::upgrade {

enum class VersionVerdict {
  kOld,         // below 1.93.2: convert
  kCurrent,     // 1.93.2 or later: leave the files alone
  kNoVersion,   // no configuration program, or one without a version
  kUnreadable,  // fewer than three dots, or a part that is not a number
};

// Orders the first three numbers of a "FileVersion" text ("1.93.1.9")
// against 1.93.2. Pure.
VersionVerdict JudgeVersion(std::string_view file_version);

// The conversions, in memory; each returns whether it changed anything.
// Sessions: the section "-= default =-" is erased and every key whose name
// begins with "Exclude" or "Force" (letter case ignored) is deleted.
bool ConvertSessions(BigIniFile& sessions);
// Schedule: every once-per-day job ("OnceEvery" = 1) without a step ("StepId"
// missing or 0) gets "StepId" = 60000.
bool ConvertSchedule(BigIniFile& schedule);

enum class UpgradeExit {
  kDone = 0,          // converted, or nothing to convert
  kBadVersion = 1,    // the version text could not be read; nothing changed
  kFileFailed = 2,    // a settings file could not be read or written
};

// The whole tool for a program folder (Windows form, no trailing "\"): the
// version of "vekconfig.exe" in that folder, then "sessions\sessions.vek"
// and "sessions\schedule.vek" below it. A file is written back (atomically)
// only when its conversion changed it; a file that cannot be read changes
// neither file.
UpgradeExit UpgradeSettings(std::string_view program_folder);

}  // namespace vek::upgrade
