#include "config/gui/main_window.h"

#include <QCloseEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QToolBar>

#include "common/ini.h"
#include "config/gui/backup_child.h"
#include "config/gui/schedule_child.h"
#include "platform/process.h"

namespace vek::config::gui {

MainWindow::MainWindow(AppContext context, Prompts prompts, QWidget* parent)
    : QMainWindow(parent), context_(std::move(context)), prompts_(std::move(prompts)) {
  setObjectName("TfrmMain");
  setWindowTitle("VEK Config");
  area_ = new QMdiArea;
  area_->setBackground(QColor(0x80, 0x80, 0x80));
  setCentralWidget(area_);

  backup_ = new BackupChild(context_, prompts_);
  backup_window_ = area_->addSubWindow(backup_);
  backup_window_->setWindowTitle("Backup");
  schedule_ = new ScheduleChild(context_, prompts_);
  schedule_window_ = area_->addSubWindow(schedule_);
  schedule_window_->setWindowTitle("Schedule");
  // Closing a child only hides it.
  for (QMdiSubWindow* w : {backup_window_, schedule_window_}) w->setAttribute(Qt::WA_DeleteOnClose, false);

  QMenu* actions = menuBar()->addMenu("&Actions");
  QAction* backup_now = actions->addAction("Backup Now");
  connect(backup_now, &QAction::triggered, this, [this] { backup_->RunNow(false); });
  actions->addAction("Restore Now")->setEnabled(false);
  connect(actions->addAction("Session Options"), &QAction::triggered, this, [this] { backup_->OpenSessionOptions(); });
  for (const char* text : {"Save Options", "Cancel"}) {
    actions->addAction(text)->setEnabled(false);
  }
  actions->addAction("Help")->setVisible(false);
  actions->addSeparator();
  for (const char* text : {"&Backup Wizard", "&Schedule Wizard", "&Restore Wizard"}) {
    actions->addAction(text)->setEnabled(false);  // the task wizard comes with its own window
  }
  actions->addAction("&Print Log")->setEnabled(false);
  actions->addSeparator();
  connect(actions->addAction("E&xit"), &QAction::triggered, this, &QWidget::close);

  QMenu* view = menuBar()->addMenu("&View");
  connect(view->addAction("&Backup"), &QAction::triggered, this, &MainWindow::ShowBackup);
  connect(view->addAction("&Schedule"), &QAction::triggered, this, &MainWindow::ShowSchedule);
  for (const char* text : {"&Restore", "&Logs", "&Options"}) view->addAction(text)->setEnabled(false);

  QMenu* tools = menuBar()->addMenu("&Tools");
  start_service_ = tools->addAction("Star&t VEK Monitor service ");
  stop_service_ = tools->addAction("Sto&p VEK Monitor service");
  connect(start_service_, &QAction::triggered, this, [this] { StartService(true); });
  connect(stop_service_, &QAction::triggered, this, [this] { StartService(false); });
  tools->addSeparator();
  for (const char* text : {"&Rebuild Database...", "Show &DiskAlive Status", "Show &Statistics"}) {
    tools->addAction(text)->setEnabled(false);
  }

  QMenu* window = menuBar()->addMenu("&Window");
  connect(window->addAction("Cascade"), &QAction::triggered, area_, &QMdiArea::cascadeSubWindows);
  connect(window->addAction("Tile Horizontally"), &QAction::triggered, area_, &QMdiArea::tileSubWindows);
  connect(window->addAction("Tile Vertically"), &QAction::triggered, area_, &QMdiArea::tileSubWindows);
  connect(window->addAction("Minimize All"), &QAction::triggered, this, [this] {
    for (QMdiSubWindow* w : area_->subWindowList()) w->showMinimized();
  });

  QMenu* help = menuBar()->addMenu("&Help");
  for (const char* text : {"&Content", "VEK &web site"}) help->addAction(text)->setEnabled(false);
  connect(help->addAction("&About..."), &QAction::triggered, this, [this] {
    QMessageBox::about(this, "VEK - Vektorium", "VEK Config\nVersion " VEK_CONFIG_VERSION);
  });

  QToolBar* bar = addToolBar("View");
  bar->setObjectName("ViewBar");
  connect(bar->addAction("Backup"), &QAction::triggered, this, &MainWindow::ShowBackup);
  connect(bar->addAction("Schedule"), &QAction::triggered, this, &MainWindow::ShowSchedule);
  for (const char* text : {"Restore", "Logs", "Options"}) bar->addAction(text)->setEnabled(false);

  connect(area_, &QMdiArea::subWindowActivated, this, &MainWindow::ChildActivated);
  connect(backup_, &BackupChild::ScheduleRequested, this, [this](const QString& session) {
    ShowSchedule();
    schedule_->ScheduleSession(session);
  });
  connect(backup_, &BackupChild::SessionsChanged, this, [this] {
    schedule_->ReloadSessions();
    schedule_->Refresh();
  });
  resize(1000, 700);
}

QAction* MainWindow::menu_action(const QString& menu, const QString& text) const {
  for (QAction* top : menuBar()->actions()) {
    if (top->text() != menu || !top->menu()) continue;
    for (QAction* a : top->menu()->actions()) {
      if (a->text() == text) return a;
    }
  }
  return nullptr;
}

void MainWindow::ShowBackup() {
  backup_window_->showNormal();
  backup_->RefreshSessionList();
  area_->setActiveSubWindow(backup_window_);
}

void MainWindow::ShowSchedule() {
  schedule_window_->showNormal();
  schedule_->Refresh();
  area_->setActiveSubWindow(schedule_window_);
}

void MainWindow::ChildActivated(QMdiSubWindow* window) {
  if (!window) return;
  setWindowTitle("VEK Config - " + window->windowTitle());
  for (const char* text : {"Backup Now", "Session Options"}) {
    if (QAction* entry = menu_action("&Actions", text)) entry->setEnabled(window == backup_window_);
  }
}

void MainWindow::StartService(bool start) {
  if (!start && prompts_.ask(this, "Do you really want to stop VEK Monitor Service?",
                             QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
    return;
  }
  IniFile(context_.sessions_folder + "VMstop.vek").WriteInteger("checkstop", "Stop", start ? 0 : 1);
  start_service_->setEnabled(!start);
  stop_service_->setEnabled(start);
  platform::ProcessOptions options;
  options.wait = platform::ProcessWait::kYes;
  options.window = platform::ProcessWindow::kHidden;
  const Result<platform::StartedProcess> done =
      platform::StartProgram({"systemctl", {start ? "start" : "stop", "vekmonitorservice"}}, options);
  if (done.ok() && done->exit_code == 0) {
    prompts_.tell(this, start ? "VEK Monitor Service started!" : "VEK Monitor Service stopped!",
                  MessageKind::kInformation);
  }
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (!backup_->MayClose()) {
    event->ignore();
    return;
  }
  event->accept();
}

}  // namespace vek::config::gui
