/*
 * The window shows a DriveCheck's rows and runs its passes from a QTimer, while the Check Drive
 * dialog edits one drive's exclusion. The timer starts in the constructor, so Start begins
 * disabled and only Stop and Start, here or through the monitor's commands, change whether passes
 * repeat; CheckingChanged tells listeners. Each pass copies the reads box into the check, runs
 * RunPass, rebuilds the list from rows() and re-arms the timer with the interval box's current
 * value. List indexes follow rows() order, which EditExclusion relies on to find a row's drive
 * number.
 */
#include "service/gui/disk_alive_window.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vek::service::gui {

CheckDriveDialog::CheckDriveDialog(bool excluded, QWidget* parent) : QDialog(parent) {
  setWindowTitle("Check Drive");
  auto* layout = new QVBoxLayout(this);
  dont_check_ = new QCheckBox("Don't Check");
  // The box starts from the drive's current exclusion, and EditExclusion reads it back after Ok.
  dont_check_->setChecked(excluded);
  layout->addWidget(dont_check_);
  ok_ = new QPushButton("&Ok");
  layout->addWidget(ok_, 0, Qt::AlignRight);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  // Wide enough for its title beside the title bar's buttons.
  setMinimumWidth(fontMetrics().horizontalAdvance(windowTitle()) + 160);
}

DiskAliveWindow::DiskAliveWindow(DriveCheckSettings settings, QWidget* parent)
    : QWidget(parent), check_(std::move(settings)) {
  setWindowTitle("VEK DiskAlive");
  setObjectName("TForm1");
  auto* layout = new QVBoxLayout(this);

  auto* setup = new QGroupBox("Setup");
  auto* form = new QFormLayout;
  reads_ = new QSpinBox;
  // These ranges and steps keep the reads within 10..5000 and the interval within 20..3600
  // seconds; the defaults are 100 reads and 300 s.
  reads_->setRange(10, 5000);
  reads_->setSingleStep(10);
  reads_->setValue(kDefaultReads);
  interval_ = new QSpinBox;
  interval_->setRange(20, 3600);
  interval_->setSingleStep(10);
  interval_->setValue(kDefaultIntervalSeconds);
  form->addRow("Numbers of Read", reads_);
  form->addRow("&Interval (sec)", interval_);
  auto* setup_layout = new QHBoxLayout(setup);
  setup_layout->addLayout(form);
  auto* buttons = new QVBoxLayout;
  now_ = new QPushButton("Check &Now");
  start_ = new QPushButton("S&tart Checking Drives");
  stop_ = new QPushButton("&Stop Checking Drives");
  // Start begins disabled because the timer is started at the end of the constructor.
  start_->setEnabled(false);
  buttons->addWidget(now_);
  buttons->addWidget(start_);
  buttons->addWidget(stop_);
  setup_layout->addLayout(buttons);
  layout->addWidget(setup);

  auto* checking = new QGroupBox("Checking");
  auto* checking_layout = new QVBoxLayout(checking);
  auto* time_line = new QHBoxLayout;
  time_line->addWidget(new QLabel("Last Checking Time"));
  last_time_ = new QLabel;
  time_line->addWidget(last_time_, 1);
  checking_layout->addLayout(time_line);
  list_ = new QTreeWidget;
  list_->setHeaderLabels({"Drive", "Type", "Read LBA"});
  list_->setRootIsDecorated(false);
  // The type column takes the room left; every header stays whole without
  // a horizontal scroll bar.
  list_->header()->setStretchLastSection(false);
  list_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  list_->header()->setSectionResizeMode(1, QHeaderView::Stretch);
  list_->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
  list_->header()->setMinimumSectionSize(fontMetrics().horizontalAdvance("Read LBA") + 24);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setMinimumWidth(fontMetrics().horizontalAdvance("Drive 127Fixed hard disk mediaRead LBA") + 80);
  list_->setMinimumHeight(140);
  checking_layout->addWidget(list_);
  layout->addWidget(checking);

  auto* hide_button = new QPushButton("&Hide");
  layout->addWidget(hide_button, 0, Qt::AlignRight);

  timer_ = new QTimer(this);
  // QTimer counts milliseconds: the default 300 s becomes 300,000.
  timer_->setInterval(interval_->value() * 1000);
  connect(timer_, &QTimer::timeout, this, [this] { Pass(true); });
  connect(now_, &QPushButton::clicked, this, [this] { CheckNow(); });
  connect(start_, &QPushButton::clicked, this, [this] { StartChecking(); });
  connect(stop_, &QPushButton::clicked, this, [this] { StopChecking(); });
  connect(hide_button, &QPushButton::clicked, this, &QWidget::hide);
  // A changed reads box reaches the check at once; Pass sets it again before each run.
  connect(reads_, &QSpinBox::valueChanged, this, [this](int value) { check_.set_reads(value); });
  connect(list_, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem* item) { EditExclusion(list_->indexOfTopLevelItem(item)); });
  // The timer runs from start-up.
  timer_->start();
}

bool DiskAliveWindow::checking() const { return timer_->isActive(); }

// Check Now re-arms only a running timer, so a stopped check stays stopped.
void DiskAliveWindow::CheckNow() { Pass(timer_->isActive()); }

void DiskAliveWindow::Pass(bool rearm) {
  // Stopping first and starting afterwards makes the next timed pass come a full interval after
  // this pass ends, with any interval changed since then taking effect.
  timer_->stop();
  check_.set_reads(reads_->value());
  check_.RunPass();
  ShowRows();
  timer_->setInterval(interval_->value() * 1000);
  // "Check Now" while stopped leaves the timer stopped.
  if (rearm) timer_->start();
}

void DiskAliveWindow::StartChecking() {
  timer_->setInterval(interval_->value() * 1000);
  timer_->start();
  start_->setEnabled(false);
  stop_->setEnabled(true);
  // The monitor window listens to this signal to switch its Start and Stop DiskAlive commands.
  Q_EMIT CheckingChanged(true);
}

void DiskAliveWindow::StopChecking() {
  timer_->stop();
  start_->setEnabled(true);
  stop_->setEnabled(false);
  Q_EMIT CheckingChanged(false);
}

void DiskAliveWindow::EditExclusion(int row, std::optional<bool> answer) {
  // Indexes outside rows(), such as -1 for no item, do nothing.
  if (row < 0 || static_cast<std::size_t>(row) >= check_.rows().size()) return;
  const int drive = check_.rows()[static_cast<std::size_t>(row)].drive;
  bool excluded = check_.Excluded(drive);
  if (answer) {
    excluded = *answer;
  } else {
    CheckDriveDialog dialog(excluded, this);
    // Closing the dialog without Ok leaves the exclusion as it was.
    if (dialog.exec() != QDialog::Accepted) return;
    excluded = dialog.dont_check()->isChecked();
  }
  check_.SetExcluded(drive, excluded);
  ShowRows();
}

void DiskAliveWindow::ShowRows() {
  last_time_->setText(QString::fromStdString(check_.last_time()));
  // The list is cleared and rebuilt, so drives no longer in rows() leave no items behind.
  list_->clear();
  for (const DriveRow& row : check_.rows()) {
    new QTreeWidgetItem(list_, {QString::fromStdString(row.name), QString::fromStdString(row.type),
                                QString::fromStdString(row.reads)});
  }
}

}  // namespace vek::service::gui
