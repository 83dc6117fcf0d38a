/*
 * Turns paths and session items into drive or share parts, connects and disconnects network shares
 * through the platform layer, and reports each network outcome as a result name built from a fixed
 * code table. Connect and CancelConnection turn platform result codes into names through
 * ConnectionResultName. ConnectionResultCode, ConnectionErrorText and DisconnectionText read those
 * names back into codes and texts. CollectShareList walks a session's items in sessions.vek,
 * recursing into nested sessions with a shared visited set. PerformNetworkDisconnection then
 * cancels the server connection of each share that list returns.
 */
#include "engine/destination.h"

#include <set>

#include "common/ini.h"
#include "engine/names.h"
#include "engine/nested_session.h"
#include "platform/files.h"
#include "platform/network.h"
#include "platform/paths.h"

namespace vek::engine {
namespace {

// ConnectionResultName appends the decimal code to this prefix, and ConnectionResultCode parses
// the digits that follow it wherever it occurs in a name.
constexpr std::string_view kCodePrefix = "ERROR :";

struct NamedResult {
  std::uint32_t code;
  std::string_view name;
};
// Both lookups scan this table linearly, so a code or name listed twice resolves to its first
// entry; a code absent from it round-trips as "ERROR :<code>".
constexpr NamedResult kResultNames[] = {
    {0, "NO_ERROR"},
    {5, "ERROR_ACCESS_DENIED"},
    {66, "ERROR_BAD_DEV_TYPE"},
    {67, "ERROR_BAD_NET_NAME"},
    {85, "ERROR_ALREADY_ASSIGNED"},
    {86, "ERROR_INVALID_PASSWORD"},
    {170, "ERROR_BUSY"},
    {1200, "ERROR_BAD_DEVICE"},
    {1202, "ERROR_DEVICE_ALREADY_REMEMBERED"},
    {1203, "ERROR_NO_NET_OR_BAD_PATH"},
    {1204, "ERROR_BAD_PROVIDER"},
    {1205, "ERROR_CANNOT_OPEN_PROFILE"},
    {1206, "ERROR_BAD_PROFILE"},
    {1208, "ERROR_EXTENDED_ERROR"},
    {1222, "ERROR_NO_NETWORK"},
    {1223, "ERROR_CANCELLED"},
    {2250, "ERROR_NOT_CONNECTED"},
    {2401, "ERROR_OPEN_FILES"},
    {2404, "ERROR_DEVICE_IN_USE"},
};

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "\\server" of "\\server\share".
std::string ServerPart(std::string_view share) {
  std::size_t slash = share.find('\\', 2);
  return std::string(share.substr(0, slash));
}

// Depth-first walk that appends the shares of `session` to `shares` in the order met; `visited` is
// shared across the recursion, so a session reached again through any chain is skipped.
void CollectShares(const IniFile& sessions, std::string_view session, std::set<std::string>& visited,
                   std::vector<std::string>& shares) {
  // Section names ignore ASCII letter case, and so does the guard.
  std::string key(session);
  for (char& c : key) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (!visited.insert(key).second) return;

  // A missing section reads as 0 items, so an unknown session adds nothing.
  const std::int64_t count = sessions.ReadInteger(session, "Items Number", 0);
  for (std::int64_t i = 1; i <= count; ++i) {
    const std::string item = sessions.ReadString(session, "Item" + std::to_string(i), "");
    // A nested session's shares are inserted at this position, before the items that follow it.
    if (IsNestedSessionItem(item)) {
      CollectShares(sessions, NestedSessionName(item), visited, shares);
      continue;
    }
    if (!Contains(item, "\\\\")) continue;
    std::optional<std::string> part = DrivePart(item);
    // DrivePart also yields "C:" for drive-letter items; only parts starting with two backslashes
    // are kept as shares.
    if (!part || part->rfind("\\\\", 0) != 0) continue;
    bool known = false;
    // Duplicates are found ignoring case and the first spelling met is kept, e.g. "\\s1\a" met
    // after "\\S1\A" is dropped.
    for (const std::string& s : shares) known = known || platform::NamesEqualIgnoringCase(s, *part);
    if (!known) shares.push_back(*part);
  }
}

}  // namespace

DriveFigures BackupDriveFigures(char drive) {
  DriveFigures figures;
  Result<platform::VolumeSpace> space = platform::GetVolumeSpace(std::string(1, drive) + ":\\");
  if (!space.ok()) return figures;
  figures.free_kb = space->free_bytes / 1024;
  figures.capacity_kb = space->total_bytes / 1024;
  figures.readable = true;
  return figures;
}

bool SizeLimitReached(const DriveFigures& figures, std::int64_t backup_percent) {
  // used > capacity * percent / 100, multiplied out so nothing is rounded.
  const __int128 used = static_cast<__int128>(figures.used_kb()) * 100;
  // Both sides are scaled to whole numbers and widened to 128 bits because capacity × percent can
  // pass 64 bits (2^60 KB × 50). Example: free 20, capacity 100, 80%: used 80×100 = 8000 is not
  // greater than allowed 100×80 = 8000, so the limit is not reached.
  const __int128 allowed = static_cast<__int128>(figures.capacity_kb) * backup_percent;
  return used > allowed;
}

bool DrivePresent(char drive) { return platform::GetVolumeSpace(std::string(1, drive) + ":\\").ok(); }

std::string ConnectionResultName(std::uint32_t code) {
  for (const NamedResult& r : kResultNames) {
    if (r.code == code) return std::string(r.name);
  }
  return std::string(kCodePrefix) + std::to_string(code);
}

std::uint32_t ConnectionResultCode(std::string_view name) {
  std::size_t at = name.find(kCodePrefix);
  if (at != std::string_view::npos) {
    std::uint64_t code = 0;
    std::size_t i = at + kCodePrefix.size();
    bool digits = false;
    // Parsing stops at the first non-digit or once the value passes 32 bits, so "ERROR :53 extra"
    // reads as 53 and "ERROR :4294967296" ends too large.
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && code <= 0xFFFFFFFFu; ++i) {
      code = code * 10 + static_cast<std::uint64_t>(name[i] - '0');
      digits = true;
    }
    // No digits or a value that is too large gives 1; "ERROR :" alone returns 1.
    return digits && code <= 0xFFFFFFFFu ? static_cast<std::uint32_t>(code) : 1;
  }
  for (const NamedResult& r : kResultNames) {
    if (r.name == name) return r.code;
  }
  return 1;
}

std::string ConnectionErrorText(std::string_view name) {
  // Texts without either marker, such as "INVALID_DRIVE" or "", pass through unchanged and no
  // system message is fetched.
  if (!Contains(name, kCodePrefix) && !Contains(name, "ERROR_")) return std::string(name);
  return std::string(name) + " " + platform::SystemErrorMessage(ConnectionResultCode(name));
}

bool ConnectionUsable(std::string_view name) {
  return name == "NO_ERROR" || name == "ERROR_ALREADY_ASSIGNED" || name == "ERROR_DEVICE_ALREADY_REMEMBERED";
}

std::optional<std::string> DrivePart(std::string_view path) {
  // Only the first two characters are tested, so "1:\x" fails because its first character is not
  // an ASCII letter.
  if (path.size() >= 2 && IsLetter(path[0]) && path[1] == ':') return std::string(path.substr(0, 2));
  if (path.rfind("\\\\", 0) != 0) return std::nullopt;
  std::size_t server_end = path.find('\\', 2);
  // Rejects "\\Server" with no later backslash, and "\\\Share" whose server name is empty.
  if (server_end == std::string_view::npos || server_end == 2) return std::nullopt;
  // With no backslash after the share, npos keeps the rest of the path, so "\\Server\Share"
  // returns itself.
  std::size_t share_end = path.find('\\', server_end + 1);
  std::string_view part = path.substr(0, share_end);
  if (part.size() == server_end + 1) return std::nullopt;  // "\\server\" without a share
  return std::string(part);
}

bool DrivePartListable(std::string_view path) {
  std::optional<std::string> part = DrivePart(path);
  return part && platform::ListFolder(*part + "\\").ok();
}

std::string Connect(std::string_view path, std::string_view account, TCryptedFile& credentials,
                    const LineWriter& log) {
  std::optional<std::string> part = DrivePart(path);
  if (!part) return "INVALID_DRIVE";
  // Listing comes first, so a reachable drive or share yields "NO_ERROR" even for
  // kNoConnectAccount, without reading the credential store.
  if (platform::ListFolder(*part + "\\").ok()) return "NO_ERROR";
  if (account == kNoConnectAccount) return "";
  const std::string user = credentials.UserName(account);
  // The store reports lines through this callback; the null check matters because
  // ConnectBackupDrive passes no writer.
  const std::string password = credentials.Password(account, [&log](std::string_view line) {
    if (log) log(std::string(line));
  });
  return ConnectionResultName(platform::AddConnection(*part, user, password));
}

std::string ConnectBackupDrive(char drive, TCryptedFile& credentials) {
  const std::optional<std::string> remote = platform::RemoteName(drive);
  if (!remote) return "";
  // The mapped remote name gets a trailing backslash so it is handled like an item path, and
  // kDefaultAccountName picks the account.
  return Connect(*remote + "\\", kDefaultAccountName, credentials, nullptr);
}

std::string CancelConnection(std::string_view name) {
  return ConnectionResultName(platform::CancelConnection(name, platform::CancelForce::kNo));
}

bool IsNestedSessionItem(std::string_view item) { return item.starts_with(kNestedSessionPrefix); }

std::vector<std::string> CollectShareList(std::string_view sessions_folder, std::string_view session) {
  // The file name is appended directly, so `sessions_folder` must end with a backslash.
  IniFile sessions(std::string(sessions_folder) + std::string(kSessionsFile));
  std::set<std::string> visited;
  std::vector<std::string> shares;
  CollectShares(sessions, session, visited, shares);
  return shares;
}

std::string DisconnectionText(std::string_view result_name) {
  if (Contains(result_name, kCodePrefix)) return ConnectionErrorText(result_name);
  if (result_name == "ERROR_NOT_CONNECTED") return "Not connected.";
  if (result_name == "NO_ERROR") return "Disconnected.";
  return std::string(result_name);
}

std::string DisconnectionLine(std::string_view server, std::string_view text) {
  std::string line(server);
  line += "...";
  // Pads the text to column 30 after the server: "\\S1" (4 characters) gets 26 blanks.
  if (server.size() < 30) line.append(30 - server.size(), ' ');
  line += text;
  return line;
}

void PerformNetworkDisconnection(std::string_view sessions_folder, std::string_view session,
                                 const LineWriter& write) {
  write("");
  write("Performing network disconnection...");
  // Cancelling is done per server, not per share, so a second share on an already cancelled server
  // reports the result of cancelling that server again.
  for (const std::string& share : CollectShareList(sessions_folder, session)) {
    const std::string server = ServerPart(share);
    write(DisconnectionLine(server, DisconnectionText(CancelConnection(server))));
  }
  write("-----------------------------------");
}

}  // namespace vek::engine
