// One running copy of a program per user: a named lock held for the life of
// the process (the named system event of the Windows programs).
#pragma once

#include <memory>
#include <string_view>

#include "platform/status.h"

namespace vek::platform {

class InstanceLock {
 public:
  // Takes the lock named `name` for the calling user: kErrorAlreadyExists
  // while another process of the same user holds it. The lock is a file in
  // the folder "instances" of the system root, owned by the user and
  // readable by nobody else, so no other user can hold it; it is released
  // when the process ends, however it ends.
  static Result<std::unique_ptr<InstanceLock>> Acquire(std::string_view name);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace vek::platform
