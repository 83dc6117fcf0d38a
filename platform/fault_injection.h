// Faults for tests that must see a file operation fail: a full disk, a
// rename that is refused, a file that vanishes between listing and copy.
//
// FaultInjectingFileSystem wraps the file system (file_system.h): it
// forwards every call and first asks its hook, which may fail the call with
// any Status; the disk is then left as a real failure at that point would
// leave it. SetFileFaultHook and ScopedFileFault install such a wrapper
// around the routing file system as the door of files.h for the whole
// process; installing and removing are safe while other threads (the
// backup's listing helper) use the layer, and those threads see the hook
// too. With no wrapper installed the cost is one atomic load per call.
//
// Inside operations made of several steps the back-ends ask the installed
// wrapper again (CheckFileFault), so that a fault can fall between two
// steps: a copy before each of its chunks, and a copy or atomic write just
// before its temporary file takes the final name.
//
// Which path the hook sees (always the Windows path the caller gave):
//   kRead    ReadWholeFile, ListFolder, GetFileInfo, OpenFolder::Open, the
//            source of a copy
//   kWrite   WriteFileAtomic, AppendToFile, AppendingFile, CreateEmptyFile,
//            CreateNewFile, TruncateFile, and every chunk of a copy (target)
//   kCreate  CreateFolders, CreateFolderIn, ExclusiveFile::Open,
//            PrivateFolder::Create (the parent)
//   kRename  the final rename of WriteFileAtomic and CopyFileEx (target);
//            MoveFile, ShellMove and MoveFileBetween (source)
//   kDelete  DeleteFile, RemoveFolder, ShellDelete, MoveToTrash
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file_system.h"
#include "platform/status.h"

namespace vek::platform {

enum class FileOp { kRead, kWrite, kCreate, kRename, kDelete };

using FileFaultHook = std::function<Status(FileOp op, std::string_view windows_path)>;

class FaultInjectingFileSystem final : public FileSystem {
 public:
  // `inner` must outlive the wrapper. The hook may be called from several
  // threads at once.
  FaultInjectingFileSystem(FileSystem& inner, FileFaultHook hook);

  // What the hook says about an operation.
  Status Check(FileOp op, std::string_view windows_path) const;

  Result<std::vector<FileInfo>> List(const Location& folder, ListDetail detail) override;
  Result<FileInfo> Info(const Location& path) override;
  bool IsFile(const Location& path) override;
  bool IsFolder(const Location& path) override;
  Status SetTimes(const Location& path, std::int64_t last_write_ns, std::int64_t last_access_ns) override;
  Result<std::string> ReadWhole(const Location& path, std::uint64_t max_bytes) override;
  Status WriteAtomic(const Location& path, std::string_view bytes, unsigned mode, FileAccess access) override;
  Status CreatePath(const Location& folder) override;
  Status Delete(const Location& file) override;
  Status RemoveEmpty(const Location& folder) override;
  Status DeleteAll(const Location& path) override;
  Status Move(const Location& from, const Location& to, Overwrite overwrite) override;
  Status MoveShell(const Location& from, const Location& to) override;
  Status Copy(const Location& from, const Location& to, Overwrite overwrite, const CopyProgressFn& progress,
              const std::atomic<bool>* cancel) override;
  Status CopyShell(const Location& from, const Location& to, ShellCollision collision,
                   const CopyProgressFn& progress, const std::atomic<bool>* cancel) override;
  Status Append(const Location& file, std::string_view bytes) override;
  Status SetAttributes(const Location& path, std::uint32_t attributes) override;
  Result<VolumeSpace> Space(const Location& path) override;
  Result<std::unique_ptr<OpenedFile>> Open(const Location& path, OpenFor purpose, std::string_view bytes) override;
  Result<std::unique_ptr<OpenedFile>> Lock(const Location& path, LockMode mode, LockTakeover* takeover) override;
  Result<OpenFolder> OpenFolderAt(const Location& folder) override;
  Result<PrivateFolder> CreatePrivateFolder(const Location& parent) override;

 private:
  FileSystem& inner_;
  const FileFaultHook hook_;
};

// Installs a wrapper with this hook around the routing file system as the
// door of files.h (an empty function takes it away).
void SetFileFaultHook(FileFaultHook hook);

// What the installed wrapper's hook says about an operation; Ok when none
// is installed. For the steps inside the layer's own operations.
Status CheckFileFault(FileOp op, std::string_view windows_path);

// A seam for tests of link races: called with the host path of an entry
// once the layer has checked the way to it and opened the folder it lies
// in, right before it acts on the entry. A test swaps a folder on the way
// for a link here to see that the operation stays where it was checked.
using PathCheckedHook = std::function<void(const std::string& host_path)>;
void SetPathCheckedHook(PathCheckedHook hook);
void NotePathChecked(const std::string& host_path);

// Installs a wrapper for one scope.
class ScopedFileFault {
 public:
  explicit ScopedFileFault(FileFaultHook hook) { SetFileFaultHook(std::move(hook)); }
  ~ScopedFileFault() { SetFileFaultHook(nullptr); }
  ScopedFileFault(const ScopedFileFault&) = delete;
  ScopedFileFault& operator=(const ScopedFileFault&) = delete;
};

}  // namespace vek::platform
