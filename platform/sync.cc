#include "platform/sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/location.h"
#include "platform/paths.h"

namespace vek::platform {

namespace {
std::atomic<std::uint64_t> g_volume_flushes{0};
}  // namespace

std::uint64_t internal::VolumeFlushCount() { return g_volume_flushes.load(std::memory_order_relaxed); }

Status SyncVolume(std::string_view windows_path) {
  // A share's server keeps what it has acknowledged; no request of the SMB
  // client reaches its disk further than that.
  if (Location::Of(windows_path).on_share()) return Status::Ok();
  Result<HostLocation> location = ResolveHostPath(windows_path);
  if (!location.ok()) return location.status();
  // The path itself when it exists (it may lie on a volume mounted below
  // the drive's folder), else the drive's own folder.
  int fd = ::open(location->path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fd = ::open(location->root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return HostPathError(errno, location->root, "open volume");
  Status status;
  g_volume_flushes.fetch_add(1, std::memory_order_relaxed);
  if (::syncfs(fd) != 0) status = HostPathError(errno, location->root, "flush volume");
  ::close(fd);
  return status;
}

}  // namespace vek::platform
