/*
 * Two modal windows for the backup drive. DriveSelectDialog fills a table from the platform's
 * drive list and keeps the parsed rows beside it in the same order. On Select or double-click it
 * runs CheckDrivePick on the current row to set the chosen letter and removable flag. Its done
 * override keeps it open until a letter is taken, unless a Cancel button is shown.
 * DriveErrorDialog reports a missing drive letter and offers two radio choices, with OK enabled
 * once either is toggled.
 */
#include "config/gui/drive_dialogs.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vek::config::gui {

DriveSelectDialog::DriveSelectDialog(Prompts prompts, CancelButton cancel, QWidget* parent)
    : QDialog(parent), prompts_(std::move(prompts)), cancel_shown_(cancel == CancelButton::kShown) {
  setObjectName("TfrmDriveSelect");
  setWindowTitle("Select backup drive");
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel("Select drive to store backup info.");
  QFont bold = label->font();
  bold.setBold(true);
  label->setFont(bold);
  layout->addWidget(label);
  list_ = new QTreeWidget;
  list_->setHeaderLabels({"Drive", "Volume name", "Total (Mb)", "Free (Mb)"});
  list_->setRootIsDecorated(false);
  list_->header()->resizeSection(0, 60);
  list_->header()->resizeSection(1, 220);
  layout->addWidget(list_);
  removable_box_ = new QCheckBox("Selected drive is removable");
  layout->addWidget(removable_box_);
  auto* buttons = new QHBoxLayout;
  auto* select = new QPushButton("&Select");
  auto* refresh = new QPushButton("&Refresh");
  auto* cancel_button = new QPushButton("Cancel");
  cancel_button->setVisible(cancel_shown_);
  buttons->addStretch();
  buttons->addWidget(select);
  buttons->addWidget(refresh);
  buttons->addWidget(cancel_button);
  layout->addLayout(buttons);
  connect(select, &QPushButton::clicked, this, [this] {
    if (SelectCurrent()) accept();
  });
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] {
    if (SelectCurrent()) accept();
  });
  connect(refresh, &QPushButton::clicked, this, &DriveSelectDialog::Refresh);
  // Calls the base done directly, bypassing the override below, so Cancel closes the dialog as
  // Rejected even though no drive was taken.
  connect(cancel_button, &QPushButton::clicked, this, [this] { QDialog::done(QDialog::Rejected); });
  resize(520, 320);
  Refresh();
}

void DriveSelectDialog::Refresh() {
  list_->clear();
  const Result<std::vector<platform::DriveEntry>> drives = platform::ListDrives();
  // A failed drive query leaves an empty table rather than an error. rows_ and the table rows
  // share indexes, which SelectCurrent relies on.
  rows_ = drives.ok() ? DriveRows(*drives) : std::vector<DriveRow>{};
  for (const DriveRow& row : rows_) {
    auto* item = new QTreeWidgetItem(list_, {Q(row.drive), Q(row.volume), Q(row.total_mb), Q(row.free_mb)});
    for (int c = 2; c < 4; ++c) item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
  }
}

bool DriveSelectDialog::SelectCurrent() {
  // With no current item, indexOfTopLevelItem gives -1, which the range check turns into false.
  const int index = list_->indexOfTopLevelItem(list_->currentItem());
  if (index < 0 || index >= static_cast<int>(rows_.size())) return false;
  const DriveRow& row = rows_[index];
  switch (CheckDrivePick(row)) {
    case DrivePick::kNotLegal:
      prompts_.tell(this, Q(kMsgDriveNotLegal), MessageKind::kWarning);
      return false;
    // Answering Yes marks the drive removable whatever the check box says; only kTake reads the
    // check box.
    case DrivePick::kAskRemovable:
      if (prompts_.ask(this, Q(kMsgRemovableQuestion), QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
        return false;
      }
      removable_ = true;
      break;
    case DrivePick::kTake: removable_ = removable_box_->isChecked(); break;
  }
  // The letter is stored only on success, so a refused pick keeps any letter taken earlier.
  letter_ = row.letter;
  return true;
}

void DriveSelectDialog::done(int result) {
  // Without a drive the dialog stays, unless it may be cancelled.
  if (!letter_ && !cancel_shown_) {
    prompts_.tell(this, Q(kMsgSelectDrive), MessageKind::kWarning);
    return;
  }
  // Once a letter exists the result is forced to Accepted, so Escape or closing the window still
  // reports the taken drive.
  QDialog::done(letter_ ? QDialog::Accepted : result);
}

DriveErrorDialog::DriveErrorDialog(char letter, QWidget* parent) : QDialog(parent) {
  setObjectName("TfrmNoBackupDrive");
  setWindowTitle(Q(kDriveErrorCaption));
  auto* layout = new QVBoxLayout(this);
  auto* warning = new QLabel("Warning! Backup drive not found!");
  QFont bold = warning->font();
  bold.setBold(true);
  warning->setFont(bold);
  layout->addWidget(warning);
  layout->addWidget(new QLabel(Q(DriveMissingText(letter))));
  ignore_ = new QRadioButton(Q(kIgnoreDriveChoice));
  changed_ = new QRadioButton(Q(kDriveChangedChoice));
  layout->addWidget(ignore_);
  layout->addWidget(changed_);
  ok_ = new QPushButton("OK");
  ok_->setEnabled(false);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_);
  layout->addLayout(buttons);
  // Toggling either radio button enables OK; until then the dialog can only be closed without a
  // choice.
  for (QRadioButton* b : {ignore_, changed_}) connect(b, &QRadioButton::toggled, ok_, [this] { ok_->setEnabled(true); });
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
}

DriveErrorDialog::Choice DriveErrorDialog::choice() const {
  if (ignore_->isChecked()) return Choice::kIgnore;
  if (changed_->isChecked()) return Choice::kLetterChanged;
  // kNone when neither button was checked, as after closing the dialog without OK.
  return Choice::kNone;
}

}  // namespace vek::config::gui
