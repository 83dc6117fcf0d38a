/*
 * Computes and checks the record a store copy keeps in an extended attribute: its size in decimal,
 * then a check sum of its bytes. CopyRecordBuilder totals an XXH3 64-bit sum and a byte count as a
 * copy's bytes are added. KeepCopyRecord stores that text, or text made by rereading the file, on
 * the open descriptor; for a few errors that mean the attribute cannot be held, it falls back to
 * fdatasync. CheckCopyRecord opens the file without following a link and compares the stored size
 * with the file's size before reading anything. It then recomputes the record in the stored form
 * (XXH3, or SHA-1 through nettle for older records) and compares the whole texts. Both sum forms
 * read through ReadAll, which uses pread from offset 0 in 1 MiB pieces.
 */
#include "platform/copy_record.h"

#include <fcntl.h>
#include <nettle/sha1.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/fault_injection.h"
#include "platform/paths.h"

namespace vek::platform {
namespace {

constexpr std::size_t kReadBytes = 1 << 20;

// Records name their check sum after the size: "xxh3:" and 16 hex digits.
// Records of earlier copies carry 40 hex digits of SHA-1 instead; they are
// still read.
constexpr std::string_view kXxh3Prefix = "xxh3:";

// Owns one descriptor and closes it on destruction. Copying is deleted, so the descriptor is
// closed exactly once; the -1 from a failed open is held but never closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

Status ErrnoStatus(int err, const std::string& host) { return Status::FromErrno(err, host); }

// Writes each byte as two lowercase digits, high nibble first: 8 bytes of XXH3 give 16 digits, 20
// bytes of SHA-1 give 40.
void AppendHex(std::string& text, const std::uint8_t* bytes, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < size; ++i) {
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0xF];
  }
}

// Feeds the bytes of `fd` from its start to `add`.
template <typename Add>
Status ReadAll(int fd, const std::string& host, Add add) {
  // One 1 MiB buffer per thread, allocated on first use and reused by later calls on that thread,
  // instead of 1 MiB on the stack.
  thread_local const std::unique_ptr<char[]> buffer(new char[kReadBytes]);
  std::uint64_t offset = 0;
  for (;;) {
    // pread takes its own offset and does not move the descriptor's file position, so reading
    // starts at byte 0 even right after the copy was written through this same fd.
    const ssize_t n = ::pread(fd, buffer.get(), kReadBytes, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoStatus(errno, host);
    }
    // A read of 0 bytes is end of file.
    if (n == 0) return Status::Ok();
    add(buffer.get(), static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
}

// The record text of the bytes of `fd` from its start.
Result<std::string> RecordOf(int fd, const std::string& host) {
  internal::CopyRecordBuilder record;
  Status read = ReadAll(fd, host, [&](const char* bytes, std::size_t size) { record.Add(bytes, size); });
  if (!read.ok()) return read;
  return record.Text();
}

// The same in the form of earlier copies: "<size> <sha1 hex>".
Result<std::string> Sha1RecordOf(int fd, const std::string& host) {
  struct sha1_ctx sha;
  sha1_init(&sha);
  std::uint64_t size = 0;
  Status read = ReadAll(fd, host, [&](const char* bytes, std::size_t n) {
    sha1_update(&sha, n, reinterpret_cast<const std::uint8_t*>(bytes));
    size += n;
  });
  if (!read.ok()) return read;
  std::uint8_t digest[SHA1_DIGEST_SIZE];
  sha1_digest(&sha, sizeof digest, digest);
  std::string text = std::to_string(size) + " ";
  AppendHex(text, digest, sizeof digest);
  return text;
}

}  // namespace

namespace internal {

// XXH3_createState returns null when out of memory; Add then only counts bytes, and Text returns
// the empty string that KeepCopyRecord reports as a memory error.
CopyRecordBuilder::CopyRecordBuilder() : state_(XXH3_createState()) {
  if (state_ != nullptr) XXH3_64bits_reset(state_);
}

CopyRecordBuilder::~CopyRecordBuilder() { XXH3_freeState(state_); }

void CopyRecordBuilder::Add(const char* bytes, std::size_t size) {
  if (state_ != nullptr) XXH3_64bits_update(state_, bytes, size);
  size_ += size;
}

std::string CopyRecordBuilder::Text() const {
  if (state_ == nullptr) return std::string();
  XXH64_canonical_t sum;
  // The canonical form is big-endian, so the hex digits do not depend on the host's byte order.
  XXH64_canonicalFromHash(&sum, XXH3_64bits_digest(state_));
  std::string text = std::to_string(size_) + " ";
  text += kXxh3Prefix;
  AppendHex(text, sum.digest, sizeof sum.digest);
  return text;
}

Status KeepCopyRecord(int fd, const std::string& host, CopyRecordBuilder* written) {
  // With a builder, the record covers the bytes it was given; without one, the file is read again
  // from byte 0.
  Result<std::string> record = written != nullptr ? Result<std::string>(written->Text()) : RecordOf(fd, host);
  if (!record.ok()) return record.status();
  if (record->empty()) return Status::Error(kErrorNotEnoughMemory, host + ": no memory for the copy's record");
  // Flags 0 create the attribute or replace an existing one.
  if (::fsetxattr(fd, kCopyRecordXattr, record->data(), record->size(), 0) == 0) return Status::Ok();
  const int err = errno;
  // These errors mean the attribute cannot be stored here (unsupported, not allowed on this file,
  // no space, too large); any other error is returned.
  if (err != ENOTSUP && err != EOPNOTSUPP && err != EPERM && err != ENOSPC && err != E2BIG) {
    return ErrnoStatus(err, host);
  }
  // No room for the record: the copy is made durable before its name is.
  if (::fdatasync(fd) != 0) return ErrnoStatus(errno, host);
  return Status::Ok();
}

}  // namespace internal

Result<CopyCheck> CheckCopyRecord(std::string_view windows_path) {
  if (Status fault = CheckFileFault(FileOp::kRead, windows_path); !fault.ok()) return fault;
  Result<std::string> host = ToHostPath(windows_path);
  if (!host.ok()) return host.status();
  // O_NOFOLLOW makes the open fail on a symbolic link. O_NONBLOCK keeps the open from waiting on a
  // FIFO, which the S_ISREG check then sets aside.
  Fd fd(::open(host->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.ok()) return ErrnoStatus(errno, *host);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return ErrnoStatus(errno, *host);
  if (!S_ISREG(st.st_mode)) return CopyCheck::kNoRecord;
  // A record is at most 20 size digits, a space and 45 characters of sum. A longer attribute fails
  // with ERANGE and is returned as an error.
  char stored[128];
  const ssize_t length = ::fgetxattr(fd.get(), kCopyRecordXattr, stored, sizeof stored);
  if (length < 0) {
    // ENODATA means the file has no attribute; ENOTSUP and EOPNOTSUPP mean the file system holds
    // none.
    if (errno == ENODATA || errno == ENOTSUP || errno == EOPNOTSUPP) return CopyCheck::kNoRecord;
    return ErrnoStatus(errno, *host);
  }
  const std::string record(stored, static_cast<std::size_t>(length));
  // The size first: a copy cut short is told without reading it.
  const std::size_t space = record.find(' ');
  // The stored size is compared as decimal text with the file's size: a record "4096 xxh3:..." on
  // a file now 0 bytes long is kDamaged without hashing.
  if (space == std::string::npos || record.substr(0, space) != std::to_string(st.st_size)) return CopyCheck::kDamaged;
  // Any text after the space without the prefix is checked as the SHA-1 form, so it matches only
  // if it equals that record.
  const bool xxh3 = std::string_view(record).substr(space + 1).starts_with(kXxh3Prefix);
  Result<std::string> now = xxh3 ? RecordOf(fd.get(), *host) : Sha1RecordOf(fd.get(), *host);
  if (!now.ok()) return now.status();
  // Comparing the whole texts requires both the size and the sum to match.
  return *now == record ? CopyCheck::kWhole : CopyCheck::kDamaged;
}

}  // namespace vek::platform
