/*
 * Reads and changes the drive-letter and share tables kept in the registry, and checks the host
 * folders they point at. Every public call first refuses to work on a registry that reports
 * warnings. It then parses its input (letters, \\server\share names, drive types), checks or
 * creates the host folder, and writes values under kDosDevicesKey, kDriveTypesKey or kSharesKey.
 * Listings are built from LoadPathTable and add whether each folder exists and, for a present
 * local drive, its file system and free space. A change that fails after making folders takes back
 * those that are still empty, and access-denied errors gain a hint about administrator rights.
 */
#include "platform/drive_table.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/text.h"

namespace vek::platform {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Covers the bytes below 0x20 and DEL. Bytes from 0x80 up pass, so UTF-8 names are accepted.
bool HasControlCharacter(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

std::string LetterName(char letter) { return std::string(1, letter) + ":"; }

Registry& Reg() { return Registry::Default(); }

// Refuses to go on with a registry file that has unreadable lines: a write
// would drop them, and a listing would show a table the file does not hold.
Status CheckRegistry() {
  const std::vector<std::string> warnings = Reg().Warnings();
  if (warnings.empty()) return Status::Ok();
  std::string message = "the registry file is damaged; nothing was changed. Repair it by hand:";
  for (const std::string& w : warnings) message += "\n  " + w;
  return Status::Error(kErrorInvalidData, message);
}

// stat follows symlinks, so a link to a folder counts as a folder.
bool IsHostFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An absolute host folder without trailing "/", made when asked; an error
// naming the folder otherwise. `made` gets the top folder that was made, if
// any, so that a change that fails afterwards can take it back. A folder made
// for a removable drive must lie on its medium: made on the root file system
// it would take the backups while the medium is away and hide them when the
// medium is mounted over it.
Result<std::string> CheckHostFolder(std::string_view text, MissingFolder missing, DriveType type,
                                    std::string* made) {
  if (text.empty() || text[0] != '/') {
    return Status::Error(kErrorBadPathname, "not an absolute host folder: " + std::string(text));
  }
  if (HasControlCharacter(text)) {
    return Status::Error(kErrorInvalidName, "host folder with a control character");
  }
  std::string folder(text);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  struct stat st;
  // A path that already exists is accepted as it is, whatever `missing` says, and `made` is left
  // unchanged.
  if (::stat(folder.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return Status::Error(kErrorPathNotFound, "not a folder: " + folder);
    return folder;
  }
  // Any failure other than ENOENT, such as EACCES on a parent, is returned instead of trying to
  // create the folder.
  if (errno != ENOENT) return Status::FromErrno(errno, folder);
  if (missing == MissingFolder::kRefuse) {
    return Status::Error(kErrorPathNotFound, "host folder does not exist: " + folder);
  }
  if (type == DriveType::kRemovable) {
    if (Status medium = CheckMediumMounted(folder); !medium.ok()) {
      return Status::Error(medium.code(), medium.message() + "; mount the medium first");
    }
  }
  // Walks up to the nearest ancestor that exists. For /a/b/c where only /a exists, top ends as
  // /a/b. The max with 1 keeps "/" when the last slash is at position 0.
  std::string top = folder;
  for (std::string up = folder; up.size() > 1;) {
    up = up.substr(0, std::max<size_t>(up.find_last_of('/'), 1));
    if (::stat(up.c_str(), &st) == 0) break;
    top = up;
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return Status::FromErrno(ec.value(), folder);
  // `made` is set only after create_directories has succeeded, so a failed creation leaves nothing
  // to take back.
  if (made != nullptr) *made = top;
  return folder;
}

// Takes back the folders a failed change made (only while still empty).
void RemoveMadeFolders(const std::string& top, const std::string& folder) {
  if (top.empty()) return;
  // Works from the deepest folder upward. It stops at the first rmdir that fails (a folder that is
  // no longer empty) or once it has removed top. With top /a/b and folder /a/b/c it removes
  // /a/b/c, then /a/b.
  for (std::string f = folder; f.size() >= top.size(); f = f.substr(0, f.find_last_of('/'))) {
    if (::rmdir(f.c_str()) != 0 || f == top) break;
  }
}

// The word a user without write access to the registry needs.
Status WithAdministratorsHint(Status status) {
  if (status.code() != kErrorAccessDenied) return status;
  return Status::Error(status.code(), status.message() +
                                          " (changing the drive and share tables needs root or membership of "
                                          "the administrators group, " + AdministratorsGroup() + ")");
}

// Whether the drive table holds any letter; an empty table means C: = "/".
bool TableHasLetters() {
  // Counts only value names of the form letter-colon, and only when they hold a non-empty value.
  for (const std::string& name : Reg().ValueNames(Hive::kLocalMachine, kDosDevicesKey)) {
    if (name.size() != 2 || name[1] != ':' || !ParseDriveLetter(name)) continue;
    std::optional<std::string> value = Reg().ReadString(Hive::kLocalMachine, kDosDevicesKey, name);
    if (value && !value->empty()) return true;
  }
  return false;
}

// Deletes a value that may be missing.
Status DeleteIfPresent(std::string_view key, std::string_view name) {
  // Reads the value first, so a missing value returns Ok without DeleteValue being called.
  if (!Reg().ReadString(Hive::kLocalMachine, key, name)) return Status::Ok();
  return Reg().DeleteValue(Hive::kLocalMachine, key, name);
}

}  // namespace

// Accepts "d", "D:", "d:\" or "d:/" in either case and returns the letter in upper case. "D\"
// fails because its second character is not a colon.
std::optional<char> ParseDriveLetter(std::string_view text) {
  if (text.size() == 3 && IsSeparator(text[2])) text.remove_suffix(1);
  if (text.size() == 2 && text[1] == ':') text.remove_suffix(1);
  if (text.size() != 1) return std::nullopt;
  const char c = AsciiUpper(text[0]);
  if (c < 'A' || c > 'Z') return std::nullopt;
  return c;
}

// Normalises the separators, so "//srv/share/" becomes "\\srv\share". It rejects an empty server
// or share and any third path component. "\\srv\" fails because no separator is left once the
// trailing one is stripped.
std::optional<std::string> ParseShareName(std::string_view text) {
  if (text.size() < 2 || !IsSeparator(text[0]) || !IsSeparator(text[1])) return std::nullopt;
  if (HasControlCharacter(text)) return std::nullopt;
  text.remove_prefix(2);
  if (!text.empty() && IsSeparator(text.back())) text.remove_suffix(1);
  size_t cut = text.find_first_of("\\/");
  if (cut == std::string_view::npos || cut == 0) return std::nullopt;
  std::string_view server = text.substr(0, cut);
  std::string_view share = text.substr(cut + 1);
  if (share.empty() || share.find_first_of("\\/") != std::string_view::npos) return std::nullopt;
  return "\\\\" + std::string(server) + "\\" + std::string(share);
}

// Only fixed, removable and cdrom are accepted. A remote type comes only from MapDrive, when the
// target parses as a share name.
std::optional<DriveType> ParseDriveType(std::string_view text) {
  const DriveType type = DriveTypeFromText(std::string(text));
  if (type == DriveType::kFixed || type == DriveType::kRemovable || type == DriveType::kCdrom) return type;
  return std::nullopt;
}

std::string_view DriveTypeName(DriveType type) {
  switch (type) {
    case DriveType::kFixed:
      return "fixed";
    case DriveType::kRemovable:
      return "removable";
    case DriveType::kRemote:
      return "remote";
    case DriveType::kCdrom:
      return "cdrom";
    case DriveType::kUnknown:
    case DriveType::kNoRootDir:
      break;
  }
  return "unknown";
}

Result<std::vector<DriveEntry>> ListDrives() {
  if (Status damaged = CheckRegistry(); !damaged.ok()) return damaged;
  // Computed once for the whole table: when no letter holds a value, every listed entry is marked
  // implicit.
  const bool implicit = !TableHasLetters();
  std::vector<DriveEntry> drives;
  for (const auto& [letter, target] : LoadPathTable().drives) {
    DriveEntry entry;
    entry.letter = letter;
    entry.target = target;
    entry.implicit = implicit;
    // A target that starts with two separators is a share. Such an entry skips the folder, medium
    // and space checks, so present keeps its default.
    entry.network = target.size() >= 2 && IsSeparator(target[0]) && IsSeparator(target[1]);
    const std::string root = LetterName(letter) + "\\";
    if (entry.network) {
      entry.type = DriveType::kRemote;
    } else {
      entry.type = DriveTypeFromText(Reg().ReadString(Hive::kLocalMachine, kDriveTypesKey, LetterName(letter)));
      // A removable drive counts as present only while its medium is mounted at the target.
      entry.present = IsHostFolder(target) && (entry.type != DriveType::kRemovable || CheckMediumMounted(target).ok());
      if (entry.present) {
        Result<std::string> fs = GetFileSystemName(root);
        if (fs.ok()) entry.file_system = *fs;
        Result<VolumeSpace> space = GetVolumeSpace(root);
        if (space.ok()) entry.space = *space;
      }
    }
    drives.push_back(std::move(entry));
  }
  return drives;
}

Status MapDrive(char letter, std::string_view target, DriveType type, MissingFolder missing, bool* kept_default_c) {
  if (kept_default_c != nullptr) *kept_default_c = false;
  if (Status damaged = CheckRegistry(); !damaged.ok()) return damaged;
  std::string value;
  // A target that parses as a share name forces the remote type, whatever type the caller passed.
  if (std::optional<std::string> share = ParseShareName(target)) {
    value = *share;
    type = DriveType::kRemote;
  }
  std::string made;
  if (type != DriveType::kRemote) {
    Result<std::string> folder = CheckHostFolder(target, missing, type, &made);
    if (!folder.ok()) return folder.status();
    value = *folder;
  }
  // Used for every failure after the folder check, so that folders made for this change are taken
  // back before the error is returned.
  const auto failed = [&](Status status) {
    RemoveMadeFolders(made, value);
    return WithAdministratorsHint(std::move(status));
  };
  const std::string name = LetterName(letter);
  // Mapping any letter other than C into a table with no letters first writes C: = "/". This keeps
  // the implicit C: drive mapped, and kept_default_c tells the caller so.
  if (letter != 'C' && !TableHasLetters()) {
    if (Status s = Reg().WriteString(Hive::kLocalMachine, kDosDevicesKey, "C:", "/"); !s.ok()) return failed(s);
    if (kept_default_c != nullptr) *kept_default_c = true;
  }
  // The type first: a type left without its letter (a write that failed in
  // between) means nothing, a letter with another drive's type would.
  Status typed = (type == DriveType::kFixed || type == DriveType::kRemote)
                     ? DeleteIfPresent(kDriveTypesKey, name)
                     : Reg().WriteString(Hive::kLocalMachine, kDriveTypesKey, name, DriveTypeName(type));
  if (!typed.ok()) return failed(typed);
  Status written = Reg().WriteString(Hive::kLocalMachine, kDosDevicesKey, name, value);
  return written.ok() ? written : failed(written);
}

Status UnmapDrive(char letter) {
  if (Status damaged = CheckRegistry(); !damaged.ok()) return damaged;
  const std::string name = LetterName(letter);
  // A letter whose value is empty counts as unmapped.
  std::optional<std::string> value = Reg().ReadString(Hive::kLocalMachine, kDosDevicesKey, name);
  if (!value || value->empty()) return Status::Error(kErrorFileNotFound, name + " is not mapped");
  // The letter is deleted before its type, the reverse of the order in MapDrive. A failure in
  // between therefore leaves at most a type with no letter.
  if (Status s = Reg().DeleteValue(Hive::kLocalMachine, kDosDevicesKey, name); !s.ok()) return s;
  return DeleteIfPresent(kDriveTypesKey, name);
}

Result<std::vector<ShareEntry>> ListShares() {
  if (Status damaged = CheckRegistry(); !damaged.ok()) return damaged;
  std::vector<ShareEntry> shares;
  for (const auto& [name, folder] : LoadPathTable().shares) {
    // present here means only that the host folder exists.
    shares.push_back({name, folder, IsHostFolder(folder)});
  }
  return shares;
}

Status AddShare(std::string_view share, std::string_view host_folder, MissingFolder missing) {
  if (Status damaged = CheckRegistry(); !damaged.ok()) return damaged;
  std::optional<std::string> name = ParseShareName(share);
  if (!name) return Status::Error(kErrorBadNetName, "not a share name (\\\\server\\share): " + std::string(share));
  std::string made;
  // The share's folder is checked as a fixed drive's folder would be, so no medium check applies.
  Result<std::string> folder = CheckHostFolder(host_folder, missing, DriveType::kFixed, &made);
  if (!folder.ok()) return folder.status();
  Status written = Reg().WriteString(Hive::kLocalMachine, kSharesKey, *name, *folder);
  if (!written.ok()) RemoveMadeFolders(made, *folder);
  return WithAdministratorsHint(std::move(written));
}

Status RemoveShare(std::string_view share) {
  if (Status damaged = CheckRegistry(); !damaged.ok()) return damaged;
  std::optional<std::string> name = ParseShareName(share);
  if (!name) return Status::Error(kErrorBadNetName, "not a share name (\\\\server\\share): " + std::string(share));
  // A share that is not in the table is reported as not found before any delete is tried.
  if (!Reg().ReadString(Hive::kLocalMachine, kSharesKey, *name)) {
    return Status::Error(kErrorFileNotFound, *name + " is not in the share table");
  }
  return Reg().DeleteValue(Hive::kLocalMachine, kSharesKey, *name);
}

}  // namespace vek::platform
