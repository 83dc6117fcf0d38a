// Files through Windows-form paths (see paths.h for the mapping).
//
// Attributes: hidden = a name starting with "." or the hidden flag kept in
// the user extended attribute "user.vek.attrib"; read-only = no write
// permission for the owner; system and archive are kept in the same extended
// attribute; a file system without extended attributes reports archive set.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace vek::platform {

enum FileAttribute : std::uint32_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
  kAttrNormal = 0x80,
  kAttrReparsePoint = 0x400,  // a symbolic link
};

// Times are Unix times in nanoseconds.
struct FileInfo {
  std::string name;  // entry name only
  std::uint32_t attributes = 0;
  std::uint64_t size = 0;
  std::int64_t last_write_ns = 0;
  std::int64_t last_access_ns = 0;
  std::int64_t creation_ns = 0;  // birth time where known, else the change time
  bool is_directory() const { return (attributes & kAttrDirectory) != 0; }
};

// Every entry of a folder, hidden and system ones included ("." and ".." left out).
Result<std::vector<FileInfo>> ListFolder(std::string_view windows_folder);
Result<FileInfo> GetFileInfo(std::string_view windows_path);
bool FileExists(std::string_view windows_path);     // a file (not a folder)
bool FolderExists(std::string_view windows_path);

Status SetAttributes(std::string_view windows_path, std::uint32_t attributes);
Status SetFileTimes(std::string_view windows_path, std::int64_t last_write_ns,
                    std::int64_t last_access_ns);

// Whole-file read; a missing file is kErrorFileNotFound.
Result<std::string> ReadWholeFile(std::string_view windows_path);
// Writes a temporary file beside the target, then renames it over the
// target: a reader or a crash never sees half a file, and a failed write
// leaves the old file whole. mode applies to a new file (0600 for secrets).
Status WriteFileAtomic(std::string_view windows_path, std::string_view bytes, unsigned mode = 0644);
// Opens, appends and closes (the log line writer's primitive).
Status AppendToFile(std::string_view windows_path, std::string_view bytes);

// Creates the folder with its parents.
Status CreateFolders(std::string_view windows_path);
Status DeleteFile(std::string_view windows_path);
Status RemoveFolder(std::string_view windows_path);  // an empty folder
Status MoveFile(std::string_view from, std::string_view to);  // rename, or copy+delete across volumes

// The extended copy: progress after every chunk; the copy stops with
// kErrorCancelled when *cancel becomes true or the callback returns false.
// The destination appears under its final name only when complete (written
// to a temporary name first); times and attributes of the source are kept.
struct CopyProgress {
  std::uint64_t total_bytes = 0;
  std::uint64_t copied_bytes = 0;
};
using CopyProgressFn = std::function<bool(const CopyProgress&)>;
enum class Overwrite { kNo, kYes };
Status CopyFileEx(std::string_view from, std::string_view to, Overwrite overwrite,
                  const CopyProgressFn& progress, const volatile bool* cancel);

// The silent shell operations (files or whole folders).
Status ShellCopy(std::string_view from, std::string_view to);
Status ShellMove(std::string_view from, std::string_view to);
Status ShellDelete(std::string_view windows_path);
// Delete to the Recycle Bin (freedesktop.org Trash specification).
Status MoveToTrash(std::string_view windows_path);

// Exclusive open ("without sharing"): while held, another process cannot
// delete the file through the layer nor open it exclusively
// (kErrorSharingViolation). Released on Close, destruction or process death.
class ExclusiveFile {
 public:
  ExclusiveFile() = default;
  ~ExclusiveFile();
  ExclusiveFile(ExclusiveFile&& other) noexcept;
  ExclusiveFile& operator=(ExclusiveFile&& other) noexcept;
  // Creates the file when missing.
  static Result<ExclusiveFile> Open(std::string_view windows_path);
  bool is_open() const { return fd_ >= 0; }
  void Close();

 private:
  int fd_ = -1;
};

}  // namespace vek::platform
