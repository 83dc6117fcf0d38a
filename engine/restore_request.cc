/*
 * Reads the restore request section of the sessions file into a RestoreRequest and turns each
 * requested item into a place to restore to. ReadRestoreRequest collects the flags and items, then
 * works out the FTP host, adding a port taken from a backup session when the store left it out.
 * RelativeStorePath cuts an item down to its path below the Current tree or a History run folder,
 * and refuses anything outside. TargetOf takes that relative path and applies the
 * original-location or new-location rules to give a copy, FTP, mail or mail-archive target.
 */
#include "engine/restore_request.h"

#include <algorithm>
#include <unordered_map>

#include "common/ini.h"
#include "engine/names.h"
#include "engine/store.h"
#include "platform/text.h"

namespace vek::engine {
namespace {

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Cuts everything up to and including the first "\" ("" when there is none).
std::string_view AfterFirstBackslash(std::string_view text) {
  // For "a\b\c" this gives "b\c"; applied twice it gives "c".
  const std::size_t at = text.find('\\');
  return at == std::string_view::npos ? std::string_view() : text.substr(at + 1);
}

// True when a part of the path (between "\" or "/") is "." or "..".
bool HasDotPart(std::string_view path) {
  std::size_t start = 0;
  // The loop runs while start <= size, so a trailing separator yields one final empty part. For
  // "a\..\b" the parts are "a", "..", "b", and the result is true.
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part == "." || part == "..") return true;
    start = end + 1;
  }
  return false;
}

// The port of `host` as a session's "FTPHost" ("host:port") gives it: the
// session named by the History run folder of `item` first, then the first
// session of the file that names the host with a port.
std::optional<std::string> FtpPortOf(const IniFile& sessions, const std::string& host, std::string_view item) {
  // Returns the text after the first colon only when the text before it equals host (ignoring
  // case) and something follows the colon. With host "srv", "Srv:21" gives "21", while "srv:" and
  // "other:21" give nullopt.
  auto port_in = [&](const std::string& section) -> std::optional<std::string> {
    const std::string text = sessions.ReadString(section, "FTPHost", "");
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || colon + 1 == text.size() || !EqualsIgnoreCase(text.substr(0, colon), host)) {
      return std::nullopt;
    }
    return text.substr(colon + 1);
  };
  // "...\History\yyyy-mm-dd hhnnss <session>\-=FTP=-\..."
  const std::size_t marker = item.find(std::string(kFtpLabel) + "\\");
  // run_end is the backslash just before the label; a marker at index 0 has no run folder in front
  // of it.
  const std::size_t run_end = marker == std::string_view::npos || marker == 0 ? std::string_view::npos : marker - 1;
  if (run_end != std::string_view::npos && run_end > 0) {
    // When no earlier backslash exists, rfind returns npos and run_start + 1 wraps to 0, so the
    // run folder is taken from the start of item.
    const std::size_t run_start = item.rfind('\\', run_end - 1);
    const std::string_view run = item.substr(run_start + 1, run_end - run_start - 1);
    // A run log name: 17 characters of date and time, a blank, the session.
    if (run.size() > 18 && run[17] == ' ') {
      if (std::optional<std::string> port = port_in(std::string(run.substr(18)))) return port;
    }
  }
  // The fallback tries sections in file order and takes the first match, which can be the restore
  // section itself.
  for (const std::string& section : sessions.ReadSections()) {
    if (std::optional<std::string> port = port_in(section)) return port;
  }
  return std::nullopt;
}

}  // namespace

std::optional<RestoreRequest> ReadRestoreRequest(const std::string& sessions_file) {
  IniFile sessions(sessions_file);
  const std::string_view s = kRestoreSession;
  // An empty or missing section returns before anything is deleted from the file.
  if (sessions.ReadSection(s).empty()) return std::nullopt;
  if (sessions.ValueExists(s, "Password")) sessions.DeleteKey(s, "Password");

  RestoreRequest r;
  r.original_location = sessions.ReadBool(s, "Original_Location", true);
  r.full_path = sessions.ReadBool(s, "Full_Path", true);
  r.new_location = sessions.ReadString(s, "New_Location", "");
  r.duplicate = sessions.ReadInteger(s, "Duplicate", 0);
  r.copy_only_newer = sessions.ReadBool(s, "CopyOnlyNewer", false);
  r.restore_new = sessions.ReadBool(s, "RestoreNew", false);
  r.email_attachment = sessions.ReadBool(s, "EmailAttachment", false);
  r.seperate_email = sessions.ReadBool(s, "SeperateEmail", false);
  r.email_address = sessions.ReadString(s, "EmailAddress", "");
  r.outlook_msg = sessions.ReadBool(s, "OutlookMsg", true);
  r.vekmailbox_loc = sessions.ReadString(s, "vekmailboxLoc", "");
  r.outlook_overwrite = sessions.ReadBool(s, "OutlookOverWrite", true);
  r.vekmailbox_overflow = sessions.ReadBool(s, "vekmailboxOverflow", true);
  const std::int64_t limit_mb = sessions.ReadInteger(s, "vekmailboxLimit", 1800);
  // The default 1800 MB becomes 1800 * 1048576 = 1887436800 bytes; a zero or negative limit
  // becomes 0.
  r.vekmailbox_limit_bytes = limit_mb > 0 ? static_cast<std::uint64_t>(limit_mb) * 1048576 : 0;
  r.ftp_location = sessions.ReadString(s, "FTPlocation", "");
  r.ftp_create_location = sessions.ReadBool(s, "FTPCreateLocation", true);
  r.add_ftp = sessions.ReadInteger(s, "AddFTP", 0);

  // The items are read from one reading of the section, not the file again
  // for every key: a request may name many thousands of files. Every item
  // needs a key of its own, so a count beyond the section's keys is a
  // damaged one.
  const std::vector<std::string> lines = sessions.ReadSectionValues(s);
  std::unordered_map<std::string, std::string> values;  // lower-case key: the first value
  for (const std::string& line : lines) {
    const std::size_t eq = line.find('=');
    // Keys are lowered, so they match regardless of case; for a duplicated key emplace keeps the
    // first value, and lines without "=" are skipped.
    if (eq != std::string::npos) values.emplace(AsciiLower(std::string_view(line).substr(0, eq)), line.substr(eq + 1));
  }
  auto value = [&](const std::string& key) {
    auto it = values.find(AsciiLower(key));
    return it == values.end() ? std::string() : it->second;
  };
  std::int64_t count = 0;
  // A negative count is treated like one that cannot be read.
  if (!ParseIniInteger(value("Items_Number"), &count) || count < 0) count = 0;
  // For example, Items_Number=5000 in a section of 12 lines reads only Item1..Item12. Any missing
  // key yields an empty path or account.
  count = std::min<std::int64_t>(count, static_cast<std::int64_t>(lines.size()));
  for (std::int64_t n = 1; n <= count; ++n) {
    const std::string number = std::to_string(n);
    r.items.push_back({value("Item" + number), value("Account" + number)});
  }

  const std::size_t slash = r.ftp_location.find('/');
  r.ftp_host = r.ftp_location.substr(0, slash);
  // "srv/dir/sub" gives host "srv" and path "dir/sub"; with no "/" the whole value is the host and
  // the path is "".
  r.ftp_path = slash == std::string::npos ? "" : r.ftp_location.substr(slash + 1);
  const std::string item1 = sessions.ReadString(s, "Item1", "");
  const std::string ftp_marker = std::string(kFtpLabel) + "\\";
  // Contains looks for the bare label, but the host is cut only after label + "\"; without that
  // marker, rest and so ftp_host are "".
  if (r.original_location && Contains(item1, kFtpLabel)) {
    const std::size_t at = item1.find(ftp_marker);
    const std::string rest = at == std::string::npos ? "" : item1.substr(at + ftp_marker.size());
    // The host is the folder right after the marker, up to the next backslash.
    r.ftp_host = rest.substr(0, rest.find('\\'));
    // The store names the server without its port: the session that backs
    // it up knows it.
    if (r.ftp_host.find(':') == std::string::npos) {
      if (std::optional<std::string> port = FtpPortOf(sessions, r.ftp_host, item1)) r.ftp_host += ":" + *port;
    }
  }
  r.ftp_account = sessions.ReadString(s, "Account1", kDefaultAccount);
  return r;
}

CopyMode DeriveCopyMode(std::int64_t duplicate, bool copy_only_newer, bool restore_new) {
  if (restore_new) return CopyMode::kNewOnly;
  // Any Duplicate of 3 or more falls through to kNewer; Duplicate 1 with CopyOnlyNewer also gives
  // kNewer.
  if (duplicate <= 0) return CopyMode::kRename;
  if (duplicate == 1) return copy_only_newer ? CopyMode::kNewer : CopyMode::kOverwrite;
  if (duplicate == 2) return CopyMode::kAsk;
  return CopyMode::kNewer;
}

std::optional<std::string> RelativeStorePath(std::string_view item, std::string_view current_root,
                                             std::string_view history_root) {
  std::string_view relative;
  // The Current root is tried first and both roots are compared ignoring case.
  if (StartsWithIgnoreCase(item, current_root)) {
    relative = item.substr(current_root.size());
  } else if (StartsWithIgnoreCase(item, history_root)) {
    const std::string_view in_run = item.substr(history_root.size());
    const std::size_t at = in_run.find('\\');
    // A backslash at index 0 means an empty run folder name; npos means nothing lies below the run
    // folder.
    if (at == 0 || at == std::string_view::npos) return std::nullopt;
    relative = in_run.substr(at + 1);
  } else {
    return std::nullopt;
  }
  // HasDotPart checks the whole item, roots included. A relative part that starts with "\" (a root
  // given without its trailing backslash) is also refused.
  if (relative.empty() || relative.front() == '\\' || HasDotPart(item)) return std::nullopt;
  return std::string(relative);
}

std::string LastPathPart(std::string_view path) {
  const std::size_t at = path.rfind('\\');
  return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

RestoreTarget TargetOf(std::string_view relative, const TargetRules& rules) {
  const RestoreRequest& request = *rules.request;
  RestoreTarget target;
  const bool folder = !relative.empty() && relative.back() == '\\';
  const bool outlook = FindIgnoreCase(relative, kOutlookShadowLabel) != std::string_view::npos;
  // The root name is matched as a whole folder name: PC1 is not PC10.
  const std::string root = (outlook ? std::string(kOutlookShadowLabel) : rules.host_label) + "\\";
  // The item is local only when it starts with the root name plus "\".
  target.local = StartsWithIgnoreCase(relative, root);
  target.ftp_item = Contains(relative, kFtpLabel);

  std::string path(relative);
  // Without Full_Path only the last part is kept, so a folder item such as "PC1\C\Data\" becomes
  // "".
  if (!request.original_location && !request.full_path) path = LastPathPart(path);

  if (outlook && request.original_location && target.local) {
    std::string shadow = rules.shadow_folder;
    while (!shadow.empty() && shadow.back() == '\\') shadow.pop_back();
    // For example, shadow "S:\Mail\" and relative "<label>\x\y.pst" give "S:\Mail\x\y.pst".
    path = shadow + "\\" + path.substr(root.size());
    if (folder && !path.empty() && path.back() == '\\') path.pop_back();
    target.path = path;
    return target;
  }
  if (outlook && !request.original_location && !request.outlook_msg) {
    target.kind = RestoreTarget::Kind::kMailStore;
    return target;
  }
  if (request.original_location) {
    if (target.local) {
      const std::string rest = path.substr(root.size());
      // "PC1\C\Data\a.txt" with root "PC1\" gives rest "C\Data\a.txt", then "C:\Data\a.txt".
      path = rest.empty() ? rest : rest.substr(0, 1) + ":" + rest.substr(1);
    } else if (target.ftp_item) {
      // This drops the first two path parts and turns backslashes into slashes: "A\B\dir\a.txt"
      // becomes "dir/a.txt".
      std::string on_server(AfterFirstBackslash(AfterFirstBackslash(path)));
      for (char& c : on_server) {
        if (c == '\\') c = '/';
      }
      path = on_server;
    } else {
      // "srv\share\a.txt" becomes "\\srv\share\a.txt".
      path = "\\\\" + path;
    }
  } else if (request.email_attachment) {
    target.kind = RestoreTarget::Kind::kMail;
    return target;
  } else {
    std::string location = request.new_location;
    if (!location.empty() && location.back() == '\\') location.pop_back();
    // "D:\Restore\" plus "C\a.txt" gives "D:\Restore\C\a.txt"; an empty New_Location gives
    // "\C\a.txt".
    path = location + "\\" + path;
    if (!request.ftp_location.empty()) {
      if (!path.empty() && path.front() == '\\') path.erase(0, 1);
      // The leading "\" from an empty New_Location is removed first, so ftp_path "dir" gives
      // "dir/C\a.txt", keeping the inner backslashes.
      path = request.ftp_path + "/" + path;
    }
  }
  // The FTP kind also overrides the copy kind for new-location targets whenever FTPlocation is
  // set.
  if (!request.ftp_location.empty() || (request.original_location && !request.ftp_host.empty())) {
    target.kind = RestoreTarget::Kind::kFtp;
  }
  // Only folder items lose a trailing "\" or "/"; a file path is left as built.
  if (folder && !path.empty() && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  target.path = path;
  return target;
}

std::string RestoreTempFolder(const std::optional<std::string>& tmp, const std::optional<std::string>& temp) {
  // A TMP that is set, even to an empty string, wins over TEMP.
  std::string folder = tmp ? *tmp : temp ? *temp : "c:\\temp\\";
  return WithTrailingBackslash(folder);
}

}  // namespace vek::engine
