// What the options window of vekconfig edits: the settings that hold for
// the whole installation ("sessions.vek" [General]: backup drive, limits,
// the time of the daily self-maintenance run, mail settings, machine
// switches), the accounts of the credential store "security.vek", and the
// test mail sent through the report sender library. No window toolkit here.
//
// Every operation opens the file, changes it and closes it again (one atomic
// write per operation). Passwords are written enciphered only: account
// passwords by the credential store, the mail password as an enciphered
// "SmtpPass".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/backup_drive.h"
#include "platform/status.h"

namespace vek::config {

// The "Default Email:" text until the user gives one. It differs from the
// session dialog's placeholder (kPlaceholderEmail), which "Check" refuses.
inline constexpr std::string_view kPlaceholderDefaultEmail = "admin@example.com";
inline constexpr std::string_view kDefaultSmtpPort = "smtp";
inline constexpr std::string_view kDefaultShadowFolder = "C:\\Outlook Shadow";
inline constexpr std::string_view kTestMailSubject = "VEK - Vektorium - test";

// The password fields' text after every account operation; for an existing
// account it means "keep the password".
inline constexpr std::string_view kPasswordPlaceholder = "-= you wish =-";
// Texts the domain and user combo boxes hold before a list is fetched.
inline constexpr std::string_view kClickToGetList = "Click to get list...";
inline constexpr std::string_view kNoDomain = "-=No domain=-";
inline constexpr std::string_view kNtOnly = "Windows NT/2000 version only";

// Messages of the options window.
inline constexpr std::string_view kMsgSaveOptions = "Save changes to VEK configuration?";
inline constexpr std::string_view kMsgBadEmail = "Please insert a correct Email address";
inline constexpr std::string_view kMsgBadSmtpServer =
    "Please insert a correct SMTP server. Please consult your network administrator.";
inline constexpr std::string_view kMsgSessionBadSmtp =
    "Please insert a correct SMTP settings in the \"Email Settings\" section under the \"Options\" form. "
    "Please consult your network administrator.";
inline constexpr std::string_view kMsgChangePassword = "Do you really want to change password?";
inline constexpr std::string_view kMsgPasswordMismatch = "Password and its confirmation are not identical!";
inline constexpr std::string_view kMsgDeleteAccount = "Do you really want to delete this account?";
inline constexpr std::string_view kMsgDeleteDefault = "You cannot delete default account!";
inline constexpr std::string_view kMsgUserDeleted = "User deleted!";
inline constexpr std::string_view kMsgBadTime = "The self-maintenance session time is not a valid time of day.";

// ---------------------------------------------------------------------------
// General options

enum class MailMethod { kSmtp, kMapi };

// The values of the "General" tab and the mail fields, as the window holds
// them. Number fields stay texts: the save decides what a text gives.
struct GeneralOptions {
  char backup_drive = 'C';
  std::string percent = "80";  // "BackupPercent"
  std::string days = "30";     // "HistoryDays"
  std::string hours = "04";    // "DeleteSessionTime"
  std::string minutes = "00";
  bool move_to_recycle = false;
  bool hide_machine = false;
  bool show_wizard = true;
  bool removable_drive = false;
  MailMethod method = MailMethod::kMapi;  // "EmailMethod", written at once
  std::string smtp_server;                // kSmtpServerPlaceholder when missing
  std::string default_email{kPlaceholderDefaultEmail};
  std::string smtp_port{kDefaultSmtpPort};
  std::string smtp_user;
  std::string smtp_password;  // plain, in memory only
  std::string shadow_folder{kDefaultShadowFolder};
  bool operator==(const GeneralOptions&) const = default;
};

// The options as stored in `sessions_folder` (Windows form, trailing "\"):
// sessions.vek [General], the backup drive from position.vek when
// sessions.vek names none. An enciphered "SmtpPass" is deciphered.
GeneralOptions LoadGeneralOptions(const std::string& sessions_folder);

// The field rules of the number fields.
// Percent while typing: not a number -> "0", above 100 -> "100".
std::string PercentWhileTyping(std::string_view text);
// Percent on leaving the field: empty, longer than 3 characters or 100 and
// more gives back `remembered`; else the text stands (and is remembered).
std::string PercentOnExit(std::string_view text, std::string_view remembered);
// A days, hours or minutes text that is not an integer becomes "00".
std::string IntegerOrZeros(std::string_view text);

// "BackupPercent" and "HistoryDays" of the texts: 80 and 30 when not a
// number; the stored value is a byte (0..255), larger numbers give 255.
int PercentValue(std::string_view text);
int DaysValue(std::string_view text);
// "DeleteSessionTime" in milliseconds after midnight; nothing when the
// fields are no time of day.
std::optional<std::int64_t> DeleteSessionTimeOf(std::string_view hours, std::string_view minutes);
// Hours and minutes texts ("hh", "nn") of a stored time.
std::pair<std::string, std::string> TimeFieldsOf(std::int64_t milliseconds);

// Save of the general options. Writes sessions.vek [General] in this order:
// BackupPercent, HistoryDays, DeleteSessionTime, MoveToRecycle, HideMachine,
// ShowWizard, SmtpServer, DefaultEmail, SmtpPort, SmtpUser, SmtpPass
// (enciphered), ShadowFolder, RemovableDrive. Creates the store folders
// "<drive>:\backup\" and "<drive>:\backup\current\" when missing (a drive
// that is not there is no error: the store is made by its first run).
// A time that is no time of day is refused (kMsgBadTime) and nothing is
// written.
struct SaveResult {
  Status status;
  std::string message;  // shown to the user when not empty
};
SaveResult SaveGeneralOptions(const std::string& sessions_folder, const GeneralOptions& options);

// "Change Backup Drive" after the drive was chosen: saves the options (the
// store folders on the new drive), then the drive as a chosen drive is
// written (ChooseBackupDrive). The window then shows kMsgMustClose and ends.
SaveResult ChangeBackupDrive(const std::string& sessions_folder, const std::string& program_folder,
                             GeneralOptions options, char drive, bool removable);

// The switches written at once on a click. Those marked "only when
// sessions.vek exists" do nothing on a fresh installation.
Status WriteShowWizard(const std::string& sessions_folder, bool on);
Status WriteUseAutoRecovery(const std::string& sessions_folder, bool on);  // only when sessions.vek exists
Status WriteHideMachine(const std::string& sessions_folder, bool on);      // only when sessions.vek exists
Status WriteEmailMethod(const std::string& sessions_folder, MailMethod method);  // only when sessions.vek exists
// "EmailMethod": "SMTP" is SMTP, anything else (and missing) MAPI.
MailMethod ReadEmailMethod(const std::string& sessions_folder);
// "UseAutoRecovery" as stored (default on).
bool ReadUseAutoRecovery(const std::string& sessions_folder);

// ---------------------------------------------------------------------------
// Test mail

// What a "Check" gave: either a refusal shown in a message box (nothing was
// sent or written), or the report sender's result text for the memo.
struct TestMailOutcome {
  std::string refusal;
  std::string result;
  int code = 0;  // the export's return: -1 when the status holds "Error:"
};

// Sends the test mail (subject kTestMailSubject, no attachment) to `to`
// through the report sender library at `sender_library` (Windows path;
// empty: the program folder's libveksend.so): over SMTP with the settings
// of sessions.vek, or through the local mail system for MAPI. The sender is
// the address the engine mails its reports from. A library that cannot be
// loaded gives a result text that says so.
TestMailOutcome SendTestMail(const std::string& sessions_folder, std::string_view to, MailMethod method,
                             const std::string& sender_library = "");

// The session options dialog's "Check": refuses the session dialog's
// placeholder address, and, when the options' method is SMTP, the
// placeholder server (kMsgSessionBadSmtp); else sends the test mail with
// the options' method.
TestMailOutcome CheckSessionTestMail(const std::string& sessions_folder, std::string_view to,
                                     const std::string& sender_library = "");

// The options window's "Check": refuses the session dialog's placeholder
// address and, in SMTP mode, the placeholder server; in SMTP mode writes
// SmtpServer, DefaultEmail, SmtpPort, SmtpUser and SmtpPass (enciphered)
// first; then sends the test mail to the default address.
TestMailOutcome CheckOptionsTestMail(const std::string& sessions_folder, const GeneralOptions& options,
                                     const std::string& sender_library = "");

// ---------------------------------------------------------------------------
// Accounts of the credential store

struct AccountList {
  std::vector<std::string> names;  // sorted by text
  std::string default_name;        // "Default_Username"
};

// What an account operation gave: `ok` false keeps the page (wizard); a
// message, when set, is shown with its kind.
enum class AccountMessageKind { kNone, kInformation, kWarning, kError };
struct AccountOutcome {
  bool ok = false;
  std::string message;
  AccountMessageKind kind = AccountMessageKind::kNone;
};

// The accounts of `security_path` (Windows path of security.vek). A store
// that cannot be deciphered is deleted and reported (see AccountOutcome of
// the operations); here it lists nothing.
AccountList ListAccounts(const std::string& security_path);

// The account name the OK button adds: "<domain>\<user>" when a real
// domain is chosen and the user text holds no "\", else the user text.
std::string AccountNameOf(std::string_view domain_text, std::string_view user_text);

// "OK": adds a new account or changes the password of an existing one.
// For an existing account a password other than the placeholder is
// changed only when `confirm_change` (asked kMsgChangePassword) says yes.
// A password that differs from its confirmation is refused with
// kMsgPasswordMismatch and nothing is written. The first account becomes
// the default; changing the default account's password rewrites
// "Default_Password" too.
AccountOutcome AddOrChangeAccount(const std::string& security_path, std::string_view name,
                                  std::string_view password, std::string_view confirmation,
                                  const std::function<bool()>& confirm_change);
// "&Set default": the account becomes the default with its own password.
AccountOutcome MakeDefaultAccount(const std::string& security_path, std::string_view name);
// "D&elete" after the question kMsgDeleteAccount was answered Yes: the
// default account is refused (kMsgDeleteDefault); else its password goes
// and the account list is renumbered; kMsgUserDeleted.
AccountOutcome DeleteAccount(const std::string& security_path, std::string_view name);

// ---------------------------------------------------------------------------
// Remote mode: the computers of the "Remote VEK" page

inline constexpr std::string_view kRemoteVekFile = "RemoteVek.vek";
inline constexpr std::string_view kMachineNodePrefix = "Machine Name: ";
inline constexpr std::string_view kAccountNodePrefix = "Logon Account: ";
inline constexpr std::string_view kMsgChooseComputer = "Please choose a computer to control";
inline constexpr std::string_view kMsgControlOther = "Are you sure you want to control other computer ?";

struct RemoteMachine {
  std::string computer;
  std::string account;  // "-=default=-" or an account of the credential store
  bool operator==(const RemoteMachine&) const = default;
};

// The tree of "RemoteVek.vek" in the sessions folder: one node a line,
// "Machine Name: <computer>" with its child "Logon Account: <account>"
// indented by a tab. Lines of another shape are skipped.
std::vector<RemoteMachine> LoadRemoteMachines(const std::string& sessions_folder);
Status SaveRemoteMachines(const std::string& sessions_folder, const std::vector<RemoteMachine>& machines);
// Adds the computer unless one of that name (letter case ignored) is there.
bool AddRemoteMachine(std::vector<RemoteMachine>* machines, std::string_view computer, std::string_view account);

// Switch control: to the machine (its account resolved through the
// credential store of `local_sessions_folder`: "-=default=-" is the default
// account) or, without one, back to this computer. On success the managed
// installation changes and the message is "Control other machine : <name>"
// or "Control returned to this machine." (none while closing); on failure
// nothing changes and the message is the connection error.
struct SwitchOutcome {
  bool switched = false;
  std::string message;
};
SwitchOutcome SwitchControl(const std::string& local_program_folder, const std::string& local_sessions_folder,
                            const std::optional<RemoteMachine>& machine, bool closing = false);

}  // namespace vek::config
