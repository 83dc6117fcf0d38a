/*
 * The monitor window shows the scheduler's run rows through a view computed from them by
 * ViewOfRows, rebuilt by Refresh on every change, together with a tray icon, tray and Utilities
 * menus, a one-second clock and an About box. QtWindowLayer uses the window in two ways: RunViewer
 * attaches it to a MonitorViewer that takes a service's messages over a descriptor and reconnects
 * on a timer, while Run attaches it to the in-process MonitorService, creates the DiskAlive window
 * and pumps the service's event loop between Qt events every 20 ms. Attach must come before the
 * commands matter, since each command checks service_ and does nothing while it is null.
 * Unfinished runs are offered in a separate dialog whose answer, run or cancel, goes back to the
 * service.
 */
#include "service/gui/monitor_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <iostream>

#include "common/ini.h"
#include "common/lFilever.h"
#include "engine/names.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/regional.h"
#include "platform/registry.h"
#include "service/gui/disk_alive_window.h"
#include "service/monitor_viewer.h"
#include "service/program.h"

// The pictures are compiled into this library; a static library's
// resources are registered by hand.
static void InitPictures() { Q_INIT_RESOURCE(pictures); }

namespace vek::service::gui {
namespace {

// The explicit length lets string_views that are not null-terminated convert whole.
QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QLabel* AddLabel(QBoxLayout* layout, const QString& text) {
  auto* label = new QLabel(text);
  layout->addWidget(label);
  return label;
}

QFrame* Panel(QWidget* parent) {
  auto* frame = new QFrame(parent);
  frame->setFrameShape(QFrame::StyledPanel);
  return frame;
}

// The drive of the backup store: the first letter of "BackupDrive" in
// section "General" of "sessions.vek", "e" when missing.
char BackupDriveLetter(const std::string& sessions_folder) {
  const std::string drive =
      IniFile(sessions_folder + std::string(engine::kSessionsFile)).ReadString("General", "BackupDrive", "e");
  // An empty value also falls back to 'e'; only the first character is used, so "F:" gives 'F'.
  return drive.empty() ? 'e' : drive[0];
}

}  // namespace

QPixmap Picture(const QString& name) {
  // A function-local static is initialised once, so the resources are registered on the first call
  // and never again.
  static const bool registered = (InitPictures(), true);
  (void)registered;
  return QPixmap(":/pictures/" + name);
}

// ---- unfinished runs -------------------------------------------------------

UnfinishedDialog::UnfinishedDialog(MonitorControl* service, const std::vector<UnfinishedRun>& runs, QWidget* parent)
    : QDialog(parent, Qt::WindowStaysOnTopHint), service_(service), runs_(runs) {
  setWindowTitle("VEK: Unfinished sessions found");
  // Wide enough for its title beside the title bar's buttons.
  setMinimumWidth(fontMetrics().horizontalAdvance(windowTitle()) + 160);
  auto* layout = new QVBoxLayout(this);
  text_ = AddLabel(layout, "Since last check VEKMonitor found unfinished sessions. Select sessions to run now.");
  text_->setWordWrap(true);
  list_ = new QTreeWidget;
  list_->setHeaderLabels({"Session Name", "Last start time"});
  list_->setRootIsDecorated(false);
  // Items are added in runs_ order, so RunChecked can pair list item i with runs_[i].
  for (const UnfinishedRun& run : runs_) {
    auto* item = new QTreeWidgetItem(list_, {Q(run.session), Q(platform::FormatSystemDateTime(run.last_start))});
    item->setCheckState(0, run.checked ? Qt::Checked : Qt::Unchecked);
  }
  list_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  layout->addWidget(list_);
  auto* buttons = new QHBoxLayout;
  run_ = new QPushButton("&Run");
  cancel_ = new QPushButton("&Cancel");
  buttons->addStretch();
  buttons->addWidget(run_);
  buttons->addWidget(cancel_);
  layout->addLayout(buttons);
  connect(run_, &QPushButton::clicked, this, [this] { RunChecked(); });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  // Closed without "&Run", however: a service elsewhere may offer again.
  connect(this, &QDialog::rejected, this, [this] {
    if (service_ != nullptr) service_->CancelUnfinished();
  });
}

void UnfinishedDialog::RunChecked() {
  std::vector<UnfinishedRun> chosen;
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    UnfinishedRun run = runs_[static_cast<std::size_t>(i)];
    run.checked = list_->topLevelItem(i)->checkState(0) == Qt::Checked;
    if (run.checked) chosen.push_back(run);
  }
  // The buttons are disabled only when something will start, so a second click cannot send the
  // runs again.
  if (!chosen.empty()) {
    text_->setText("Starting backup module...");
    run_->setEnabled(false);
    cancel_->setEnabled(false);
  }
  // Also with none chosen: a service elsewhere learns that the dialog is
  // answered.
  if (service_ != nullptr) service_->RunUnfinished(chosen);
  accept();
}

// ---- monitor window --------------------------------------------------------

MonitorWindow::MonitorWindow() {
  setWindowTitle(Q(engine::kMonitorCaption));
  setObjectName(Q(engine::kMonitorClass));
  setWindowIcon(Picture("MONITORPLAY"));
  // This is a blocking question box; only Ok counts as consent.
  confirm_ = [this](const QString& text) {
    return QMessageBox::question(this, "Confirmation", text, QMessageBox::Ok | QMessageBox::Cancel) ==
           QMessageBox::Ok;
  };
  // The service's boxes never wait for the user: they are shown and the
  // service goes on at once, taking its engines' records and starting its
  // jobs while a box stays open.
  inform_ = [this](const QString& text, const QString& caption) {
    // WA_DeleteOnClose frees each box when it closes, since nothing else keeps the pointer.
    auto* box = new QMessageBox(QMessageBox::Warning, caption, text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
  };
  // Success means xdg-open was started, not that it opened the file.
  open_ = [](const std::string& host_path) -> Status {
    Result<platform::StartedProcess> started = platform::StartProgram({"xdg-open", {host_path}});
    return started.ok() ? Status::Ok() : started.status();
  };
  BuildWidgets();
  BuildMenus();
  // ProcessWait::kYes waits for systemctl, so StopService can read its exit code.
  stop_unit_ = [] {
    return platform::StartProgram({"systemctl", {"stop", std::string(kUnitName)}},
                                  {platform::ProcessWindow::kHidden, platform::ProcessPriority::kNormal,
                                   platform::ProcessWait::kYes});
  };
  clock_timer_ = new QTimer(this);
  connect(clock_timer_, &QTimer::timeout, this, [this] { ShowClock(); });
  // The clock label is redrawn every 1,000 ms.
  clock_timer_->start(1000);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    // When the primary screen's geometry changes the window moves to its bottom-right corner.
    connect(screen, &QScreen::geometryChanged, this, [this](const QRect& area) { ScreenResized(area.size()); });
  }
  // With no service yet, Refresh shows the empty view.
  Refresh();
}

void MonitorWindow::ScreenResized(const QSize& screen) {
  // The window's frame ends at the right edge and 30 pixels above the bottom: on a 1920 by 1080
  // screen a 400 by 300 frame goes to (1520, 750).
  move(screen.width() - frameGeometry().width(), screen.height() - frameGeometry().height() - 30);
}

// The position is saved both on hide and on destruction.
MonitorWindow::~MonitorWindow() { SavePosition(); }

void MonitorWindow::BuildWidgets() {
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  picture_ = new QLabel;
  picture_->setPixmap(Picture("BIRD"));
  // A click on the picture opens the About box through eventFilter.
  picture_->installEventFilter(this);
  picture_->setCursor(Qt::PointingHandCursor);
  top->addWidget(picture_);
  auto* lines = new QVBoxLayout;
  status_ = AddLabel(lines, Q(kWaitingStatus));
  QFont big = status_->font();
  big.setPointSize(big.pointSize() + 5);
  big.setBold(true);
  status_->setFont(big);
  clock_ = AddLabel(lines, "Logon in progress...");
  top->addLayout(lines, 1);
  layout->addLayout(top);

  next_panel_ = Panel(this);
  auto* next = new QGridLayout(next_panel_);
  next->addWidget(new QLabel("Next Session will start at:"), 0, 0);
  next_time_ = new QLabel(Q(kCheckingText));
  next->addWidget(next_time_, 0, 1);
  next->addWidget(new QLabel("Next Session name:"), 1, 0);
  next_name_ = new QLabel(Q(kCheckingText));
  next->addWidget(next_name_, 1, 1);
  layout->addWidget(next_panel_);

  backup_panel_ = Panel(this);
  auto* backup = new QVBoxLayout(backup_panel_);
  session_ = AddLabel(backup, "Session:");
  QFont bold = session_->font();
  bold.setBold(true);
  session_->setFont(bold);
  auto* counters = new QGridLayout;
  checked_ = new QLabel;
  updated_ = new QLabel;
  added_ = new QLabel;
  deleted_ = new QLabel;
  errors_ = new QLabel;
  size_ = new QLabel;
  rate_ = new QLabel;
  counters->addWidget(checked_, 0, 0);
  counters->addWidget(updated_, 0, 1);
  counters->addWidget(added_, 1, 0);
  counters->addWidget(deleted_, 1, 1);
  counters->addWidget(errors_, 2, 0, 1, 2);
  counters->addWidget(size_, 3, 0);
  counters->addWidget(rate_, 3, 1);
  backup->addLayout(counters);
  layout->addWidget(backup_panel_);

  restore_panel_ = Panel(this);
  auto* restore = new QHBoxLayout(restore_panel_);
  restored_files_ = AddLabel(restore, "");
  restored_size_ = AddLabel(restore, "");
  layout->addWidget(restore_panel_);

  path_panel_ = Panel(this);
  auto* path = new QHBoxLayout(path_panel_);
  folder_ = AddLabel(path, "");
  folder_->setMinimumWidth(360);
  folder_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(path_panel_);

  auto* buttons = new QHBoxLayout;
  previous_ = new QPushButton("<");
  previous_->setToolTip("Previous run");
  // "0 >" matches the row-count text that Refresh sets later.
  next_ = new QPushButton("0 >");
  next_->setToolTip("Next run");
  row_ = new QLabel("0  PID: 0");
  stop_ = new QPushButton("&Stop VEK");
  last_ = new QPushButton("&Last Session");
  utilities_ = new QPushButton("&Utilities");
  for (QPushButton* b : {previous_, next_}) b->setMaximumWidth(48);
  buttons->addWidget(previous_);
  buttons->addWidget(next_);
  buttons->addWidget(row_);
  buttons->addStretch();
  buttons->addWidget(stop_);
  buttons->addWidget(last_);
  buttons->addWidget(utilities_);
  layout->addLayout(buttons);
  layout->addStretch();

  connect(previous_, &QPushButton::clicked, this, [this] { PreviousRow(); });
  connect(next_, &QPushButton::clicked, this, [this] { NextRow(); });
  connect(stop_, &QPushButton::clicked, this, [this] { StopRun(); });
  connect(last_, &QPushButton::clicked, this, [this] { OpenLastSession(); });
  connect(utilities_, &QPushButton::clicked, this, [this] {
    // The menu opens above its button.
    const QPoint at = utilities_->mapToGlobal(QPoint(0, 0));
    // The popup's top is moved up by the menu's height so the menu ends at the button's top edge.
    utilities_menu_->popup(QPoint(at.x(), at.y() - utilities_menu_->sizeHint().height()));
  });
}

void MonitorWindow::BuildMenus() {
  utilities_menu_ = new QMenu(this);
  connect(utilities_menu_->addAction(Picture("DISKALIVE"), "Show DiskAlive"), &QAction::triggered, this, [this] {
    if (disk_alive_ != nullptr) {
      disk_alive_->showNormal();
      disk_alive_->raise();
    }
  });
  connect(utilities_menu_->addAction(Picture("STOPBM"), "Stop DiskAlive"), &QAction::triggered, this, [this] {
    if (disk_alive_ != nullptr) disk_alive_->StopChecking();
  });
  connect(utilities_menu_->addAction(Picture("STRARTBM"), "Start DiskAlive"), &QAction::triggered, this, [this] {
    if (disk_alive_ != nullptr) disk_alive_->StartChecking();
  });
  utilities_menu_->addSeparator();
  connect(utilities_menu_->addAction(Picture("STRARTBM"), "Resume VEKMonitor Service"), &QAction::triggered, this,
          [this] { ResumeService(); });
  connect(utilities_menu_->addAction(Picture("PAUSEBM"), "Pause VEKMonitor Service"), &QAction::triggered, this,
          [this] { PauseService(); });
  connect(utilities_menu_->addAction(Picture("STOPBM"), "Stop VEKMonitor Service"), &QAction::triggered, this,
          [this] { StopService(); });
  // Object names are the menu prefix plus the action text; action() and UpdateCommands find the
  // actions by these names.
  for (QAction* a : utilities_menu_->actions()) a->setObjectName("utilities:" + a->text());

  tray_menu_ = new QMenu(this);
  connect(tray_menu_->addAction("Restore Monitor Window"), &QAction::triggered, this, [this] { RestoreWindow(); });
  // This tray command stays disabled and has no handler.
  tray_menu_->addAction("Restore DiskAlive Window")->setEnabled(false);
  tray_menu_->addSeparator();
  connect(tray_menu_->addAction("Pause VEKMonitor Service"), &QAction::triggered, this, [this] { PauseService(); });
  connect(tray_menu_->addAction("Resume VEKMonitor Service"), &QAction::triggered, this,
          [this] { ResumeService(); });
  connect(tray_menu_->addAction("Stop VEKMonitor Service"), &QAction::triggered, this, [this] { StopService(); });
  tray_menu_->addSeparator();
  connect(tray_menu_->addAction("Stop VEK"), &QAction::triggered, this, [this] { StopRun(); });
  for (QAction* a : tray_menu_->actions()) a->setObjectName("tray:" + a->text());

  tray_ = new QSystemTrayIcon(Picture("MONITORPLAY"), this);
  tray_->setToolTip(Q(kTrayHint));
  tray_->setContextMenu(tray_menu_);
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // Only a double click restores the window; a single click does nothing here.
    if (reason == QSystemTrayIcon::DoubleClick) RestoreWindow();
  });
  tray_->show();
}

// findChild searches all descendants, so actions of both menus, children of this window, are
// found.
QAction* MonitorWindow::action(const QString& name) const { return findChild<QAction*>(name); }

void MonitorWindow::Attach(MonitorControl* service, platform::EventLoop* loop) {
  service_ = service;
  loop_ = loop;
  // The saved position is applied only once a service, or none, is attached.
  RestorePosition();
  Refresh();
  RefreshNextSession();
}

QString MonitorWindow::ServiceOrProgram() const {
  // Both a null service and a non-service account give the program name.
  return service_ != nullptr && service_->service_account() ? "VEKMonitorService" : "VEKMonitor";
}

void MonitorWindow::Refresh() {
  // A static empty set of rows stands for the absent service, so ViewOfRows always gets a
  // reference.
  static const RunRows kNoRows;
  const platform::RegionalSettings regional = platform::GetRegionalSettings();
  view_ = ViewOfRows(service_ != nullptr ? service_->rows() : kNoRows, service_ != nullptr && service_->paused(),
                     regional, service_ == nullptr || service_->scheduler_running());
  status_->setText(Q(view_.status));
  next_panel_->setVisible(view_.next_panel);
  backup_panel_->setVisible(view_.backup_panel);
  restore_panel_->setVisible(view_.restore_panel);
  path_panel_->setVisible(view_.path_panel);
  session_->setText(Q(view_.session));
  checked_->setText(Q(view_.checked));
  updated_->setText(Q(view_.updated));
  added_->setText(Q(view_.added));
  deleted_->setText(Q(view_.deleted));
  errors_->setText(Q(view_.errors));
  size_->setText(Q(view_.size));
  rate_->setText(Q(view_.rate));
  restored_files_->setText(Q(view_.restored_files));
  restored_size_->setText(Q(view_.restored_size));
  folder_->setText(Q(view_.folder));
  previous_->setEnabled(view_.previous_enabled);
  next_->setEnabled(view_.next_enabled);
  next_->setText(Q(view_.row_count) + " >");
  row_->setText(Q(view_.row_number) + "  PID: " + Q(view_.process_id));
  const QPixmap icon = Picture(Q(TrayIconName(view_.tray)));
  tray_->setIcon(icon);
  setWindowIcon(icon);

  // Without a sessions folder last_view_ keeps its earlier value.
  if (service_ != nullptr && !service_->sessions_folder().empty()) {
    last_view_ = ReadLastSession(service_->sessions_folder(),
                                 MonitorLogsFolder(service_->program_folder(), service_->sessions_folder()));
  }
  last_->setEnabled(last_view_.enabled);
  last_->setIcon(last_view_.enabled ? QIcon(Picture(Q(GlyphName(last_view_.glyph)))) : QIcon());
  UpdateCommands();
  // Panels are shown or hidden above, so the window is resized to its new contents.
  adjustSize();
}

void MonitorWindow::SetDiskAlive(DiskAliveWindow* disk_alive) {
  disk_alive_ = disk_alive;
  // Each time checking starts or stops, the DiskAlive commands are set again.
  if (disk_alive_ != nullptr) connect(disk_alive_, &DiskAliveWindow::CheckingChanged, this, [this] { UpdateCommands(); });
  UpdateCommands();
}

void MonitorWindow::UpdateCommands() {
  const bool paused = service_ != nullptr && service_->paused();
  // A desktop user who is no administrator watches the system service only.
  const bool control = service_ == nullptr || service_->may_control();
  const bool checking = disk_alive_ != nullptr && disk_alive_->checking();
  // Show needs only a window; Stop needs a running check and Start a stopped one, so exactly one
  // of the two is enabled while a window is set.
  if (QAction* a = action("utilities:Show DiskAlive")) a->setEnabled(disk_alive_ != nullptr);
  if (QAction* a = action("utilities:Stop DiskAlive")) a->setEnabled(disk_alive_ != nullptr && checking);
  if (QAction* a = action("utilities:Start DiskAlive")) a->setEnabled(disk_alive_ != nullptr && !checking);
  stop_->setEnabled(view_.stop_enabled && control);
  // Both menus carry the same three service commands under different prefixes.
  for (const QString& prefix : {QString("tray:"), QString("utilities:")}) {
    if (QAction* a = action(prefix + "Pause VEKMonitor Service")) a->setEnabled(control && !paused);
    if (QAction* a = action(prefix + "Resume VEKMonitor Service")) a->setEnabled(control && paused);
    if (QAction* a = action(prefix + "Stop VEKMonitor Service")) a->setEnabled(control);
  }
  if (QAction* a = action("tray:Stop VEK")) a->setEnabled(view_.stop_enabled && control);
}

void MonitorWindow::RefreshNextSession() {
  if (service_ == nullptr) return;
  const NextSessionTexts texts = NextSessionView(service_->NextSession(), platform::GetRegionalSettings());
  next_time_->setText(Q(texts.time));
  next_name_->setText(Q(texts.name));
}

bool MonitorWindow::ShowMessage(std::string_view text, std::string_view caption) {
  inform_(Q(text), Q(caption));
  return true;
}

bool MonitorWindow::OfferUnfinished(const std::vector<UnfinishedRun>& runs) {
  // The new dialog replaces and destroys any earlier one; it has no parent, so it is a top-level
  // window owned by unique_ptr.
  unfinished_ = std::make_unique<UnfinishedDialog>(service_, runs);
  unfinished_->show();
  unfinished_->raise();
  unfinished_->activateWindow();
  return true;
}

// A dialog that was answered still exists but is hidden, so it no longer counts as open.
bool MonitorWindow::UnfinishedDialogOpen() const { return unfinished_ && unfinished_->isVisible(); }

void MonitorWindow::RowsChanged() {
  Refresh();
  // A run that ended brings the next session back at once, not at the
  // next minute.
  if (view_.next_panel) RefreshNextSession();
}

void MonitorWindow::PausedChanged(bool) { Refresh(); }

void MonitorWindow::ShowRequested() {
  // Stay-on-top lasts until the window is hidden, when hideEvent clears it.
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  showNormal();
  raise();
  activateWindow();
}

void MonitorWindow::MinuteArmed() {
  // A hidden window skips this, and showEvent refreshes it when shown.
  if (isVisible()) RefreshNextSession();
}

void MonitorWindow::StopRun() {
  if (service_ == nullptr || !view_.stop_enabled) return;
  if (!confirm_("Are you sure you want to stop VEK?")) return;
  // The stop goes to the process of the row currently shown; with no current row nothing happens.
  if (const RunRow* row = service_->rows().current()) service_->RequestStop(static_cast<int>(row->record.process_id));
}

void MonitorWindow::OpenLastSession() {
  // Refresh first reads the last session anew, so the path checked below is current.
  Refresh();
  if (!last_view_.enabled) return;
  Result<std::string> host = platform::ToHostPath(last_view_.log_path);
  // The log must both convert to a host path and exist before it is opened.
  if (!host.ok() || !platform::FileExists(last_view_.log_path)) {
    inform_(Q(kCannotOpenLog) + Q(last_view_.log_path), "Error!");
    return;
  }
  const Status opened = open_(*host);
  // A failed start shows the same message with the error added on a second line.
  if (!opened.ok()) inform_(Q(kCannotOpenLog) + Q(last_view_.log_path) + "\n" + Q(opened.message()), "Error!");
}

void MonitorWindow::PauseService() {
  if (service_ == nullptr || service_->paused()) return;
  if (!confirm_("Do you want to pause " + ServiceOrProgram() + "?")) return;
  service_->Pause();
}

void MonitorWindow::ResumeService() {
  if (service_ == nullptr || !service_->paused()) return;
  if (!confirm_("Do you want to resume " + ServiceOrProgram() + "?")) return;
  service_->Continue();
}

void MonitorWindow::StopService() {
  if (service_ == nullptr) return;
  switch (StopServiceActionFor(service_->attached(), service_->systemd_service())) {
    case StopServiceAction::kAskTheService:
      // The service ends itself and then tells this window.
      if (!confirm_("Do you really want to stop VEKMonitorService?")) return;
      service_->Stop();
      return;
    case StopServiceAction::kStopTheUnit: {
      if (!confirm_("Do you really want to stop VEKMonitorService?")) return;
      // The service manager stops it; the stop ends this loop as well.
      IniFile(service_->sessions_folder() + std::string(kStopFile)).WriteInteger("checkstop", "Stop", 1);
      const Result<platform::StartedProcess> stop = stop_unit_();
      // A failure is reported when systemctl could not start or ended with a non-zero code;
      // without a code -1 is shown.
      if (!stop.ok() || stop->exit_code != 0) {
        inform_("Cannot stop VEKMonitorService: " +
                    (stop.ok() ? "systemctl ended with code " + QString::number(stop->exit_code.value_or(-1))
                               : Q(stop.status().message())),
                "Error!");
      }
      return;
    }
    case StopServiceAction::kEndThisProgram:
      // This program is the scheduler: root confirms as for the service.
      if (service_->service_account() && !confirm_("Do you really want to stop VEKMonitorService?")) return;
      break;
  }
  // The window is hidden, the service stopped, its loop told to quit and then Qt's loop ended.
  hide();
  service_->Stop();
  if (loop_ != nullptr) loop_->Quit();
  QCoreApplication::quit();
}

void MonitorWindow::ShowAbout() {
  QMessageBox box(this);
  box.setWindowTitle("VEK - About");
  box.setIconPixmap(Picture("BIRD"));
  // The capacity is 0 unless the backup drive is fixed and its space can be read.
  std::uint64_t megabytes = 0;
  if (service_ != nullptr) {
    const std::string drive = std::string(1, BackupDriveLetter(service_->sessions_folder())) + ":\\";
    if (platform::GetDriveType(drive) == platform::DriveType::kFixed) {
      if (Result<platform::VolumeSpace> space = platform::GetVolumeSpace(drive); space.ok()) {
        // Whole mebibytes, rounded down: 500,107,862,016 bytes give 476,940 MB.
        megabytes = space->total_bytes / (1024 * 1024);
      }
    }
  }
  box.setText("Version " + Q(GetOwnFileVersion()) + "\nTarget Drive capacity: " + QString::number(megabytes) +
              " MB");
  QPushButton* version = box.addButton("Version", QMessageBox::ActionRole);
  box.addButton(QMessageBox::Ok);
  box.exec();
  // The version list is shown only when the Version button closed the box.
  if (box.clickedButton() != version || service_ == nullptr) return;
  // Every program and then every library of the program folder that has a
  // file version.
  QString lines;
  Result<std::vector<platform::FileInfo>> files =
      platform::ListFolder(service_->program_folder() + "\\", platform::ListDetail::kBasic);
  // Two passes over the same listing put programs first and libraries second.
  for (const bool libraries : {false, true}) {
    if (!files.ok()) break;
    for (const platform::FileInfo& f : *files) {
      if (f.is_directory()) continue;
      // Libraries are told apart by their extension alone.
      const bool is_library = f.name.ends_with(".so") || f.name.ends_with(".dll");
      if (is_library != libraries) continue;
      const std::string v = GetFileVersion(service_->program_folder() + "\\" + f.name);
      // Files without a version are left out.
      if (!v.empty()) lines += "<" + Q(v) + "> " + Q(f.name) + "\n";
    }
  }
  QMessageBox::information(this, "Version Info", "Files and versions:\n" + lines);
}

void MonitorWindow::RestoreWindow() {
  showNormal();
  raise();
  activateWindow();
}

void MonitorWindow::NextRow() {
  if (service_ != nullptr && service_->rows().Next()) Refresh();
}

void MonitorWindow::PreviousRow() {
  if (service_ != nullptr && service_->rows().Previous()) Refresh();
}

void MonitorWindow::closeEvent(QCloseEvent* event) {
  // The window is never destroyed by the user: closing hides it.
  event->ignore();
  hide();
}

void MonitorWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && isMinimized()) {
    // Hiding is deferred to the event loop so that the state change finishes before the window
    // hides.
    QTimer::singleShot(0, this, [this] { hide(); });
  }
}

void MonitorWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  ShowClock();
  RefreshNextSession();
}

void MonitorWindow::ShowClock() {
  // The scheduler's time, which is what its jobs start by.
  const std::int64_t now =
      service_ != nullptr ? service_->NowUnixNs() : platform::SystemClock().NowUnixNs();
  clock_->setText(Q(platform::FormatSystemDateTime(platform::LocalFromUnixNs(now))));
}

void MonitorWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // The flag is cleared only when set, since changing window flags hides and re-creates the
  // window.
  if (windowFlags() & Qt::WindowStaysOnTopHint) setWindowFlag(Qt::WindowStaysOnTopHint, false);
  SavePosition();
}

bool MonitorWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == picture_ && event->type() == QEvent::MouseButtonRelease) {
    ShowAbout();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void MonitorWindow::SavePosition() const {
  platform::Registry& registry = platform::Registry::Default();
  // Coordinates are stored as 32-bit unsigned values and read back through int32, so a negative
  // position survives: -100 is stored as 4,294,967,196 and restored as -100.
  registry.WriteInteger(platform::Hive::kLocalMachine, platform::kKey180, "Monitor_Left",
                        static_cast<std::uint32_t>(x()));
  registry.WriteInteger(platform::Hive::kLocalMachine, platform::kKey180, "Monitor_Top",
                        static_cast<std::uint32_t>(y()));
}

void MonitorWindow::RestorePosition() {
  platform::Registry& registry = platform::Registry::Default();
  const auto left = registry.ReadInteger(platform::Hive::kLocalMachine, platform::kKey180, "Monitor_Left");
  const auto top = registry.ReadInteger(platform::Hive::kLocalMachine, platform::kKey180, "Monitor_Top");
  // The window moves only when both values are present.
  if (left && top) move(static_cast<int>(static_cast<std::int32_t>(*left)), static_cast<int>(static_cast<std::int32_t>(*top)));
}

// ---- application mode --------------------------------------------------------

QtWindowLayer::QtWindowLayer() : window_(std::make_unique<MonitorWindow>()) {}
QtWindowLayer::~QtWindowLayer() = default;

MonitorObserver* QtWindowLayer::observer() { return window_.get(); }

int QtWindowLayer::RunViewer() {
  MonitorViewer::Settings settings;
  settings.observer = window_.get();
  // Boxes and dialogs open after the service's message is answered.
  MonitorWindow* window = window_.get();
  // singleShot with 0 ms runs the callback from Qt's event loop once the current message has been
  // handled.
  settings.later = [window](std::function<void()> callback) { QTimer::singleShot(0, window, std::move(callback)); };
  Result<std::unique_ptr<MonitorViewer>> created = MonitorViewer::Create(std::move(settings));
  if (!created.ok()) {
    std::cerr << "VekMonitorService: cannot create the monitor window: " << created.status().message() << "\n";
    return 1;
  }
  MonitorViewer& viewer = **created;
  window_->Attach(&viewer, nullptr);
  // The service's messages are taken at once, also while a box is open.
  // When the service ends, the window says that no scheduler runs and
  // attaches again as soon as one starts.
  QSocketNotifier messages(viewer.fd(), QSocketNotifier::Read);
  // Poll(0) takes whatever is waiting without blocking the event loop.
  QObject::connect(&messages, &QSocketNotifier::activated, [&viewer] { viewer.Poll(0); });
  // The end of the desktop session, or a plain kill, ends the program (the
  // signals are blocked for every thread before Qt starts).
  sigset_t ending;
  sigemptyset(&ending);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, s);
  // The signals were blocked for all threads in main, so they wait here until read.
  const int signal_fd = ::signalfd(-1, &ending, SFD_CLOEXEC | SFD_NONBLOCK);
  std::unique_ptr<QSocketNotifier> signals;
  if (signal_fd >= 0) {
    signals = std::make_unique<QSocketNotifier>(signal_fd, QSocketNotifier::Read);
    QObject::connect(signals.get(), &QSocketNotifier::activated, [signal_fd] {
      signalfd_siginfo info;
      // Every waiting signal is read away before quitting, so the descriptor is left empty.
      while (::read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      }
      QCoreApplication::quit();
    });
  }
  QTimer attach;
  QObject::connect(&attach, &QTimer::timeout, [&viewer] { viewer.Connect(); });
  // kViewerAttachInterval counts seconds; the timer retries Connect, and the call below connects
  // at once.
  attach.start(kViewerAttachInterval * 1000);
  viewer.Connect();
  if (!QSystemTrayIcon::isSystemTrayAvailable()) window_->show();
  const int code = QApplication::exec();
  // The notifier is destroyed before its descriptor is closed.
  signals.reset();
  if (signal_fd >= 0) ::close(signal_fd);
  // The window is detached before the viewer it points to is destroyed at return.
  window_->Attach(nullptr, nullptr);
  return code;
}

int QtWindowLayer::Run(MonitorService& service, platform::EventLoop& loop) {
  window_->Attach(&service, &loop);
  DriveCheckSettings drive;
  drive.sessions_folder = service.sessions_folder();
  // The drive check's event queries and monitor messages go through the service's program folder
  // and message log.
  drive.query_events = EventLibraryQuery(service.program_folder());
  drive.message = [&service](std::string_view text, MessageType type) { service.WriteMessage(text, type); };
  // The DiskAlive timer starts here, so checking begins with the service.
  disk_alive_ = std::make_unique<DiskAliveWindow>(drive);
  window_->SetDiskAlive(disk_alive_.get());
  // The service's timers, descriptors and signals run between Qt's events.
  QTimer pump;
  bool inside = false;
  QObject::connect(&pump, &QTimer::timeout, [&] {
    // A modal box opened by a service callback runs a nested event loop in which this timer fires
    // again; the flag keeps RunOnce from being entered twice.
    if (inside) return;  // a message box of a service callback is open
    inside = true;
    loop.RunOnce(0);
    inside = false;
    // A loop told to quit by the service ends Qt's loop too.
    if (loop.quitting()) QCoreApplication::quit();
  });
  // The service's loop runs without waiting, once every 20 ms.
  pump.start(20);
  // The window starts hidden beside its tray icon; without a tray to hold
  // the icon it is shown.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) window_->show();
  const int code = QApplication::exec();
  // The DiskAlive window is detached and destroyed, and then the window detached from the service,
  // before the service and loop owned by the caller go away.
  window_->SetDiskAlive(nullptr);
  disk_alive_.reset();
  window_->Attach(nullptr, nullptr);
  return code;
}

}  // namespace vek::service::gui
