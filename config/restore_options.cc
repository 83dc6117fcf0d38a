/*
 * Turns the restore dialog's choices into refusal messages and into the ini text the engine reads.
 * Row checks settle one kind for the whole restore, Outlook-to-PST checks compare the profile and
 * store folder of every row, and the original-folder helpers map store paths back to where the
 * files came from. The writers open a BigIniFile, rebuild whole sections in memory and commit them
 * with a single Close, whose Status they return. The account helpers read the encrypted credential
 * store kept in the sessions folder.
 */
#include "config/restore_options.h"

#include <algorithm>

#include "common/ini.h"
#include "common/security.h"
#include "config/installation.h"
#include "engine/restore_request.h"
#include "engine/store.h"
#include "platform/files.h"
#include "platform/regional.h"
#include "platform/text.h"

namespace vek::config {
namespace {

// The same session name appears verbatim in the remote request file, which tells the monitor
// service which section to run.
constexpr std::string_view kRestoreSection = "VEK_Restore";
// Compared exactly, letter case included, against the account chosen in the dialog.
constexpr std::string_view kSelectAccountText = "Select account...";
constexpr std::size_t kMaxRemembered = 10;

// The path parts below "-=Outlook Shadow=-\" of an Outlook row: profile,
// store folder, ... (a trailing "\" gives no empty part).
std::vector<std::string> OutlookParts(std::string_view path) {
  std::vector<std::string> parts;
  const std::size_t at = FindIgnoreCase(path, engine::kOutlookShadowLabel);
  if (at == std::string_view::npos) return parts;
  std::string_view rest = path.substr(at + engine::kOutlookShadowLabel.size());
  while (!rest.empty()) {
    if (rest.front() == '\\') {
      rest.remove_prefix(1);
      continue;
    }
    // find gives npos when no backslash remains; min then takes the rest as the last part.
    const std::size_t end = std::min(rest.find('\\'), rest.size());
    parts.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  return parts;
}

// Keeps at least three characters, so "C:\" stays a root while "D:\Old\" becomes "D:\Old".
std::string WithoutTrailingSlash(std::string_view path) {
  std::string text(path);
  while (text.size() > 3 && text.ends_with('\\')) text.pop_back();
  return text;
}

// Reads "<prefix>1".."<prefix>N" of a section (N from the count key).
std::vector<std::string> ReadList(const BigIniFile& file, std::string_view section, std::string_view count_key,
                                  std::string_view prefix) {
  std::vector<std::string> list;
  // A missing count reads as 0, giving an empty list. Indices stop at 1000 whatever the count
  // says, and empty values are skipped, so the list can be shorter than the count.
  const std::int64_t n = file.ReadInteger(section, count_key, 0);
  for (std::int64_t i = 1; i <= n && i <= 1000; ++i) {
    std::string value = file.ReadString(section, std::string(prefix) + std::to_string(i), "");
    if (!value.empty()) list.push_back(std::move(value));
  }
  return list;
}

// Puts `used` first in the section's list and writes it back, keeping the
// section's other keys ("FTPCurLocation", "AddFTP").
void RememberIn(BigIniFile& file, std::string_view section, std::string_view count_key, std::string_view prefix,
                std::string_view used) {
  // Returns before touching the section, so an empty FTP location leaves the FTP list and its keys
  // exactly as they were.
  if (used.empty()) return;
  std::vector<std::string> list = ReadList(file, section, count_key, prefix);
  std::vector<std::pair<std::string, std::string>> others;
  for (const std::string& key : file.ReadSection(section)) {
    // A key belongs to the list when it is the count key or the prefix followed only by digits:
    // Location3 does, Locations does not. FTPCurLocation does not start with FTPLocation, so it is
    // kept as another key.
    const bool listed = EqualsIgnoreCase(key, count_key) ||
                        (StartsWithIgnoreCase(key, prefix) && key.size() > prefix.size() &&
                         std::all_of(key.begin() + static_cast<std::ptrdiff_t>(prefix.size()), key.end(),
                                     [](char c) { return c >= '0' && c <= '9'; }));
    if (!listed) others.emplace_back(key, file.ReadString(section, key, ""));
  }
  // Case is ignored when dropping, so the spelling just used replaces the older one.
  std::erase_if(list, [&](const std::string& old) { return EqualsIgnoreCase(old, used); });
  list.insert(list.begin(), std::string(used));
  if (list.size() > kMaxRemembered) list.resize(kMaxRemembered);
  // The section is rebuilt from scratch, so numbered keys beyond the new count do not linger. The
  // list goes first, then its count, then the kept keys.
  file.EraseSection(section);
  for (std::size_t i = 0; i < list.size(); ++i) file.WriteString(section, std::string(prefix) + std::to_string(i + 1), list[i]);
  file.WriteInteger(section, count_key, static_cast<std::int64_t>(list.size()));
  for (const auto& [key, value] : others) file.WriteString(section, key, value);
}

}  // namespace

RestoreKind CheckRestoreRows(const std::vector<RestoreRow>& rows) {
  RestoreKind result;
  // Nothing to check on an empty list, and the default kind File is returned together with the
  // refusal.
  if (rows.empty()) {
    result.refusal = kMsgNothingToRestore;
    return result;
  }
  // The first row sets the kind. The first row of another kind stops the scan, and the returned
  // kind stays the first row's.
  result.kind = KindOfRow(rows.front().path);
  for (const RestoreRow& row : rows) {
    if (KindOfRow(row.path) != result.kind) {
      result.refusal = kMsgMixedRows;
      break;
    }
  }
  return result;
}

RestoreOptions InitialOptions(RowKind kind, std::string_view default_email) {
  RestoreOptions options;
  options.email_address = std::string(default_email);
  // FTP rows go to a new location by file name only; Outlook rows keep the full path and
  // overwrite. Plain files take the struct defaults.
  switch (kind) {
    case RowKind::kFtp:
      options.original_location = false;
      options.full_path = false;
      break;
    case RowKind::kOutlook:
      options.full_path = true;
      options.duplicate = Duplicate::kOverwrite;
      break;
    case RowKind::kFile:
      break;
  }
  return options;
}

std::optional<std::string_view> CheckOptions(const RestoreOptions& options, RowKind kind,
                                             const std::vector<RestoreRow>& rows) {
  // Only Outlook restores have option rules; every other kind passes.
  if (kind != RowKind::kOutlook) return std::nullopt;
  if (!options.outlook_msg) {
    // PST creation needs a target file before the rows are looked at.
    if (options.vekmailbox_loc.empty()) return kMsgPstLocation;
    std::optional<std::string> profile;
    std::optional<std::string> store;
    // The shadow folder's three levels: the user and mail client, the
    // profile or account, and the mailbox (the store folder).
    for (const RestoreRow& row : rows) {
      const std::vector<std::string> parts = OutlookParts(row.path);
      // Fewer than three parts means a row above store level, including a path without the shadow
      // label.
      if (parts.size() < 3) return kMsgPstLevel;
      // The profile is user plus profile, so ann-mail\Work and ANN-mail\Work match once case is
      // ignored, while bob-mail\Work or ann-mail\Home refuse the restore.
      const std::string row_profile = parts[0] + "\\" + parts[1];
      if (profile && !EqualsIgnoreCase(*profile, row_profile)) return kMsgPstProfiles;
      if (store && !EqualsIgnoreCase(*store, parts[2])) return kMsgPstStores;
      profile = row_profile;
      store = parts[2];
    }
  }
  // Checked after the PST branch and so also for message restores. Both 1 and 1800 are allowed.
  if (options.vekmailbox_limit < 1 || options.vekmailbox_limit > 1800) return kMsgPstLimit;
  return std::nullopt;
}

std::string OriginalFolderOf(std::string_view path, std::string_view store_root, std::string_view host_label) {
  const std::string root(store_root);
  const std::optional<std::string> relative =
      engine::RelativeStorePath(path, root + "current\\", root + "history\\");
  if (!relative) return {};
  // A folder row goes back to the folder itself.
  const std::string folder = path.ends_with('\\') ? *relative : engine::FolderOf(*relative);
  const std::string own = std::string(host_label) + "\\";
  // The length test keeps a bare "PC1\" out of the drive form, so it falls through to the UNC form
  // "\\PC1\".
  if (StartsWithIgnoreCase(folder, own) && folder.size() > own.size()) {
    std::string rest = folder.substr(own.size());  // "C\Data\"
    // "C\Data\" becomes "C:\Data\": the first character is the drive letter stored without its
    // colon.
    return rest.substr(0, 1) + ":" + rest.substr(1);
  }
  return "\\\\" + folder;
}

bool RestoresOntoOriginals(const RestoreOptions& options, const std::vector<RestoreRow>& rows,
                           std::string_view store_root, std::string_view host_label) {
  // Restoring to the original location is answered without looking at the rows.
  if (options.original_location) return true;
  if (options.new_location.empty()) return false;
  // Trailing backslashes are trimmed on both sides before the case-insensitive comparison, so
  // "C:\Data" and "C:\Data\" match.
  const std::string target = WithoutTrailingSlash(options.new_location);
  return std::any_of(rows.begin(), rows.end(), [&](const RestoreRow& row) {
    const std::string original = OriginalFolderOf(row.path, store_root, host_label);
    return !original.empty() && EqualsIgnoreCase(WithoutTrailingSlash(original), target);
  });
}

Status WriteRestoreRequest(const std::string& sessions_path, const RestoreRequestText& request) {
  const RestoreOptions& o = *request.options;
  const bool pst = !o.outlook_msg;
  BigIniFile file(sessions_path);
  const std::string_view s = kRestoreSection;
  // Erasing first drops keys of an earlier, longer request, such as a leftover Item7.
  file.EraseSection(s);
  // A PST restore writes a new file, so Original_Location goes out as 0 even when the option is
  // set.
  file.WriteBool(s, "Original_Location", o.original_location && !pst);
  file.WriteBool(s, "Full_Path", o.full_path);
  file.WriteString(s, "New_Location", o.new_location);
  // Written as the enum's number: 0 rename, 1 overwrite, 2 choose.
  file.WriteInteger(s, "Duplicate", static_cast<std::int64_t>(o.duplicate));
  // CopyOnlyNewer is written as 0 unless duplicates are overwritten.
  file.WriteBool(s, "CopyOnlyNewer", o.copy_only_newer && o.duplicate == Duplicate::kOverwrite);
  file.WriteBool(s, "RestoreNew", o.restore_new);
  file.WriteBool(s, "EmailAttachment", o.email_attachment);
  file.WriteBool(s, "SeperateEmail", o.seperate_email);
  file.WriteString(s, "EmailAddress", o.email_address);
  file.WriteBool(s, "OutlookMsg", o.outlook_msg);
  file.WriteString(s, "vekmailboxLoc", o.vekmailbox_loc);
  file.WriteBool(s, "OutlookOverWrite", o.outlook_overwrite);
  file.WriteBool(s, "vekmailboxOverflow", o.vekmailbox_overflow);
  file.WriteInteger(s, "vekmailboxLimit", o.vekmailbox_limit);
  file.WriteString(s, "FTPlocation", o.ftp_location);
  file.WriteBool(s, "FTPCreateLocation", o.ftp_create_location);
  // Always written, even empty.
  file.WriteString(s, "Password", request.password);
  file.WriteInteger(s, "AddFTP", request.add_ftp);
  const std::vector<RestoreRow>& rows = *request.rows;
  file.WriteInteger(s, "Items_Number", static_cast<std::int64_t>(rows.size()));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    // In remote mode, \\PC2\E$\Backup\... becomes E:\Backup\..., the form the managed computer's
    // engine can open.
    const std::string path = request.remote_mode ? LocalFormOf(rows[i].path) : rows[i].path;
    // "Select account..." keeps each row's own account; any other choice is written for every row.
    const std::string& account = o.account == kSelectAccountText ? rows[i].account : o.account;
    file.WriteString(s, "Item" + n, path);
    file.WriteString(s, "Account" + n, account);
  }
  // Nothing reaches the disk before Close, and its Status is the result of the whole request.
  return file.Close();
}

Status WriteRemoteRestoreRequest(std::string_view program_folder, const platform::CivilTime& now) {
  const std::string folder = std::string(program_folder) + "\\remote\\";
  // The remote subfolder may not exist yet; a failure to create it is returned as is, before any
  // file is written.
  if (Status made = platform::CreateFolders(folder); !made.ok()) return made;
  // Named by the moment to the second, so requests sort by name in the order they were made.
  const std::string name = "restore" + platform::FormatDateTime("yyyy-mm-dd hhnnss", now) + ".sch";
  return platform::WriteFileAtomic(folder + name, "Session=VEK_Restore\r\nRunIn=1\r\nDelete=1\r\n");
}

RestoreLocations ReadRestoreLocations(const std::string& restore_vek_path) {
  // A missing file or key yields empty lists, an empty current FTP location and AddFTP 0.
  const BigIniFile file(restore_vek_path);
  RestoreLocations result;
  result.locations = ReadList(file, "RestoreLocations", "LocationsNumber", "Location");
  result.ftp_locations = ReadList(file, "FTPRestoreLocations", "FTPLocationsNumber", "FTPLocation");
  result.ftp_current = file.ReadString("FTPRestoreLocations", "FTPCurLocation", "");
  result.add_ftp = file.ReadInteger("FTPRestoreLocations", "AddFTP", 0);
  return result;
}

Status RememberRestoreLocations(const std::string& restore_vek_path, std::string_view location,
                                std::string_view ftp_location) {
  BigIniFile file(restore_vek_path);
  // Both lists are edited in the same file object, so one Close commits them together.
  RememberIn(file, "RestoreLocations", "LocationsNumber", "Location", location);
  RememberIn(file, "FTPRestoreLocations", "FTPLocationsNumber", "FTPLocation", ftp_location);
  return file.Close();
}

std::string AccountPassword(const std::string& sessions_folder, std::string_view account) {
  TCryptedFile store(sessions_folder + std::string(kSecurityFileName));
  std::string password = store.Password(account, {});
  // The store's error text comes back as an empty password, so a caller cannot mistake it for a
  // real one.
  return password == kSecurityErrorText ? std::string() : password;
}

std::vector<std::string> StoredAccounts(const std::string& sessions_folder) {
  TCryptedFile store(sessions_folder + std::string(kSecurityFileName));
  std::vector<std::string> accounts;
  // Accounts are numbered from 1 up to Total, with the count capped at 10000 and empty names
  // skipped.
  const std::int64_t total = store.ReadInteger("General", "Total", 0);
  for (std::int64_t i = 1; i <= total && i <= 10000; ++i) {
    std::string name = store.ReadValue("General", "Account" + std::to_string(i), "");
    if (!name.empty()) accounts.push_back(std::move(name));
  }
  return accounts;
}

}  // namespace vek::config
