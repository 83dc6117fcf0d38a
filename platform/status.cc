/*
 * Translates errno values into the Windows error codes that the product's messages use, and builds
 * a failing Status from an errno plus a context. FromErrno joins the context with the system's
 * error text and passes the mapped code to Status::Error.
 */
#include "platform/status.h"

#include <cerrno>
#include <cstring>

namespace vek {

namespace {

// Windows' "the media is write protected"; the product's messages do not
// name it, so it has no constant of its own in the header.
constexpr std::uint32_t kErrorWriteProtect = 19;
// Like kErrorWriteProtect, these codes serve only the mapping below and have no name in the
// header's WinError enum.
constexpr std::uint32_t kErrorTooManyOpenFiles = 4;
constexpr std::uint32_t kErrorNoSystemResources = 1450;
constexpr std::uint32_t kErrorCantResolveFilename = 1921;  // symbolic link loop
constexpr std::uint32_t kErrorNotSameDevice = 17;
constexpr std::uint32_t kErrorSemTimeout = 121;
constexpr std::uint32_t kErrorFileTooLarge = 223;

}  // namespace

// Several errno values share one code: EACCES, EPERM and EISDIR all become access denied. 0 maps
// to success, and any value without a case, such as EPROTO, falls to the default.
std::uint32_t WinErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return kErrorSuccess;
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
      return kErrorAccessDenied;
    case EBADF:
      return kErrorInvalidHandle;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case EBUSY:
    case ETXTBSY:
      return kErrorSharingViolation;
    case EWOULDBLOCK:
      return kErrorLockViolation;
    case EEXIST:
      return kErrorFileExists;
    case ENOSPC:
    case EDQUOT:
      return kErrorDiskFull;
    case ENAMETOOLONG:
      return kErrorFilenameExcedRange;
    case ENOTEMPTY:
      return kErrorDirNotEmpty;
    case EINVAL:
    case ERANGE:
      return kErrorInvalidParameter;
    case ECANCELED:
    case EINTR:
      return kErrorCancelled;
    case EROFS:
      return kErrorWriteProtect;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    case ENOBUFS:
      return kErrorNoSystemResources;
    case EIO:
      return kErrorCrc;
    case ELOOP:
      return kErrorCantResolveFilename;
    case EXDEV:
      return kErrorNotSameDevice;
    case EPIPE:
      return kErrorBrokenPipe;
    case ENOTSUP:
    case ENOSYS:
      return kErrorNotSupported;
    case ETIMEDOUT:
      return kErrorSemTimeout;
    case EFBIG:
      return kErrorFileTooLarge;
    case ENODEV:
    case ENXIO:
    case ENOMEDIUM:
      return kErrorNotReady;
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ECONNREFUSED:
    case EHOSTDOWN:
      return kErrorBadNetPath;
    case ENOTCONN:
      return kErrorNotConnected;
    default:
      // Anything else is a failure of the request itself.
      return kErrorInvalidFunction;
  }
}

// For ENOENT and the context "C:\data\x.txt", this gives kErrorFileNotFound and a message of
// "C:\data\x.txt: " followed by the system's text for ENOENT.
Status Status::FromErrno(int err, std::string_view context) {
  std::string message(context);
  message += ": ";
  message += std::strerror(err);
  // Status::Error swaps a success code for kErrorInvalidFunction, so even an err of 0 yields a
  // Status whose ok() is false.
  return Status::Error(WinErrorFromErrno(err), std::move(message));
}

}  // namespace vek
