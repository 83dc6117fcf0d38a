// Locks that programs wait for, each kept in a lock file of its own
// ("registry.reg.lock"). Only root and the administrators (see
// AdministratorsGroup) can open such a file, so no other user can take the
// lock and stop the programs that wait on it; and no wait is endless: after
// a bounded wait the lock fails with a message that says so.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace vek::platform {

inline constexpr std::chrono::milliseconds kLockWaitLimit{20000};

// kShared: any number of holders at once, none while an exclusive one holds.
enum class LockMode { kExclusive, kShared };

class LockFile {
 public:
  // Takes the exclusive lock of the host file `host_path`, waiting up to
  // `limit` while another program holds it. A missing file is created for
  // root and the administrators (mode 0660, see RestrictToAdministrators);
  // an existing one is brought to that mode when this process may. After
  // the limit: kErrorLockViolation, "<path>: locked by another program for
  // more than <n> s". A file this process cannot open: kErrorAccessDenied.
  // `admins` is the administrators group when the caller has already looked
  // it up (the registry does, as the look-up itself reads the registry).
  static Result<LockFile> Acquire(const std::string& host_path,
                                  std::chrono::milliseconds limit = kLockWaitLimit);
  static Result<LockFile> Acquire(const std::string& host_path, std::chrono::milliseconds limit,
                                  std::optional<gid_t> admins, LockMode mode = LockMode::kExclusive);

  LockFile() = default;
  ~LockFile();
  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  bool held() const { return fd_ >= 0; }
  // Replaces the file's contents with `text` (who holds the lock), so that
  // a program waiting for it can say for whom it waits. REQUIRES: held().
  Status WriteHolder(std::string_view text);
  void Release();

 private:
  explicit LockFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace vek::platform
