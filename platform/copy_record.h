// The record a store copy keeps of what it was written with.
//
// A run that flushes its store volume once at its end (DeferFlushesBelow)
// leaves its copies in the page cache until then: a power failure before
// that flush can leave a copy under its final name and time with its bytes
// lost (empty, or cut short). Each copy made below the deferred folder
// therefore carries, in the extended attribute "user.vek.copy", its size and
// a check sum (XXH3, 64 bits) of the bytes written ("<size> xxh3:<16 hex
// digits>"; copies made by earlier versions carry "<size> <40 hex digits>",
// the SHA-1, and are checked by it). The attribute is set on the open copy
// before the copy takes its name, so it reaches the disk no later than the
// name does; the bytes may not. A copy whose bytes
// no longer match its record did not reach the disk whole.
//
// On a file system that cannot hold the attribute, the copy is flushed to
// the disk before it takes its name instead: it is then whole whenever its
// name is there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"

struct XXH3_state_s;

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
// The record of bytes given in order from a file's first byte on, built as
// a copy writes them, so that the copy need not be read again.
class CopyRecordBuilder {
 public:
  CopyRecordBuilder();
  ~CopyRecordBuilder();
  CopyRecordBuilder(const CopyRecordBuilder&) = delete;
  CopyRecordBuilder& operator=(const CopyRecordBuilder&) = delete;
  void Add(const char* bytes, std::size_t size);
  std::uint64_t size() const { return size_; }
  // The record text of the bytes added so far; empty when there was no
  // memory for the check sum's state.
  std::string Text() const;

 private:
  XXH3_state_s* state_;
  std::uint64_t size_ = 0;
};

// Writes the record of the copy open (readable) as `fd`, whose bytes are
// all written; flushes the copy instead when the file system refuses the
// attribute. `host` names the copy in messages. With `written`, the record
// is that of the bytes it was given, which must be the whole copy;
// without, the copy is read to make it.
Status KeepCopyRecord(int fd, const std::string& host, CopyRecordBuilder* written = nullptr);
}  // namespace internal

}  // namespace vek::platform
