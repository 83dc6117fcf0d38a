#include "platform/copy_record.h"

#include <fcntl.h>
#include <nettle/sha1.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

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

// The record text of the bytes of `fd` from its start: "<size> <sha1 hex>".
Result<std::string> RecordOf(int fd, const std::string& host) {
  thread_local const std::unique_ptr<char[]> buffer(new char[kReadBytes]);
  internal::CopyRecordBuilder record;
  for (;;) {
    const ssize_t n = ::pread(fd, buffer.get(), kReadBytes, static_cast<off_t>(record.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoStatus(errno, host);
    }
    if (n == 0) break;
    record.Add(buffer.get(), static_cast<std::size_t>(n));
  }
  return record.Text();
}

}  // namespace

namespace internal {

CopyRecordBuilder::CopyRecordBuilder() { sha1_init(&sha_); }

void CopyRecordBuilder::Add(const char* bytes, std::size_t size) {
  sha1_update(&sha_, size, reinterpret_cast<const std::uint8_t*>(bytes));
  size_ += size;
}

std::string CopyRecordBuilder::Text() {
  std::uint8_t digest[SHA1_DIGEST_SIZE];
  sha1_digest(&sha_, sizeof digest, digest);
  std::string text = std::to_string(size_) + " ";
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::uint8_t byte : digest) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0xF];
  }
  return text;
}

Status KeepCopyRecord(int fd, const std::string& host, CopyRecordBuilder* written) {
  Result<std::string> record = written != nullptr ? Result<std::string>(written->Text()) : RecordOf(fd, host);
  if (!record.ok()) return record.status();
  if (::fsetxattr(fd, kCopyRecordXattr, record->data(), record->size(), 0) == 0) return Status::Ok();
  const int err = errno;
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
  Fd fd(::open(host->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.ok()) return ErrnoStatus(errno, *host);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return ErrnoStatus(errno, *host);
  if (!S_ISREG(st.st_mode)) return CopyCheck::kNoRecord;
  char stored[128];
  const ssize_t length = ::fgetxattr(fd.get(), kCopyRecordXattr, stored, sizeof stored);
  if (length < 0) {
    if (errno == ENODATA || errno == ENOTSUP || errno == EOPNOTSUPP) return CopyCheck::kNoRecord;
    return ErrnoStatus(errno, *host);
  }
  const std::string record(stored, static_cast<std::size_t>(length));
  // The size first: a copy cut short is told without reading it.
  const std::size_t space = record.find(' ');
  if (space == std::string::npos || record.substr(0, space) != std::to_string(st.st_size)) return CopyCheck::kDamaged;
  Result<std::string> now = RecordOf(fd.get(), *host);
  if (!now.ok()) return now.status();
  return *now == record ? CopyCheck::kWhole : CopyCheck::kDamaged;
}

}  // namespace vek::platform
