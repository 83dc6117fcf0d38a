/*
 * Builds the three store-wide dialogs of the Tools menu and connects their buttons to the rebuild,
 * statistics and drive-status models. RebuildDialog switches between an info page and a status
 * page. Rebuild takes the store lock, asks two questions, then runs ghost recovery and the
 * database rebuild inside the GUI thread. During those walks Progress limits repaints, pumps
 * events and hands the cancel flag back to the walk. StatisticsDialog keeps one StoreStatistics
 * that each button refreshes in part, and Show then rewrites every value label from it; it loads
 * the counts that a full rebuild saves. DiskAliveDialog is filled once, from the drive status read
 * when it is built.
 */
#include "config/gui/store_tools.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/ini.h"
#include "config/backup_drive.h"
#include "engine/cleanup.h"
#include "engine/names.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace vek::config::gui {
namespace {

// The window is repainted at most this often while a walk runs.
constexpr qint64 kPaintEveryMs = 100;

// Wall-clock milliseconds; only differences between two calls are used, to space out repaints.
qint64 NowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// Word-wrapped label with no parent; the layout it is added to takes ownership.
QLabel* Text(std::string_view text) {
  QLabel* label = new QLabel(Q(text));
  label->setWordWrap(true);
  return label;
}

}  // namespace

// Each caller builds a fresh layout from the drive currently configured in the sessions folder, so
// a changed drive is picked up the next time it is called.
engine::StoreLayout StoreOf(const AppContext& context) {
  return engine::StoreLayout(ConfiguredBackupDrive(context.sessions_folder));
}

// ---------------------------------------------------------------------------

RebuildDialog::RebuildDialog(AppContext context, Prompts prompts, QWidget* parent)
    : QDialog(parent), context_(std::move(context)), prompts_(std::move(prompts)) {
  setObjectName("TfrmRDB");
  setWindowTitle("Rebuilding Database");
  // Page 0 holds the explanation, the folder field and Rebuild; page 1 holds the counter, the
  // status line and Cancel/Ok while work runs.
  pages_ = new QStackedWidget;

  QWidget* info = new QWidget;
  QVBoxLayout* info_layout = new QVBoxLayout(info);
  QLabel* intro = Text(kRebuildIntroText);
  QFont bold = intro->font();
  bold.setBold(true);
  intro->setFont(bold);
  info_layout->addWidget(intro);
  info_layout->addWidget(Text(kRebuildAdviceText));
  info_layout->addWidget(Text(kRebuildClickText));
  info_layout->addSpacing(8);
  info_layout->addWidget(Text(kRebuildFolderText));
  info_layout->addWidget(Text(kRebuildEntireText));
  QHBoxLayout* field = new QHBoxLayout;
  folder_ = new QLineEdit;
  // Read-only: the folder can only be set through Browse, so an empty field means the entire
  // store.
  folder_->setReadOnly(true);
  QPushButton* browse = new QPushButton("Browse");
  field->addWidget(folder_, 1);
  field->addWidget(browse);
  info_layout->addLayout(field);
  info_layout->addStretch(1);
  QHBoxLayout* info_buttons = new QHBoxLayout;
  info_buttons->addStretch(1);
  QPushButton* cancel = new QPushButton("&Cancel");
  QPushButton* rebuild = new QPushButton("&Rebuild");
  rebuild->setDefault(true);
  info_buttons->addWidget(cancel);
  info_buttons->addWidget(rebuild);
  info_layout->addLayout(info_buttons);
  pages_->addWidget(info);

  QWidget* status_page = new QWidget;
  QVBoxLayout* status_layout = new QVBoxLayout(status_page);
  QHBoxLayout* count_row = new QHBoxLayout;
  count_row->addWidget(new QLabel("Items scanned: "));
  counter_ = new QLabel("0");
  counter_->setObjectName("counter");
  count_row->addWidget(counter_, 1);
  status_layout->addLayout(count_row);
  status_ = new QLabel;
  status_->setObjectName("status");
  QFont status_font = status_->font();
  status_font.setBold(true);
  status_->setFont(status_font);
  status_layout->addWidget(status_);
  folder_line_ = new QLabel;
  folder_line_->setObjectName("folder");
  folder_line_->setTextFormat(Qt::PlainText);
  folder_line_->setMinimumWidth(420);
  status_layout->addWidget(folder_line_);
  status_layout->addStretch(1);
  QHBoxLayout* status_buttons = new QHBoxLayout;
  status_buttons->addStretch(1);
  cancel_work_ = new QPushButton("&Cancel");
  ok_ = new QPushButton("O&k");
  status_buttons->addWidget(cancel_work_);
  status_buttons->addWidget(ok_);
  status_layout->addLayout(status_buttons);
  pages_->addWidget(status_page);

  QVBoxLayout* layout = new QVBoxLayout(this);
  layout->addWidget(pages_);

  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(rebuild, &QPushButton::clicked, this, &RebuildDialog::Rebuild);
  connect(cancel_work_, &QPushButton::clicked, this, &RebuildDialog::CancelWork);
  // Ok resets the dialog to its info page before closing, so the next opening starts from the
  // explanation.
  connect(ok_, &QPushButton::clicked, this, [this] {
    pages_->setCurrentIndex(0);
    accept();
  });
  connect(browse, &QPushButton::clicked, this, [this] {
    const engine::StoreLayout layout = StoreOf(context_);
    // The picker opens at the store's current root when that converts to a host path; otherwise it
    // opens at Qt's default.
    Result<std::string> root = platform::ToHostPath(layout.current_root());
    const QString chosen = QFileDialog::getExistingDirectory(this, "Browse", root.ok() ? Q(*root) : QString());
    if (chosen.isEmpty()) return;
    std::string windows = platform::ToWindowsPath(S(chosen));
    // A trailing backslash is added, so "...\PC1" becomes "...\PC1\". An empty conversion is left
    // empty.
    if (!windows.empty() && windows.back() != '\\') windows += '\\';
    folder_->setText(Q(windows));
  });
  resize(560, 320);
}

// Escape and the close button both arrive here, so this override is what keeps the window open
// during a walk.
void RebuildDialog::reject() {
  // The walk runs inside this window's event handling: it cannot close
  // under it. Closing while it runs asks it to stop.
  if (working_) {
    CancelWork();
    return;
  }
  // Page 0 is restored on every real close, as the Ok button does.
  pages_->setCurrentIndex(0);
  QDialog::reject();
}

void RebuildDialog::ShowStatusPage(std::string_view status) {
  pages_->setCurrentIndex(1);
  status_->setText(Q(status));
  folder_line_->clear();
  ok_->setEnabled(false);
  cancel_work_->setEnabled(true);
  // The cancel flag is cleared, so a Cancel from an earlier walk cannot stop this one.
  working_ = true;
  cancel_requested_ = false;
  // Zero makes the first report paint at once, since any current time minus 0 exceeds 100 ms.
  last_paint_ms_ = 0;
  // Lets the status page paint before the blocking walk starts.
  QApplication::processEvents();
}

void RebuildDialog::Finish(std::string_view status) {
  status_->setText(Q(status));
  folder_line_->clear();
  working_ = false;
  ok_->setEnabled(true);
  cancel_work_->setEnabled(false);
}

// Called for every entry of a walk. The test hook runs on every report, but labels and events are
// refreshed at most every 100 ms. The return value is the walk's keep-going answer, false once
// Cancel was pressed.
bool RebuildDialog::Progress(const RebuildProgress& progress, bool with_created) {
  if (on_progress) on_progress(progress);
  const qint64 now = NowMs();
  if (now - last_paint_ms_ >= kPaintEveryMs) {
    last_paint_ms_ = now;
    // Ghost recovery shows scanned/created, for example "120/3"; the rebuild shows only the
    // scanned count.
    counter_->setText(with_created ? QString("%1/%2").arg(progress.scanned).arg(progress.created)
                                   : QString::number(progress.scanned));
    folder_line_->setText(folder_line_->fontMetrics().elidedText(Q(progress.folder), Qt::ElideMiddle,
                                                                 folder_line_->width()));
    // Pumping events here is what lets the Cancel button and the close box be handled mid-walk.
    QApplication::processEvents();
  }
  return !cancel_requested_;
}

void RebuildDialog::Rebuild() {
  const engine::StoreLayout layout = StoreOf(context_);
  // With no current root there is nothing to walk: the status page shows the error, with Ok
  // enabled, and no lock or question is involved.
  if (!platform::FolderExists(layout.current_root())) {
    ShowStatusPage(kScanningText);
    Finish(kRebuildErrorText);
    return;
  }
  MaintenanceLock lock;
  const MaintenanceLock::Outcome outcome = lock.Acquire(layout);
  // Any outcome other than held, such as a backup run owning the store, ends here with a warning
  // and nothing changed.
  if (outcome != MaintenanceLock::Outcome::kHeld) {
    prompts_.tell(this, Q(LockRefusal(outcome)), MessageKind::kWarning);
    return;
  }
  bool status_shown = false;
  if (prompts_.ask(this, Q(kRecoverGhostsQuestion), QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes) {
    ShowStatusPage(kGhostsRecoveringText);
    status_shown = true;
    const GhostRecoveryResult recovered =
        RecoverGhosts(layout, lock, [this](const RebuildProgress& p) { return Progress(p, true); });
    counter_->setText(QString("%1/%2").arg(recovered.scanned).arg(recovered.created));
    // The counter is set again without throttling, so the final totals show even if the last
    // report was skipped.
    Finish(recovered.end == WalkEnd::kCancelled ? kGhostsCancelledText : kGhostsRecoveredText);
    // A cancelled recovery skips the rebuild question entirely.
    if (recovered.end == WalkEnd::kCancelled) return;
  }
  if (prompts_.ask(this, Q(kRebuildQuestion), QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
    if (status_shown) ok_->setEnabled(true);
    return;
  }
  ShowStatusPage(kRebuildingText);
  // The folder field, empty or a chosen subfolder, decides where the rebuild starts.
  const RebuildResult result = RebuildDatabase(layout, RebuildStartMap(layout, S(folder_->text())), lock,
                                               [this](const RebuildProgress& p) { return Progress(p, false); });
  counter_->setText(QString::number(result.scanned));
  switch (result.end) {
    case WalkEnd::kFinished: {
      // Run histories whose logs are gone, as the daily clean-up removes them.
      engine::EraseOrphanedHistories(context_.sessions_folder, engine::DefaultLogsFolder(context_.program_folder) + "\\");
      // Only a rebuild of the entire store replaces the stored counts; a subfolder rebuild leaves
      // them as they were.
      if (folder_->text().isEmpty()) {
        StoreStatistics counts;
        counts.objects = static_cast<std::int64_t>(result.objects);
        // Bytes are cut down to whole megabytes: 5,000,000 bytes gives 4.
        counts.backup_mb = static_cast<std::int64_t>(result.current_bytes / (1024 * 1024));
        SaveStoredCounts(context_.sessions_folder, counts);
      }
      Finish(kRebuiltText);
      break;
    }
    case WalkEnd::kCancelled:
      Finish(kRebuildCancelledText);
      break;
    case WalkEnd::kNoStore:
    case WalkEnd::kNotHeld:
      Finish(kRebuildErrorText);
      break;
  }
}

// ---------------------------------------------------------------------------

StatisticsDialog::StatisticsDialog(AppContext context, Prompts prompts, QWidget* parent)
    : QDialog(parent), context_(std::move(context)), prompts_(std::move(prompts)), layout_(StoreOf(context_)) {
  setObjectName("TfrmStatistics");
  setWindowTitle("Statistics");
  QVBoxLayout* layout = new QVBoxLayout(this);
  const auto group = [&](const char* title, const std::vector<const char*>& labels) {
    QGroupBox* box = new QGroupBox(title);
    QFormLayout* form = new QFormLayout(box);
    form->setLabelAlignment(Qt::AlignLeft);
    for (const char* label : labels) {
      QLabel* name = new QLabel(label);
      QLabel* value = new QLabel;
      value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      value->setMinimumWidth(160);
      form->addRow(name, value);
      // rows_ keeps the labels in creation order: the four backup rows, then the three drive rows.
      // Show relies on this order.
      rows_.emplace_back(name, value);
    }
    layout->addWidget(box);
  };
  group("Backup data info", {"Objects count", "Backup size", "Database size", "Record Size"});
  group("Backup drive info", {"Backup drive size", "Backup drive free", "Using"});
  QHBoxLayout* buttons = new QHBoxLayout;
  QPushButton* save = new QPushButton("&Save");
  QPushButton* backup = new QPushButton("&Backup info");
  QPushButton* database = new QPushButton("&DBase info");
  QPushButton* drive = new QPushButton("D&rive info");
  for (QPushButton* b : {save, backup, database, drive}) buttons->addWidget(b);
  layout->addLayout(buttons);

  connect(backup, &QPushButton::clicked, this, &StatisticsDialog::CountBackup);
  connect(database, &QPushButton::clicked, this, &StatisticsDialog::MeasureDatabaseTree);
  connect(drive, &QPushButton::clicked, this, &StatisticsDialog::ReadDrive);
  connect(save, &QPushButton::clicked, this, [this] {
    const QString file = QFileDialog::getSaveFileName(this, "Save", QString(), "Text files (*.txt);;All files (*)");
    if (file.isEmpty()) return;
    if (!SaveTo(platform::ToWindowsPath(S(file)))) {
      prompts_.tell(this, "Cannot write " + file, MessageKind::kError);
    }
  });

  // The counts kept from earlier runs are shown until a button refreshes them. The drive figures
  // are read at once, and ReadDrive also fills every label.
  LoadStoredCounts(context_.sessions_folder, stats_);
  ReadDrive();
}

void StatisticsDialog::Show() {
  const platform::RegionalSettings regional = platform::GetRegionalSettings();
  StatisticsRows rows = BackupDataRows(stats_, regional);
  const StatisticsRows drive = BackupDriveRows(stats_, regional);
  rows.insert(rows.end(), drive.begin(), drive.end());
  // Rows are matched by position, not by label text; the loop stops at the shorter of the two
  // lists.
  for (std::size_t i = 0; i < rows.size() && i < rows_.size(); ++i) rows_[i].second->setText(Q(rows[i].second));
}

void StatisticsDialog::CountBackup() {
  QApplication::setOverrideCursor(Qt::BusyCursor);
  CountCurrentTree(layout_, stats_);
  QApplication::restoreOverrideCursor();
  // A negative object count is not written back to the stored counts.
  if (stats_.objects >= 0) SaveStoredCounts(context_.sessions_folder, stats_);
  Show();
}

void StatisticsDialog::MeasureDatabaseTree() {
  QApplication::setOverrideCursor(Qt::BusyCursor);
  MeasureDatabase(layout_, stats_);
  QApplication::restoreOverrideCursor();
  Show();
}

void StatisticsDialog::ReadDrive() {
  ReadDriveFigures(layout_, stats_);
  Show();
  // The figures are shown before any drive error message, so the rows already reflect the failed
  // read.
  if (!stats_.drive_error.empty()) prompts_.tell(this, Q(stats_.drive_error), MessageKind::kError);
}

bool StatisticsDialog::SaveTo(const std::string& windows_path) {
  const std::string text =
      StatisticsReport(stats_, platform::SystemClock().NowLocal(), platform::GetRegionalSettings());
  // The report is stamped with the local time and formatted with the regional settings read at
  // save time.
  return platform::WriteFileAtomic(windows_path, text).ok();
}

// Linear search by the visible label text; an unknown label gives an empty string.
QString StatisticsDialog::value(const QString& label) const {
  for (const auto& [name, value] : rows_) {
    if (name->text() == label) return value->text();
  }
  return {};
}

// ---------------------------------------------------------------------------

DiskAliveDialog::DiskAliveDialog(const AppContext& context, QWidget* parent) : QDialog(parent) {
  setObjectName("TfrmDiskAlive");
  setWindowTitle("Disk Alive Status");
  const DriveStatus status = ReadDriveStatus(context.sessions_folder);
  QVBoxLayout* layout = new QVBoxLayout(this);
  QGroupBox* box = new QGroupBox("Checking");
  QVBoxLayout* inner = new QVBoxLayout(box);
  QHBoxLayout* time_row = new QHBoxLayout;
  time_row->addWidget(new QLabel("Last Checking Time"));
  time_ = new QLabel(Q(status.last_checking_time));
  time_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  time_row->addWidget(time_, 1);
  inner->addLayout(time_row);
  drives_ = new QTreeWidget;
  drives_->setColumnCount(1);
  drives_->setHeaderLabels({"Drive"});
  drives_->setRootIsDecorated(false);
  const QIcon ok = style()->standardIcon(QStyle::SP_DialogApplyButton);
  const QIcon error = style()->standardIcon(QStyle::SP_MessageBoxCritical);
  for (const DriveStatusRow& row : status.rows) {
    QTreeWidgetItem* item = new QTreeWidgetItem(drives_, {Q(row.text)});
    item->setIcon(0, row.ok ? ok : error);
    // The ok flag is also stored in the item's UserRole, so it can be read without looking at the
    // icon.
    item->setData(0, Qt::UserRole, row.ok);
  }
  inner->addWidget(drives_);
  layout->addWidget(box);
  QHBoxLayout* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  QPushButton* close = new QPushButton("O&k");
  buttons->addWidget(close);
  layout->addLayout(buttons);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  resize(380, 300);
}

}  // namespace vek::config::gui
