// Flushing a whole volume to the disk.
//
// The file copies of a run go through the page cache; one flush of the
// backup volume before a run reports its result makes every copy of the run
// durable at once, which costs far less than a flush per file.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/status.h"

namespace vek::platform {

// Writes every pending change of the file system that holds the drive or
// share of `windows_path` ("E:\Backup\") to the disk (syncfs of its host
// folder). Fails when the path maps to no drive or share, or the drive's
// host folder is missing. A share reached over SMB is Ok at once: its
// server holds every write it has acknowledged.
Status SyncVolume(std::string_view windows_path);

namespace internal {
// How many volume flushes this process has asked for (for tests).
std::uint64_t VolumeFlushCount();
}  // namespace internal

}  // namespace vek::platform
