// The record a store copy keeps of what it was written with.
//
// A run that flushes its store volume once at its end (DeferFlushesBelow)
// leaves its copies in the page cache until then: a power failure before
// that flush can leave a copy under its final name and time with its bytes
// lost (empty, or cut short). Each copy made below the deferred folder
// therefore carries, in the extended attribute "user.vek.copy", its size and
// the SHA-1 of the bytes written ("<size> <40 hex digits>"). The attribute
// is set on the open copy before the copy takes its name, so it reaches the
// disk no later than the name does; the bytes may not. A copy whose bytes
// no longer match its record did not reach the disk whole.
//
// On a file system that cannot hold the attribute, the copy is flushed to
// the disk before it takes its name instead: it is then whole whenever its
// name is there.
#pragma once

#include <string_view>

#include "platform/status.h"

namespace vek::platform {

inline constexpr const char* kCopyRecordXattr = "user.vek.copy";

enum class CopyCheck {
  kWhole,     // the bytes match the record
  kDamaged,   // the size or the bytes differ from the record
  kNoRecord,  // the copy carries no record (made before records, or flushed instead)
};

// Compares a file's bytes with its record. A link is not followed.
Result<CopyCheck> CheckCopyRecord(std::string_view windows_path);

namespace internal {
// Writes the record of the copy open (readable) as `fd`, whose bytes are
// all written; flushes the copy instead when the file system refuses the
// attribute. `host` names the copy in messages.
Status KeepCopyRecord(int fd, const std::string& host);
}  // namespace internal

}  // namespace vek::platform
