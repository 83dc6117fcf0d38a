/*
 * Answers machine-wide questions for the layer: where its state folder is, the computer and user
 * names, who counts as an administrator, the program folder, uptime, random bytes and a
 * Windows-style version. Names and the administrators group come from the registry first, then
 * fall back to host facts or a default. AdministratorsGroup names the group, AdministratorsGroupId
 * resolves it, and IsAdministrator and RestrictToAdministrators act on that id. SystemRoot keeps a
 * process-wide record, under a mutex, of the last root it checked.
 */
#include "platform/system.h"

#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/random.h>
#include <sys/utsname.h>
#include <time.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/paths.h"
#include "platform/registry.h"

namespace vek::platform {

namespace {

constexpr std::string_view kDefaultSystemRoot = "/var/lib/vek";
constexpr std::string_view kComputerNameKey =
    "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName";
constexpr size_t kMaxComputerNameLength = 15;

// mkdir -p with mode 0755 for the folders it creates.
void MakeFolders(const std::string& path) {
  // Creates each prefix that ends at a '/' or at the end, so "/a/b" tries "/a" and then "/a/b".
  // Starting at 1 skips the empty prefix of an absolute path. EEXIST is passed over, and any other
  // failure stops the walk. The process umask still reduces the 0755.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos == path.size() || path[pos] == '/') {
      std::string prefix = path.substr(0, pos);
      if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return;
    }
  }
}

}  // namespace

std::string SystemRoot() {
  const char* env = std::getenv("VEK_SYSTEM_ROOT");
  // An empty variable counts as unset. Trailing slashes are stripped, except a lone "/", so
  // "/x/root/" and "/x/root" compare equal against the record below.
  std::string root = env != nullptr && *env != '\0' ? env : std::string(kDefaultSystemRoot);
  while (root.size() > 1 && root.back() == '/') root.pop_back();

  // The folder is made once per root and process: this is called on every
  // registry poll, which must stay one stat of the registry file.
  static std::mutex mu;
  // This is never freed, so it stays valid during static destruction at exit. It holds the root
  // last checked, and a changed variable triggers one more check.
  static std::string* made = new std::string();
  std::lock_guard<std::mutex> guard(mu);
  if (*made != root) {
    struct stat st;
    // Only a missing folder is created, and an existing one keeps its mode. The root is recorded
    // even if creation failed, so it is not retried.
    if (::stat(root.c_str(), &st) != 0) MakeFolders(root);
    *made = root;
  }
  return root;
}

// getrandom may return fewer bytes than asked, so each call continues at the first unfilled byte.
// A zero or negative return adds nothing, and the call repeats.
void RandomBytes(std::uint8_t* out, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t n = ::getrandom(out + filled, size - filled, 0);
    if (n > 0) filled += static_cast<std::size_t>(n);
  }
}

std::string ComputerName() {
  std::optional<std::string> configured =
      Registry::Default().ReadString(Hive::kLocalMachine, kComputerNameKey, "ComputerName");
  if (configured && !configured->empty()) return *configured;

  char host[HOST_NAME_MAX + 1] = {};
  // The buffer is zeroed and its last byte is held back, so the name stays terminated even if
  // gethostname truncates it.
  if (::gethostname(host, sizeof host - 1) != 0) return "";
  std::string name(host);
  // The NetBIOS form: the first label of the host name, in capitals.
  name = name.substr(0, name.find('.'));
  // For example, "backup-server-01.lan" is first cut to "backup-server-01", then to 15 characters,
  // "backup-server-0", and finally becomes "BACKUP-SERVER-0".
  if (name.size() > kMaxComputerNameLength) name.resize(kMaxComputerNameLength);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

std::int64_t SystemUptimeMs() {
  struct timespec ts;
  if (::clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return 0;
  // CLOCK_BOOTTIME keeps counting through suspend. For example, 12 s and 345678901 ns give 12345
  // ms. A failing clock gives 0.
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool SystemdRunning() { return ::sd_booted() > 0; }

std::string UserName() {
  uid_t uid = ::geteuid();
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  struct passwd pw;
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  for (const char* var : {"USER", "LOGNAME"}) {
    const char* value = std::getenv(var);
    if (value != nullptr && *value != '\0') return value;
  }
  return std::to_string(uid);
}

std::string AdministratorsGroup() {
  std::optional<std::string> configured = Registry::Default().ReadString(
      Hive::kLocalMachine, kLayerSettingsKey, kAdministratorsGroupValue);
  if (configured && !configured->empty()) return *configured;
  return std::string(kDefaultAdministratorsGroup);
}

std::optional<gid_t> AdministratorsGroupId() {
  std::string name = AdministratorsGroup();
  long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct group gr;
  struct group* found = nullptr;
  // ERANGE means the buffer is too small, so it doubles until the entry fits. Any other error, or
  // a missing group, leaves found null.
  while (::getgrnam_r(name.c_str(), &gr, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr) return std::nullopt;
  return found->gr_gid;
}

bool IsAdministrator(uid_t uid) {
  if (uid == 0) return true;
  std::optional<gid_t> admins = AdministratorsGroupId();
  if (!admins) return false;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return false;
  }
  if (found->pw_gid == *admins) return true;
  std::vector<gid_t> groups(64);
  int count = static_cast<int>(groups.size());
  // When the array is short, getgrouplist returns -1 and sets count to the number it needs. The
  // array grows to that number plus 64 and the call repeats. On success, count holds the number of
  // groups filled.
  while (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count) + 64);
    count = static_cast<int>(groups.size());
  }
  for (int i = 0; i < count; ++i) {
    if (groups[static_cast<size_t>(i)] == *admins) return true;
  }
  return false;
}

Status RestrictToAdministrators(int fd, mode_t mode) {
  return RestrictToAdministrators(fd, AdministratorsGroupId(), mode);
}

Status RestrictToAdministrators(int fd, std::optional<gid_t> admins, mode_t mode) {
  // Without a group, the group and other bits are dropped, so 0660 becomes 0600.
  if (!admins) mode &= 0700;
  // The mode goes first: the file is never open to the group before it is
  // the administrators' group.
  if (::fchmod(fd, mode & 0700) != 0) return Status::FromErrno(errno, "fchmod");
  if (admins) {
    // Only root gives the file to root. For any other user, -1 leaves the owner unchanged while
    // the group is still set.
    uid_t owner = ::geteuid() == 0 ? 0 : static_cast<uid_t>(-1);
    if (::fchown(fd, owner, *admins) != 0) return Status::FromErrno(errno, "fchown");
  }
  if (::fchmod(fd, mode) != 0) return Status::FromErrno(errno, "fchmod");
  return Status::Ok();
}

std::optional<std::string> EnvironmentVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string ProgramFolderHost() {
  char buf[PATH_MAX];
  // readlink does not terminate the buffer, so the string is built from n. A failure, or a path
  // with no '/', gives "."; an executable directly in "/" gives "/".
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string exe(buf, static_cast<size_t>(n));
  size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return exe.substr(0, slash);
}

std::string ProgramFolder() {
  std::string folder = ToWindowsPath(ProgramFolderHost());
  if (folder.empty() || folder.back() != '\\') folder += '\\';
  return folder;
}

Result<PlatformVersion> GetPlatformVersion() {
  struct utsname uts;
  if (::uname(&uts) != 0) return Status::FromErrno(errno, "uname");
  PlatformVersion version;
  // The build number carries the kernel's major and minor release
  // ("6.1.0-18-amd64" gives 601) for the logs; the checks never read it.
  int kernel_major = 0, kernel_minor = 0;
  std::string_view release(uts.release);
  size_t pos = 0;
  // Leading digits form the major, one '.' is skipped, and the next digits form the minor. So
  // "5.15.0-91-generic" gives 5 and 15, and a build of 515. A release that starts without digits
  // gives 0.
  while (pos < release.size() && std::isdigit(static_cast<unsigned char>(release[pos]))) {
    kernel_major = kernel_major * 10 + (release[pos++] - '0');
  }
  if (pos < release.size() && release[pos] == '.') ++pos;
  while (pos < release.size() && std::isdigit(static_cast<unsigned char>(release[pos]))) {
    kernel_minor = kernel_minor * 10 + (release[pos++] - '0');
  }
  version.build = kernel_major * 100 + kernel_minor;
  return version;
}

}  // namespace vek::platform
