// Errors as values. A Status carries a Windows error code (the numbers the
// product's messages are written against) and a message with context.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vek {

// Windows error codes the product's messages rely on.
enum WinError : std::uint32_t {
  kErrorSuccess = 0,
  kErrorInvalidFunction = 1,
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorAccessDenied = 5,
  kErrorInvalidHandle = 6,
  kErrorNotEnoughMemory = 8,
  kErrorInvalidData = 13,
  kErrorNotReady = 21,
  kErrorCrc = 23,  // data error: an I/O failure of the device
  kErrorSharingViolation = 32,
  kErrorLockViolation = 33,
  kErrorNotSupported = 50,
  kErrorBadNetPath = 53,
  kErrorNetworkAccessDenied = 65,
  kErrorBadNetName = 67,
  kErrorFileExists = 80,
  kErrorInvalidParameter = 87,
  kErrorBrokenPipe = 109,
  kErrorDiskFull = 112,
  kErrorInvalidName = 123,
  kErrorDirNotEmpty = 145,
  kErrorAlreadyExists = 183,
  kErrorFilenameExcedRange = 206,
  kErrorBadPathname = 161,
  kErrorBadUsername = 2202,
  kErrorNotConnected = 2250,
  kErrorLogonFailure = 1326,
  kErrorCancelled = 1223,
  kErrorNoMoreFiles = 18,
};

class Status {
 public:
  Status() = default;  // success
  static Status Ok() { return Status(); }
  static Status Error(std::uint32_t code, std::string message) {
    return Status(code == kErrorSuccess ? kErrorInvalidFunction : code, std::move(message));
  }
  // Maps errno to the matching Windows code; the message names the context
  // (usually the path) and the system's text.
  static Status FromErrno(int err, std::string_view context);

  bool ok() const { return code_ == kErrorSuccess; }
  std::uint32_t code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  Status(std::uint32_t code, std::string message) : code_(code), message_(std::move(message)) {}
  std::uint32_t code_ = kErrorSuccess;
  std::string message_;
};

// Windows error code for an errno value.
std::uint32_t WinErrorFromErrno(int err);

// A value or the Status that explains why there is none.
template <typename T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Status status) : status_(std::move(status)) {}  // NOLINT(google-explicit-constructor)
  bool ok() const { return value_.has_value(); }
  const Status& status() const { return status_; }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }

 private:
  std::optional<T> value_;
  Status status_;
};

}  // namespace vek
