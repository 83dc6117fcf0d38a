// How many Windows-form paths the process has taken apart through the drive
// and share tables: into host folders (every mapping to a host path,
// paths.cc) and into SMB share locations (location.cc). For benchmarks that
// count what an operation costs (bench/path_count.cc); one relaxed atomic
// increment per path.
#pragma once

#include <cstdint>

namespace vek::platform::internal {

struct PathResolutions {
  std::uint64_t host = 0;
  std::uint64_t share = 0;
};
PathResolutions CountedPathResolutions();
void CountHostResolution();
void CountShareResolution();

// How many times the process has opened a local folder: by its path
// (OpenFolder::Open, ListFolder), relative to an open folder (OpenIn,
// OpenAndList) or again to read it (ListFolder of an open folder). Files
// opened in a folder are not counted.
std::uint64_t CountedFolderOpens();
void CountFolderOpen();

}  // namespace vek::platform::internal
