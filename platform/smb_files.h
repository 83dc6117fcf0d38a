// The second file-system backend of the layer: network shares reached over
// SMB with libsmbclient, without mounting anything.
//
// Which backend serves a path is decided once, by Location::Of
// (location.h): a UNC path ("\\server\share\...") whose share is listed in
// the share table (paths.h) goes to that table's host folder, as does a
// drive letter mapped to such a share. Every other UNC path, and a drive
// letter whose drive-table value names a share outside the table, is
// reached over SMB. The share table is the administrator's override. The
// SMB back-end of the file system (file_system.h) calls the functions
// below.
//
// Sessions: AddConnection (network.h) opens an SMB session with the given
// user name ("domain\user" is split at its first "\") and password, held in
// this process's memory only; the paths of that share (or, failing that, of
// another connected share on the same server) then use it. Paths of shares
// without a session are tried as the anonymous user. CancelConnection closes
// sessions. Credentials are never written to disk, to a log or to a process
// argument.
//
// libsmbclient's own configuration, caches and log live in a private folder
// made for the process (mode 0700, below $TMPDIR or /tmp) and removed when
// the process ends; nothing is read from a home folder's ~/.smb.
//
// Settings: HKLM\SYSTEM\Vek\Smb "Port" (the TCP port of every server;
// default 445).
//
// Errors are Windows codes as for local files; a server that cannot be
// reached is kErrorBadNetPath, a connection lost on the way
// kErrorNetNameDeleted.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/files.h"
#include "platform/location.h"
#include "platform/status.h"

struct _SMBCFILE;  // libsmbclient's open file

namespace vek::platform {

inline constexpr std::string_view kSmbKey = "SYSTEM\\Vek\\Smb";
// "The specified network name is no longer available."
inline constexpr std::uint32_t kErrorNetNameDeleted = 64;

namespace internal {

// The SMB location of a Windows path, or nothing when the path is local or
// maps through the share table. `mapping` is the result of mapping the path
// to a host path: only a path that failed with kErrorBadNetPath there can
// be on an SMB share, so local paths cost nothing more.
std::optional<SmbLocation> SmbLocate(std::string_view windows_path, const Status& mapping);
// The same for a caller that has not mapped the path.
std::optional<SmbLocation> SmbLocate(std::string_view windows_path);

Result<std::vector<FileInfo>> SmbListFolder(const SmbLocation& folder);
Result<FileInfo> SmbGetFileInfo(const SmbLocation& path);
Status SmbCreateFolders(const SmbLocation& folder);
Status SmbDeleteFile(const SmbLocation& path);
Status SmbRemoveFolder(const SmbLocation& path);
// Recursive: a file, or a folder with everything in it.
Status SmbDeleteTree(const SmbLocation& path);
Status SmbSetFileTimes(const SmbLocation& path, std::int64_t last_write_ns, std::int64_t last_access_ns);
// Renames within one share.
Status SmbRename(const SmbLocation& from, const SmbLocation& to, Overwrite overwrite);
Result<std::string> SmbReadWholeFile(const SmbLocation& path);
// Written under a temporary name in the same folder and renamed.
Status SmbWriteFileAtomic(const SmbLocation& path, std::string_view bytes);
// Opens (creating the file when missing), writes at its end and closes.
Status SmbAppendToFile(const SmbLocation& path, std::string_view bytes);

// CopyFileEx where one side or both are on SMB shares (the other is
// mapped through the local backend). The source is read in chunks; a
// source whose size or modification time changes while it is read fails
// with kErrorSharingViolation, so that it is tried again later rather than
// kept cut short. The target is written under a temporary name in its
// folder and renamed when complete.
Status SmbCopy(std::string_view from, std::string_view to, Overwrite overwrite, const CopyProgressFn& progress,
               const std::atomic<bool>* cancel);

// MoveFile and ShellMove where one side or both are on SMB shares: a
// rename within one share, else a copy and the source deleted.
Status SmbMove(std::string_view from, std::string_view to, Overwrite overwrite);
// ShellCopy of a file where one side or both are on SMB shares: missing
// folders above the target are made; an existing file is replaced, or with
// ShellCollision::kRename the copy takes a free name "name (2).ext", ...
// progress and cancel as for SmbCopy.
Status SmbShellCopy(std::string_view from, std::string_view to, ShellCollision collision,
                    const CopyProgressFn& progress, const std::atomic<bool>* cancel);

// Sessions (see network.h for the codes).
std::uint32_t SmbAddConnection(const SmbLocation& share, std::string_view user, std::string_view password);
// Closes the sessions of "\\server\share" or of every share of "\\server";
// true when one was open. A session through which this process holds files
// open (SmbOpenFile: a store's locks and markers) stays until they close.
bool SmbCancelConnection(std::string_view server, std::string_view share);
std::vector<std::string> SmbConnections();

// The private folder of libsmbclient for this process (made on first use).
std::string SmbPrivateFolder();

// A file of a share held open by this process. Closed when destroyed (and
// when the connection it was opened through is cancelled: it then fails
// with kErrorNetNameDeleted).
enum class SmbCreate { kNew, kAlways, kEmpty };  // O_EXCL, create if missing, create or empty
enum class SmbShare { kAll, kDenyWrite };        // kDenyWrite: others may read it, not write or delete it
class SmbOpenFile final : public OpenedFile {
 public:
  static Result<std::unique_ptr<SmbOpenFile>> Open(const SmbLocation& path, SmbCreate create, SmbShare share);
  ~SmbOpenFile() override;
  Status Rewrite(std::string_view bytes) override;

 private:
  SmbOpenFile(SmbLocation location, void* session, ::_SMBCFILE* file)
      : location_(std::move(location)), session_(session), file_(file) {}
  SmbLocation location_;
  void* session_;  // the session it was opened through
  ::_SMBCFILE* file_;
};

// The figures of the volume behind a share.
Result<VolumeSpace> SmbVolumeSpace(const SmbLocation& share_root);

// The lock of a lock file on a share (LockFile::AcquireAt).
Result<std::unique_ptr<OpenedFile>> SmbLock(const SmbLocation& path, LockMode mode, LockTakeover* takeover);

}  // namespace internal
}  // namespace vek::platform
