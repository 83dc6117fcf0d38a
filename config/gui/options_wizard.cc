/*
 * Builds a four-page wizard (welcome, login account, mail settings, finish) that edits nothing
 * itself: each page hands its fields to the OptionsChild it was given and lets that window do the
 * work. "Next" on the accounts page copies the four account fields into the options window and
 * runs its AddOrChangeUser. "Next" on the mail page copies the mail fields and runs its Save.
 * Either refusal keeps the page on screen. The SMTP and MAPI boxes pass the method on at the
 * moment of the click, and "Check" runs the options window's own check and mirrors its status log.
 * The wizard keeps only a pointer to the options window, so that window must stay alive for as
 * long as the wizard is used.
 */
#include "config/gui/options_wizard.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "config/gui/options_child.h"
#include "config/options_model.h"

namespace vek::config::gui {
namespace {

// A page whose "&Next >" asks the wizard first.
class CheckedPage : public QWizardPage {
 public:
  // Asked by validatePage on "&Next >"; when it is empty the page always lets the wizard move on.
  std::function<bool()> on_next;
  // QWizard calls validatePage before leaving a page; returning false keeps the current page,
  // which is how a refused account or a failed save stays on screen.
  bool validatePage() override { return on_next ? on_next() : true; }
};

// The label is created without a parent; the layout it is added to takes it over.
QLabel* Note(const QString& text) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  return label;
}

}  // namespace

OptionsWizard::OptionsWizard(OptionsChild* options, QWidget* parent) : QWizard(parent), options_(options) {
  setObjectName("TfrmOptionsWizard");
  setWindowTitle("VEK - Vektorium");
  setWizardStyle(QWizard::ModernStyle);
  setButtonText(QWizard::NextButton, "&Next >");
  setButtonText(QWizard::BackButton, "< &Back");
  setButtonText(QWizard::FinishButton, "&Finish");

  auto* welcome = new QWizardPage;
  welcome->setTitle("First-Time Configuration");
  auto* welcome_layout = new QVBoxLayout(welcome);
  welcome_layout->addWidget(
      Note("VEK require initial setting for proper operation.\n\nThis wizard sets the account VEK uses to reach "
           "machines, files and folders, and the mail settings of its reports."));

  auto* accounts = new CheckedPage;
  accounts->setTitle("Login Accounts");
  accounts->setSubTitle("What is the account VEK will use to access machine, files and folders?");
  auto* grid = new QGridLayout(accounts);
  domain_ = new FetchingCombo;
  user_ = new FetchingCombo;
  user_->setEditable(true);
  // Both lists start with only the placeholder item; real entries are loaded when a list is about
  // to pop up.
  for (FetchingCombo* combo : {domain_, user_}) combo->addItem(Q(kClickToGetList));
  // Refilling clears the list, so the domain that was shown is put back when it is among the new
  // entries; otherwise the combo keeps whatever item clear() and addItems leave current.
  domain_->before_popup = [this] {
    const QString chosen = domain_->currentText();
    domain_->clear();
    domain_->addItems(OptionsChild::DomainEntries());
    if (domain_->findText(chosen) >= 0) domain_->setCurrentText(chosen);
  };
  // Users are listed for the domain shown at that moment, so the domain has to be chosen before
  // the user list is opened.
  user_->before_popup = [this] {
    user_->clear();
    user_->addItems(OptionsChild::UserEntries(domain_->currentText()));
  };
  password_ = new QLineEdit;
  confirm_ = new QLineEdit;
  for (QLineEdit* field : {password_, confirm_}) field->setEchoMode(QLineEdit::Password);
  // Captions and fields are paired by index, one grid row each, rows 0 to 3.
  const char* captions[] = {"Domain:", "User name: *", "Password:", "Confirm Password:"};
  QWidget* fields[] = {domain_, user_, password_, confirm_};
  for (int i = 0; i < 4; ++i) {
    grid->addWidget(new QLabel(captions[i]), i, 0);
    grid->addWidget(fields[i], i, 1);
  }
  grid->addWidget(Note("You can later add, change and delete accounts on the 'Option' menu"), 4, 0, 1, 2);
  // Stretching the empty row 5 keeps the four fields and the note at the top of the page.
  grid->setRowStretch(5, 1);
  accounts->on_next = [this] { return AccountsNext(); };
  // Return in the password field only moves focus to the confirmation field.
  connect(password_, &QLineEdit::returnPressed, confirm_, [this] { confirm_->setFocus(); });

  auto* mail = new CheckedPage;
  mail->setTitle("Default Email Settings");
  mail->setSubTitle("VEK can use Email for alerts, information etc.");
  auto* mail_grid = new QGridLayout(mail);
  email_ = new QLineEdit;
  smtp_ = new QCheckBox("SMTP");
  mapi_ = new QCheckBox("MAPI");
  server_ = new QLineEdit;
  port_ = new QLineEdit;
  auto* check = new QPushButton("Check");
  memo_ = new QPlainTextEdit;
  memo_->setReadOnly(true);
  memo_->setMaximumHeight(70);
  mail_grid->addWidget(new QLabel("Default Email:"), 0, 0);
  mail_grid->addWidget(email_, 0, 1, 1, 2);
  auto* methods = new QHBoxLayout;
  methods->addWidget(smtp_);
  methods->addWidget(mapi_);
  methods->addStretch();
  mail_grid->addLayout(methods, 1, 1, 1, 2);
  mail_grid->addWidget(new QLabel("SMTP Server :"), 2, 0);
  mail_grid->addWidget(server_, 2, 1, 1, 2);
  mail_grid->addWidget(new QLabel("Port :"), 3, 0);
  mail_grid->addWidget(port_, 3, 1);
  mail_grid->addWidget(check, 4, 0, Qt::AlignTop);
  mail_grid->addWidget(memo_, 4, 1, 1, 2);
  mail_grid->addWidget(Note("MAPI sends through the default mail program of this computer; it fails when that "
                            "program needs a manual login."),
                       5, 0, 1, 3);
  mail_grid->setColumnStretch(2, 1);
  mail->on_next = [this] { return MailNext(); };
  connect(check, &QPushButton::clicked, this, &OptionsWizard::CheckPressed);
  // A click toggles the box before this runs, so clicking an already checked SMTP box unchecks it
  // and method() checks it again. After any click exactly one box is checked, and server and port
  // are enabled only for SMTP. SetMethod passes the choice to the options window at once, and the
  // wizard test sees EmailMethod written before any "Next".
  auto method = [this](MailMethod m) {
    smtp_->setChecked(m == MailMethod::kSmtp);
    mapi_->setChecked(m == MailMethod::kMapi);
    server_->setEnabled(m == MailMethod::kSmtp);
    port_->setEnabled(m == MailMethod::kSmtp);
    options_->SetMethod(m);
  };
  connect(smtp_, &QCheckBox::clicked, this, [method] { method(MailMethod::kSmtp); });
  connect(mapi_, &QCheckBox::clicked, this, [method] { method(MailMethod::kMapi); });

  auto* finish = new QWizardPage;
  finish->setTitle("Finish");
  auto* finish_layout = new QVBoxLayout(finish);
  finish_layout->addWidget(Note("VEK is now set!\n\nYou may start using VEK!"));

  // The page ids are the Page enum values, so currentId() can be compared against kAccounts, kMail
  // and kFinish.
  setPage(kWelcome, welcome);
  setPage(kAccounts, accounts);
  setPage(kMail, mail);
  setPage(kFinish, finish);
  // Filled from the options window's current fields once all pages exist.
  LoadMailPage();
  resize(560, 420);
}

QComboBox* OptionsWizard::domain_combo() const { return domain_; }
QComboBox* OptionsWizard::user_combo() const { return user_; }

bool OptionsWizard::AccountsNext() {
  // The wizard's fields go into the options window's own account fields first, because
  // AddOrChangeUser works only on those.
  options_->SetAccountFields(domain_->currentText(), user_->currentText(), password_->text(), confirm_->text());
  return options_->AddOrChangeUser();
}

void OptionsWizard::LoadMailPage() {
  const GeneralOptions o = options_->Fields();
  email_->setText(Q(o.default_email));
  server_->setText(Q(o.smtp_server));
  port_->setText(Q(o.smtp_port));
  // A method that is neither SMTP nor MAPI leaves both boxes unchecked and server and port
  // disabled.
  smtp_->setChecked(o.method == MailMethod::kSmtp);
  mapi_->setChecked(o.method == MailMethod::kMapi);
  server_->setEnabled(o.method == MailMethod::kSmtp);
  port_->setEnabled(o.method == MailMethod::kSmtp);
}

// Runs before both Check and Save, so the options window works with the text typed into the wizard
// rather than with its own fields.
void OptionsWizard::CopyMailFields() { options_->SetMailFields(email_->text(), server_->text(), port_->text()); }

void OptionsWizard::CheckPressed() {
  CopyMailFields();
  options_->CheckPressed();
  // The options window writes its result into its own status log; the memo copies that text after
  // the check.
  memo_->setPlainText(options_->status_log()->toPlainText());
}

bool OptionsWizard::MailNext() {
  CopyMailFields();
  // Save's result decides the page: false keeps the mail page.
  return options_->Save();
}

}  // namespace vek::config::gui
