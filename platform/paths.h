// Drives and paths. Everything above the layer holds Windows-form paths
// ("C:\home\ann\docs\*.*", "\\server\share\dir\"); the drive table maps
// letters to host folders: values "C:"="/" and "E:"="/mnt/backup" under
// HKLM\SYSTEM\Vek\DosDevices (no table, or a table without values: C: is
// "/"). Drive types are values "E:"="removable" under HKLM\SYSTEM\Vek\DriveTypes
// ("fixed", "removable", "remote", "cdrom"; default fixed).
//
// Network shares: "\\server\share\..." maps through the share table, values
// "\\server\share"="/host/folder" under HKLM\SYSTEM\Vek\Shares (server and
// share names ignore letter case). A drive letter mapped to a share holds the
// share's name as its drive-table value ("F:"="\\server\share"): such a drive
// is remote whatever DriveTypes says, and RemoteName() reports the share.
//
// Parsing: "\" and "/" both separate components; "." is dropped and ".."
// goes up one level but never above the drive or share root. A trailing
// separator is dropped. Relative paths ("docs\a.txt", "\docs") map to
// nothing: every caller holds absolute paths.
//
// Windows paths ignore letter case: when a component does not exist in the
// exact case, an existing one that differs only in case is used (exact
// match first; the case-folding covers ASCII, Latin-1, Latin Extended-A,
// Greek and Cyrillic). New components keep the case given.
//
// Host names containing "\": a Windows name cannot hold a backslash, so a
// "\" in a host name is shown above the layer as the private-use character
// U+F05C (UTF-8 EF 81 9C), and U+F05C in a Windows name means "\" on the
// host. A host name "a\b" thus survives the round trip host -> Windows ->
// host. A U+F05C or U+F05D that a host name holds itself is shown with
// U+F05D in front of it, so every host name survives the round trip.
//
// Removable drives: a drive is present when its host folder exists. Map a
// removable drive to a folder on the medium ("/media/usb/vek"), not to the
// bare mount point, so that an unmounted medium reads as missing instead of
// letting the backup fill the folder under the mount point.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/status.h"

namespace vek::platform {

inline constexpr std::string_view kDosDevicesKey = "SYSTEM\\Vek\\DosDevices";
inline constexpr std::string_view kDriveTypesKey = "SYSTEM\\Vek\\DriveTypes";
inline constexpr std::string_view kSharesKey = "SYSTEM\\Vek\\Shares";
// Test and site override of the file system name: "E:"="FAT" (or
// "\\server\share"="FAT") makes GetFileSystemName report that name.
inline constexpr std::string_view kFileSystemsKey = "SYSTEM\\Vek\\FileSystems";

enum class DriveType { kUnknown, kNoRootDir, kRemovable, kFixed, kRemote, kCdrom };

// Windows path -> host path, with the case-insensitive resolution above.
// Fails with kErrorPathNotFound when the path maps to no drive, and with
// kErrorBadNetPath for a share that is not in the share table.
// Links: the host folder of a drive or share is taken as the table names it,
// but below it a symbolic link on the way to the path's last name is
// followed only when root owns it. A path whose folders lead through
// another user's link is refused (kErrorAccessDenied), so that no user can
// turn a folder that programs run by root work in (a backup item, the
// store) into a way to somewhere else. The last name itself is left to
// each operation (most never follow it).
Result<std::string> ToHostPath(std::string_view windows_path);

// Links below this folder are never followed, whoever owns them (the backup
// store: a folder of it swapped for a link must not lead a run outside).
// Elsewhere a link on the way is followed only when root owns it. A path
// that leads through such a link, and the listing or opening of a folder
// that is one, fail with kErrorAccessDenied and a message that says "a link
// inside the backup store". The setting is process-wide and holds one
// folder; a second call replaces the first, ClearRefusedLinks ends it.
// Fails, refusing nothing, when the folder maps to no drive.
Status RefuseLinksBelow(std::string_view windows_folder);
void ClearRefusedLinks();
inline constexpr std::string_view kLinkInStoreText = "a link inside the backup store";

// The same, with the host folder of the drive or share the path lies on
// (for callers that must not create or climb above a drive's root).
struct HostLocation {
  std::string root;  // host folder of the drive or share
  std::string path;  // the path itself (== root for the root)
};
Result<HostLocation> ResolveHostPath(std::string_view windows_path);

// Host path -> Windows path through the drive table: the drive (or, failing
// that, the share) with the longest host folder that holds the path; a drive
// wins a tie with a share, the first letter a tie between drives. Drives
// mapped to shares take no part: their files come out in UNC form. A host
// path outside every drive and share gives an empty text. The root of a
// drive comes out as "E:\", everything else without a trailing "\".
std::string ToWindowsPath(std::string_view host_path);

// The share name ("\\server\share") of a drive letter mapped to a share, as
// written in the drive table; nothing for a local or unmapped drive.
std::optional<std::string> RemoteName(char drive);

// The drive type of "E:" / "E:\..." / "\\server\share\..."; kNoRootDir when
// the drive or share is not mapped or its host folder is missing.
DriveType GetDriveType(std::string_view windows_path);

// The type a DriveTypes value names ("fixed", "removable", "remote",
// "cdrom", any case); fixed when there is no value, unknown for other words.
DriveType DriveTypeFromText(const std::optional<std::string>& text);

struct VolumeSpace {
  std::uint64_t free_bytes = 0;   // available to this user (root: the reserved blocks too)
  std::uint64_t total_bytes = 0;
};
// Whether a removable drive's host folder lies on a mounted medium: on a
// mount other than the root file system's. A folder that does not exist yet
// is judged by the nearest folder above it. kErrorNotReady, naming that
// folder, when the folder is on the root file system.
Status CheckMediumMounted(std::string_view host_folder);

// Figures of the volume that holds the path (its nearest existing folder
// within the drive). Fails when the drive's host folder is missing, and for a
// removable drive whose folder is not on a mounted medium (kErrorNotReady).
Result<VolumeSpace> GetVolumeSpace(std::string_view windows_path);

// "NTFS" for file systems with fine time stamps (ext2/3/4, xfs, btrfs,
// tmpfs, f2fs, zfs, overlay, ntfs), "FAT" for vfat/msdos and exfat, else the
// host file system's name in capitals ("NFS", "CIFS", "CDFS", ...;
// "UNKNOWN" when not known). kFileSystemsKey overrides per drive or share.
Result<std::string> GetFileSystemName(std::string_view windows_path);

// ---------------------------------------------------------------------------
// The mapping itself, as pure functions of a table (no file system access).

struct PathTable {
  // Drive letter (upper case) -> host folder, or share name for a drive
  // mapped to a share.
  std::map<char, std::string> drives;
  // Share name as written ("\\server\share") -> host folder.
  std::vector<std::pair<std::string, std::string>> shares;
};

// The table in the registry of the system root in effect.
PathTable LoadPathTable();

// Lexical Windows -> host mapping (no case resolution).
Result<std::string> MapWindowsPath(const PathTable& table, std::string_view windows_path);
// Host -> Windows mapping as described at ToWindowsPath.
std::string MapHostPath(const PathTable& table, std::string_view host_path);

// One name (no separators) from Windows form to host form and back: the
// "\" <-> U+F05C exchange described above.
std::string WindowsNameToHost(std::string_view name);
std::string HostNameToWindows(std::string_view name);

// Letter-case folding used for Windows name comparison: true when the two
// UTF-8 names differ at most in letter case.
bool NamesEqualIgnoringCase(std::string_view a, std::string_view b);

// The code points of a UTF-8 name with that folding applied (letters in
// lower case), for matchers that compare names without regard to case. A
// byte that does not start a valid sequence stands for itself, as a value
// above U+10FFFF, so such names still compare byte for byte.
std::u32string CaseFoldedName(std::string_view name);
// The folding of one code point: its lower-case form (the code point itself
// when it has no other case).
char32_t FoldCase(char32_t c);

// The Status for a failed call on a host path: errno mapped to its Windows
// code, except that a missing entry whose folder is missing as well is
// kErrorPathNotFound (3) rather than kErrorFileNotFound (2), as Windows
// tells the two apart. context names the path in the message.
Status HostPathError(int err, const std::string& host_path, std::string_view context);

namespace internal {
// The layer's own file operations report the names they add to or remove
// from a folder, so that the case look-up keeps its folder listings.
void NoteEntryAdded(const std::string& host_path);
void NoteEntryRemoved(const std::string& host_path);
// The folder part of a host path ("/" for a top-level name, "." for a bare
// name) and its last component.
std::string HostParentOf(const std::string& host_path);
std::string HostBaseOf(const std::string& host_path);
// The drive and share table in effect, parsed again only when the registry
// changed.
std::shared_ptr<const PathTable> CachedPathTable();
// Ok unless a folder of host `path` below `root` (the last name left out)
// is a symbolic link that root does not own.
Status CheckFolderLinks(const std::string& root, const std::string& path);
// True when `host_path` lies strictly below the folder of RefuseLinksBelow.
bool LinksRefusedAt(std::string_view host_path);
// Opens `relative` below the already open folder `dir_fd` with `flags` in
// one call that refuses every symbolic link on the way (and the last name
// being one). -1 with errno set otherwise: ELOOP for a link, ENOSYS where
// the kernel has no such call.
int OpenWithoutLinks(int dir_fd, const std::string& relative, int flags);
// The common case of a path in one call: `windows_path` mapped as written
// (no case look-up) and opened with `flags` when every name on the way
// exists as written and none of them, from the file system's root on, is a
// symbolic link. -1 otherwise (errno set), and the caller takes the
// general way (case look-up, links owned by root, shares). `host_path`
// receives the host path of what was opened.
int OpenAsWritten(std::string_view windows_path, int flags, std::string* host_path);
}  // namespace internal

}  // namespace vek::platform
