/*
 * Keeps the connections of processes to network shares and the passwords that guard those shares.
 * A share listed in the share table is local. A connection to it is a value named by the share,
 * under a registry key for the caller's effective user id. That value is written only after the
 * user matches the share's account and the password matches its PBKDF2-SHA256 hash. Any other
 * share is passed to the SMB code. Password hashes are written to the secrets registry, while the
 * readable registry keeps only the user name, which ShareAccessible uses to hold a share back
 * until a connection exists. Shares connected by this process are remembered so that
 * CancelConnectionsMadeHere can drop them.
 */
#include "platform/network.h"

#include <nettle/memops.h>
#include <nettle/pbkdf2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <optional>

#include "platform/paths.h"
#include "platform/system.h"
#include "platform/registry.h"
#include "platform/smb_files.h"

namespace vek::platform {
namespace {

constexpr std::string_view kHashScheme = "pbkdf2-sha256";
constexpr unsigned kHashIterations = 10000;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kKeyBytes = 32;

using internal::ParseUncName;
using internal::UncName;

// One key per effective user id, so the connections of different users never mix: for uid 1000 it
// is kConnectionsKey followed by "\1000".
std::string SessionKey() {
  return std::string(kConnectionsKey) + "\\" + std::to_string(::geteuid());
}

// Two lower-case digits per byte, high nibble first: the byte 0x3A gives "3a".
std::string Hex(const std::uint8_t* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

// Refuses empty text and text of odd length; each pair is read by from_chars in base 16, which
// takes either case.
std::optional<std::string> Unhex(std::string_view text) {
  if (text.empty() || text.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
    // The end check refuses a pair in which only the first character is a hex digit, such as "ag".
    if (ec != std::errc() || end != text.data() + i + 2) return std::nullopt;
    out += static_cast<char>(value);
  }
  return out;
}

// The key is always kKeyBytes (32) bytes long, whatever the lengths of the salt and the password.
std::string DeriveKey(std::string_view password, std::string_view salt, unsigned iterations) {
  std::uint8_t key[kKeyBytes];
  pbkdf2_hmac_sha256(password.size(), reinterpret_cast<const std::uint8_t*>(password.data()), iterations,
                     salt.size(), reinterpret_cast<const std::uint8_t*>(salt.data()), sizeof key, key);
  return std::string(reinterpret_cast<const char*>(key), sizeof key);
}

// Splits "user|hash" at its first "|" (user names cannot hold one).
void SplitAccount(std::string_view value, std::string* user, std::string* hash) {
  // Without a "|", the whole value is the user and the hash is empty, which is the form
  // SetShareAccount writes to the readable registry.
  std::size_t bar = value.find('|');
  *user = std::string(value.substr(0, bar));
  *hash = bar == std::string_view::npos ? std::string() : std::string(value.substr(bar + 1));
}

// The share-table connections this process made.
std::vector<std::string>& MadeHere() {
  // Made with new and never deleted, so it is not destroyed at exit.
  static auto* made = new std::vector<std::string>();
  return *made;
}

bool SameAccount(std::string_view table_user, std::string_view user) {
  const DomainUser a = SplitDomainUser(table_user);
  const DomainUser b = SplitDomainUser(user);
  if (!NamesEqualIgnoringCase(a.user, b.user)) return false;
  return a.domain.empty() || b.domain.empty() || NamesEqualIgnoringCase(a.domain, b.domain);
}

// The password hash of a share's account. It is kept in the secrets
// registry; the readable registry holds the user name alone. A hash that an
// older version left in the readable registry is still taken, and moved
// out of it by the first process that may write both (root).
std::string ShareAccountHash(const std::string& share, const std::string& public_value) {
  std::string user;
  std::string legacy_hash;
  SplitAccount(public_value, &user, &legacy_hash);
  if (std::optional<std::string> secret = Registry::Secrets().ReadString(Hive::kLocalMachine, kShareAccountsKey, share)) {
    std::string secret_user;
    std::string hash;
    SplitAccount(*secret, &secret_user, &hash);
    // The secret is used only while its user matches the readable one; otherwise the hash from the
    // readable value, possibly empty, is returned.
    if (NamesEqualIgnoringCase(secret_user, user)) return hash;
  }
  // Only root moves a legacy hash: the whole value is written to the secrets registry, and after
  // that the readable value is cut down to the user name.
  if (!legacy_hash.empty() && ::geteuid() == 0 &&
      Registry::Secrets().WriteString(Hive::kLocalMachine, kShareAccountsKey, share, public_value).ok()) {
    Registry::Default().WriteString(Hive::kLocalMachine, kShareAccountsKey, share, user);
  }
  return legacy_hash;
}

bool HostFolderExists(const std::string& folder) {
  struct stat st;
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::uint32_t AddConnection(std::string_view remote_name, std::string_view user,
                            std::string_view password) {
  // Text that is not a UNC name, or a bare server without a share, gives kErrorBadNetName.
  std::optional<UncName> unc = ParseUncName(remote_name);
  if (!unc || unc->share.empty()) return kErrorBadNetName;
  const std::string share = unc->ShareName();

  const std::string* folder = nullptr;
  PathTable table = LoadPathTable();
  // This look-up loads the path table with LoadPathTable, while SmbLocate reads the cached one.
  for (const auto& [name, host] : table.shares) {
    if (NamesEqualIgnoringCase(name, share)) {
      folder = &host;  // the first entry wins, as in the path mapping
      break;
    }
  }
  // For a share outside the share table, SmbLocate returns its SMB location, and the SMB code
  // makes the connection.
  if (folder == nullptr) {
    // Not in the share table: the share is reached over SMB.
    if (std::optional<internal::SmbLocation> smb = internal::SmbLocate(share)) {
      return internal::SmbAddConnection(*smb, user, password);
    }
    return kErrorBadNetName;
  }
  // A share whose host folder is missing or is not a folder counts as not found.
  if (!HostFolderExists(*folder)) return kErrorBadNetName;

  Registry& registry = Registry::Default();
  std::optional<std::string> account = registry.ReadString(Hive::kLocalMachine, kShareAccountsKey, share);
  // A missing or empty account means the share asks for no password.
  if (account && !account->empty()) {
    std::string account_user;
    std::string hash;
    SplitAccount(*account, &account_user, &hash);
    // The user is checked before the password: a wrong user gives kErrorLogonFailure, a wrong
    // password kErrorInvalidPassword.
    if (!SameAccount(account_user, user)) return kErrorLogonFailure;
    // A caller who may not read the secrets has no hash to match: refused.
    hash = ShareAccountHash(share, *account);
    // An empty hash never matches, since PasswordMatchesHash needs four fields.
    if (!PasswordMatchesHash(hash, password)) return kErrorInvalidPassword;
  }

  // One connection per share and user: a second AddConnection gets kErrorAlreadyAssigned,
  // whichever process made the first.
  if (registry.ReadString(Hive::kLocalMachine, SessionKey(), share)) return kErrorAlreadyAssigned;
  Status written = registry.WriteString(Hive::kLocalMachine, SessionKey(), share, user);
  if (!written.ok()) return written.code();
  // Remembered so that CancelConnectionsMadeHere drops only the entries of this process.
  MadeHere().push_back(share);
  return kErrorSuccess;
}

void CancelConnectionsMadeHere() {
  Registry& registry = Registry::Default();
  // Failed deletes are passed over, and the list is cleared in any case.
  for (const std::string& share : MadeHere()) (void)registry.DeleteValue(Hive::kLocalMachine, SessionKey(), share);
  MadeHere().clear();
}

DomainUser SplitDomainUser(std::string_view name) {
  const std::size_t slash = name.find('\\');
  if (slash == std::string_view::npos) return {"", std::string(name)};
  return {std::string(name.substr(0, slash)), std::string(name.substr(slash + 1))};
}

std::uint32_t CancelConnection(std::string_view name, CancelForce /*force*/) {
  std::optional<UncName> unc = ParseUncName(name);
  if (!unc) return kErrorNotConnected;
  Registry& registry = Registry::Default();
  const std::string key = SessionKey();
  // SMB connections are dropped first, and dropping any of them is enough for success.
  bool dropped = internal::SmbCancelConnection(unc->server, unc->share);
  for (const std::string& connected : registry.ValueNames(Hive::kLocalMachine, key)) {
    std::optional<UncName> c = ParseUncName(connected);
    if (!c || !NamesEqualIgnoringCase(c->server, unc->server)) continue;
    // A bare server name drops every connection to that server; otherwise only the named share is
    // dropped.
    if (!unc->share.empty() && !NamesEqualIgnoringCase(c->share, unc->share)) continue;
    if (registry.DeleteValue(Hive::kLocalMachine, key, connected).ok()) dropped = true;
  }
  // kErrorNotConnected only when neither the SMB code nor the registry had anything to drop.
  return dropped ? kErrorSuccess : kErrorNotConnected;
}

bool ShareAccessible(std::string_view share) {
  std::optional<UncName> unc = ParseUncName(share);
  if (!unc || unc->share.empty()) return true;  // not a share: nothing to hold back
  Registry& registry = Registry::Default();
  const std::string name = unc->ShareName();
  std::optional<std::string> account = registry.ReadString(Hive::kLocalMachine, kShareAccountsKey, name);
  // A share with an account is accessible only once this user has a connection to it.
  if (!account || account->empty()) return true;
  return registry.ReadString(Hive::kLocalMachine, SessionKey(), name).has_value();
}

std::vector<std::string> CurrentConnections() {
  std::vector<std::string> names = Registry::Default().ValueNames(Hive::kLocalMachine, SessionKey());
  // Registry connections come first, followed by those of SMB.
  for (std::string& smb : internal::SmbConnections()) names.push_back(std::move(smb));
  return names;
}

std::vector<ShareAccount> ListShareAccounts() {
  Registry& registry = Registry::Default();
  std::vector<ShareAccount> accounts;
  // Only share names and users are listed; any hash part still left in a readable value is
  // dropped.
  for (const std::string& share : registry.ValueNames(Hive::kLocalMachine, kShareAccountsKey)) {
    std::string user;
    std::string hash;
    SplitAccount(registry.ReadString(Hive::kLocalMachine, kShareAccountsKey, share).value_or(""), &user, &hash);
    accounts.push_back({share, user});
  }
  return accounts;
}

// The value is "user|pbkdf2-sha256:10000:<salt hex>:<key hex>". A new 16-byte random salt is made
// each time, so the same password gives a different value on each call.
std::string MakeShareAccountValue(std::string_view user, std::string_view password) {
  std::uint8_t salt[kSaltBytes];
  RandomBytes(salt, sizeof salt);
  std::string salt_text(reinterpret_cast<const char*>(salt), sizeof salt);
  std::string key = DeriveKey(password, salt_text, kHashIterations);
  return std::string(user) + "|" + std::string(kHashScheme) + ":" + std::to_string(kHashIterations) + ":" +
         Hex(salt, sizeof salt) + ":" + Hex(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
}

// Fails with the secrets registry's error when the hash cannot be written there, and then the
// readable registry is left untouched.
Status SetShareAccount(std::string_view share, std::string_view user, std::string_view password) {
  std::optional<UncName> unc = ParseUncName(share);
  if (!unc || unc->share.empty()) {
    return Status::Error(kErrorBadNetName, "not a network share: " + std::string(share));
  }
  Registry& registry = Registry::Default();
  const std::string name = unc->ShareName();
  // An empty user removes the account from both registries; if the secrets delete failed, its
  // status is returned, otherwise that of the readable one.
  if (user.empty()) {
    Status secret = Registry::Secrets().DeleteValue(Hive::kLocalMachine, kShareAccountsKey, name);
    Status readable = registry.DeleteValue(Hive::kLocalMachine, kShareAccountsKey, name);
    return secret.ok() ? readable : secret;
  }
  // The hash goes where only root and the administrators can read it; the
  // readable registry says which user the share asks for, so that every
  // process knows the share is held back until a connection is made.
  if (Status secret = Registry::Secrets().WriteString(Hive::kLocalMachine, kShareAccountsKey, name,
                                                      MakeShareAccountValue(user, password));
      !secret.ok()) {
    return secret;
  }
  // The readable entry, which makes every process hold the share back, is written only once its
  // hash is stored.
  return registry.WriteString(Hive::kLocalMachine, kShareAccountsKey, name, user);
}

bool PasswordMatchesHash(std::string_view hash_text, std::string_view password) {
  // scheme:iterations:salt:key
  std::string_view fields[4];
  // Exactly four fields are needed: each of the first three must end at a colon, and the last must
  // hold none, so "a:b:c" and "a:b:c:d:e" are both refused.
  for (int i = 0; i < 4; ++i) {
    std::size_t colon = hash_text.find(':');
    if ((colon == std::string_view::npos) != (i == 3)) return false;
    fields[i] = hash_text.substr(0, colon);
    hash_text = colon == std::string_view::npos ? std::string_view() : hash_text.substr(colon + 1);
  }
  if (fields[0] != kHashScheme) return false;
  unsigned iterations = 0;
  // The iteration count must be decimal digits only; a sign, a space or trailing text fails the
  // end check.
  auto [end, ec] = std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), iterations);
  // The upper bound keeps a damaged value from stalling the check for long.
  if (ec != std::errc() || end != fields[1].data() + fields[1].size() || iterations == 0 ||
      iterations > 10000000) {
    return false;
  }
  std::optional<std::string> salt = Unhex(fields[2]);
  std::optional<std::string> key = Unhex(fields[3]);
  // The salt may have any length, but the stored key must be 32 bytes to be compared with the
  // derived one.
  if (!salt || !key || key->size() != kKeyBytes) return false;
  std::string derived = DeriveKey(password, *salt, iterations);
  // Nettle's memeql_sec compares all 32 bytes without stopping at the first difference.
  return memeql_sec(derived.data(), key->data(), kKeyBytes) != 0;
}

std::string SystemErrorMessage(std::uint32_t code) {
  static const struct {
    std::uint32_t code;
    const char* text;
  } kMessages[] = {
      {0, "The operation completed successfully."},
      {1, "Incorrect function."},
      {2, "The system cannot find the file specified."},
      {3, "The system cannot find the path specified."},
      {5, "Access is denied."},
      {6, "The handle is invalid."},
      {8, "Not enough storage is available to process this command."},
      {21, "The device is not ready."},
      {32, "The process cannot access the file because it is being used by another process."},
      {53, "The network path was not found."},
      {65, "Network access is denied."},
      {66, "The network resource type is not correct."},
      {67, "The network name cannot be found."},
      {85, "The local device name is already in use."},
      {86, "The specified network password is not correct."},
      {87, "The parameter is incorrect."},
      {112, "There is not enough space on the disk."},
      {126, "The specified module could not be found."},
      {127, "The specified procedure could not be found."},
      {170, "The requested resource is in use."},
      {193, "%1 is not a valid Win32 application."},
      {1200, "The specified device name is invalid."},
      {1202, "The local device name has a remembered connection to another network resource."},
      {1203, "No network provider accepted the given network path."},
      {1204, "The specified network provider name is invalid."},
      {1205, "Unable to open the network connection profile."},
      {1206, "The network connection profile is corrupted."},
      {1208, "An extended error has occurred."},
      {1222, "The network is not present or not started."},
      {1223, "The operation was canceled by the user."},
      {1326, "Logon failure: unknown user name or bad password."},
      {2250, "This network connection does not exist."},
      {2401, "There are open files on this connection."},
      {2404, "The device is being accessed by an active process."},
  };
  // A linear search of the table; a code that is not in it gives "Unknown error.".
  for (const auto& m : kMessages) {
    if (m.code == code) return m.text;
  }
  return "Unknown error.";
}

}  // namespace vek::platform
