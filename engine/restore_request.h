// The restore request and the rules that turn one of its items into a place
// to copy to. The configuration application writes the request into the
// section "VEK_Restore" of sessions.vek and starts the engine with that
// session name; every item is a full path into the store (the Current tree
// for the latest copy, or one History run folder for an earlier version).
//
// Everything here except ReadRestoreRequest is pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vek::engine {

// The name a restore run's log and history section carry, and the session
// name handed to plug-ins. (The completion marker keeps "VEK_Restore".)
inline constexpr std::string_view kRestoreRunName = "Restore";

// What to do with a target file that exists.
enum class CopyMode {
  kRename = 0,     // the copy takes a free name "name (2).ext", "name (3).ext", ...
  kOverwrite = 1,  // replaced without asking
  kAsk = 2,        // a person is asked; when nobody can answer, as kRename
  kNewer = 3,      // replaced only when the stored copy is newer
  kNewOnly = 4,    // left alone; only missing targets are restored
};

struct RestoreItem {
  std::string path;     // Item<n>: a file, or a folder ending in "\"
  std::string account;  // Account<n>
};

struct RestoreRequest {
  bool original_location = true;
  bool full_path = true;
  std::string new_location;
  std::int64_t duplicate = 0;
  bool copy_only_newer = false;
  bool restore_new = false;
  bool email_attachment = false;
  bool seperate_email = false;
  std::string email_address;
  bool outlook_msg = true;
  std::string vekmailbox_loc;
  bool outlook_overwrite = true;
  bool vekmailbox_overflow = true;
  std::uint64_t vekmailbox_limit_bytes = 1800ull * 1048576;
  std::string ftp_location;
  bool ftp_create_location = true;
  std::int64_t add_ftp = 0;
  // "FTPlocation" split at its first "/"; with "Original_Location" and an
  // FTP store item as Item1, the host is taken from that item instead.
  std::string ftp_host;
  std::string ftp_path;
  std::string ftp_account;  // Account1, "-=default=-" when missing
  std::vector<RestoreItem> items;  // Item1..Item<Items_Number>
};

// Reads [VEK_Restore] of the sessions file with the engine's defaults; an
// "Items_Number" that is not a number counts as 0. The clear-text
// "Password" the configuration application leaves in the section is erased
// at once: the pass never needs it. nullopt when the section holds no key.
std::optional<RestoreRequest> ReadRestoreRequest(const std::string& sessions_file);

// The copy mode of a request. "RestoreNew" wins over everything; a
// "Duplicate" below 0 (no choice the configuration application offers)
// counts as rename, which never replaces a file.
CopyMode DeriveCopyMode(std::int64_t duplicate, bool copy_only_newer, bool restore_new);

// The item's path below its tree: the Current tree path is cut off, or the
// History tree path and the run folder after it. nullopt for a path that
// does not lie inside either tree of this store (another drive, another
// folder, "." or ".." parts, nothing below the tree or the run folder): such
// an item is refused, so a request cannot copy arbitrary files.
std::optional<std::string> RelativeStorePath(std::string_view item, std::string_view current_root,
                                             std::string_view history_root);

// Where an item goes, by the path rules of a restore.
struct RestoreTarget {
  enum class Kind {
    kCopy,       // copy to `path`
    kFtp,        // upload to `path` on the FTP server
    kMailStore,  // a mail item bound for a new mail archive (gathered)
    kMail,       // mailed as an attachment
  };
  Kind kind = Kind::kCopy;
  std::string path;
  bool local = false;   // the item came from this machine (or the mail store)
  bool ftp_item = false;  // the item came from an FTP session
};

struct TargetRules {
  std::string host_label;     // the computer name or "-=Local_Drives=-"
  const RestoreRequest* request = nullptr;
  std::string shadow_folder;  // [General] "ShadowFolder"
};

// The target of an item, from its relative store path (RelativeStorePath).
//  - original location: a local item loses its host label (C\Data\a.txt ->
//    C:\Data\a.txt); a mail item goes back into the shadow folder, below
//    which it lay; an item of an FTP session becomes a path on its server
//    ("/dir/a.txt"); any other item becomes a network path (srv\share\a.txt
//    -> \\srv\share\a.txt, also for another machine's drives);
//  - new location: "New_Location" + "\" + the relative path (only its last
//    part without "Full_Path"); below the FTP target path for an FTP target;
//    a mail item with "OutlookMsg" 0 is gathered for a new mail archive.
// A folder item's target has no trailing "\".
RestoreTarget TargetOf(std::string_view relative, const TargetRules& rules);

// The last part of a path ("" for a path ending in "\").
std::string LastPathPart(std::string_view path);

// The temporary folder of a restore from the values of "TMP" and "TEMP"
// (nullopt when unset): "TMP", else "TEMP", else "c:\temp\", always with
// a trailing "\".
std::string RestoreTempFolder(const std::optional<std::string>& tmp, const std::optional<std::string>& temp);

}  // namespace vek::engine
