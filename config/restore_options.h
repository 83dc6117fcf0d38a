// The restore options of vekconfig: what the restore options dialog edits,
// its checks, the request it writes into [VEK_Restore] of sessions.vek, and
// the remembered locations of restore.vek. No window toolkit here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/restore_model.h"
#include "platform/clock.h"
#include "platform/status.h"

namespace vek::config {

inline constexpr std::string_view kRestoreLocationsFile = "restore.vek";
inline constexpr std::string_view kRollBackScratchFile = "rollback.vek";

// Messages of "Restore Now!" and the options dialog.
inline constexpr std::string_view kMsgNoEngineForRestore =
    "Your vek backup executable does not exists in the current directory!";
inline constexpr std::string_view kMsgNothingToRestore = "You need to select files you want to restore.";
inline constexpr std::string_view kMsgMixedRows =
    "Cannot restore normal files, outlook items and FTP files in the same restore session.";
inline constexpr std::string_view kMsgPstLocation = "Please choose the location for the PST file.";
inline constexpr std::string_view kMsgPstProfiles = "Restore to PST is not supported for different profiles.";
inline constexpr std::string_view kMsgPstStores =
    "Restore to PST is not supported for different store folders (PST's).";
inline constexpr std::string_view kMsgPstLevel =
    "Restore to PST is supported only for store folder (PST) level and below.";
inline constexpr std::string_view kMsgPstLimit = "PST size limit must be in the range 1MB - 1800MB";
inline constexpr std::string_view kMsgSameLocation = "New location = Original location\r\nDo you want to continue?";
inline constexpr std::string_view kMsgEmailSettings =
    "Please make sure that you entered the correct parameters in the \"Email Settings\" tab onthe \"Options\" form.";

// The kind of a whole restore: the kind of its rows, or a refusal message
// (empty list, or rows of different kinds).
struct RestoreKind {
  RowKind kind = RowKind::kFile;
  std::string_view refusal;  // empty when the restore may go on
};
RestoreKind CheckRestoreRows(const std::vector<RestoreRow>& rows);

enum class Duplicate { kRename = 0, kOverwrite = 1, kChoose = 2 };

struct RestoreOptions {
  bool original_location = true;
  bool full_path = false;
  std::string new_location;
  Duplicate duplicate = Duplicate::kRename;
  bool copy_only_newer = false;  // only with kOverwrite
  bool restore_new = false;
  bool email_attachment = false;
  bool seperate_email = false;
  std::string email_address;
  bool outlook_msg = true;  // false: "Create new PST file from the selected items"
  std::string vekmailbox_loc;
  bool outlook_overwrite = true;
  bool vekmailbox_overflow = true;
  std::int64_t vekmailbox_limit = 1800;
  std::string ftp_location;
  bool ftp_create_location = true;
  std::string account = "-=default=-";  // "Select account..." keeps each row's account
};

// The options the dialog opens with for a restore of this kind.
RestoreOptions InitialOptions(RowKind kind, std::string_view default_email);

// The refusal of "O&k", or nothing.
std::optional<std::string_view> CheckOptions(const RestoreOptions& options, RowKind kind,
                                             const std::vector<RestoreRow>& rows);

// True when "O&k" must ask kMsgSameLocation first: files restored to their
// original place, or a specific location equal to a row's original folder
// on this computer (`host_label`).
bool RestoresOntoOriginals(const RestoreOptions& options, const std::vector<RestoreRow>& rows,
                           std::string_view store_root, std::string_view host_label);

// The folder a row was backed up from, as the restore puts it back on
// `host_label`: "C:\Data\" for E:\Backup\Current\PC1\C\Data\a.txt on PC1,
// "\\PC1\C\Data\" elsewhere. Empty for rows outside the store.
std::string OriginalFolderOf(std::string_view path, std::string_view store_root, std::string_view host_label);

// Writes [VEK_Restore] of sessions.vek (erased first), the keys in the order
// the engine's readers and older tools expect, in one atomic write.
// `password`: the chosen account's password in clear (the engine erases it
// as soon as it has read the request). `add_ftp`: the last "AddFTP" read from
// restore.vek. `remote_mode`: the rows' UNC prefixes are taken off and the
// "$" after the drive letter becomes ":".
struct RestoreRequestText {
  const RestoreOptions* options = nullptr;
  const std::vector<RestoreRow>* rows = nullptr;
  std::string password;
  std::int64_t add_ftp = 0;
  bool remote_mode = false;
};
Status WriteRestoreRequest(const std::string& sessions_path, const RestoreRequestText& request);

// Remote mode: asks the managed computer's monitor service to run the
// restore, with the request file "<program folder>\remote\restore<yyyy-mm-dd
// hhnnss>.sch" ("Session=VEK_Restore", "RunIn=1", "Delete=1"), written whole
// at once so that the service never reads half of it.
Status WriteRemoteRestoreRequest(std::string_view program_folder, const platform::CivilTime& now);

// What restore.vek remembers.
struct RestoreLocations {
  std::vector<std::string> locations;      // newest first
  std::vector<std::string> ftp_locations;  // newest first
  std::string ftp_current;                 // [FTPRestoreLocations] "FTPCurLocation"
  std::int64_t add_ftp = 0;                // [FTPRestoreLocations] "AddFTP"
};
RestoreLocations ReadRestoreLocations(const std::string& restore_vek_path);
// Puts the locations just used first in their lists (an equal older entry,
// letter case ignored, is dropped; at most ten are kept; an empty location
// changes nothing), in one atomic write.
Status RememberRestoreLocations(const std::string& restore_vek_path, std::string_view location,
                                std::string_view ftp_location);

// The password of an account from the credential store of the sessions
// folder, in clear ("" when it has none).
std::string AccountPassword(const std::string& sessions_folder, std::string_view account);
// The accounts of the credential store ("General.Account<n>").
std::vector<std::string> StoredAccounts(const std::string& sessions_folder);

}  // namespace vek::config
