// The drive and share tables as an administrator edits them: which drive
// letters and network shares the layer maps to which host folders (see
// paths.h for how the tables are used). The vekdrive program and the
// configuration application's options show and change them through these
// functions; every change goes through the registry (locked, atomic).
//
// A registry file with lines that cannot be read is never rewritten here:
// reads and changes fail with kErrorInvalidData and a message naming the
// file and line, so that nothing written by hand is lost.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paths.h"
#include "platform/status.h"

namespace vek::platform {

// One letter of the drive table as it stands now.
struct DriveEntry {
  char letter = 'C';
  std::string target;        // host folder, or "\\server\share" for a network drive
  bool network = false;      // target is a share
  bool implicit = false;     // the empty table's "C:" = "/", not written anywhere
  DriveType type = DriveType::kFixed;  // as configured (remote for a network drive)
  // Filled for local targets only (a network drive is not reached here):
  bool present = false;      // the host folder exists
  std::string file_system;   // "" when not present
  std::optional<VolumeSpace> space;
};

struct ShareEntry {
  std::string name;    // "\\server\share" as written
  std::string folder;  // host folder
  bool present = false;
};

// "E", "E:", "e:" or "E:\" -> 'E'; nothing for any other text.
std::optional<char> ParseDriveLetter(std::string_view text);

// "\\server\share" (or with "/") -> "\\server\share"; nothing when the text
// is not exactly a server and a share name.
std::optional<std::string> ParseShareName(std::string_view text);

// "fixed", "removable", "cdrom" (any case); nothing for other words.
std::optional<DriveType> ParseDriveType(std::string_view text);
// "fixed", "removable", "remote", "cdrom", "unknown".
std::string_view DriveTypeName(DriveType type);

// Whether a missing host folder is made (with its parents) or refused.
enum class MissingFolder { kRefuse, kCreate };

// Letters in order, with presence, file system and free space.
Result<std::vector<DriveEntry>> ListDrives();

// Maps the letter to a host folder (an absolute path; kind fixed, removable
// or cdrom) or to a share name ("\\server\share", always remote). A host
// folder that does not exist is refused with kErrorPathNotFound unless
// `missing` says to create it. When the table was empty, "C:" = "/" (what
// the empty table meant) is written first so that C: keeps its meaning;
// `kept_default_c` tells the caller.
Status MapDrive(char letter, std::string_view target, DriveType type, MissingFolder missing,
                bool* kept_default_c = nullptr);

// Removes the letter and its type; kErrorFileNotFound when it is not mapped.
Status UnmapDrive(char letter);

Result<std::vector<ShareEntry>> ListShares();
// Adds or replaces a share of the share table (name as ParseShareName gives
// it; host folder absolute, refused when missing unless created).
Status AddShare(std::string_view share, std::string_view host_folder, MissingFolder missing);
// kErrorFileNotFound when the share is not in the table.
Status RemoveShare(std::string_view share);

}  // namespace vek::platform
