// Destination access: the backup drive's figures and size limit, reaching the
// network share of an item with the item's account, naming the results of
// network operations, and dropping the run's network connections.
//
// Nothing here fails by exception: failed queries give fixed figures and
// failed connections give result names ("ERROR_INVALID_PASSWORD").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/security.h"
#include "engine/backup_log.h"

namespace vek::engine {

// ---------------------------------------------------------------------------
// The backup drive.

// Kilobytes (bytes / 1024, truncated), taken anew at every call.
struct DriveFigures {
  std::uint64_t free_kb = 0;
  std::uint64_t capacity_kb = 1;
  bool readable = false;  // false: the query failed and the figures are free 0, capacity 1
  std::uint64_t used_kb() const { return capacity_kb > free_kb ? capacity_kb - free_kb : 0; }
};

// Figures of drive `drive` ("E" for E:\). A drive that cannot be queried (a
// missing or removable drive without medium) gives free 0 and capacity 1,
// which always trips the size limit.
DriveFigures BackupDriveFigures(char drive);

// used > capacity × backup_percent / 100, computed without rounding.
bool SizeLimitReached(const DriveFigures& figures, std::int64_t backup_percent);

// True when the size of the drive can be read.
bool DrivePresent(char drive);

// A backup drive mapped to a share reached over SMB ("E:" =
// "\\server\share") is connected at the start of every run with the default
// account of the credential store, as a mapped drive carries the logon of
// its user. The result name of Connect; empty for a drive that is not
// mapped to a share.
std::string ConnectBackupDrive(char drive, TCryptedFile& credentials);

// ---------------------------------------------------------------------------
// Result names.

// "NO_ERROR", "ERROR_INVALID_PASSWORD", ...; "ERROR :" + the decimal code for
// codes without a name.
std::string ConnectionResultName(std::uint32_t code);

// The code a result name stands for: the number after "ERROR :", the code of
// a named result, or 1 for any other text.
std::uint32_t ConnectionResultCode(std::string_view name);

// The error text of an inaccessible item: for a name holding "ERROR :" or
// "ERROR_", the name, a space and the system's message for its code
// ("ERROR_BAD_NET_NAME The network name cannot be found."); any other text
// unchanged.
std::string ConnectionErrorText(std::string_view name);

// True for results with which the backup pass goes on with an item:
// "NO_ERROR", "ERROR_ALREADY_ASSIGNED", "ERROR_DEVICE_ALREADY_REMEMBERED".
bool ConnectionUsable(std::string_view name);

// ---------------------------------------------------------------------------
// Connecting.

// "C:" for "C:\Data\*.*", "\\server\share" for "\\server\share\dir\*.*", as
// written; nullopt for a path with neither.
std::optional<std::string> DrivePart(std::string_view path);

// The drive or share of `path` can be listed now (no connection is made).
bool DrivePartListable(std::string_view path);

// The account text that asks Connect only to test the path, never to log on.
inline constexpr std::string_view kNoConnectAccount = "-= we don`t need connect to this server =-";

// Connect(path, account) of an item or of the log's save destination:
//   "INVALID_DRIVE"  the path has no drive or share part;
//   "NO_ERROR"       its drive or share can be listed (nothing else happens);
//   ""               the account is kNoConnectAccount (no result is set);
//   else the name of the result of connecting the drive part, with the
//   account's user name and password from `credentials` (the default
//   account for "-=default=-" or ""). An account missing from the store
//   writes "ERROR: Login account not on account list. (<account>)" through
//   `log` and connects with an empty password.
std::string Connect(std::string_view path, std::string_view account, TCryptedFile& credentials,
                    const LineWriter& log);

// Cancels the connection named `name` (a share, a path below one or a
// server), not forced; the result name.
std::string CancelConnection(std::string_view name);

// ---------------------------------------------------------------------------
// Network disconnection.

// An item that runs another session begins with "session: " as the
// configuration application writes it; any other item is a path, even one
// that holds the word ("S:\session data\*.*").
inline constexpr std::string_view kNestedSessionPrefix = "session: ";
bool IsNestedSessionItem(std::string_view item);

// The distinct shares ("\\server\share", compared ignoring letter case, in
// the order first met) named by the items of `session` in sessions.vek of
// `sessions_folder` (ending with "\"), read directly from "Items Number" and
// Item<i>; the items of nested sessions are followed in place. A session met
// again on the way (a session naming itself, directly or through others) is
// not read a second time.
std::vector<std::string> CollectShareList(std::string_view sessions_folder, std::string_view session);

// The text of one disconnection result: "Disconnected.", "Not connected.",
// "ERROR :<n> <system message>", or the name itself.
std::string DisconnectionText(std::string_view result_name);

// server + "..." + (30 - the server's length) blanks (none when that is not
// positive) + text.
std::string DisconnectionLine(std::string_view server, std::string_view text);

// Writes an empty line and "Performing network disconnection...", cancels the
// connection of the server of every share of the session's share list with
// one line per share, and ends with "-----------------------------------".
void PerformNetworkDisconnection(std::string_view sessions_folder, std::string_view session,
                                 const LineWriter& write);

}  // namespace vek::engine
