// Network connections to the shares of the share table (paths.h).
//
// A share may require an account. Its account is a value of
// HKLM\SYSTEM\Vek\ShareAccounts named after the share:
//
//   "\\server\share"="ann"
//
// and the same value in the secrets registry (Registry::Secrets, readable
// by root and the administrators only) holds the user name, "|", and a
// salted PBKDF2-HMAC-SHA256 hash of the password:
//
//   "\\server\share"="ann|pbkdf2-sha256:10000:<salt hex>:<key hex>"
//
// (MakeShareAccountValue builds it; SetShareAccount writes both). No
// password is ever stored in clear. A hash that cannot be read (a caller
// who may not read the secrets) accepts no password at all. A hash an older
// version kept in the readable registry is still used, and moved to the
// secrets by the first process run as root that meets it.
//
// A share without an account can be listed at any time. A share with an
// account can be reached through its UNC name ("\\server\share\...") only
// after AddConnection succeeded in the same logon session; until then the
// path mapping of paths.h refuses it with kErrorAccessDenied. A drive
// letter mapped to the share stands for a connection of its own and is not
// held back.
//
// Logon session: the host user the process runs as. The connections of a
// logon session are values of HKLM\SYSTEM\Vek\Connections\<uid> (share name
// = the user name it was made with), so every process of that user sees the
// connections another one made, and one process can drop them for all.
//
// Results are Windows network codes (0 for success), never exceptions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace vek::platform {

inline constexpr std::string_view kShareAccountsKey = "SYSTEM\\Vek\\ShareAccounts";
inline constexpr std::string_view kConnectionsKey = "SYSTEM\\Vek\\Connections";

// Codes of the network operations beside those of status.h.
inline constexpr std::uint32_t kErrorAlreadyAssigned = 85;
inline constexpr std::uint32_t kErrorInvalidPassword = 86;

// Connects the logon session to the share named by `remote_name`
// ("\\server\share"; anything below the share is ignored), with no local
// device name.
//   0                     connected (the share needs no account, or the
//                         user name matches, ignoring case, and the
//                         password matches the stored hash)
//   kErrorBadNetName      not a UNC name, a share not in the share table,
//                         or a share whose host folder is missing
//   kErrorLogonFailure    the share's account has another user name
//   kErrorInvalidPassword the password does not match
//   kErrorAlreadyAssigned the credentials are right and the share was
//                         connected already (it stays connected)
// A failure of the registry write is returned as its own code.
std::uint32_t AddConnection(std::string_view remote_name, std::string_view user,
                            std::string_view password);

enum class CancelForce { kNo, kYes };

// Cancels connections of the logon session by name: "\\server\share" (or a
// path below it) drops that share's connection; "\\server" drops every
// connection to a share of that server. 0 when something was dropped,
// kErrorNotConnected when nothing was connected under that name (a drive
// letter never is: AddConnection makes no device connections). Open files
// are not tracked, so `force` changes nothing.
std::uint32_t CancelConnection(std::string_view name, CancelForce force);

// True when a UNC share ("\\server\share", any letter case) may be listed
// now: it has no account, or the logon session is connected to it. Consulted
// by the path mapping for every UNC path.
bool ShareAccessible(std::string_view share);

// The shares the logon session is connected to, as written by AddConnection.
std::vector<std::string> CurrentConnections();

// "user|pbkdf2-sha256:..." with a fresh random salt.
std::string MakeShareAccountValue(std::string_view user, std::string_view password);
// Writes the share's account (or removes it when `user` is empty).
Status SetShareAccount(std::string_view share, std::string_view user, std::string_view password);

// True when `password` matches a "pbkdf2-sha256:<iterations>:<salt>:<key>"
// text; false for any text that cannot be read.
bool PasswordMatchesHash(std::string_view hash_text, std::string_view password);

// The system's message for a Windows error code ("The network name cannot be
// found."), as the product shows it after a result name; "Unknown error."
// for codes the layer has no text for.
std::string SystemErrorMessage(std::uint32_t code);

}  // namespace vek::platform
