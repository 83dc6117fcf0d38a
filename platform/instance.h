// One running copy of a program: a named lock held for the life of the
// process (the named system event of the Windows programs), per user or per
// machine.
//
// The locks are files in the folder "instances" of the system root, which
// only root and the administrators can write (root:administrators, mode
// 01775); the locks of other users are in its subfolder "users" (mode
// 01777). A lock file is created exclusively and must be owned by the one it
// belongs to: a file someone else left under that name is replaced when
// root takes the lock, and refused otherwise. So no user can make a lock
// file that keeps root's or an administrator's programs from starting.
#pragma once

#include <memory>
#include <string_view>

#include "platform/status.h"

namespace vek::platform {

class InstanceLock {
 public:
  // Takes the lock named `name` for the calling user: kErrorAlreadyExists
  // while another process of the same user holds it. The file
  // "<name>.<uid>.lock" is owned by the user and readable by nobody else;
  // the lock is released when the process ends, however it ends.
  static Result<std::unique_ptr<InstanceLock>> Acquire(std::string_view name);

  // Takes the lock named `name` for the whole machine (this system root),
  // whoever holds it: kErrorAlreadyExists while any process holds it,
  // kErrorAccessDenied for a user who is neither root nor an administrator.
  // The file "<name>.lock" belongs to root or an administrator, group the
  // administrators, mode 0660.
  static Result<std::unique_ptr<InstanceLock>> AcquireMachine(std::string_view name);

  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace vek::platform
