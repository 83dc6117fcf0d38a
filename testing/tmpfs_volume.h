// A tmpfs mounted on a folder for a test's life: a second volume, for
// copies and moves the kernel cannot make within one file system. Mounting
// needs root; tests skip where mounted() is false.
#pragma once

#include <sys/mount.h>

#include <filesystem>
#include <string>

namespace vek::testing {

class TmpfsVolume {
 public:
  // `options` as mount(8) takes them, such as "size=16m".
  TmpfsVolume(const std::string& path, const std::string& options) : path_(path) {
    std::filesystem::create_directories(path);
    mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~TmpfsVolume() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  TmpfsVolume(const TmpfsVolume&) = delete;
  TmpfsVolume& operator=(const TmpfsVolume&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

}  // namespace vek::testing
