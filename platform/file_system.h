// The file system behind the Windows-path functions of files.h: one
// interface, a back-end for the local file system and one for shares reached
// over SMB, chosen by the Location of the path (location.h), never by a test
// in each function.
//
//   Files()            the door every call of files.h goes through: the
//                      routing file system, or the fault-injecting wrapper
//                      around it while one is installed (fault_injection.h)
//   RoutingFileSystem  gives each call to the back-end of its location; an
//                      operation on two paths goes to the SMB back-end when
//                      either lies on an SMB share
//   LocalFileSystem    descriptor-based code: every entry is reached through
//                      its opened folder, links as files.h describes
//   SmbFileSystem      libsmbclient (smb_files.h)
//
// Each operation does what the files.h function of the same purpose
// documents (ListFolder, GetFileInfo, FileExists, FolderExists,
// SetFileTimes, ReadWholeFile, WriteFileAtomic, CreateFolders, DeleteFile,
// RemoveFolder, ShellDelete, MoveFile, ShellMove, CopyFileEx, ShellCopy,
// AppendToFile, SetAttributes, OpenFolder::Open, PrivateFolder::Create),
// with the same error codes. A back-end may be used from several threads at
// once; it keeps no state of its own between calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/location.h"
#include "platform/lock_file.h"
#include "platform/paths.h"
#include "platform/status.h"

namespace vek::platform {

// A file a back-end holds open for its caller (ExclusiveFile, a lock file
// on a share); closed, and its hold let go, when destroyed.
class OpenedFile {
 public:
  virtual ~OpenedFile() = default;
  // Writes `bytes` over the start of the file (a text of the same length or
  // longer replaces the old one whole).
  virtual Status Rewrite(std::string_view bytes) = 0;
};

// What a file is opened for by FileSystem::Open:
//   kExclusive  held without sharing (ExclusiveFile): made when missing,
//               kErrorSharingViolation while another process holds it
//   kNew        made new, never replacing a file (kErrorFileExists)
//   kEmpty      made empty, replacing a file of that name
enum class OpenFor { kExclusive, kNew, kEmpty };

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual Result<std::vector<FileInfo>> List(const Location& folder, ListDetail detail) = 0;
  virtual Result<FileInfo> Info(const Location& path) = 0;
  virtual bool IsFile(const Location& path) = 0;
  virtual bool IsFolder(const Location& path) = 0;
  virtual Status SetTimes(const Location& path, std::int64_t last_write_ns, std::int64_t last_access_ns) = 0;
  virtual Result<std::string> ReadWhole(const Location& path, std::uint64_t max_bytes) = 0;
  // `mode` and `access` apply to local files only; a share gives its own.
  virtual Status WriteAtomic(const Location& path, std::string_view bytes, unsigned mode, FileAccess access) = 0;
  virtual Status CreatePath(const Location& folder) = 0;
  virtual Status Delete(const Location& file) = 0;
  virtual Status RemoveEmpty(const Location& folder) = 0;
  // A file, or a folder with all it holds.
  virtual Status DeleteAll(const Location& path) = 0;
  virtual Status Move(const Location& from, const Location& to, Overwrite overwrite) = 0;
  virtual Status MoveShell(const Location& from, const Location& to) = 0;
  virtual Status Copy(const Location& from, const Location& to, Overwrite overwrite, const CopyProgressFn& progress,
                      const std::atomic<bool>* cancel) = 0;
  virtual Status CopyShell(const Location& from, const Location& to, ShellCollision collision,
                           const CopyProgressFn& progress, const std::atomic<bool>* cancel) = 0;
  // AppendToFile and SetAttributes of files.h. A share takes no attributes
  // (kErrorNotSupported).
  virtual Status Append(const Location& file, std::string_view bytes) = 0;
  virtual Status SetAttributes(const Location& path, std::uint32_t attributes) = 0;

  // The figures of the volume that holds the path (GetVolumeSpace).
  virtual Result<VolumeSpace> Space(const Location& path) = 0;
  // Opens a file as `purpose` says, with `bytes` written at its start (for
  // kNew and kEmpty; a holder writes through Rewrite).
  virtual Result<std::unique_ptr<OpenedFile>> Open(const Location& path, OpenFor purpose,
                                                   std::string_view bytes) = 0;
  // Takes the lock of the lock file at `path` without waiting (LockFile::
  // AcquireAt): kErrorLockViolation while others hold it.
  virtual Result<std::unique_ptr<OpenedFile>> Lock(const Location& path, LockMode mode, LockTakeover* takeover) = 0;

  // The folder opened once (OpenFolder::Open) and a folder of the caller's
  // own made in `parent` (PrivateFolder::Create). A share takes neither
  // (kErrorNotSupported): it has no descriptor to keep, and its server, not
  // the mode asked for, decides who may enter a folder.
  virtual Result<OpenFolder> OpenFolderAt(const Location& folder) = 0;
  virtual Result<PrivateFolder> CreatePrivateFolder(const Location& parent) = 0;
};

// The back-ends. Each is stateless; the objects live as long as the process.
FileSystem& LocalFileSystem();
FileSystem& SmbFileSystem();
// The back-end of a location.
FileSystem& FileSystemFor(const Location& location);
// The one that routes each call to FileSystemFor its location(s).
FileSystem& RoutingFileSystem();

// The door: what files.h goes through.
FileSystem& Files();

}  // namespace vek::platform
