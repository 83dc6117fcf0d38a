#include "config/options_model.h"

#include <algorithm>
#include <cctype>

#include "common/ini.h"
#include "common/security.h"
#include "common/uMaskClass.h"
#include "config/installation.h"
#include "config/schedule_model.h"
#include "config/session_model.h"
#include "engine/after_run.h"
#include "engine/names.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/text.h"
#include "send/smtp_settings.h"
#include "send/veksend.h"
#include "shared/password_cipher.h"

namespace vek::config {
namespace {

constexpr std::string_view kGeneral = "General";
constexpr std::int64_t kMsPerMinute = 60 * 1000;
constexpr std::int64_t kDefaultDeleteSessionTime = 4 * 60 * kMsPerMinute;

std::string SessionsFile(const std::string& folder) { return folder + std::string(engine::kSessionsFile); }

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

std::string Trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

// A decimal number of the text with blanks around it, or nothing.
std::optional<std::int64_t> NumberOf(std::string_view text) {
  const std::string trimmed = Trimmed(text);
  if (!AllDigits(trimmed) || trimmed.size() > 9) return std::nullopt;
  return std::stoll(trimmed);
}

std::string TwoDigits(std::int64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// The "SmtpPass" value of a plain password: enciphered, or empty.
std::string StoredSmtpPass(std::string_view plain) {
  return plain.empty() ? std::string() : send::EncipheredSmtpPass(plain);
}

// The mail keys "Check" and the save write, in their order.
void WriteMailKeys(BigIniFile& file, const GeneralOptions& o, bool with_default_email) {
  file.WriteString(kGeneral, "SmtpServer", o.smtp_server);
  if (with_default_email) file.WriteString(kGeneral, "DefaultEmail", o.default_email);
  file.WriteString(kGeneral, "SmtpPort", o.smtp_port);
  file.WriteString(kGeneral, "SmtpUser", o.smtp_user);
  file.WriteString(kGeneral, "SmtpPass", StoredSmtpPass(o.smtp_password));
}

Status WriteIfSessionsExist(const std::string& sessions_folder, std::string_view key, std::string_view value) {
  const std::string path = SessionsFile(sessions_folder);
  if (!platform::FileExists(path)) return Status::Ok();
  return IniFile(path).WriteString(kGeneral, key, value);
}

// The credential store as the configuration application uses it: a store
// that cannot be deciphered is deleted and the user told; a failed write
// is told.
class Accounts {
 public:
  explicit Accounts(const std::string& path)
      : path_(path), store_(path, [this](SecurityProblem problem, const Status&) { problems_.push_back(problem); }) {}

  TCryptedFile& store() { return store_; }
  const std::string& path() const { return path_; }

  // The message of a problem met so far, which then replaces the outcome.
  std::optional<AccountOutcome> Problem() {
    if (problems_.empty()) return std::nullopt;
    AccountOutcome outcome;
    outcome.kind = AccountMessageKind::kError;
    if (std::find(problems_.begin(), problems_.end(), SecurityProblem::kInvalidStore) != problems_.end()) {
      platform::DeleteFile(path_);
      outcome.message = kConfigSecurityInvalidText;
    } else {
      outcome.message = kSecurityWriteFailedText;
    }
    problems_.clear();
    return outcome;
  }

  std::int64_t Total() { return store_.ReadInteger(kGeneral, "Total", 0); }
  std::string Account(std::int64_t n) { return store_.ReadValue(kGeneral, "Account" + std::to_string(n), ""); }
  std::optional<std::int64_t> Find(std::string_view name) {
    const std::int64_t total = Total();
    for (std::int64_t n = 1; n <= total; ++n) {
      if (Account(n) == name) return n;
    }
    return std::nullopt;
  }
  std::string Default() { return store_.ReadValue(kGeneral, "Default_Username", ""); }
  std::string Encipher(std::string_view plain) { return EncipherPassword(plain, keys_.b); }
  void SetDefault(std::string_view name, std::string_view plain) {
    store_.WriteValue(kGeneral, "Default_Username", name);
    store_.WriteValue(kGeneral, "Default_Password", Encipher(plain));
  }

 private:
  std::string path_;
  SecurityKeys keys_ = ReadSecurityKeys();
  std::vector<SecurityProblem> problems_;
  TCryptedFile store_;
};

AccountOutcome Done(Accounts& accounts, AccountOutcome outcome) {
  if (std::optional<AccountOutcome> problem = accounts.Problem()) return *problem;
  return outcome;
}

AccountOutcome Message(bool ok, std::string_view text, AccountMessageKind kind) {
  return AccountOutcome{ok, std::string(text), kind};
}

}  // namespace

// ---------------------------------------------------------------------------
// General options

GeneralOptions LoadGeneralOptions(const std::string& sessions_folder) {
  const IniFile sessions(SessionsFile(sessions_folder));
  GeneralOptions o;
  o.backup_drive = ConfiguredBackupDrive(sessions_folder);
  o.percent = std::to_string(sessions.ReadInteger(kGeneral, "BackupPercent", 80));
  o.days = std::to_string(sessions.ReadInteger(kGeneral, "HistoryDays", 30));
  std::tie(o.hours, o.minutes) =
      TimeFieldsOf(sessions.ReadInteger(kGeneral, "DeleteSessionTime", kDefaultDeleteSessionTime));
  o.move_to_recycle = sessions.ReadBool(kGeneral, "MoveToRecycle", false);
  o.hide_machine = sessions.ReadBool(kGeneral, "HideMachine", false);
  o.show_wizard = sessions.ReadBool(kGeneral, "ShowWizard", true);
  o.removable_drive = sessions.ReadBool(kGeneral, "RemovableDrive", false);
  o.method = ReadEmailMethod(sessions_folder);
  const send::SmtpSettings smtp = send::ReadSmtpSettings(SessionsFile(sessions_folder));
  o.smtp_server = smtp.server;
  o.smtp_port = smtp.port;
  o.smtp_user = smtp.user;
  o.smtp_password = smtp.password;
  o.default_email = sessions.ReadString(kGeneral, "DefaultEmail", kPlaceholderDefaultEmail);
  o.shadow_folder = sessions.ReadString(kGeneral, "ShadowFolder", kDefaultShadowFolder);
  return o;
}

std::string PercentWhileTyping(std::string_view text) {
  const std::optional<std::int64_t> n = NumberOf(text);
  if (!n) return "0";
  if (*n > 100) return "100";
  return std::string(text);
}

std::string PercentOnExit(std::string_view text, std::string_view remembered) {
  const std::optional<std::int64_t> n = NumberOf(text);
  if (text.empty() || text.size() > 3 || !n || *n >= 100) return std::string(remembered);
  return std::string(text);
}

std::string IntegerOrZeros(std::string_view text) {
  std::int64_t value = 0;
  return ParseIniInteger(text, &value) ? std::string(text) : "00";
}

int PercentValue(std::string_view text) {
  const std::optional<std::int64_t> n = NumberOf(text);
  return n ? static_cast<int>(std::min<std::int64_t>(*n, 255)) : 80;
}

int DaysValue(std::string_view text) {
  const std::optional<std::int64_t> n = NumberOf(text);
  return n ? static_cast<int>(std::min<std::int64_t>(*n, 255)) : 30;
}

std::optional<std::int64_t> DeleteSessionTimeOf(std::string_view hours, std::string_view minutes) {
  const std::optional<std::int64_t> h = NumberOf(hours);
  const std::optional<std::int64_t> m = NumberOf(minutes);
  if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
  return (*h * 60 + *m) * kMsPerMinute;
}

std::pair<std::string, std::string> TimeFieldsOf(std::int64_t milliseconds) {
  if (milliseconds < 0 || milliseconds >= 24 * 60 * kMsPerMinute) milliseconds = kDefaultDeleteSessionTime;
  const std::int64_t minutes = milliseconds / kMsPerMinute;
  return {TwoDigits(minutes / 60), TwoDigits(minutes % 60)};
}

SaveResult SaveGeneralOptions(const std::string& sessions_folder, const GeneralOptions& o) {
  const std::optional<std::int64_t> time = DeleteSessionTimeOf(o.hours, o.minutes);
  if (!time) return {Status::Error(kErrorInvalidData, std::string(kMsgBadTime)), std::string(kMsgBadTime)};

  // The store's first folders; a drive that is not there now gets them
  // from its first run.
  const std::string store = std::string(1, o.backup_drive) + ":\\backup\\";
  if (!platform::FolderExists(store)) platform::CreateFolders(store);
  platform::CreateFolders(store + "current\\");

  BigIniFile file(SessionsFile(sessions_folder));
  if (!file.load_status().ok()) return {file.load_status(), ""};
  file.WriteInteger(kGeneral, "BackupPercent", PercentValue(o.percent));
  file.WriteInteger(kGeneral, "HistoryDays", DaysValue(o.days));
  file.WriteInteger(kGeneral, "DeleteSessionTime", *time);
  file.WriteBool(kGeneral, "MoveToRecycle", o.move_to_recycle);
  file.WriteBool(kGeneral, "HideMachine", o.hide_machine);
  file.WriteBool(kGeneral, "ShowWizard", o.show_wizard);
  WriteMailKeys(file, o, true);
  file.WriteString(kGeneral, "ShadowFolder", o.shadow_folder);
  file.WriteBool(kGeneral, "RemovableDrive", o.removable_drive);
  return {file.Close(), ""};
}

SaveResult ChangeBackupDrive(const std::string& sessions_folder, const std::string& program_folder,
                             GeneralOptions options, char drive, bool removable) {
  options.backup_drive = static_cast<char>(std::toupper(static_cast<unsigned char>(drive)));
  options.removable_drive = removable;
  SaveResult saved = SaveGeneralOptions(sessions_folder, options);
  if (!saved.status.ok()) return saved;
  return {ChooseBackupDrive(sessions_folder, program_folder, options.backup_drive, removable), ""};
}

Status WriteShowWizard(const std::string& sessions_folder, bool on) {
  return IniFile(SessionsFile(sessions_folder)).WriteBool(kGeneral, "ShowWizard", on);
}

Status WriteUseAutoRecovery(const std::string& sessions_folder, bool on) {
  return WriteIfSessionsExist(sessions_folder, "UseAutoRecovery", on ? "1" : "0");
}

Status WriteHideMachine(const std::string& sessions_folder, bool on) {
  return WriteIfSessionsExist(sessions_folder, "HideMachine", on ? "1" : "0");
}

Status WriteEmailMethod(const std::string& sessions_folder, MailMethod method) {
  return WriteIfSessionsExist(sessions_folder, "EmailMethod", method == MailMethod::kSmtp ? "SMTP" : "MAPI");
}

MailMethod ReadEmailMethod(const std::string& sessions_folder) {
  return IniFile(SessionsFile(sessions_folder)).ReadString(kGeneral, "EmailMethod", "MAPI") == "SMTP"
             ? MailMethod::kSmtp
             : MailMethod::kMapi;
}

bool ReadUseAutoRecovery(const std::string& sessions_folder) {
  return IniFile(SessionsFile(sessions_folder)).ReadBool(kGeneral, "UseAutoRecovery", true);
}

// ---------------------------------------------------------------------------
// Test mail

TestMailOutcome SendTestMail(const std::string& sessions_folder, std::string_view to, MailMethod method,
                             const std::string& sender_library) {
  TestMailOutcome outcome;
  std::string load_error;
  engine::ReportSender sender(sender_library.empty() ? engine::DefaultReportSenderPath() : sender_library,
                              [&load_error](const std::string& line) { load_error = line; });
  const std::string computer = platform::ComputerName();
  const std::string from =
      engine::ReadEmailFrom(sessions_folder, computer.empty() ? engine::kLocalDrivesLabel : computer);
  const int mode = method == MailMethod::kSmtp ? send::kModeSmtp : send::kModeLocalMail;
  std::optional<std::string> result = sender.Call(from, kTestMailSubject, to, mode, "", &outcome.code);
  outcome.result = result ? *result : load_error;
  return outcome;
}

TestMailOutcome CheckSessionTestMail(const std::string& sessions_folder, std::string_view to,
                                     const std::string& sender_library) {
  if (to == kPlaceholderEmail) return {std::string(kMsgBadEmail), "", 0};
  const MailMethod method = ReadEmailMethod(sessions_folder);
  if (method == MailMethod::kSmtp &&
      send::ReadSmtpSettings(SessionsFile(sessions_folder)).server == send::kSmtpServerPlaceholder) {
    return {std::string(kMsgSessionBadSmtp), "", 0};
  }
  return SendTestMail(sessions_folder, to, method, sender_library);
}

TestMailOutcome CheckOptionsTestMail(const std::string& sessions_folder, const GeneralOptions& options,
                                     const std::string& sender_library) {
  if (options.default_email == kPlaceholderEmail) return {std::string(kMsgBadEmail), "", 0};
  if (options.method == MailMethod::kSmtp) {
    if (options.smtp_server == send::kSmtpServerPlaceholder) return {std::string(kMsgBadSmtpServer), "", 0};
    BigIniFile file(SessionsFile(sessions_folder));
    WriteMailKeys(file, options, true);
    if (Status s = file.Close(); !s.ok()) return {"", s.message(), -1};
  }
  return SendTestMail(sessions_folder, options.default_email, options.method, sender_library);
}

// ---------------------------------------------------------------------------
// Accounts

AccountList ListAccounts(const std::string& security_path) {
  Accounts accounts(security_path);
  AccountList list;
  const std::int64_t total = accounts.Total();
  list.default_name = accounts.Default();
  for (std::int64_t n = 1; n <= total; ++n) list.names.push_back(accounts.Account(n));
  if (accounts.Problem()) return {};
  std::sort(list.names.begin(), list.names.end());
  return list;
}

std::string AccountNameOf(std::string_view domain_text, std::string_view user_text) {
  const bool real_domain = domain_text != kClickToGetList && domain_text != kNoDomain && domain_text != kNtOnly &&
                           !domain_text.empty();
  if (real_domain && user_text.find('\\') == std::string_view::npos && user_text != kClickToGetList) {
    return std::string(domain_text) + "\\" + std::string(user_text);
  }
  return std::string(user_text);
}

AccountOutcome AddOrChangeAccount(const std::string& security_path, std::string_view name,
                                  std::string_view password, std::string_view confirmation,
                                  const std::function<bool()>& confirm_change) {
  if (name.empty() || name == kClickToGetList) return {};
  Accounts accounts(security_path);
  if (accounts.Find(name)) {
    if (password == kPasswordPlaceholder || !confirm_change()) return Done(accounts, {true, "", {}});
    if (password != confirmation) return Message(false, kMsgPasswordMismatch, AccountMessageKind::kWarning);
    accounts.store().WriteValue(name, "Password", accounts.Encipher(password));
    if (accounts.Default() == name) accounts.SetDefault(name, password);
    return Done(accounts, {true, "", {}});
  }
  if (std::optional<AccountOutcome> problem = accounts.Problem()) return *problem;
  if (password != confirmation) return Message(false, kMsgPasswordMismatch, AccountMessageKind::kWarning);
  const std::int64_t total = accounts.Total() + 1;
  accounts.store().WriteInteger(kGeneral, "Total", total);
  accounts.store().WriteValue(kGeneral, "Account" + std::to_string(total), name);
  accounts.store().WriteValue(name, "Password", accounts.Encipher(password));
  if (accounts.Default().empty()) accounts.SetDefault(name, password);
  return Done(accounts, {true, "", {}});
}

AccountOutcome MakeDefaultAccount(const std::string& security_path, std::string_view name) {
  Accounts accounts(security_path);
  if (!accounts.Find(name)) return Done(accounts, {});
  const std::string stored = accounts.store().ReadValue(name, "Password", "");
  Result<std::string> plain = DecipherPassword(stored, ReadSecurityKeys().b);
  if (!plain.ok()) {
    accounts.Problem();
    platform::DeleteFile(security_path);
    return Message(false, kConfigSecurityInvalidText, AccountMessageKind::kError);
  }
  accounts.SetDefault(name, *plain);
  return Done(accounts, {true, "", {}});
}

AccountOutcome DeleteAccount(const std::string& security_path, std::string_view name) {
  Accounts accounts(security_path);
  if (accounts.Default() == name) return Message(false, kMsgDeleteDefault, AccountMessageKind::kError);
  const std::int64_t old_total = accounts.Total();
  if (std::optional<AccountOutcome> problem = accounts.Problem()) return *problem;
  TCryptedFile& store = accounts.store();
  store.DeleteAccountPassword(name);
  std::vector<std::string> sections;
  store.SectionNames(&sections);
  for (std::int64_t n = 1; n <= old_total; ++n) store.DeleteKey(kGeneral, "Account" + std::to_string(n));
  std::erase(sections, std::string(kGeneral));
  for (std::size_t i = 0; i < sections.size(); ++i) {
    store.WriteValue(kGeneral, "Account" + std::to_string(i + 1), sections[i]);
  }
  store.WriteInteger(kGeneral, "Total", static_cast<std::int64_t>(sections.size()));
  return Done(accounts, Message(true, kMsgUserDeleted, AccountMessageKind::kInformation));
}

// ---------------------------------------------------------------------------
// Remote machines

std::vector<RemoteMachine> LoadRemoteMachines(const std::string& sessions_folder) {
  std::vector<RemoteMachine> machines;
  Result<std::string> text = platform::ReadWholeFile(sessions_folder + std::string(kRemoteVekFile));
  if (!text.ok()) return machines;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const bool child = !line.empty() && (line.front() == '\t' || line.front() == ' ');
    while (!line.empty() && (line.front() == '\t' || line.front() == ' ')) line.remove_prefix(1);
    if (!child && line.starts_with(kMachineNodePrefix)) {
      machines.push_back({std::string(line.substr(kMachineNodePrefix.size())), std::string(kDefaultAccountName)});
    } else if (child && !machines.empty() && line.starts_with(kAccountNodePrefix)) {
      machines.back().account = line.substr(kAccountNodePrefix.size());
    }
  }
  return machines;
}

Status SaveRemoteMachines(const std::string& sessions_folder, const std::vector<RemoteMachine>& machines) {
  std::string text;
  for (const RemoteMachine& m : machines) {
    text += std::string(kMachineNodePrefix) + m.computer + "\r\n\t" + std::string(kAccountNodePrefix) + m.account +
            "\r\n";
  }
  return platform::WriteFileAtomic(sessions_folder + std::string(kRemoteVekFile), text);
}

bool AddRemoteMachine(std::vector<RemoteMachine>* machines, std::string_view computer, std::string_view account) {
  if (computer.empty()) return false;
  for (const RemoteMachine& m : *machines) {
    if (EqualsIgnoreCase(m.computer, computer)) return false;
  }
  machines->push_back({std::string(computer), std::string(account)});
  return true;
}

SwitchOutcome SwitchControl(const std::string& local_program_folder, const std::string& local_sessions_folder,
                            const std::optional<RemoteMachine>& machine, bool closing) {
  if (!machine) {
    SetCurrentInstallation(LocalInstallation(local_program_folder, local_sessions_folder));
    return {true, closing ? "" : "Control returned to this machine."};
  }
  TCryptedFile store(local_sessions_folder + std::string(kSecurityFileName));
  const std::string user = store.UserName(machine->account);
  const std::string password = store.Password(machine->account, {});
  Result<Installation> remote = OpenRemoteInstallation(machine->computer, user, password);
  if (!remote.ok()) return {false, ConnectErrorMessage(machine->computer)};
  SetCurrentInstallation(std::move(*remote));
  return {true, "Control other machine : " + machine->computer};
}

}  // namespace vek::config
