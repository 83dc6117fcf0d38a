// A seam for tests that must see a file operation fail: a full disk, a
// rename that is refused, a file that vanishes between listing and copy.
//
// One process-wide hook, consulted by the file operations of files.h before
// they touch the disk (one null check when no hook is set). When the hook
// returns an error, the operation fails with exactly that Status and leaves
// the disk as a real failure at that point would: a copy or atomic write
// removes its temporary file and keeps the old target.
//
// Which path the hook sees (always the Windows path the caller gave):
//   kRead    ReadWholeFile, ListFolder, GetFileInfo, the source of a copy
//   kWrite   WriteFileAtomic, AppendToFile, AppendingFile, CreateEmptyFile,
//            and every chunk of a copy (target)
//   kCreate  CreateFolders, ExclusiveFile::Open
//   kRename  the final rename of WriteFileAtomic and CopyFileEx (target);
//            MoveFile and ShellMove (source)
//   kDelete  DeleteFile, RemoveFolder, ShellDelete, MoveToTrash
//
// The product is single-threaded; set and clear the hook from the thread
// that runs the operations.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/status.h"

namespace vek::platform {

enum class FileOp { kRead, kWrite, kCreate, kRename, kDelete };

using FileFaultHook = std::function<Status(FileOp op, std::string_view windows_path)>;

// Installs the hook (an empty function removes it).
void SetFileFaultHook(FileFaultHook hook);

// What the hook says about an operation; Ok when no hook is set.
Status CheckFileFault(FileOp op, std::string_view windows_path);

// A seam for tests of link races: called with the host path of an entry
// once the layer has checked the way to it and opened the folder it lies
// in, right before it acts on the entry. A test swaps a folder on the way
// for a link here to see that the operation stays where it was checked.
using PathCheckedHook = std::function<void(const std::string& host_path)>;
void SetPathCheckedHook(PathCheckedHook hook);
void NotePathChecked(const std::string& host_path);

// Installs a hook for one scope.
class ScopedFileFault {
 public:
  explicit ScopedFileFault(FileFaultHook hook) { SetFileFaultHook(std::move(hook)); }
  ~ScopedFileFault() { SetFileFaultHook(nullptr); }
  ScopedFileFault(const ScopedFileFault&) = delete;
  ScopedFileFault& operator=(const ScopedFileFault&) = delete;
};

}  // namespace vek::platform
