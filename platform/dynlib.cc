/*
 * Loads shared libraries with the POSIX loader and owns the handle it gets. Open turns a
 * Windows-form path into a host path and checks that it is a regular file. OpenSystem passes a
 * bare name to the loader's own search. Both end in Load, which turns the loader's message into a
 * Windows code. Symbol looks up exports on the held handle, and Close releases the handle only
 * once. Moving hands the handle over and leaves the source empty, so the destructor of a
 * moved-from object closes nothing.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <utility>

#include "platform/paths.h"

namespace vek::platform {
namespace {

// dlerror returns the pending message and clears it, so the text is only meaningful right after
// the failing call; callers clear it before the call.
std::string LoaderReason() {
  const char* reason = ::dlerror();
  return reason ? reason : "unknown reason";
}

}  // namespace

DynamicLibrary::~DynamicLibrary() { Close(); }

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

Result<DynamicLibrary> DynamicLibrary::Open(std::string_view windows_path) {
  Result<std::string> host = ToHostPath(windows_path);
  if (!host.ok()) {
    return Status::Error(kErrorModNotFound, std::string(windows_path) + ": " + host.status().message());
  }
  struct stat st;
  // A missing file or a folder is refused here with kErrorModNotFound before the loader ever sees
  // it.
  if (::stat(host->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Status::Error(kErrorModNotFound, std::string(windows_path) + ": no such library file");
  }
  // The host path is what gets loaded, but the Windows path becomes the label, so messages and
  // path() name what the caller gave.
  return Load(*host, windows_path);
}

Result<DynamicLibrary> DynamicLibrary::OpenSystem(std::string_view file_name) {
  // A bare file name: the loader's own search, never a path of the caller.
  if (file_name.empty() || file_name.find('/') != std::string_view::npos) {
    return Status::Error(kErrorModNotFound, std::string(file_name) + ": not a library file name");
  }
  return Load(std::string(file_name), file_name);
}

// RTLD_NOLOAD returns a handle only for an image already in the process and raises its reference
// count; dlclose takes that back, so the check loads nothing and leaves the count as it was.
bool DynamicLibrary::IsLoaded(std::string_view file_name) {
  void* handle = ::dlopen(std::string(file_name).c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  ::dlclose(handle);
  return true;
}

Result<DynamicLibrary> DynamicLibrary::Load(const std::string& file, std::string_view label) {
  ::dlerror();
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::string reason = LoaderReason();
    // A library this one needs is missing: Windows tells that apart from a
    // damaged file, and so do we.
    std::uint32_t code = reason.find("cannot open shared object file") != std::string::npos
                             ? kErrorModNotFound
                             : kErrorBadExeFormat;
    return Status::Error(code, std::string(label) + ": " + reason);
  }
  DynamicLibrary library;
  library.handle_ = handle;
  library.path_ = std::string(label);
  return library;
}

Result<void*> DynamicLibrary::Symbol(std::string_view name) const {
  if (handle_ == nullptr) return Status::Error(kErrorInvalidHandle, "library not open");
  ::dlerror();
  void* address = ::dlsym(handle_, std::string(name).c_str());
  if (address == nullptr) {
    return Status::Error(kErrorProcNotFound, path_ + ": no export " + std::string(name));
  }
  return address;
}

Status DynamicLibrary::Close() {
  if (handle_ == nullptr) return Status::Ok();
  // The handle is taken out before dlclose, so after a failed close the object still counts as
  // closed and a second Close returns Ok.
  void* handle = std::exchange(handle_, nullptr);
  ::dlerror();
  if (::dlclose(handle) != 0) return Status::Error(kErrorInvalidHandle, path_ + ": " + LoaderReason());
  return Status::Ok();
}

}  // namespace vek::platform
