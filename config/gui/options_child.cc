/*
 * Builds the Options window as five tab pages and keeps their widgets in step with the stored
 * settings of the sessions folder. Reload copies the stored general options, held in held_, and
 * the stored shadow page, held in shadow_held_, into the widgets. Save writes Fields() back and
 * writes the shadow page only when it differs from shadow_held_. The changed_ flag records user
 * edits and is muted by loading_ while Reload fills the fields; Leave uses it to offer a save.
 * Some switches bypass Save and write at once: the wizard, auto-recovery and hide-machine boxes
 * and the mail method. The remote page lets switch_control_ redirect sessions_folder() to a
 * managed computer.
 */
#include "config/gui/options_child.h"

#include "config/gui/default_exclude_dialog.h"
#include "config/gui/filter_manager.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QTabWidget>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QVBoxLayout>

#include "config/gui/drive_dialogs.h"
#include "config/gui/time_field.h"
#include "config/installation.h"
#include "config/session_model.h"
#include "platform/accounts.h"
#include "platform/clock.h"
#include "platform/mail_files.h"
#include "platform/process.h"
#include "platform/system.h"
#include "send/veksend.h"

namespace vek::config::gui {
namespace {

// Warning and error keep their kind; every other account message kind, including values not
// listed, is shown as information.
MessageKind KindOf(AccountMessageKind kind) {
  switch (kind) {
    case AccountMessageKind::kWarning: return MessageKind::kWarning;
    case AccountMessageKind::kError: return MessageKind::kError;
    default: return MessageKind::kInformation;
  }
}

// The validator accepts only ASCII digits and also accepts empty text, so the field can be blank.
// The field owns its validator.
QLineEdit* DigitsField(QWidget* owner) {
  auto* field = new QLineEdit(owner);
  field->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), field));
  field->setFixedWidth(60);
  return field;
}

}  // namespace

// ---------------------------------------------------------------------------
// The options window

OptionsChild::OptionsChild(AppContext context, Prompts prompts, QWidget* parent)
    : QWidget(parent), context_(std::move(context)), prompts_(std::move(prompts)) {
  setObjectName("TOptionsChild");
  setWindowTitle("Options");
  pages_ = new QTabWidget;
  pages_->addTab(GeneralPage(), "General");
  pages_->addTab(AccountsPage(), "Login Accounts");
  pages_->addTab(EmailPage(), "Email");
  pages_->addTab(RemotePage(), "Remote VEK");
  // Index 3 is the "Remote VEK" tab only because of the order of the addTab calls above. It stays
  // hidden until set_switch_control installs a function, so a tab inserted earlier would shift
  // this index.
  pages_->setTabVisible(3, false);
  pages_->addTab(OutlookShadowPage(), "Outlook Shadow");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pages_);
  // Matches on the tab caption, so renaming the tab disables this reset of the account fields.
  connect(pages_, &QTabWidget::currentChanged, this, [this](int index) {
    if (pages_->tabText(index) == "Login Accounts") ShowingAccounts();
  });
  // Runs only after every page exists, because Reload and ListAccounts write into widgets on all
  // pages, including the remote account combo.
  Reload();
  ListAccounts();
  ShowingAccounts();
}

QWidget* OptionsChild::GeneralPage() {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  auto* drive_caption = new QLabel("&Backup drive:");
  drive_label_ = new QLabel;
  auto* change = new QPushButton("Change Backup Drive");
  drive_caption->setBuddy(change);
  grid->addWidget(drive_caption, 0, 0);
  grid->addWidget(drive_label_, 0, 1);
  grid->addWidget(change, 0, 2);
  connect(change, &QPushButton::clicked, this, [this] {
    // The chooser yields nothing when the dialog is cancelled or no letter was picked. Otherwise
    // it yields the letter and the removable flag for ChangeDrive.
    ChangeDrive([this]() -> std::optional<std::pair<char, bool>> {
      DriveSelectDialog dialog(prompts_, DriveSelectDialog::CancelButton::kShown, this);
      if (dialog.exec() != QDialog::Accepted || !dialog.letter()) return std::nullopt;
      return std::make_pair(*dialog.letter(), dialog.removable());
    });
  });

  days_ = DigitsField(page);
  grid->addWidget(new QLabel("Days to keep history files:"), 1, 0);
  grid->addWidget(days_, 1, 1);
  // The size limit under the caption the run log's advice names, with how
  // full the drive is now.
  auto* limit_box = new QGroupBox(Q(kSizeLimitCaption));
  auto* limit_layout = new QGridLayout(limit_box);
  percent_ = DigitsField(page);
  auto* percent_row = new QHBoxLayout;
  percent_row->addWidget(percent_);
  percent_row->addWidget(new QLabel("%"));
  percent_row->addStretch();
  limit_layout->addWidget(new QLabel("Disk size threshold:"), 0, 0);
  limit_layout->addLayout(percent_row, 0, 1);
  fullness_ = new QLabel;
  fullness_->setObjectName("DriveFullness");
  fullness_->setWordWrap(true);
  limit_layout->addWidget(fullness_, 1, 0, 1, 3);
  limit_layout->setColumnStretch(2, 1);
  grid->addWidget(limit_box, 2, 0, 1, 4);
  hours_ = new TimeField(23, 4);
  minutes_ = new TimeField(59, 0);
  auto* time_row = new QHBoxLayout;
  time_row->addWidget(hours_);
  time_row->addWidget(new QLabel(":"));
  time_row->addWidget(minutes_);
  time_row->addStretch();
  grid->addWidget(new QLabel("Self-maintenance session time:"), 3, 0);
  grid->addLayout(time_row, 3, 1);

  show_wizard_ = new QCheckBox("Show wizard when VEK starts");
  auto_recovery_ = new QCheckBox("Use 'Auto-Recovery' for VEK configuration files");
  hide_machine_ = new QCheckBox("Hide this machine from network browsing");
  grid->addWidget(show_wizard_, 4, 0, 1, 3);
  grid->addWidget(auto_recovery_, 5, 0, 1, 3);
  grid->addWidget(hide_machine_, 6, 0, 1, 3);
  auto* lists = new QHBoxLayout;
  auto* default_lists = new QPushButton("Exclude/Force");
  connect(default_lists, &QPushButton::clicked, this, [this] { DefaultExcludeDialog(context_, prompts_, this).exec(); });
  lists->addWidget(default_lists);
  auto* filters = new QPushButton("Filters Manager");
  connect(filters, &QPushButton::clicked, this, [this] { FilterManager(context_, prompts_, this).exec(); });
  lists->addWidget(filters);
  lists->addStretch();
  grid->addLayout(lists, 7, 0, 1, 3);
  grid->setRowStretch(8, 1);
  grid->setColumnStretch(3, 1);

  connect(days_, &QLineEdit::textEdited, this, &OptionsChild::Changed);
  // setText does not emit textEdited, so this normalising rewrite does not mark the page changed.
  connect(days_, &QLineEdit::editingFinished, this, [this] { days_->setText(Q(IntegerOrZeros(S(days_->text())))); });
  connect(percent_, &QLineEdit::textEdited, this, [this](const QString& text) {
    // If PercentWhileTyping alters the typed text, the whole text is selected so the next
    // keystroke replaces it. An edit marks a change only while the window is visible.
    const QString shown = Q(PercentWhileTyping(S(text)));
    if (shown != text) {
      percent_->setText(shown);
      percent_->selectAll();
    }
    if (isVisible()) Changed();
  });
  connect(percent_, &QLineEdit::editingFinished, this, [this] {
    // PercentOnExit sees the current text and the last accepted value; its result becomes the new
    // remembered value. Reload seeds that value, and before the first Reload it is "80".
    percent_->setText(Q(PercentOnExit(S(percent_->text()), S(remembered_percent_))));
    remembered_percent_ = percent_->text();
  });
  for (TimeField* field : {hours_, minutes_}) {
    connect(field, &QSpinBox::valueChanged, this, &OptionsChild::Changed);
  }
  // These boxes write their setting immediately on a user click, not on Save. held_ is updated
  // too, so Fields(), which starts from held_, and a later Save agree. clicked is not emitted by
  // setChecked in Reload, so loading writes nothing.
  connect(show_wizard_, &QCheckBox::clicked, this, [this](bool on) {
    WriteShowWizard(sessions_folder(), on);
    held_.show_wizard = on;
  });
  // Auto-recovery is not part of held_; Reload reads it separately with ReadUseAutoRecovery.
  connect(auto_recovery_, &QCheckBox::clicked, this,
          [this](bool on) { WriteUseAutoRecovery(sessions_folder(), on); });
  connect(hide_machine_, &QCheckBox::clicked, this, [this](bool on) {
    WriteHideMachine(sessions_folder(), on);
    held_.hide_machine = on;
  });
  return page;
}

QWidget* OptionsChild::AccountsPage() {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  auto* domain = new FetchingCombo;
  auto* user = new FetchingCombo;
  // Domains are fetched only while the list holds fewer than two entries, that is, just the
  // placeholder. Users are fetched again on every popup for the current domain.
  domain->before_popup = [this] {
    if (domain_->count() < 2) FillDomains();
  };
  user->before_popup = [this] { FillUsers(); };
  domain_ = domain;
  user_ = user;
  // Editable so that a user name can be typed when it is not in the fetched list.
  user_->setEditable(true);
  password_ = new QLineEdit;
  confirm_ = new QLineEdit;
  for (QLineEdit* field : {password_, confirm_}) field->setEchoMode(QLineEdit::Password);
  const char* captions[] = {"D&omain name", "&User name", "&Password", "&Confirm Password"};
  QWidget* fields[] = {domain_, user_, password_, confirm_};
  for (int i = 0; i < 4; ++i) {
    auto* label = new QLabel(captions[i]);
    label->setBuddy(fields[i]);
    grid->addWidget(label, i, 0);
    grid->addWidget(fields[i], i, 1);
  }
  auto* ok = new QPushButton("OK");
  auto* set_default = new QPushButton("&Set default");
  auto* remove = new QPushButton("D&elete");
  auto* buttons = new QHBoxLayout;
  for (QPushButton* b : {ok, set_default, remove}) buttons->addWidget(b);
  buttons->addStretch();
  grid->addLayout(buttons, 4, 1);
  accounts_ = new QListWidget;
  accounts_->setSortingEnabled(true);
  accounts_->setIconSize(QSize(16, 16));
  auto* list_label = new QLabel("Accounts");
  grid->addWidget(list_label, 0, 2);
  grid->addWidget(accounts_, 1, 2, 5, 1);
  grid->setRowStretch(5, 1);
  grid->setColumnStretch(2, 1);

  connect(ok, &QPushButton::clicked, this, &OptionsChild::AddOrChangeUser);
  connect(set_default, &QPushButton::clicked, this, &OptionsChild::SetDefaultPressed);
  connect(remove, &QPushButton::clicked, this, &OptionsChild::DeletePressed);
  // Return in the password field moves on to the confirmation; Return there submits like OK.
  connect(password_, &QLineEdit::returnPressed, confirm_, [this] { confirm_->setFocus(); });
  connect(confirm_, &QLineEdit::returnPressed, this, &OptionsChild::AddOrChangeUser);
  // Picking a domain drops the user names of the previous domain; the next popup refills them.
  connect(domain_, &QComboBox::activated, this, [this] { user_->clear(); });
  connect(accounts_, &QListWidget::itemDoubleClicked, this, &OptionsChild::ChangePasswordPressed);
  // The list's context menu shows the actions added to it. The Change Password action also carries
  // the Return key.
  accounts_->setContextMenuPolicy(Qt::ActionsContextMenu);
  connect(AddAction(accounts_, "Make default Account"), &QAction::triggered, this, &OptionsChild::SetDefaultPressed);
  connect(AddAction(accounts_, "Delete Account"), &QAction::triggered, this, &OptionsChild::DeletePressed);
  connect(AddAction(accounts_, "Change Password", QKeySequence(Qt::Key_Return)), &QAction::triggered, this,
          &OptionsChild::ChangePasswordPressed);
  return page;
}

QWidget* OptionsChild::EmailPage() {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  email_ = new QLineEdit;
  email_->setToolTip("Fill the Default Email to send to");
  grid->addWidget(new QLabel("Default Email:"), 0, 0);
  grid->addWidget(email_, 0, 1, 1, 2);
  smtp_ = new QCheckBox("SMTP");
  mapi_ = new QCheckBox("MAPI");
  auto* method = new QHBoxLayout;
  method->addWidget(smtp_);
  method->addWidget(mapi_);
  method->addStretch();
  grid->addWidget(new QLabel("Email type:"), 1, 0);
  grid->addLayout(method, 1, 1, 1, 2);
  server_ = new QLineEdit;
  server_->setToolTip("Fill the SMTP server of your company");
  server_label_ = new QLabel("Server :");
  grid->addWidget(server_label_, 2, 0);
  grid->addWidget(server_, 2, 1);
  grid->addWidget(new QLabel("(IP or server name)"), 2, 2);
  port_ = new QLineEdit;
  port_->setToolTip("fill the port for the SMTP (default = smtp)");
  port_label_ = new QLabel("Port :");
  grid->addWidget(port_label_, 3, 0);
  grid->addWidget(port_, 3, 1);
  // Kept with the settings but not shown: the login of the mail server.
  smtp_user_ = new QLineEdit(page);
  smtp_password_ = new QLineEdit(page);
  smtp_password_->setEchoMode(QLineEdit::Password);
  smtp_user_->hide();
  smtp_password_->hide();
  status_ = new QPlainTextEdit;
  status_->setReadOnly(true);
  auto* check = new QPushButton("Check");
  grid->addWidget(new QLabel("Status Log:"), 4, 0, Qt::AlignTop);
  grid->addWidget(status_, 4, 1, 2, 2);
  grid->addWidget(check, 5, 0, Qt::AlignTop);
  grid->setColumnStretch(1, 1);
  connect(check, &QPushButton::clicked, this, &OptionsChild::CheckPressed);
  // SetMethod makes the two boxes act as an exclusive pair. Clicking the checked box leaves it
  // checked, because SetMethod sets it again.
  connect(smtp_, &QCheckBox::clicked, this, [this] { SetMethod(MailMethod::kSmtp); });
  connect(mapi_, &QCheckBox::clicked, this, [this] { SetMethod(MailMethod::kMapi); });
  for (QLineEdit* field : {email_, server_, port_, smtp_user_, smtp_password_}) {
    connect(field, &QLineEdit::textEdited, this, &OptionsChild::Changed);
  }
  return page;
}

QWidget* OptionsChild::RemotePage() {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  this_ = new QRadioButton("Control This Computer");
  other_ = new QRadioButton("Control Other Computer");
  // Starts on this computer. RemoteChoiceChanged below then disables the machine controls until
  // "Control Other Computer" is chosen.
  this_->setChecked(true);
  grid->addWidget(this_, 0, 0);
  grid->addWidget(other_, 1, 0);
  remote_tree_ = new QTreeWidget;
  remote_tree_->setHeaderHidden(true);
  grid->addWidget(remote_tree_, 2, 0, 4, 1);
  remote_add_ = new QPushButton("A&dd...");
  remote_remove_ = new QPushButton("&Remove");
  grid->addWidget(remote_add_, 2, 1);
  grid->addWidget(remote_remove_, 3, 1);
  remote_account_label_ = new QLabel("Logon using account :");
  remote_account_ = new QComboBox;
  grid->addWidget(remote_account_label_, 6, 0);
  grid->addWidget(remote_account_, 7, 0);
  auto* control = new QPushButton("Control the computer selected");
  grid->addWidget(control, 8, 0);
  connect(this_, &QRadioButton::toggled, this, &OptionsChild::RemoteChoiceChanged);
  connect(remote_add_, &QPushButton::clicked, this, [this] {
    // A cancelled prompt yields nothing and adds no machine.
    if (std::optional<QString> name = prompts_.text(this, "Remote VEK", "Computer name:", {})) {
      AddRemoteMachine(*name);
    }
  });
  connect(remote_remove_, &QPushButton::clicked, this, &OptionsChild::RemoveRemoteMachine);
  connect(control, &QPushButton::clicked, this, &OptionsChild::ControlSelectedPressed);
  // Reads the machine list from sessions_folder() while the window is still being built.
  LoadRemoteTree();
  RemoteChoiceChanged();
  return page;
}

QWidget* OptionsChild::OutlookShadowPage() {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  grid->addWidget(new QLabel("Please select the Outlook Shadow folder :"), 0, 0, 1, 3);
  shadow_folder_ = new QLineEdit;
  grid->addWidget(shadow_folder_, 1, 0, 1, 3);
  connect(shadow_folder_, &QLineEdit::textEdited, this, &OptionsChild::Changed);
  grid->addWidget(new QLabel("Mail put into the shadow folder by vekshadow before each backup of the shadow session:"),
                  2, 0, 1, 3);
  shadow_sources_ = new QTreeWidget;
  shadow_sources_->setObjectName("ShadowSources");
  shadow_sources_->setHeaderLabels({"Type", "Folder", "Account"});
  shadow_sources_->setRootIsDecorated(false);
  shadow_sources_->setColumnWidth(0, 80);
  shadow_sources_->setColumnWidth(1, 330);
  grid->addWidget(shadow_sources_, 3, 0, 4, 2);
  auto* add = new QPushButton("&Add...");
  auto* remove = new QPushButton("Re&move");
  auto* find = new QPushButton("Find my mail");
  grid->addWidget(add, 3, 2);
  grid->addWidget(remove, 4, 2);
  grid->addWidget(find, 5, 2);
  shadow_encrypt_ = new QCheckBox("Encrypt the mail items in the shadow folder");
  grid->addWidget(shadow_encrypt_, 7, 0, 1, 3);
  connect(shadow_encrypt_, &QCheckBox::toggled, this, &OptionsChild::Changed);
  grid->setRowStretch(6, 1);
  connect(add, &QPushButton::clicked, this, [this] {
    if (std::optional<QString> folder =
            prompts_.text(this, "Outlook Shadow", "Mail folder (Maildir, folder of mbox files or of .msg files):", {})) {
      AddShadowSource(*folder);
    }
  });
  connect(remove, &QPushButton::clicked, this, [this] {
    // With no current row this deletes a null pointer, which does nothing, yet the page is still
    // marked changed.
    delete shadow_sources_->currentItem();
    Changed();
  });
  connect(find, &QPushButton::clicked, this, [this] { FindMyMail(platform::HomeFolder()); });
  return page;
}

void OptionsChild::ShowShadowSources(const std::vector<mailbox::shadow::ShadowSource>& sources) {
  for (const mailbox::shadow::ShadowSource& s : sources) {
    // The source kind is kept as an int in column 0's user data, so ShadowFields can rebuild the
    // kind from the row; the column text only shows its name.
    auto* row = new QTreeWidgetItem({Q(mailbox::shadow::KindName(s.kind)), Q(s.folder), Q(s.name)});
    row->setData(0, Qt::UserRole, static_cast<int>(s.kind));
    shadow_sources_->addTopLevelItem(row);
  }
}

// Rebuilds the page from the widgets in row order. Save compares the result with shadow_held_ to
// decide whether to write.
ShadowPage OptionsChild::ShadowFields() const {
  ShadowPage page;
  page.encrypt = shadow_encrypt_->isChecked();
  for (int i = 0; i < shadow_sources_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = shadow_sources_->topLevelItem(i);
    page.sources.push_back(mailbox::shadow::ShadowSource{
        static_cast<mailbox::shadow::SourceKind>(row->data(0, Qt::UserRole).toInt()), S(row->text(1)), S(row->text(2))});
  }
  return page;
}

bool OptionsChild::AddShadowSource(const QString& folder) {
  // The folder is trimmed first. If SourceOfFolder fails, its message is shown as a warning and
  // nothing is added.
  Result<mailbox::shadow::ShadowSource> source = SourceOfFolder(S(folder.trimmed()));
  if (!source.ok()) {
    prompts_.tell(this, Q(source.status().message()), MessageKind::kWarning);
    return false;
  }
  for (const mailbox::shadow::ShadowSource& listed : ShadowFields().sources) {
    // A folder already listed, compared by exact string, counts as success but adds no second row
    // and marks no change.
    if (listed.folder == source->folder) return true;
  }
  ShowShadowSources({*source});
  Changed();
  return true;
}

void OptionsChild::FindMyMail(const std::string& home) {
  // The sources already listed are passed along with the home folder. An empty result only informs
  // the user, with the home folder appended to the message.
  const std::vector<mailbox::shadow::ShadowSource> found = NewlyFoundSources(home, ShadowFields().sources);
  if (found.empty()) {
    prompts_.tell(this, Q(std::string(kMsgNoMailInHome) + home), MessageKind::kInformation);
    return;
  }
  ShowShadowSources(found);
  Changed();
}

void OptionsChild::set_switch_control(SwitchControlFn fn) {
  switch_control_ = std::move(fn);
  // Passing an empty function hides the "Remote VEK" tab again.
  pages_->setTabVisible(3, static_cast<bool>(switch_control_));
}

std::string OptionsChild::sessions_folder() const {
  // In remote mode the managed computer's settings.
  const std::string& managed = CurrentInstallation().sessions_folder;
  return managed.empty() ? context_.sessions_folder : managed;
}

void OptionsChild::Changed() {
  // Needed because programmatic sets in Reload do fire valueChanged on the time fields and toggled
  // on the encrypt box.
  if (!loading_) changed_ = true;
}

// ---------------------------------------------------------------------------
// General options

GeneralOptions OptionsChild::Fields() const {
  // Starts from held_, so values without a widget here, such as the backup drive, pass through
  // unchanged. The hours and minutes are taken as the spin boxes' text.
  GeneralOptions o = held_;
  o.days = S(days_->text());
  o.percent = S(percent_->text());
  o.hours = S(hours_->text());
  o.minutes = S(minutes_->text());
  o.show_wizard = show_wizard_->isChecked();
  o.hide_machine = hide_machine_->isChecked();
  o.method = smtp_->isChecked() ? MailMethod::kSmtp : MailMethod::kMapi;
  o.default_email = S(email_->text());
  o.smtp_server = S(server_->text());
  o.smtp_port = S(port_->text());
  o.smtp_user = S(smtp_user_->text());
  o.smtp_password = S(smtp_password_->text());
  o.shadow_folder = S(shadow_folder_->text());
  return o;
}

bool OptionsChild::Save() {
  const GeneralOptions fields = Fields();
  const SaveResult result = SaveGeneralOptions(sessions_folder(), fields);
  if (!result.status.ok()) {
    // The detailed message is preferred and the status message is the fallback. On this failure
    // the shadow page is not written either.
    prompts_.tell(this, Q(result.message.empty() ? result.status.message() : result.message), MessageKind::kError);
    return false;
  }
  const ShadowPage shadow = ShadowFields();
  // Written only when the rows or the encrypt flag differ from what was loaded or last saved. The
  // shadow folder comes from the general fields, and the write is stamped with the current local
  // time.
  if (shadow != shadow_held_) {
    if (Status s = SaveShadowPage(sessions_folder(), context_.program_folder, fields.shadow_folder, shadow,
                                  platform::SystemClock().NowLocal());
        !s.ok()) {
      prompts_.tell(this, Q(s.message()), MessageKind::kError);
      return false;
    }
    shadow_held_ = shadow;
  }
  // held_ is re-read from storage so that it reflects what was actually stored. The widgets are
  // not refreshed here.
  held_ = LoadGeneralOptions(sessions_folder());
  changed_ = false;
  return true;
}

void OptionsChild::Reload() {
  loading_ = true;
  held_ = LoadGeneralOptions(sessions_folder());
  // The drive letter is shown as a root path, for example 'E' becomes "E:\".
  drive_label_->setText(QString("%1:\\").arg(QChar(held_.backup_drive)));
  fullness_->setText(Q(DriveFullnessText(held_.backup_drive, BackupDriveFullness(sessions_folder()))));
  days_->setText(Q(held_.days));
  percent_->setText(Q(held_.percent));
  // Typing in the percent field starts again from the stored value.
  remembered_percent_ = percent_->text();
  hours_->setValue(ParseTimeField(held_.hours));
  minutes_->setValue(ParseTimeField(held_.minutes));
  show_wizard_->setChecked(held_.show_wizard);
  auto_recovery_->setChecked(ReadUseAutoRecovery(sessions_folder()));
  hide_machine_->setChecked(held_.hide_machine);
  email_->setText(Q(held_.default_email));
  server_->setText(Q(held_.smtp_server));
  port_->setText(Q(held_.smtp_port));
  smtp_user_->setText(Q(held_.smtp_user));
  smtp_password_->setText(Q(held_.smtp_password));
  smtp_->setChecked(held_.method == MailMethod::kSmtp);
  mapi_->setChecked(held_.method == MailMethod::kMapi);
  shadow_folder_->setText(Q(held_.shadow_folder));
  shadow_held_ = LoadShadowPage(sessions_folder());
  shadow_encrypt_->setChecked(shadow_held_.encrypt);
  shadow_sources_->clear();
  ShowShadowSources(shadow_held_.sources);
  // The server and port fields are usable only for SMTP, the same rule that SetMethod applies.
  for (QWidget* w : std::initializer_list<QWidget*>{server_, port_, server_label_, port_label_}) {
    w->setEnabled(held_.method == MailMethod::kSmtp);
  }
  loading_ = false;
  changed_ = false;
}

void OptionsChild::Leave() {
  // With no change recorded, nothing is asked.
  if (!changed_) return;
  changed_ = false;
  if (prompts_.ask(this, Q(kMsgSaveOptions), QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes) {
    // On Yes, a failed save restores the change flag so the next Leave asks again. On No, the
    // stored options replace the edits.
    if (!Save()) changed_ = true;
  } else {
    Reload();
  }
}

bool OptionsChild::ChangeDrive(const std::function<std::optional<std::pair<char, bool>>()>& choose) {
  const std::optional<std::pair<char, bool>> drive = choose();
  // Returns false without touching the settings when nothing was chosen.
  if (!drive) return false;
  // The current field values go along with the new letter and removable flag.
  const SaveResult result = ChangeBackupDrive(sessions_folder(), context_.program_folder, Fields(),
                                              drive->first, drive->second);
  if (!result.status.ok()) {
    prompts_.tell(this, Q(result.message.empty() ? result.status.message() : result.message), MessageKind::kError);
    return false;
  }
  prompts_.tell(this, Q(kMsgMustClose), MessageKind::kInformation);
  // On success the user is told the application must close, and the owner is asked to end it.
  Q_EMIT TerminateRequested();
  return true;
}

void OptionsChild::ShowPage(const QString& title) {
  for (int i = 0; i < pages_->count(); ++i) {
    // There is no early exit: with duplicate captions the last match wins, and with no match the
    // current tab stays.
    if (pages_->tabText(i) == title) pages_->setCurrentIndex(i);
  }
}

// ---------------------------------------------------------------------------
// Accounts

QStringList OptionsChild::AccountNames() const {
  QStringList names;
  // The list is sorted, so the names come back in alphabetical order rather than in stored order.
  for (int i = 0; i < accounts_->count(); ++i) names << accounts_->item(i)->text();
  return names;
}

void OptionsChild::ListAccounts() {
  // security_path() appends "security.vek" directly, so the sessions folder must already end with
  // a separator.
  const AccountList list = config::ListAccounts(security_path());
  accounts_->clear();
  // Every row has an icon's room, so the names line up; the default
  // account's is marked.
  QPixmap blank(accounts_->iconSize());
  blank.fill(Qt::transparent);
  for (const std::string& name : list.names) {
    auto* row = new QListWidgetItem(Q(name), accounts_);
    if (name == list.default_name) {
      row->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
      row->setToolTip("Default account");
    } else {
      row->setIcon(QIcon(blank));
    }
  }
  // The remote account combo always lists the default-account entry first, then the accounts in
  // list order.
  remote_account_->clear();
  remote_account_->addItem(Q(kDefaultAccountName));
  remote_account_->addItems(AccountNames());
  // Emitted after every refill so other views can reread AccountNames().
  Q_EMIT AccountsChanged();
}

QStringList OptionsChild::DomainEntries() {
  // One domain here: this computer; its accounts are the users of the system.
  QStringList domains{Q(kNoDomain)};
  const std::string computer = platform::ComputerName();
  // An empty computer name is left out. After sorting, the no-domain entry is not necessarily
  // first.
  if (!computer.empty()) domains << Q(computer);
  domains.sort();
  return domains;
}

QStringList OptionsChild::UserEntries(const QString& domain) {
  QStringList users;
  if (domain.isEmpty() || domain == Q(kNoDomain) || domain == Q(kClickToGetList)) return users;
  for (const std::string& name : platform::ListLocalUsers()) users << domain + "\\" + Q(name);
  return users;
}

void OptionsChild::FillDomains() {
  domain_->clear();
  user_->clear();
  domain_->addItems(DomainEntries());
  domain_->setCurrentIndex(0);
}

void OptionsChild::ShowingAccounts() {
  domain_->clear();
  user_->clear();
  domain_->addItem(Q(kClickToGetList));
  user_->addItem(Q(kClickToGetList));
  ResetPasswordFields();
}

void OptionsChild::FillUsers() {
  user_->clear();
  user_->addItems(UserEntries(domain_->currentText()));
  // The first fetched user is preselected.
  if (user_->count() > 0) user_->setCurrentIndex(0);
}

void OptionsChild::SetAccountFields(const QString& domain, const QString& user, const QString& password,
                                    const QString& confirmation) {
  // The domain list is replaced by just the given entry.
  domain_->clear();
  domain_->addItem(domain);
  user_->setEditText(user);
  password_->setText(password);
  confirm_->setText(confirmation);
}

void OptionsChild::SetMailFields(const QString& email, const QString& server, const QString& port) {
  email_->setText(email);
  server_->setText(server);
  port_->setText(port);
  // setText emits no textEdited, so the change is marked here by hand.
  Changed();
}

void OptionsChild::ResetPasswordFields() {
  // Both fields show the placeholder rather than a real password.
  password_->setText(Q(kPasswordPlaceholder));
  confirm_->setText(Q(kPasswordPlaceholder));
}

bool OptionsChild::Tell(const AccountOutcome& outcome) {
  // An empty message shows nothing; the outcome's flag is returned either way.
  if (!outcome.message.empty()) prompts_.tell(this, Q(outcome.message), KindOf(outcome.kind));
  return outcome.ok;
}

bool OptionsChild::AddOrChangeUser() {
  const std::string name = AccountNameOf(S(domain_->currentText()), S(user_->currentText()));
  const AccountOutcome outcome =
      AddOrChangeAccount(security_path(), name, S(password_->text()), S(confirm_->text()), [this] {
        return prompts_.ask(this, Q(kMsgChangePassword), QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
      });
  // On failure the typed fields are kept so they can be corrected.
  if (!Tell(outcome)) return false;
  ResetPasswordFields();
  ListAccounts();
  password_->setFocus();
  return true;
}

void OptionsChild::SetDefaultPressed() {
  QListWidgetItem* row = accounts_->currentItem();
  if (!row) return;
  // The outcome is shown but not checked; the fields reset and the list refreshes either way.
  Tell(MakeDefaultAccount(security_path(), S(row->text())));
  ResetPasswordFields();
  ListAccounts();
}

void OptionsChild::DeletePressed() {
  QListWidgetItem* row = accounts_->currentItem();
  if (!row) return;
  // Nothing is deleted unless the user answers Yes.
  if (prompts_.ask(this, Q(kMsgDeleteAccount), QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) return;
  if (!Tell(DeleteAccount(security_path(), S(row->text())))) return;
  ResetPasswordFields();
  ListAccounts();
}

void OptionsChild::ChangePasswordPressed() {
  QListWidgetItem* row = accounts_->currentItem();
  if (!row) return;
  // The selected name goes into the user field and the cursor into the password, so OK then
  // changes that account's password.
  user_->setEditText(row->text());
  ResetPasswordFields();
  password_->setFocus();
}

// ---------------------------------------------------------------------------
// Mail

void OptionsChild::SetMethod(MailMethod method) {
  smtp_->setChecked(method == MailMethod::kSmtp);
  mapi_->setChecked(method == MailMethod::kMapi);
  for (QWidget* w : std::initializer_list<QWidget*>{server_, port_, server_label_, port_label_}) {
    w->setEnabled(method == MailMethod::kSmtp);
  }
  // held_ is kept in step with the stored method, because Fields() reads the method from the box,
  // not from held_.
  held_.method = method;
  WriteEmailMethod(sessions_folder(), method);
}

void OptionsChild::CheckPressed() {
  status_->clear();
  // The test mail blocks, so a wait cursor is shown, and it is restored before any message box.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const TestMailOutcome outcome = CheckOptionsTestMail(sessions_folder(), Fields(), sender_library_);
  QApplication::restoreOverrideCursor();
  // A refusal means no test was run: a warning is shown and the status log stays empty.
  if (!outcome.refusal.empty()) {
    prompts_.tell(this, Q(outcome.refusal), MessageKind::kWarning);
    return;
  }
  status_->appendPlainText(Q(outcome.result));
}

// ---------------------------------------------------------------------------
// Remote mode

void OptionsChild::LoadRemoteTree() {
  remote_tree_->clear();
  for (const RemoteMachine& m : LoadRemoteMachines(sessions_folder())) {
    // Each machine becomes a node "prefix+computer" with one child "prefix+account".
    // SaveRemoteTree and ControlSelectedPressed strip these prefixes by length.
    auto* node = new QTreeWidgetItem(remote_tree_, {Q(kMachineNodePrefix) + Q(m.computer)});
    new QTreeWidgetItem(node, {Q(kAccountNodePrefix) + Q(m.account)});
    node->setExpanded(true);
  }
}

void OptionsChild::SaveRemoteTree() {
  std::vector<RemoteMachine> machines;
  for (int i = 0; i < remote_tree_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* node = remote_tree_->topLevelItem(i);
    RemoteMachine m{S(node->text(0).mid(static_cast<int>(kMachineNodePrefix.size()))),
                    std::string(kDefaultAccountName)};
    // A machine node without a child falls back to the default account name.
    if (node->childCount() > 0) m.account = S(node->child(0)->text(0).mid(static_cast<int>(kAccountNodePrefix.size())));
    machines.push_back(m);
  }
  SaveRemoteMachines(sessions_folder(), machines);
}

void OptionsChild::AddRemoteMachine(const QString& computer) {
  std::vector<RemoteMachine> machines = LoadRemoteMachines(sessions_folder());
  // When config::AddRemoteMachine refuses the name, nothing is stored. Otherwise the tree is
  // rebuilt from the stored list.
  if (!config::AddRemoteMachine(&machines, S(computer.trimmed()), S(remote_account_->currentText()))) return;
  SaveRemoteMachines(sessions_folder(), machines);
  LoadRemoteTree();
}

void OptionsChild::RemoveRemoteMachine() {
  QTreeWidgetItem* node = remote_tree_->currentItem();
  if (!node) return;
  // Selecting an account child removes its whole machine; the list is then stored from what
  // remains in the tree.
  if (node->parent()) node = node->parent();
  delete node;
  SaveRemoteTree();
}

void OptionsChild::RemoteChoiceChanged() {
  const bool other = other_->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{remote_tree_, remote_add_, remote_remove_, remote_account_,
                                                    remote_account_label_}) {
    // The machine list, its buttons and the account choice are usable only in "Control Other
    // Computer" mode.
    w->setEnabled(other);
  }
}

void OptionsChild::ControlSelectedPressed() {
  // Without an installed switch function the button does nothing.
  if (!switch_control_) return;
  // This branch switches back: with "This Computer" checked while in remote mode, the switch is
  // called with nothing. The tree is then reloaded because sessions_folder() now points back at
  // this computer.
  if (this_->isChecked() && remote_) {
    const QString message = switch_control_(std::nullopt);
    remote_ = false;
    LoadRemoteTree();
    if (!message.isEmpty()) prompts_.tell(this, message, MessageKind::kInformation);
    return;
  }
  // Otherwise the switch acts only when "Other Computer" is checked and no computer is under
  // control yet.
  if (!other_->isChecked() || remote_) return;
  QTreeWidgetItem* node = remote_tree_->currentItem();
  if (!node) {
    prompts_.tell(this, Q(kMsgChooseComputer), MessageKind::kInformation);
    return;
  }
  // An account row selects its machine.
  if (node->parent()) node = node->parent();
  if (prompts_.ask(this, Q(kMsgControlOther), QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) return;
  RemoteMachine machine{S(node->text(0).mid(static_cast<int>(kMachineNodePrefix.size()))),
                        std::string(kDefaultAccountName)};
  if (node->childCount() > 0) {
    machine.account = S(node->child(0)->text(0).mid(static_cast<int>(kAccountNodePrefix.size())));
  }
  // The radio goes back to "This Computer", so the next press with it checked returns control
  // here.
  this_->setChecked(true);
  const QString message = switch_control_(machine);
  // The switch reports a failure in its message and keeps this computer.
  remote_ = message.startsWith("Control other machine : ");
  // A message from a successful switch is shown as information; any other message is shown as an
  // error.
  if (!message.isEmpty()) prompts_.tell(this, message, remote_ ? MessageKind::kInformation : MessageKind::kError);
}

}  // namespace vek::config::gui
