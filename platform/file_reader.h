// A file read in parts from its start to its end (an upload streams a file
// of any size without holding it whole).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace vek::platform {

class FileReader {
 public:
  FileReader() = default;
  ~FileReader();
  FileReader(FileReader&& other) noexcept;
  FileReader& operator=(FileReader&& other) noexcept;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // A missing file is kErrorFileNotFound. Only a regular file is opened,
  // through its open folder and never through a symbolic link at its name:
  // a link, a folder, a FIFO or a device is kErrorAccessDenied.
  static Result<FileReader> Open(std::string_view windows_path);
  // Up to `size` bytes; 0 at the end of the file.
  Result<std::size_t> Read(char* buffer, std::size_t size);
  // The rest of the file; kErrorAccessDenied past max_bytes.
  Result<std::string> ReadAll(std::uint64_t max_bytes);
  Result<std::uint64_t> Size() const;
  Status SeekTo(std::uint64_t offset);
  void Close();

 private:
  FileReader(int fd, std::string host) : fd_(fd), host_(std::move(host)) {}
  int fd_ = -1;
  std::string host_;
};

}  // namespace vek::platform
