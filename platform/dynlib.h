// Libraries loaded at run time: the report sender beside the programs and
// the plug-ins of the "plugins" folder.
//
// A library is opened by its Windows-form path with every symbol bound at
// once and kept to itself (RTLD_NOW | RTLD_LOCAL), so two libraries that
// export the same name (every library of the product exports
// "GetFProvider0") never stand in for each other. Opening the same file
// twice gives two handles to one loaded image; it is unloaded when the last
// handle is closed.
//
// Errors are Windows codes, the message names the file and the loader's
// reason:
//   kErrorModNotFound   the file, or a library it needs, is missing
//   kErrorBadExeFormat  the file is no loadable library (or a symbol it
//                       needs is missing)
//   kErrorProcNotFound  the library has no such export
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace vek::platform {

inline constexpr std::uint32_t kErrorModNotFound = 126;
inline constexpr std::uint32_t kErrorProcNotFound = 127;
inline constexpr std::uint32_t kErrorBadExeFormat = 193;

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  // Closes the library when still open; use Close to see a failure.
  ~DynamicLibrary();
  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  static Result<DynamicLibrary> Open(std::string_view windows_path);
  // A library of the system by its file name ("libcurl.so.4"), found where
  // the loader looks for libraries. Programs open the large ones they need
  // for some runs only (network shares, FTP) when first needed.
  static Result<DynamicLibrary> OpenSystem(std::string_view file_name);
  // Whether this process has a library of that file name loaded.
  static bool IsLoaded(std::string_view file_name);

  // The address of an exported function or object.
  Result<void*> Symbol(std::string_view name) const;
  // The same, typed: Function<int (*)(const char*)>("PlunInName").
  template <typename Fn>
  Result<Fn> Function(std::string_view name) const {
    Result<void*> address = Symbol(name);
    if (!address.ok()) return address.status();
    return reinterpret_cast<Fn>(*address);
  }

  // Unloads the library. Closing a closed library is no error.
  Status Close();

  bool is_open() const { return handle_ != nullptr; }
  const std::string& path() const { return path_; }

 private:
  static Result<DynamicLibrary> Load(const std::string& file, std::string_view label);

  void* handle_ = nullptr;
  std::string path_;  // as given to Open
};

}  // namespace vek::platform
