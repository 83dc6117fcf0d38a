// The first-run options wizard (TfrmOptionsWizard): the login account and
// the mail settings a new installation needs, entered through the pages of
// the options window.
#pragma once

#include <QWizard>

#include "config/gui/app_context.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;

namespace vek::config::gui {

class FetchingCombo;
class OptionsChild;

class OptionsWizard : public QWizard {
  Q_OBJECT
 public:
  OptionsWizard(OptionsChild* options, QWidget* parent = nullptr);

  // "&Next >" of the accounts page: the account through the options
  // window; false keeps the page.
  bool AccountsNext();
  // "Check" of the mail page.
  void CheckPressed();
  // "&Next >" of the mail page: the options are saved.
  bool MailNext();

  QComboBox* domain_combo() const;
  QComboBox* user_combo() const;
  QLineEdit* password_field() const { return password_; }
  QLineEdit* confirm_field() const { return confirm_; }
  QLineEdit* email_field() const { return email_; }
  QLineEdit* server_field() const { return server_; }
  QLineEdit* port_field() const { return port_; }
  QCheckBox* smtp_box() const { return smtp_; }
  QCheckBox* mapi_box() const { return mapi_; }
  QPlainTextEdit* result_memo() const { return memo_; }

  enum Page { kWelcome, kAccounts, kMail, kFinish };

 private:
  void LoadMailPage();
  void CopyMailFields();

  OptionsChild* options_;
  FetchingCombo *domain_, *user_;
  QLineEdit *password_, *confirm_, *email_, *server_, *port_;
  QCheckBox *smtp_, *mapi_;
  QPlainTextEdit* memo_;
};

}  // namespace vek::config::gui
