// Locks that programs wait for, each kept in a lock file of its own
// ("registry.reg.lock"). Only root and the administrators (see
// AdministratorsGroup) can open such a file, so no other user can take the
// lock and stop the programs that wait on it; and no wait is endless: after
// a bounded wait the lock fails with a message that says so.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace vek::platform {

inline constexpr std::chrono::milliseconds kLockWaitLimit{20000};

// kShared: any number of holders at once, none while an exclusive one holds.
enum class LockMode { kExclusive, kShared };

class OpenedFile;

// Filled in when a lock was taken over from a holder that gave no sign of
// life (a lock file on a share whose holder died without letting it go):
// the text that holder had written in it.
struct LockTakeover {
  bool happened = false;
  std::string holder_text;
};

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

  // Takes the lock of the lock file at the Windows path `windows_path`,
  // without waiting: kErrorLockViolation while others hold it. On a local
  // drive this is Acquire of its host path (limit 0). On a share reached
  // over SMB, where no lock reaches other computers, the file itself is the
  // lock: made by an exclusive create, kept open and rewritten by its holder
  // every few seconds (a heartbeat), and removed when let go; shared holders
  // each make a file of their own in the folder "<name>.shared" beside it.
  // A lock file whose text has not changed for several heartbeats belongs to
  // a holder that died: it is taken over, and `takeover` says so. The
  // heartbeat is HKLM\SYSTEM\Vek\Smb "LockHeartbeat" (seconds, default 10).
  static Result<LockFile> AcquireAt(std::string_view windows_path, LockMode mode,
                                    LockTakeover* takeover = nullptr);

  LockFile();
  ~LockFile();
  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  bool held() const { return fd_ >= 0 || opened_ != nullptr; }
  // Replaces the file's contents with `text` (who holds the lock), so that
  // a program waiting for it can say for whom it waits. REQUIRES: held().
  Status WriteHolder(std::string_view text);
  void Release();

 private:
  explicit LockFile(int fd);
  int fd_ = -1;
  std::unique_ptr<OpenedFile> opened_;  // a lock taken through AcquireAt
};

}  // namespace vek::platform
