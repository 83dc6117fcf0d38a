/*
 * Builds the two restore dialogs: the options dialog, which gathers where and how restored items
 * go and turns its controls into a RestoreOptions, and the roll-back dialog, which turns a local
 * date and time into a Unix-nanosecond moment. The options dialog's layout depends on Setup's row
 * kind: FTP restores force the FTP target and disable "original location", and Outlook restores
 * show the Outlook page and hide the FTP row. Each target radio toggle reruns UpdateEnabled, so
 * only the chosen target's fields stay editable. OK goes through Confirm, which checks options()
 * before accept. The FTP button opens the FTP editor and reloads the location lists once it
 * closes.
 */
#include "config/gui/restore_dialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "common/ini.h"
#include "config/session_model.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace vek::config::gui {
namespace {

// Converts each string with Q and keeps their order, so the combo boxes list the locations as
// given; an empty vector gives an empty list.
QStringList ToList(const std::vector<std::string>& values) {
  QStringList list;
  for (const std::string& value : values) list << Q(value);
  return list;
}

}  // namespace

RestoreOptionsDialog::RestoreOptionsDialog(AppContext context, Prompts prompts, Setup setup, QWidget* parent)
    : QDialog(parent), context_(std::move(context)), prompts_(std::move(prompts)), setup_(std::move(setup)) {
  setObjectName("TfrmRestoreOptions");
  const bool ftp_restore = setup_.kind == RowKind::kFtp;
  const bool outlook = setup_.kind == RowKind::kOutlook;
  setWindowTitle(ftp_restore ? "FTP Restore Options:" : "Restore Options:");
  const RestoreOptions& initial = setup_.initial;

  group_ = new QGroupBox(outlook ? "Restore Items" : "Restore Files");
  auto* grid = new QGridLayout(group_);
  original_ = new QRadioButton("To original location");
  specific_ = new QRadioButton(ftp_restore ? "To Network Location" : "To specific location :");
  location_ = new QComboBox;
  location_->setEditable(true);
  location_->addItems(ToList(setup_.locations.locations));
  // For FTP restores the local location text starts empty, because the restore goes to the FTP
  // field; otherwise the previous new_location is shown.
  location_->setEditText(ftp_restore ? QString() : Q(initial.new_location));
  location_->setMinimumWidth(260);
  select_ = new QPushButton("Se&lect");
  email_ = new QRadioButton("As Email attachment");
  address_ = new QLineEdit(Q(initial.email_address));
  separate_ = new QCheckBox("Each item in a seperate Email");
  ftp_ = new QRadioButton("To FTP location :");
  ftp_location_ = new QComboBox;
  ftp_location_->setEditable(true);
  ftp_location_->addItems(ToList(setup_.locations.ftp_locations));
  // The FTP text always starts empty; for FTP restores the block at 320 fills it.
  ftp_location_->setEditText(QString());
  ftp_button_ = new QPushButton("&FTP");
  ftp_button_->setObjectName("ftpEditorButton");
  create_dirs_ = new QCheckBox("Create Directories if not exist");
  create_dirs_->setChecked(initial.ftp_create_location);
  grid->addWidget(original_, 0, 0, 1, 3);
  grid->addWidget(specific_, 1, 0);
  grid->addWidget(location_, 1, 1);
  grid->addWidget(select_, 1, 2);
  grid->addWidget(email_, 2, 0);
  grid->addWidget(address_, 2, 1);
  grid->addWidget(separate_, 3, 1, 1, 2);
  grid->addWidget(ftp_, 4, 0);
  grid->addWidget(ftp_location_, 4, 1);
  grid->addWidget(ftp_button_, 4, 2);
  grid->addWidget(create_dirs_, 5, 1, 1, 2);
  grid->setColumnStretch(1, 1);

  // The files page.
  auto* files_page = new QWidget;
  auto* files_layout = new QVBoxLayout(files_page);
  files_layout->setContentsMargins(0, 0, 0, 0);
  auto* dup_box = new QGroupBox(" In case of duplicate file ");
  auto* dup_layout = new QHBoxLayout(dup_box);
  // The button ids 0, 1 and 2 follow dup_texts, so a Duplicate cast to int picks the radio at that
  // index. button() gives null for an id outside 0..2, so initial.duplicate has to be one of the
  // three.
  duplicates_ = new QButtonGroup(this);
  const char* dup_texts[] = {"Rename file", "Overwrite", "Choose while copying"};
  for (int i = 0; i < 3; ++i) {
    auto* radio = new QRadioButton(dup_texts[i]);
    duplicates_->addButton(radio, i);
    dup_layout->addWidget(radio);
  }
  duplicates_->button(static_cast<int>(initial.duplicate))->setChecked(true);
  files_layout->addWidget(dup_box);
  only_new_ = new QCheckBox("Restore only new");
  only_updated_ = new QCheckBox("Restore only updated");
  full_path_ = new QCheckBox("Restore with full path");
  only_new_->setChecked(initial.restore_new);
  only_updated_->setChecked(initial.copy_only_newer);
  full_path_->setChecked(initial.full_path);
  auto* checks = new QHBoxLayout;
  checks->addWidget(only_new_);
  checks->addWidget(only_updated_);
  checks->addWidget(full_path_);
  files_layout->addLayout(checks);

  // The Outlook page.
  auto* outlook_page = new QWidget;
  auto* outlook_layout = new QGridLayout(outlook_page);
  outlook_layout->setContentsMargins(0, 0, 0, 0);
  regular_ = new QRadioButton("Regular (Mail, Contact, Task, Note, Calendar)");
  pst_ = new QRadioButton("Create new PST file from the selected items");
  pst_path_ = new QLineEdit(Q(initial.vekmailbox_loc));
  auto* pst_select = new QPushButton("Se&lect");
  outlook_overwrite_ = new QCheckBox("Overwrite (in case of duplicate items)");
  // Unlike the other boxes, this one is always checked at the start and is not taken from
  // `initial`.
  outlook_overwrite_->setChecked(true);
  overflow_ = new QCheckBox("Overflow to a new PST");
  overflow_->setChecked(initial.vekmailbox_overflow);
  pst_limit_ = new QSpinBox;
  // QSpinBox clamps setValue to this range, so a stored limit of 0 shows as 1 and a limit of 5000
  // shows as 1800.
  pst_limit_->setRange(1, 1800);
  pst_limit_->setSingleStep(100);
  pst_limit_->setValue(static_cast<int>(initial.vekmailbox_limit));
  (initial.outlook_msg ? regular_ : pst_)->setChecked(true);
  outlook_layout->addWidget(regular_, 0, 0, 1, 3);
  outlook_layout->addWidget(pst_, 1, 0, 1, 3);
  outlook_layout->addWidget(pst_path_, 2, 0, 1, 2);
  outlook_layout->addWidget(pst_select, 2, 2);
  outlook_layout->addWidget(outlook_overwrite_, 3, 0, 1, 3);
  outlook_layout->addWidget(overflow_, 4, 0);
  outlook_layout->addWidget(new QLabel("Size Limitation (MB)"), 4, 1);
  outlook_layout->addWidget(pst_limit_, 4, 2);

  pages_ = new QStackedWidget;
  pages_->addWidget(files_page);
  pages_->addWidget(outlook_page);
  // Page 1 is the Outlook page and page 0 is the files page, matching the order they were added.
  pages_->setCurrentIndex(outlook ? 1 : 0);

  account_ = new QComboBox;
  // The default account comes first, then the known accounts, then the kSelectAccount entry last.
  account_->addItem(QString::fromUtf8(kDefaultAccountName.data(), static_cast<int>(kDefaultAccountName.size())));
  account_->addItems(setup_.accounts);
  account_->addItem(Q(kSelectAccount));
  // An empty stored account selects the default name. Because the combo is not editable, a name
  // that matches no item leaves the selection on the first item, which is the default.
  account_->setCurrentText(Q(initial.account.empty() ? std::string(kDefaultAccountName) : initial.account));
  auto* account_row = new QHBoxLayout;
  account_row->addWidget(new QLabel("Account"));
  account_row->addWidget(account_, 1);

  ok_ = new QPushButton("O&k");
  ok_->setDefault(true);
  auto* cancel = new QPushButton("Cancel");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok_);
  buttons->addWidget(cancel);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group_);
  layout->addWidget(pages_);
  layout->addLayout(account_row);
  layout->addLayout(buttons);

  // Where the restore goes, by kind.
  if (ftp_restore) {
    original_->setEnabled(false);
    ftp_->setChecked(true);
    ftp_button_->setEnabled(true);
    // The FTP text was emptied at 216, so for FTP restores this always runs. It picks ftp_current
    // if that is set, else the first listed FTP location, else nothing.
    if (ftp_location_->currentText().isEmpty()) {
      const QString current = Q(setup_.locations.ftp_current);
      ftp_location_->setEditText(!current.isEmpty() ? current
                                 : ftp_location_->count() > 0 ? ftp_location_->itemText(0)
                                                              : QString());
    }
  } else {
    (initial.original_location ? original_ : specific_)->setChecked(true);
    ftp_button_->setEnabled(false);
  }
  // Outlook restores hide the whole FTP row, leaving original, specific and email as the targets.
  if (outlook) {
    ftp_->setVisible(false);
    ftp_location_->setVisible(false);
    ftp_button_->setVisible(false);
    create_dirs_->setVisible(false);
  }

  // Any change of target, or of regular versus PST, re-evaluates which fields are enabled.
  for (QAbstractButton* b : {static_cast<QAbstractButton*>(original_), static_cast<QAbstractButton*>(specific_),
                             static_cast<QAbstractButton*>(email_), static_cast<QAbstractButton*>(ftp_),
                             static_cast<QAbstractButton*>(regular_), static_cast<QAbstractButton*>(pst_)}) {
    connect(b, &QAbstractButton::toggled, this, &RestoreOptionsDialog::UpdateEnabled);
  }
  // Choosing another duplicate mode also re-evaluates, so "Restore only updated" is enabled only
  // while Overwrite is chosen.
  connect(duplicates_, &QButtonGroup::idToggled, this, &RestoreOptionsDialog::UpdateEnabled);
  // This only informs the user; the email radio stays selected even when the address is empty or
  // still the placeholder.
  connect(email_, &QRadioButton::clicked, this, [this] {
    if (address_->text().isEmpty() || S(address_->text()) == kPlaceholderEmail) {
      prompts_.tell(this, Q(kMsgEmailSettings), MessageKind::kInformation);
    }
  });
  connect(select_, &QPushButton::clicked, this, &RestoreOptionsDialog::SelectFolder);
  connect(pst_select, &QPushButton::clicked, this, &RestoreOptionsDialog::SelectPst);
  connect(ftp_button_, &QPushButton::clicked, this, &RestoreOptionsDialog::StartFtpEditor);
  connect(ok_, &QPushButton::clicked, this, &RestoreOptionsDialog::Confirm);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Sets the initial enabled state from the radios checked above, since no toggle has fired yet.
  UpdateEnabled();
}

QRadioButton* RestoreOptionsDialog::duplicate(Duplicate d) const {
  return static_cast<QRadioButton*>(duplicates_->button(static_cast<int>(d)));
}

// Each field is enabled only while its own radio is checked. For example, with email chosen, the
// location combo, Select button, FTP combo and "create directories" box are all disabled.
void RestoreOptionsDialog::UpdateEnabled() {
  location_->setEnabled(specific_->isChecked());
  select_->setEnabled(specific_->isChecked());
  address_->setEnabled(email_->isChecked());
  separate_->setEnabled(email_->isChecked());
  ftp_location_->setEnabled(ftp_->isChecked());
  create_dirs_->setEnabled(ftp_->isChecked());
  only_updated_->setEnabled(duplicates_->checkedId() == static_cast<int>(Duplicate::kOverwrite));
  pst_path_->setEnabled(pst_->isChecked());
}

RestoreOptions RestoreOptionsDialog::options() const {
  RestoreOptions o;
  o.original_location = original_->isChecked();
  // Text is kept only for the chosen target, trimmed. A location typed before switching to another
  // target is dropped.
  o.new_location = specific_->isChecked() ? S(location_->currentText().trimmed()) : std::string();
  o.email_attachment = email_->isChecked();
  o.seperate_email = separate_->isChecked();
  o.email_address = S(address_->text());
  o.ftp_location = ftp_->isChecked() ? S(ftp_location_->currentText().trimmed()) : std::string();
  o.ftp_create_location = create_dirs_->isChecked();
  // checkedId is -1 when no radio is checked; the max turns that into 0, the first duplicate mode.
  o.duplicate = static_cast<Duplicate>(std::max(0, duplicates_->checkedId()));
  o.restore_new = only_new_->isChecked();
  // A checked but disabled box counts as off, so copy_only_newer can be true only together with
  // Overwrite.
  o.copy_only_newer = only_updated_->isEnabled() && only_updated_->isChecked();
  o.full_path = full_path_->isChecked();
  o.account = S(account_->currentText());
  // For Outlook restores the hidden files page is ignored: full path and overwrite are forced, and
  // the Outlook controls fill their own fields.
  if (setup_.kind == RowKind::kOutlook) {
    o.full_path = true;
    o.duplicate = Duplicate::kOverwrite;
    o.outlook_msg = regular_->isChecked();
    o.vekmailbox_loc = pst_->isChecked() ? S(pst_path_->text()) : std::string();
    o.outlook_overwrite = outlook_overwrite_->isChecked();
    o.vekmailbox_overflow = overflow_->isChecked();
    o.vekmailbox_limit = pst_limit_->value();
  }
  return o;
}

void RestoreOptionsDialog::Confirm() {
  const RestoreOptions o = options();
  // CheckOptions returns a refusal text when the options don't fit the kind and rows. The text is
  // shown as a warning and the dialog stays open.
  if (const std::optional<std::string_view> refusal = CheckOptions(o, setup_.kind, setup_.rows)) {
    prompts_.tell(this, Q(*refusal), MessageKind::kWarning);
    return;
  }
  // Only file restores whose target is the originals ask for confirmation. Any answer other than
  // Ok keeps the dialog open without accepting.
  if (setup_.kind == RowKind::kFile && RestoresOntoOriginals(o, setup_.rows, setup_.store_root, setup_.host_label) &&
      prompts_.ask(this, Q(kMsgSameLocation), QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok) {
    return;
  }
  accept();
}

// A cancelled picker returns an empty string and leaves the text unchanged; a chosen folder is
// stored in Windows path form.
void RestoreOptionsDialog::SelectFolder() {
  const QString folder = QFileDialog::getExistingDirectory(this, "Select folder");
  if (!folder.isEmpty()) location_->setEditText(Q(platform::ToWindowsPath(S(folder))));
}

void RestoreOptionsDialog::SelectPst() {
  const QString file = QFileDialog::getOpenFileName(this, "Select PST file for restoring Outlook items", QString(),
                                                    "PST files (*.pst *.PST)");
  if (!file.isEmpty()) pst_path_->setText(Q(platform::ToWindowsPath(S(file))));
}

// The FTP store editor picks the location; once it has closed, the lists
// and the picked location come back from restore.vek.
void RestoreOptionsDialog::StartFtpEditor() {
  // The callback runs after the editor closes. It rereads the saved locations from the sessions
  // folder, rebuilds the FTP list, and replaces the text only when a current location was saved.
  gui::StartFtpEditor(context_, prompts_, this, {"", true, S(ftp_location_->currentText())}, [this] {
    setup_.locations = ReadRestoreLocations(context_.sessions_folder + std::string(kRestoreLocationsFile));
    ftp_location_->clear();
    for (const std::string& location : setup_.locations.ftp_locations) ftp_location_->addItem(Q(location));
    if (!setup_.locations.ftp_current.empty()) ftp_location_->setEditText(Q(setup_.locations.ftp_current));
  });
}

// ---------------------------------------------------------------------------

RollBackDialog::RollBackDialog(Prompts prompts, std::int64_t now_ns, QWidget* parent)
    : QDialog(parent), prompts_(std::move(prompts)) {
  setObjectName("TfrmRollBackOptions");
  setWindowTitle("RollBack Options");
  // The date and time fields start at the local time of the injected clock, so tests can fix
  // "now".
  const platform::CivilTime now = platform::LocalFromUnixNs(now_ns);
  date_ = new QDateEdit(QDate(now.year, now.month, now.day));
  date_->setCalendarPopup(true);
  date_->setDisplayFormat("dd/MM/yyyy");
  time_ = new QTimeEdit(QTime(now.hour, now.minute, now.second));
  time_->setDisplayFormat("HH:mm:ss");
  auto* calculate = new QPushButton("&Calculation");
  calculate->setDefault(true);
  auto* cancel = new QPushButton("&Cancel");
  auto* fields = new QHBoxLayout;
  fields->addWidget(date_);
  fields->addWidget(time_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(calculate);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Enter the date and time you need to roll back to"));
  layout->addLayout(fields);
  layout->addLayout(buttons);
  connect(calculate, &QPushButton::clicked, this, &RollBackDialog::Calculate);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void RollBackDialog::Calculate() {
  const QDate d = date_->date();
  const QTime t = time_->time();
  // The conversion is attempted before the validity check. A failed conversion leaves ns empty,
  // and that is handled like an invalid date.
  const std::optional<std::int64_t> ns = platform::UnixNsFromLocal(
      platform::MakeDateTime(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second()));
  // The error quotes the dates as displayed, and the dialog stays open so the user can correct
  // them.
  if (!d.isValid() || !t.isValid() || !ns) {
    prompts_.tell(this, Q(CannotConvertDateMessage(S(date_->text() + " " + time_->text()))), MessageKind::kError);
    return;
  }
  // The fields have whole-second precision. For 10:15:30, the moment is the nanosecond count of
  // 10:15:30.000000000 plus 999,999,999, which is 10:15:30.999999999, the last nanosecond of that
  // second.
  moment_ = *ns + 999'999'999;  // the whole chosen second
  accept();
}

}  // namespace vek::config::gui
