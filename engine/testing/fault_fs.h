// Test helpers around the fault file system (engine/testing/fault_fs.cc): a
// backup drive whose power can be cut (ext4 on a loop device over the FUSE
// file), a source folder that fails listings and reads, and an engine run
// that stops at a chosen file operation so the power can be cut there.
// Mounting needs root, /dev/fuse and, for the drive, a loop device: the
// Missing* functions say what is missing so a test can skip with the reason.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/shell_command.h"
#include "testing/temp_dir.h"

namespace vek::engine::testing {

inline std::string FaultFsProgram() { return std::string(VEK_BINARY_DIR) + "/engine/fault_fs"; }

// Why a fault file system cannot be mounted here; empty when it can.
inline std::string MissingForFaultFs() {
  if (::geteuid() != 0) return "needs root to mount the fault file system";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "needs /dev/fuse";
  if (::access(FaultFsProgram().c_str(), X_OK) != 0) return "the fault file system was not built (needs libfuse3-dev)";
  return "";
}

// The same, for the power-cut drive, which also needs loop devices and mkfs.ext4.
inline std::string MissingForPowerCutDrive() {
  if (std::string missing = MissingForFaultFs(); !missing.empty()) return missing;
  if (::access("/dev/loop-control", R_OK | W_OK) != 0) return "needs loop devices (/dev/loop-control)";
  if (vek::testing::RunShellCommand("command -v mkfs.ext4 losetup >/dev/null 2>&1").exit_code != 0) {
    return "needs mkfs.ext4 and losetup";
  }
  // In a chroot or a container there may be no free loop device.
  if (vek::testing::RunShellCommand("losetup -f >/dev/null 2>&1").exit_code != 0) return "no free loop device";
  return "";
}

inline std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Waits for a child at most `limit`; its wait status, or -1 when it did not
// end in time.
inline int WaitBounded(pid_t child, std::chrono::milliseconds limit, int options = 0) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(child, &status, WNOHANG | options);
    if (ended == child) return status;
    if (ended < 0 || std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Whether `path` is the top of a mount (its device differs from its parent's).
inline bool IsMountTop(const std::string& path) {
  struct stat here {}, parent {};
  return ::stat(path.c_str(), &here) == 0 && ::stat((path + "/..").c_str(), &parent) == 0 &&
         here.st_dev != parent.st_dev;
}

// Unmounts `path`, waiting while it is busy (a killed process lets go of
// its files a moment after it is reaped); detaches it at last.
inline bool Unmount(const std::string& path) {
  for (int tries = 0; tries < 200; ++tries) {
    if (::umount2(path.c_str(), 0) == 0) return true;
    if (errno != EBUSY) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::umount2(path.c_str(), MNT_DETACH);
  return false;
}

// One running fault_fs process and its mount point.
class FaultFs {
 public:
  FaultFs() = default;
  FaultFs(const FaultFs&) = delete;
  FaultFs& operator=(const FaultFs&) = delete;
  ~FaultFs() { Stop(); }

  // Mounts: `arguments` are the form and its operands (the mount point
  // among them). An error text, empty on success.
  std::string Start(const std::vector<std::string>& arguments, const std::string& mount_point) {
    mount_point_ = mount_point;
    output_ = log_.Sub("output");
    pid_ = ::fork();
    if (pid_ < 0) return "fork failed";
    if (pid_ == 0) {
      ::setpgid(0, 0);
      if (std::FILE* out = std::freopen(output_.c_str(), "w", stdout); out == nullptr) ::_exit(126);
      ::dup2(STDOUT_FILENO, STDERR_FILENO);
      std::vector<char*> argv;
      const std::string program = FaultFsProgram();
      argv.push_back(const_cast<char*>(program.c_str()));
      for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    for (int tries = 0; tries < 1000; ++tries) {
      if (IsMountTop(mount_point_)) return "";
      if (WaitBounded(pid_, std::chrono::milliseconds(0)) != -1) {
        pid_ = -1;
        return "fault_fs ended: " + vek::testing::ReadHostFile(output_);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Stop();
    return "fault_fs did not mount " + mount_point;
  }

  // Cuts the power of a disk form and waits until the cut is in effect.
  bool CutThePower() const {
    if (pid_ <= 0 || ::kill(pid_, SIGUSR1) != 0) return false;
    for (int tries = 0; tries < 1000; ++tries) {
      if (vek::testing::Has(vek::testing::ReadHostFile(output_), "cut")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  // Unmounts and waits for the program to end (kills it when it does not).
  void Stop() {
    if (pid_ <= 0) return;
    Unmount(mount_point_);
    if (WaitBounded(pid_, std::chrono::seconds(10)) == -1) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      ::umount2(mount_point_.c_str(), MNT_DETACH);
    }
    pid_ = -1;
  }

 private:
  vek::testing::TempDir log_;
  std::string mount_point_;
  std::string output_;
  pid_t pid_ = -1;
};

// A backup drive whose power can be cut: an ext4 file system in an image,
// seen through the fault file system's disk.img and a loop device. What the
// image holds after a cut and the power-off is what survived.
class PowerCutDrive {
 public:
  explicit PowerCutDrive(std::string mount_point, int megabytes = 64)
      : mount_point_(std::move(mount_point)), megabytes_(megabytes) {}
  PowerCutDrive(const PowerCutDrive&) = delete;
  PowerCutDrive& operator=(const PowerCutDrive&) = delete;
  ~PowerCutDrive() { PowerOff(); }

  // A new file system, then the power on. An error text, empty on success.
  std::string Start() {
    const std::string image = Image();
    const vek::testing::CommandRun made = vek::testing::RunShellCommand(
        "truncate -s " + std::to_string(megabytes_) + "M " + Quoted(image) + " && mkfs.ext4 -q -F -E nodiscard " +
        Quoted(image) + " 2>&1");
    if (made.exit_code != 0) return "mkfs.ext4: " + made.out;
    return PowerOn();
  }

  // Mounts the drive through a new fault file system (its power on), with
  // a journal commit every second. After a cut and the power-off the image
  // holds what reached the disk: mounting it replays the journal as after
  // a real power failure. An error text, empty on success.
  std::string PowerOn() {
    std::filesystem::create_directories(work_.Sub("fuse"));
    if (std::string error = fuse_.Start({"disk", Image(), work_.Sub("fuse")}, work_.Sub("fuse")); !error.empty()) {
      return error;
    }
    return Mount(work_.Sub("fuse") + "/disk.img", "commit=1");
  }

  bool CutThePower() const { return fuse_.CutThePower(); }

  // Commits the journal: every name and link made so far reaches the disk,
  // while file contents not yet written out stay in memory (as they do for
  // some seconds on a running system).
  void CommitTheJournal() const {
    const int fd = ::open(mount_point_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
  }

  // Unmounts the drive (all it still writes is dropped after a cut),
  // detaches its loop device and ends the fault file system.
  void PowerOff() {
    if (mounted_) Unmount(mount_point_);
    mounted_ = false;
    if (!device_.empty()) vek::testing::RunShellCommand("losetup -d " + Quoted(device_) + " 2>&1");
    device_.clear();
    fuse_.Stop();
  }

 private:
  std::string Image() const { return work_.Sub("disk.img"); }

  std::string Mount(const std::string& file, const std::string& options) {
    const vek::testing::CommandRun attached = vek::testing::RunShellCommand("losetup -f --show " + Quoted(file) + " 2>&1");
    if (attached.exit_code != 0) return "losetup: " + attached.out;
    device_ = attached.out.substr(0, attached.out.find('\n'));
    if (::mount(device_.c_str(), mount_point_.c_str(), "ext4", 0, options.c_str()) != 0) {
      return "mount " + device_ + ": " + std::strerror(errno);
    }
    mounted_ = true;
    return "";
  }

  vek::testing::TempDir work_;
  std::string mount_point_;
  int megabytes_;
  FaultFs fuse_;
  std::string device_;
  bool mounted_ = false;
};

// An engine run (the crash-test build) that stops itself just before a
// chosen file operation, in a process group of its own.
class StoppableRun {
 public:
  // `stop_at`: "<kind> <n>" as the crash-test build reads it; empty for a
  // run that does not stop.
  StoppableRun(const std::string& program, const std::string& session, const std::string& stop_at) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      if (!stop_at.empty()) ::setenv("VEK_TEST_STOP_AT", stop_at.c_str(), 1);
      ::execl(program.c_str(), program.c_str(), session.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid_ > 0) ::setpgid(pid_, pid_);
  }
  StoppableRun(const StoppableRun&) = delete;
  StoppableRun& operator=(const StoppableRun&) = delete;
  ~StoppableRun() { Kill(); }

  // Waits until the run stopped (true) or ended (false), at most a minute.
  bool WaitUntilStopped() {
    const int status = WaitBounded(pid_, std::chrono::seconds(60), WUNTRACED);
    if (status != -1 && WIFSTOPPED(status)) return true;
    if (status != -1) ended_ = true;
    return false;
  }

  // Ends the run and everything it started.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    if (!ended_) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
};

}  // namespace vek::engine::testing
