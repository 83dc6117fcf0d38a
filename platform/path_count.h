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

}  // namespace vek::platform::internal
