// The "Options" child of vekconfig (TOptionsChild): backup drive, limits and
// the self-maintenance time, machine switches, the login accounts of the
// credential store, the mail settings with the test mail, and the switch to
// managing another computer. A view of config/options_model.h.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>

#include "config/gui/app_context.h"
#include "config/options_model.h"
#include "config/shadow_page.h"

#include <QComboBox>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTreeWidget;

namespace vek::config::gui {

class TimeField;

// A combo box that fills its list when it is opened.
class FetchingCombo : public QComboBox {
 public:
  std::function<void()> before_popup;

 protected:
  void showPopup() override {
    if (before_popup) before_popup();
    QComboBox::showPopup();
  }
};

class OptionsChild : public QWidget {
  Q_OBJECT
 public:
  OptionsChild(AppContext context, Prompts prompts, QWidget* parent = nullptr);

  // Switches control to another computer (a machine of the tree) or back to
  // this one (nothing); returns the message to show. Installed by the
  // owner of remote mode; without it the "Remote VEK" page stays hidden.
  using SwitchControlFn = std::function<QString(const std::optional<RemoteMachine>& machine)>;
  void set_switch_control(SwitchControlFn fn);
  bool remote_available() const { return static_cast<bool>(switch_control_); }

  // "Save Options": false when a field was refused (message shown).
  bool Save();
  // "Cancel": the stored options back into the fields.
  void Reload();
  // Leaving or closing the window: asks to save a change.
  void Leave();
  bool changed() const { return changed_; }

  // The "Accounts" list, in list order (used by the session dialogs).
  QStringList AccountNames() const;
  void ListAccounts();
  // "OK" of the accounts page: true when the wizard may go on.
  bool AddOrChangeUser();
  void SetDefaultPressed();
  void DeletePressed();
  void ChangePasswordPressed();
  // "Check" of the mail page.
  void CheckPressed();
  // "Change Backup Drive": true when a drive was chosen (the application
  // is then to end: TerminateRequested).
  // `choose` gives the letter and whether it is removable, nothing on Cancel.
  bool ChangeDrive(const std::function<std::optional<std::pair<char, bool>>()>& choose);
  void ShowPage(const QString& title);
  // The entries of the domain list and of a domain's user list.
  static QStringList DomainEntries();
  static QStringList UserEntries(const QString& domain);
  // Copies the account fields in (the first-run wizard).
  void SetAccountFields(const QString& domain, const QString& user, const QString& password,
                        const QString& confirmation);
  // Copies the mail fields in (the first-run wizard).
  void SetMailFields(const QString& email, const QString& server, const QString& port);

  // The fields, for the first-run wizard and the tests.
  GeneralOptions Fields() const;
  QTabWidget* pages() const { return pages_; }
  QLineEdit* days_field() const { return days_; }
  QLineEdit* percent_field() const { return percent_; }
  TimeField* hours_field() const { return hours_; }
  TimeField* minutes_field() const { return minutes_; }
  QCheckBox* show_wizard_box() const { return show_wizard_; }
  QCheckBox* auto_recovery_box() const { return auto_recovery_; }
  QCheckBox* hide_machine_box() const { return hide_machine_; }
  QComboBox* domain_combo() const { return domain_; }
  QComboBox* user_combo() const { return user_; }
  QLineEdit* password_field() const { return password_; }
  QLineEdit* confirm_field() const { return confirm_; }
  QListWidget* account_list() const { return accounts_; }
  QLineEdit* email_field() const { return email_; }
  QCheckBox* smtp_box() const { return smtp_; }
  QCheckBox* mapi_box() const { return mapi_; }
  QLineEdit* server_field() const { return server_; }
  QLineEdit* port_field() const { return port_; }
  QPlainTextEdit* status_log() const { return status_; }
  QTreeWidget* remote_tree() const { return remote_tree_; }
  QRadioButton* other_computer_button() const { return other_; }
  QComboBox* remote_account_combo() const { return remote_account_; }
  // The report sender used by "Check" (tests: the build's library).
  void set_sender_library(std::string path) { sender_library_ = std::move(path); }
  void SetMethod(MailMethod method);
  // "A&dd..." of the remote page with the computer name given.
  void AddRemoteMachine(const QString& computer);
  void RemoveRemoteMachine();
  void ControlSelectedPressed();

  // The "Outlook Shadow" page: a typed folder added as a mail source (false
  // with the reason told when it holds no mail), and "Find my mail" below a
  // home folder (Windows form).
  bool AddShadowSource(const QString& folder);
  void FindMyMail(const std::string& home);
  QLineEdit* shadow_folder_field() const { return shadow_folder_; }
  QTreeWidget* shadow_source_list() const { return shadow_sources_; }
  QCheckBox* shadow_encrypt_box() const { return shadow_encrypt_; }
  ShadowPage ShadowFields() const;

 Q_SIGNALS:
  void TerminateRequested();
  void AccountsChanged();

 private:
  QWidget* GeneralPage();
  QWidget* AccountsPage();
  QWidget* EmailPage();
  QWidget* RemotePage();
  QWidget* OutlookShadowPage();
  void ShowShadowSources(const std::vector<mailbox::shadow::ShadowSource>& sources);
  void Changed();
  void ResetPasswordFields();
  void ShowingAccounts();
  void FillDomains();
  void FillUsers();
  void LoadRemoteTree();
  void SaveRemoteTree();
  void RemoteChoiceChanged();
  std::string sessions_folder() const;
  std::string security_path() const { return sessions_folder() + "security.vek"; }
  bool Tell(const AccountOutcome& outcome);

  AppContext context_;
  Prompts prompts_;
  SwitchControlFn switch_control_;
  std::string sender_library_;
  GeneralOptions held_;
  bool changed_ = false;
  bool loading_ = false;
  bool remote_ = false;
  QString remembered_percent_ = "80";
  QTabWidget* pages_;
  QLabel* drive_label_;
  QLabel* fullness_;
  QLineEdit *days_, *percent_;
  TimeField *hours_, *minutes_;
  QCheckBox *show_wizard_, *auto_recovery_, *hide_machine_;
  QComboBox *domain_, *user_;
  QLineEdit *password_, *confirm_;
  QListWidget* accounts_;
  QLineEdit *email_, *server_, *port_, *smtp_user_, *smtp_password_;
  QCheckBox *smtp_, *mapi_;
  QLabel *server_label_, *port_label_;
  QPlainTextEdit* status_;
  QRadioButton *this_, *other_;
  QTreeWidget* remote_tree_;
  QPushButton *remote_add_, *remote_remove_;
  QLabel* remote_account_label_;
  QComboBox* remote_account_;
  QLineEdit* shadow_folder_;
  QTreeWidget* shadow_sources_;
  QCheckBox* shadow_encrypt_;
  ShadowPage shadow_held_;
};

}  // namespace vek::config::gui
