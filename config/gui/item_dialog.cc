/*
 * Edits one SessionItem held in item_. The constructor maps the item's "Yes"/"No" columns, dates,
 * sizes, account and keep count onto widgets, and the toggled signals keep dependent controls
 * enabled or cleared through UpdateEnabling. Apply validates the sizes and writes the widgets back
 * into item_ before the dialog accepts, so Cancel leaves item_ as it was given. Path and filter
 * stay linked: choosing a filter type replaces the path's last part with the type name, and "Do
 * not use filter" puts "*.*" back.
 */
#include "config/gui/item_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "platform/clock.h"
#include "platform/regional.h"

namespace vek::config::gui {
namespace {

const QStringList kUnits = {"Byte", "KB", "MB", "GB"};

// A size text split into its leading digits and its unit.
void SplitSize(const std::string& text, QLineEdit* number, QComboBox* unit) {
  std::size_t digits = 0;
  while (digits < text.size() && (std::isdigit(static_cast<unsigned char>(text[digits])) || text[digits] == '.')) ++digits;
  number->setText(Q(text.substr(0, digits)));
  const int index = unit->findText(Q(text.substr(digits)));
  unit->setCurrentIndex(index >= 0 ? index : 1);
}

bool IsNumber(const QString& text) {
  // Only digits and dots pass, so an empty box, a sign or a unit typed into the number box is
  // refused.
  if (text.isEmpty()) return false;
  for (QChar c : text) {
    if (!c.isDigit() && c != '.') return false;
  }
  return true;
}

QDateTime PickerTime(const std::string& date, const std::string& time) {
  const platform::RegionalSettings regional = platform::GetRegionalSettings();
  // The stored date and time are parsed with the current regional settings; text that does not
  // parse gives the current date and time.
  if (std::optional<platform::CivilTime> t = platform::ParseDateTime(date + " " + time, regional)) {
    return QDateTime(QDate(t->year, t->month, t->day), QTime(t->hour, t->minute, t->second));
  }
  return QDateTime::currentDateTime();
}

platform::CivilTime Civil(const QDate& d, const QTime& t) {
  return platform::MakeDateTime(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
}

}  // namespace

ItemDialog::ItemDialog(const SessionItem& item, const QStringList& accounts, const QStringList& mask_types,
                       Prompts prompts, QWidget* parent)
    : QDialog(parent), item_(item), prompts_(std::move(prompts)) {
  setWindowTitle("Item's Properties");
  setObjectName("TfrmBackupEdit");
  auto* layout = new QVBoxLayout(this);

  auto* path_row = new QHBoxLayout;
  path_row->addWidget(new QLabel("Path :"));
  path_ = new QLineEdit(Q(item.path));
  path_->setMinimumWidth(380);
  path_row->addWidget(path_);
  layout->addLayout(path_row);
  subs_ = new QCheckBox("&Include Sub-directories");
  subs_->setChecked(item.columns[kSub] == "Yes");
  layout->addWidget(subs_);
  auto* account_row = new QHBoxLayout;
  account_row->addWidget(new QLabel("Login as :"));
  account_ = new QComboBox;
  // The default account always comes first and appears once, even if accounts also lists it.
  account_->addItem(Q(kDefaultAccountName));
  for (const QString& a : accounts) {
    if (a != Q(kDefaultAccountName)) account_->addItem(a);
  }
  const QString current_account = Q(item.columns[kAccount]);
  // An account stored on the item but not offered is added, so it is shown and kept on Apply; an
  // empty stored account shows as the default.
  if (!current_account.isEmpty() && account_->findText(current_account) < 0) account_->addItem(current_account);
  account_->setCurrentText(current_account.isEmpty() ? Q(kDefaultAccountName) : current_account);
  account_row->addWidget(account_, 1);
  layout->addLayout(account_row);

  auto* filter_box = new QGroupBox;
  auto* filter_layout = new QGridLayout(filter_box);
  no_filter_ = new QRadioButton("Do not use filter");
  use_filter_ = new QRadioButton("Use this filter:");
  filter_ = new QComboBox;
  filter_->addItems(mask_types);
  auto* filter_wizard = new QPushButton("Filter...");
  filter_wizard->setEnabled(false);  // the documents filter wizard is not part of this build
  filter_layout->addWidget(no_filter_, 0, 0);
  filter_layout->addWidget(use_filter_, 1, 0);
  filter_layout->addWidget(filter_, 1, 1);
  filter_layout->addWidget(filter_wizard, 1, 2);
  // The path's last part decides the filter. For "C:\Docs\Word" with a mask type "Word" that
  // filter is preselected; otherwise "Do not use filter" is.
  const QString last_part = path_->text().section('\\', -1);
  if (mask_types.contains(last_part)) {
    use_filter_->setChecked(true);
    filter_->setCurrentText(last_part);
  } else {
    no_filter_->setChecked(true);
  }
  layout->addWidget(filter_box);

  auto date_row = [&](const QString& caption, bool on, const std::string& date, const std::string& time,
                      QCheckBox** box, QDateEdit** date_edit, QTimeEdit** time_edit, QGridLayout* grid, int row) {
    *box = new QCheckBox(caption);
    (*box)->setChecked(on);
    // An unchecked limit starts its pickers at the current time; the stored text is parsed only
    // when the limit is on.
    const QDateTime value = on ? PickerTime(date, time) : QDateTime::currentDateTime();
    *date_edit = new QDateEdit(value.date());
    (*date_edit)->setCalendarPopup(true);
    *time_edit = new QTimeEdit(value.time());
    (*time_edit)->setDisplayFormat("HH:mm:ss");
    grid->addWidget(*box, row, 0);
    grid->addWidget(*date_edit, row, 1);
    grid->addWidget(*time_edit, row, 2);
  };
  auto* dates_box = new QGroupBox;
  auto* dates_grid = new QGridLayout(dates_box);
  dates_ = new QCheckBox("Dates Limits");
  dates_->setChecked(item.columns[kDates] == "Yes");
  dates_grid->addWidget(dates_, 0, 0, 1, 3);
  date_row("Copy only files modified before", item.columns[kBefore] == "Yes", item.before_date, item.before_time,
           &before_, &before_date_, &before_time_, dates_grid, 1);
  date_row("Copy only files modified after", item.columns[kAfter] == "Yes", item.after_date, item.after_time,
           &after_, &after_date_, &after_time_, dates_grid, 2);
  layout->addWidget(dates_box);

  auto size_row = [&](const QString& caption, bool on, const std::string& size, QCheckBox** box, QLineEdit** number,
                      QComboBox** unit, QGridLayout* grid, int row) {
    *box = new QCheckBox(caption);
    (*box)->setChecked(on);
    *number = new QLineEdit;
    *unit = new QComboBox;
    (*unit)->addItems(kUnits);
    (*unit)->setCurrentIndex(1);
    // Sizes are split only when the limit is on; otherwise the number stays empty and the unit KB.
    if (on) SplitSize(size, *number, *unit);
    grid->addWidget(*box, row, 0);
    grid->addWidget(*number, row, 1);
    grid->addWidget(*unit, row, 2);
  };
  auto* sizes_box = new QGroupBox;
  auto* sizes_grid = new QGridLayout(sizes_box);
  size_limits_ = new QCheckBox("Size Limits");
  size_limits_->setChecked(item.columns[kSize] == "Yes");
  sizes_grid->addWidget(size_limits_, 0, 0, 1, 3);
  size_row("Minimum file size to backup", item.columns[kMin] == "Yes", item.size_min, &min_, &min_number_, &min_unit_,
           sizes_grid, 1);
  size_row("Maximum file size to backup", item.columns[kMax] == "Yes", item.size_max, &max_, &max_number_, &max_unit_,
           sizes_grid, 2);
  layout->addWidget(sizes_box);

  not_available_ = new QCheckBox("No errors if this item is not avalible");
  not_available_->setChecked(item.columns[kNotAccess] == "Yes");
  layout->addWidget(not_available_);
  pause_ = new QCheckBox("Pause this line (skip this item when backup)");
  pause_->setChecked(item.columns[kBackup] == "No");
  layout->addWidget(pause_);
  auto* keep_row = new QHBoxLayout;
  keep_row->addWidget(new QLabel("Keep only"));
  keep_ = new QSpinBox;
  keep_->setRange(-1, 10000000);
  bool keep_ok = false;
  const int keep = Q(item.columns[kKeep]).toInt(&keep_ok);
  // A keep column that is not an integer starts the box at 9999999; a number that is read is
  // passed through WrapKeepCount first.
  keep_->setValue(keep_ok ? static_cast<int>(WrapKeepCount(keep)) : 9999999);
  // Any value that WrapKeepCount changes is set back into the box, which emits valueChanged again
  // with the wrapped value.
  connect(keep_, &QSpinBox::valueChanged, this, [this](int value) {
    const int wrapped = static_cast<int>(WrapKeepCount(value));
    if (wrapped != value) keep_->setValue(wrapped);
  });
  keep_row->addWidget(keep_);
  keep_row->addWidget(new QLabel("versions of this item"));
  keep_row->addStretch();
  layout->addLayout(keep_row);
  // "All" or "None" of the older options fixes the count.
  keep_->setEnabled(!(item.all == 1 || item.none == 1));

  auto* buttons = new QDialogButtonBox;
  auto* apply = buttons->addButton("&Apply", QDialogButtonBox::AcceptRole);
  apply->setObjectName("apply");
  buttons->addButton("&Cancel", QDialogButtonBox::RejectRole);
  // Apply runs before accept, so a refused size keeps the dialog open with nothing written.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    if (Apply()) accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);

  // These connections come after the initial checks, so building the dialog never rewrites the
  // path.
  connect(no_filter_, &QRadioButton::toggled, this, [this](bool on) {
    // For "C:\Docs\Word" this gives "C:\Docs\*.*".
    if (on) SetPathLastPart("*.*");
    UpdateEnabling();
  });
  // textActivated fires only on a user pick. It checks "Use this filter:", which unchecks its
  // exclusive sibling, and that sibling's toggled handler then updates the enabling.
  connect(filter_, &QComboBox::textActivated, this, [this](const QString& type) {
    use_filter_->setChecked(true);
    SetPathLastPart(type);
  });
  for (QCheckBox* box : {dates_, before_, after_, size_limits_, min_, max_}) {
    connect(box, &QCheckBox::toggled, this, [this] { UpdateEnabling(); });
  }
  UpdateEnabling();
}

void ItemDialog::SetPathLastPart(const QString& part) {
  QString path = path_->text();
  const int slash = path.lastIndexOf('\\');
  // A path with no backslash is replaced whole by the part.
  path_->setText(slash < 0 ? part : path.left(slash + 1) + part);
}

void ItemDialog::UpdateEnabling() {
  filter_->setEnabled(use_filter_->isChecked());
  // Turning a group off clears and disables its choices.
  if (!dates_->isChecked()) {
    // Unchecking these emits toggled and re-enters UpdateEnabling; the nested call finds them
    // already off, so it ends there.
    before_->setChecked(false);
    after_->setChecked(false);
  }
  before_->setEnabled(dates_->isChecked());
  after_->setEnabled(dates_->isChecked());
  // The pickers follow their own boxes, which are off whenever the group is off.
  before_date_->setEnabled(before_->isChecked());
  before_time_->setEnabled(before_->isChecked());
  after_date_->setEnabled(after_->isChecked());
  after_time_->setEnabled(after_->isChecked());
  if (!size_limits_->isChecked()) {
    min_->setChecked(false);
    max_->setChecked(false);
  }
  min_->setEnabled(size_limits_->isChecked());
  max_->setEnabled(size_limits_->isChecked());
  // Each number box and its unit follow their own check box.
  for (QWidget* w : {static_cast<QWidget*>(min_number_), static_cast<QWidget*>(min_unit_)}) w->setEnabled(min_->isChecked());
  for (QWidget* w : {static_cast<QWidget*>(max_number_), static_cast<QWidget*>(max_unit_)}) w->setEnabled(max_->isChecked());
}

bool ItemDialog::Apply() {
  // A size is validated only when its limit is checked; an unchecked limit may hold any text.
  if ((min_->isChecked() && !IsNumber(min_number_->text())) || (max_->isChecked() && !IsNumber(max_number_->text()))) {
    // Either answer keeps the dialog open for the number to be mended.
    prompts_.ask(this, Q(kMsgNotInteger), QMessageBox::Ok | QMessageBox::Cancel);
    return false;
  }
  const platform::RegionalSettings regional = platform::GetRegionalSettings();
  auto yes_no = [](bool on) { return std::string(on ? "Yes" : "No"); };
  // The listed columns are rewritten from the widgets, but the stored dates and sizes only for
  // limits that are checked; the others keep their earlier text.
  SessionItem& it = item_;
  it.path = S(path_->text().trimmed());
  it.columns[kSub] = yes_no(subs_->isChecked());
  it.columns[kAccount] = S(account_->currentText());
  it.columns[kKeep] = std::to_string(keep_->value());
  // The Backup column is the inverse of the pause box: a paused item writes "No".
  it.columns[kBackup] = yes_no(!pause_->isChecked());
  it.columns[kNotAccess] = yes_no(not_available_->isChecked());
  it.columns[kDates] = yes_no(dates_->isChecked());
  it.columns[kBefore] = yes_no(before_->isChecked());
  it.columns[kAfter] = yes_no(after_->isChecked());
  it.columns[kSize] = yes_no(size_limits_->isChecked());
  it.columns[kMin] = yes_no(min_->isChecked());
  it.columns[kMax] = yes_no(max_->isChecked());
  if (before_->isChecked()) {
    const platform::CivilTime t = Civil(before_date_->date(), before_time_->time());
    // Dates are written in the regional short date and long time forms, the same settings
    // PickerTime parses with.
    it.before_date = platform::FormatShortDate(t, regional);
    it.before_time = platform::FormatLongTime(t, regional);
  }
  if (after_->isChecked()) {
    const platform::CivilTime t = Civil(after_date_->date(), after_time_->time());
    it.after_date = platform::FormatShortDate(t, regional);
    it.after_time = platform::FormatLongTime(t, regional);
  }
  // Number and unit are joined with no space, e.g. "10" and "MB" give "10MB", the form SplitSize
  // reads back.
  if (min_->isChecked()) it.size_min = S(min_number_->text() + min_unit_->currentText());
  if (max_->isChecked()) it.size_max = S(max_number_->text() + max_unit_->currentText());
  return true;
}

}  // namespace vek::config::gui
