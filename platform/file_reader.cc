/*
 * Reads one regular file through a descriptor the object owns, with errors that name its host
 * path. Open finds the file through the folder that contains it. Size and SeekTo work on the
 * descriptor, and Read and ReadAll continue from the current offset, so a SeekTo before them
 * chooses where reading starts. Moving hands the descriptor over and leaves the source at -1, so
 * only one object closes it.
 */
#include "platform/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/files.h"
#include "platform/paths.h"

namespace vek::platform {

FileReader::~FileReader() { Close(); }

FileReader::FileReader(FileReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), host_(std::move(other.host_)) {}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    host_ = std::move(other.host_);
  }
  return *this;
}

Result<FileReader> FileReader::Open(std::string_view windows_path) {
  // Reached through its open folder and never through a link at its name:
  // a file that somebody swaps for a link is not read in its stead.
  Result<internal::EntryAt> at = internal::OpenEntryFolder(windows_path);
  if (!at.ok()) return at.status();
  Result<int> fd = internal::OpenRegularForReading(*at);
  if (!fd.ok()) return fd.status();
  return FileReader(*fd, at->host());
}

Result<std::uint64_t> FileReader::Size() const {
  struct stat st;
  // fstat measures the opened file itself, so the size stays that of the file being read even if
  // its name is replaced afterwards.
  if (::fstat(fd_, &st) != 0) return HostPathError(errno, host_, host_);
  return static_cast<std::uint64_t>(st.st_size);
}

Status FileReader::SeekTo(std::uint64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return HostPathError(errno, host_, host_);
  return Status::Ok();
}

Result<std::string> FileReader::ReadAll(std::uint64_t max_bytes) {
  std::string data;
  char buffer[65536];
  while (true) {
    Result<std::size_t> n = Read(buffer, sizeof buffer);
    if (!n.ok()) return n.status();
    if (*n == 0) return data;
    data.append(buffer, *n);
    // The limit is checked after each append, so a file of exactly max_bytes succeeds. With
    // max_bytes 100, a 100-byte file passes the check and ends on the next read of 0, while a
    // 101-byte file fails with kErrorAccessDenied.
    if (data.size() > max_bytes) {
      return Status::Error(kErrorAccessDenied, host_ + ": larger than " + std::to_string(max_bytes) + " bytes");
    }
  }
}

Result<std::size_t> FileReader::Read(char* buffer, std::size_t size) {
  while (true) {
    // The count may be shorter than size, and 0 means end of file; a read interrupted by a signal
    // is retried instead of reported.
    const ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return HostPathError(errno, host_, host_);
  }
}

void FileReader::Close() {
  // Setting -1 makes a second Close, and the destructor after a Close, do nothing.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace vek::platform
