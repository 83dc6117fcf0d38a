// The files of Linux mail clients, written as the clients expect them to be
// written: a message added to an mbox folder file under the clients' locks,
// whole or not at all.
#pragma once

#include <string>
#include <string_view>

#include "platform/status.h"

namespace vek::platform {

// Appends `bytes` to the mail folder file (created, mode 0600, when
// missing) while holding the locks mail clients take: the dot lock
// "<file>.lock" beside it (made with O_EXCL; one older than five minutes is
// a dead writer's and is taken over; skipped when the folder cannot hold
// it) and an fcntl write lock on the file itself. A lock held by another
// program is waited for up to about ten seconds, then kErrorLockViolation.
// A link at the file's name or on the way is refused. A write that fails
// halfway is cut off again, so the file never keeps half an entry; the
// entry is flushed to the disk before the locks go.
Status AppendToMailFile(std::string_view windows_path, std::string_view bytes);

// The numeric id of the user running this process (its effective id).
unsigned CurrentUserId();

// The home folder of the user running this process, in Windows form with a
// trailing "\"; empty when it cannot be told.
std::string HomeFolder();

}  // namespace vek::platform
