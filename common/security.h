// The credential store "security.vek": account passwords kept apart from the
// sessions, which only name accounts.
//
// Content: an ordered list of entries "Section.Key=Value". In use:
//   General.Total=<number of accounts>
//   General.Account<n>=<account name>            (n = 1 .. Total)
//   General.Default_Username=<default account>   (empty: none)
//   General.Default_Password=<enciphered password>
//   <account>.Password=<enciphered password>
// Passwords are enciphered with key B (password cipher). On disk the file is
// one line: every entry enciphered on its own with key B, each followed by a
// space, then 0..511 random spaces, the whole enciphered with key A. The
// random tail makes two saves of the same content differ.
//
// Every operation reads the file afresh and every change rewrites it whole
// at once (atomically, for root and the administrators group only: mode
// 0660 at every write, whatever the file was before). There is no locking:
// the configuration application is the only writer.
//
// The installation keys A and B are settings: the string values
// "SecurityKeyA" and "SecurityKeyB" of HKEY_LOCAL_MACHINE
// "SOFTWARE\Quorvane Ltd.\VEK - Vektorium\1.80"; when missing or empty the
// built-in defaults below apply. Every program must use the same keys.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"
#include "platform/status.h"

namespace vek {

inline constexpr std::string_view kSecurityFileName = "security.vek";
inline constexpr std::string_view kSecurityKeyAValue = "SecurityKeyA";
inline constexpr std::string_view kSecurityKeyBValue = "SecurityKeyB";
inline constexpr std::string_view kDefaultSecurityKeyA = "-=plovern j/k=-";
inline constexpr std::string_view kDefaultSecurityKeyB = "-=quillet j/w=-";

// The account name that stands for the default account.
inline constexpr std::string_view kDefaultAccountName = "-=default=-";
// What a failed decipherment reads as.
inline constexpr std::string_view kSecurityErrorText = "-=error=-";

// The texts the programs show for the store's problems (see
// SecurityProblem): caption, write failure, and the invalid-store reactions
// of the configuration application and the monitor service.
inline constexpr std::string_view kSecurityErrorCaption = "Error!";
inline constexpr std::string_view kSecurityWriteFailedText =
    "VEK: Cannot write to security file. Changes ignored!";
inline constexpr std::string_view kConfigSecurityInvalidText =
    "VEK Config: Security file invalid!\nSecurity file will be deleted!";
inline constexpr std::string_view kMonitorSecurityInvalidText =
    "VEK Monitor: Security file invalid!\n"
    "You have to delete security file and start VEKConfig to configure accounts!";

struct SecurityKeys {
  std::string a;  // enciphers the whole line
  std::string b;  // enciphers each entry and each password
};

// The installation keys from the registry, each defaulting when it cannot be
// read or is empty. The key is only read, never created.
SecurityKeys ReadSecurityKeys(platform::Registry& registry = platform::Registry::Default());

enum class SecurityProblem {
  // A save could not write the file; the file on disk is unchanged and the
  // change is dropped. Programs show kSecurityWriteFailedText.
  kWriteFailed,
  // The content could not be deciphered (written with other keys, or
  // damaged), or a stored number is not a number. Each program reacts in
  // its own way (the configuration application deletes the store, the
  // monitor service tells the user, the engine carries on). Reported at most
  // once per operation.
  kInvalidStore,
};
using SecurityProblemHandler = std::function<void(SecurityProblem, const Status& detail)>;

// Receives the engine's log lines (the current session log).
using SecurityLogFn = std::function<void(std::string_view line)>;

// A password kept in a settings file ("SmtpPass" of [General], "FTPpassword"
// of an FTP session): "-=enciphered=-" followed by the password enciphered
// under key B. A value without the prefix is the password itself (as older
// versions wrote it).
inline constexpr std::string_view kEncipheredValuePrefix = "-=enciphered=-";
std::string EncipheredSettingValue(std::string_view password, platform::Registry& registry = platform::Registry::Default());
// The password of such a value; "" when it cannot be deciphered.
std::string PlainSettingValue(std::string_view value, platform::Registry& registry = platform::Registry::Default());

class TCryptedFile {
 public:
  // `windows_path` names "security.vek". No file access happens yet. The
  // first form reads the keys from the registry.
  explicit TCryptedFile(std::string windows_path, SecurityProblemHandler on_problem = {});
  TCryptedFile(std::string windows_path, SecurityKeys keys, SecurityProblemHandler on_problem = {});
  // Saves a change still pending.
  ~TCryptedFile();
  TCryptedFile(const TCryptedFile&) = delete;
  TCryptedFile& operator=(const TCryptedFile&) = delete;

  // Reads the file into the entry list. A missing file empties the list and
  // is no error. A file that cannot be read empties the list and returns
  // the error; the writing operations then change nothing.
  Status Load();
  // Writes the file when a change is pending.
  Status Save();

  // Section and key are matched exactly (letter case counts). Each of these
  // loads the file first; the writing ones save at once.
  //
  // The value of the last entry "section.key=...", else `fallback`.
  std::string ReadValue(std::string_view section, std::string_view key, std::string_view fallback);
  // The value as a decimal number; `fallback` when missing, and also when it
  // is not a number, which is reported as kInvalidStore.
  std::int64_t ReadInteger(std::string_view section, std::string_view key, std::int64_t fallback);
  // Replaces every entry of section.key (appends one when there is none).
  Status WriteValue(std::string_view section, std::string_view key, std::string_view value);
  Status WriteInteger(std::string_view section, std::string_view key, std::int64_t value);
  // Removes every entry of section.key.
  Status DeleteKey(std::string_view section, std::string_view key);
  // Removes every "<account>.Password=" entry of the account; the account
  // list in "General" is the caller's to rewrite.
  Status DeleteAccountPassword(std::string_view account);
  // Appends to `names` the section of every entry (the text before its
  // first "."), each name once; names already in the list are not repeated.
  void SectionNames(std::vector<std::string>* names);

  // The engine's look-ups. The user name of an account: for the default
  // account ("-=default=-" or empty) the stored default user name (empty
  // when none), else the account name itself; the account name when the
  // store cannot be read.
  std::string UserName(std::string_view account);
  // The plain password of an account. An account that has no password entry
  // logs "ERROR: Login account not on account list. (<account>)" through
  // `log_line` and gives the empty password. A password that cannot be
  // deciphered gives "-=error=-" (and kInvalidStore).
  std::string Password(std::string_view account, const SecurityLogFn& log_line);

  // Entries held after the last load or change.
  std::size_t count() const { return entries_.size(); }
  bool modified() const { return modified_; }
  const std::string& path() const { return path_; }

 private:
  Status LoadEntries();
  std::string Decrypt(std::string_view text, std::string_view key);
  std::optional<std::string> FindValue(std::string_view section, std::string_view key,
                                       Status* load_status = nullptr);
  Status ReplaceEntries(std::string_view prefix, std::optional<std::string> replacement);
  // Hands a kInvalidStore met during the operation to the handler, once.
  void FinishOperation();
  void Report(SecurityProblem problem, const Status& detail);

  std::string path_;
  SecurityKeys keys_;
  SecurityProblemHandler on_problem_;
  std::vector<std::string> entries_;  // each enciphered with key B
  bool modified_ = false;
  std::optional<Status> invalid_;  // the first decipher failure of this operation
};

}  // namespace vek
