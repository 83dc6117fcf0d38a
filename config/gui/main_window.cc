/*
 * Hosts the configuration program's main window, in which five MDI children (backup, schedule,
 * logs, restore, options) are built once in the constructor and then only shown or hidden. The
 * menus, side bar and view toolbar all route into the Show methods or OpenWizard, and
 * ChildActivated enables the Actions entries that fit whichever child is in front. The Remote VEK
 * page can switch every child to another installation through SwitchInstallation, which remembers
 * the local one in home_ so that closeEvent can return to it. Column widths are read per list at
 * construction and written back by SaveLayout. Shell requests are mapped to store copies or new
 * session items before the task wizard runs.
 */
#include "config/gui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QStyle>
#include <cstdio>
#include <tuple>
#include <QHeaderView>
#include <QCoreApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QToolBar>
#include <QTreeWidget>

#include "common/ini.h"
#include "common/places.h"
#include "config/gui/backup_child.h"
#include "config/gui/drive_dialogs.h"
#include "config/gui/logs_child.h"
#include "config/gui/restore_child.h"
#include "config/gui/options_child.h"
#include "config/options_model.h"
#include "config/gui/schedule_child.h"
#include "config/gui/store_maintenance_menu.h"
#include "config/gui/store_tools.h"
#include "config/gui/task_wizard.h"
#include "config/installation.h"
#include "config/layout.h"
#include "platform/drive_table.h"
#include "platform/files.h"
#include "config/service_control.h"
#include "config/shell_menu_offer.h"
#include "engine/names.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/text.h"

namespace vek::config::gui {
namespace {

// Asked by closeEvent when security.vek names no default account; Ok lets the window close, Cancel
// keeps it open.
constexpr std::string_view kMsgNoDefaultAccount = "No Default Account selected.\r\nExit anyway?";

}  // namespace

// own_program_folder_ keeps the local program folder for good, while context_.program_folder
// follows SwitchInstallation; layout, help, shell menu and service calls therefore always use the
// local folder.
MainWindow::MainWindow(AppContext context, Prompts prompts, QWidget* parent)
    : QMainWindow(parent),
      context_(std::move(context)),
      own_program_folder_(context_.program_folder),
      prompts_(std::move(prompts)) {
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
  logs_ = new LogsChild(context_, prompts_);
  logs_window_ = area_->addSubWindow(logs_);
  logs_window_->setWindowTitle("Logs");
  logs_window_->hide();
  restore_ = new RestoreChild(context_, prompts_);
  maintenance_ = new StoreMaintenanceMenu(restore_, context_, prompts_);
  restore_window_ = area_->addSubWindow(restore_);
  restore_window_->setWindowTitle("Restore");
  restore_window_->hide();
  options_ = new OptionsChild(context_, prompts_);
  options_window_ = area_->addSubWindow(options_);
  options_window_->setWindowTitle("Options");
  options_window_->hide();
  // Closing a child only hides it.
  for (QMdiSubWindow* w : {backup_window_, schedule_window_, logs_window_, restore_window_, options_window_}) {
    w->setAttribute(Qt::WA_DeleteOnClose, false);
  }

  QMenu* actions = menuBar()->addMenu("&Actions");
  QAction* backup_now = actions->addAction("Backup Now");
  connect(backup_now, &QAction::triggered, this, [this] { backup_->RunNow(false); });
  QAction* restore_now = actions->addAction("Restore Now");
  // Starts disabled; ChildActivated enables it only while the restore child is active, as it does
  // for the other context entries below.
  restore_now->setEnabled(false);
  connect(restore_now, &QAction::triggered, this, [this] { restore_->RestoreNow(); });
  connect(actions->addAction("Session Options"), &QAction::triggered, this, [this] { backup_->OpenSessionOptions(); });
  QAction* save_options = actions->addAction("Save Options");
  QAction* cancel_options = actions->addAction("Cancel");
  connect(save_options, &QAction::triggered, this, [this] { options_->Save(); });
  connect(cancel_options, &QAction::triggered, this, [this] { options_->Reload(); });
  for (QAction* a : {save_options, cancel_options}) a->setEnabled(false);
  actions->addAction("Help")->setVisible(false);
  actions->addSeparator();
  connect(actions->addAction("&Backup Wizard"), &QAction::triggered, this, [this] { OpenWizard(1); });
  connect(actions->addAction("&Schedule Wizard"), &QAction::triggered, this, [this] { OpenWizard(2); });
  // The wizard's restore section is refused when restore_->Refresh() reports no usable store.
  connect(actions->addAction("&Restore Wizard"), &QAction::triggered, this, [this] {
    if (!restore_->Refresh()) {
      prompts_.tell(this, Q(kMsgRestoreNotAvailable), MessageKind::kWarning);
      return;
    }
    OpenWizard(static_cast<int>(TaskWizard::Section::kRestore));
  });
  QAction* print_log = actions->addAction("&Print Log");
  print_log->setEnabled(false);
  connect(print_log, &QAction::triggered, this, [this] { logs_->Print(); });
  actions->addSeparator();
  connect(actions->addAction("E&xit"), &QAction::triggered, this, &QWidget::close);

  QMenu* view = menuBar()->addMenu("&View");
  connect(view->addAction("&Backup"), &QAction::triggered, this, &MainWindow::ShowBackup);
  connect(view->addAction("&Schedule"), &QAction::triggered, this, &MainWindow::ShowSchedule);
  connect(view->addAction("&Restore"), &QAction::triggered, this, &MainWindow::ShowRestore);
  connect(view->addAction("&Logs"), &QAction::triggered, this, &MainWindow::ShowLogs);
  connect(view->addAction("&Options"), &QAction::triggered, this, &MainWindow::ShowOptions);

  QMenu* tools = menuBar()->addMenu("&Tools");
  start_service_ = tools->addAction("Star&t VEK Monitor service ");
  stop_service_ = tools->addAction("Sto&p VEK Monitor service");
  connect(start_service_, &QAction::triggered, this, [this] { StartService(true); });
  connect(stop_service_, &QAction::triggered, this, [this] { StartService(false); });
  tools->addSeparator();
  // Each tool dialog is built on the stack and run modally, so it lives only while it is open.
  connect(tools->addAction("&Rebuild Database..."), &QAction::triggered, this, [this] {
    RebuildDialog(context_, prompts_, this).exec();
  });
  connect(tools->addAction("Show &DiskAlive Status"), &QAction::triggered, this,
          [this] { DiskAliveDialog(context_, this).exec(); });
  connect(tools->addAction("Show &Statistics"), &QAction::triggered, this,
          [this] { StatisticsDialog(context_, prompts_, this).exec(); });
  // The options child is reloaded and shown first, then turned to its Remote VEK page.
  connect(tools->addAction("Remote VEK"), &QAction::triggered, this, [this] {
    ShowOptions();
    options_->ShowPage("Remote VEK");
  });

  QMenu* window = menuBar()->addMenu("&Window");
  connect(window->addAction("Cascade"), &QAction::triggered, area_, &QMdiArea::cascadeSubWindows);
  connect(window->addAction("Tile Horizontally"), &QAction::triggered, area_, &QMdiArea::tileSubWindows);
  connect(window->addAction("Tile Vertically"), &QAction::triggered, this, &MainWindow::TileVertically);
  connect(window->addAction("Minimize All"), &QAction::triggered, this, [this] {
    for (QMdiSubWindow* w : area_->subWindowList()) w->showMinimized();
  });

  QMenu* help = menuBar()->addMenu("&Help");
  connect(help->addAction("&Content"), &QAction::triggered, this, &MainWindow::OpenHelp);
  help->addAction("VEK &web site")->setEnabled(false);
  connect(help->addAction("&About..."), &QAction::triggered, this, &MainWindow::ShowAbout);

  // The side bar: the wizard's three sections, the logo, the exit.
  QToolBar* side = new QToolBar("Tasks");
  side->setObjectName("SideBar");
  side->setMovable(false);
  side->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  side->setIconSize(QSize(40, 40));
  addToolBar(Qt::LeftToolBarArea, side);
  QStyle* style = QApplication::style();
  const std::tuple<const char*, QStyle::StandardPixmap, TaskWizard::Section> tasks[] = {
      {"Backup\nWizard", QStyle::SP_DriveHDIcon, TaskWizard::Section::kBackup},
      {"Schedule\nWizard", QStyle::SP_FileDialogDetailedView, TaskWizard::Section::kSchedule},
      {"Restore\nWizard", QStyle::SP_BrowserReload, TaskWizard::Section::kRestore}};
  for (const auto& [text, icon, section] : tasks) {
    QAction* task = side->addAction(style->standardIcon(icon), text);
    // The object name joins the two caption lines, for example "Backup\nWizard" becomes "Backup
    // Wizard".
    task->setObjectName(QString(text).replace('\n', ' '));
    connect(task, &QAction::triggered, this, [this, section] {
      // Every child is hidden first, so the wizard opens over an empty area.
      for (QMdiSubWindow* w : area_->subWindowList()) w->hide();
      if (section == TaskWizard::Section::kRestore && !restore_->Refresh()) {
        prompts_.tell(this, Q(kMsgRestoreNotAvailable), MessageKind::kWarning);
        return;
      }
      OpenWizard(static_cast<int>(section));
    });
  }
  side->addSeparator();
  QAction* logo = side->addAction(style->standardIcon(QStyle::SP_ComputerIcon), "VEK");
  logo->setObjectName("Logo");
  connect(logo, &QAction::triggered, this, &MainWindow::ShowAbout);
  // The expanding spacer pushes the Exit entry to the far end of the vertical side bar.
  auto* spacer = new QWidget;
  spacer->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  side->addWidget(spacer);
  QAction* exit = side->addAction(style->standardIcon(QStyle::SP_DialogCloseButton), "Exit");
  exit->setObjectName("Exit");
  connect(exit, &QAction::triggered, this, &QWidget::close);

  QToolBar* bar = addToolBar("View");
  bar->setObjectName("ViewBar");
  connect(bar->addAction("Backup"), &QAction::triggered, this, &MainWindow::ShowBackup);
  connect(bar->addAction("Schedule"), &QAction::triggered, this, &MainWindow::ShowSchedule);
  connect(bar->addAction("Restore"), &QAction::triggered, this, &MainWindow::ShowRestore);
  connect(bar->addAction("Logs"), &QAction::triggered, this, &MainWindow::ShowLogs);
  connect(bar->addAction("Options"), &QAction::triggered, this, &MainWindow::ShowOptions);

  connect(area_, &QMdiArea::subWindowActivated, this, &MainWindow::ChildActivated);
  connect(logs_, &LogsChild::CaptionChanged, this, [this](const QString& caption) {
    logs_window_->setWindowTitle(caption);
    if (area_->activeSubWindow() == logs_window_) setWindowTitle("VEK Config - Logs");
  });
  // A session picked for scheduling in the backup child brings the schedule child forward and
  // hands the session name on.
  connect(backup_, &BackupChild::ScheduleRequested, this, [this](const QString& session) {
    ShowSchedule();
    schedule_->ScheduleSession(session);
  });
  // The schedule child reads the sessions again, so its job list follows any session the backup
  // child added or removed.
  connect(backup_, &BackupChild::SessionsChanged, this, [this] {
    schedule_->ReloadSessions();
    schedule_->Refresh();
  });
  // The dialog's choice travels as an int; CheckBackupDrive casts it back to
  // DriveErrorDialog::Choice.
  ask_drive_error = [this](char letter) {
    DriveErrorDialog dialog(letter, this);
    dialog.exec();
    return static_cast<int>(dialog.choice());
  };
  // Yields the chosen letter and whether it is removable, or nothing when the dialog is cancelled
  // or no letter was picked.
  select_drive = [this]() -> std::optional<std::pair<char, bool>> {
    DriveSelectDialog dialog(prompts_, DriveSelectDialog::CancelButton::kShown, this);
    if (dialog.exec() != QDialog::Accepted || !dialog.letter()) return std::nullopt;
    return std::make_pair(*dialog.letter(), dialog.removable());
  };
  // Each key names one list's widths in the layout file; the same keys are written back by
  // SaveLayout.
  KeepColumnWidths("BackUpView", backup_->item_list()->header());
  KeepColumnWidths("SessionView", backup_->session_list()->header());
  KeepColumnWidths("LstJobs", schedule_->job_list()->header());
  KeepColumnWidths("LogView", logs_->list()->header());
  KeepColumnWidths("RestoreView", restore_->restore_view()->header());
  KeepColumnWidths("InfoView", restore_->version_list()->header());
  KeepColumnWidths("RfilesView", restore_->file_list()->header());
  // Runs each wizard modally; OpenWizard calls it and does its refreshing only after it returns.
  run_wizard = [](TaskWizard* wizard) { wizard->exec(); };
  connect(options_, &OptionsChild::TerminateRequested, this, [] { QCoreApplication::exit(0); });
  // The options' Remote VEK page switches the whole window: every child then
  // works on the chosen installation.
  options_->set_switch_control([this](const std::optional<RemoteMachine>& machine) {
    // SwitchControl changes the current installation itself; restoring `before` before calling
    // SwitchInstallation makes home_ record the installation in use before the first switch, not
    // the chosen one.
    const Installation before = CurrentInstallation();
    // Once home_ is set, a later switch always starts from the local folders, even while a remote
    // one is current.
    const Installation& local = home_ ? *home_ : before;
    const SwitchOutcome outcome = SwitchControl(local.program_folder, local.sessions_folder, machine);
    if (outcome.switched) {
      Installation chosen = CurrentInstallation();
      SetCurrentInstallation(before);
      SwitchInstallation(std::move(chosen));
    }
    return Q(outcome.message);
  });
  resize(1000, 700);
}

// Applies stored widths only to indexes present both in the file and in the header, skipping
// negative ones; stored [120, -1, 80] on a two-column header sets column 0 to 120 and leaves
// column 1 as it is. The header is then registered for SaveLayout.
void MainWindow::KeepColumnWidths(const std::string& section, QHeaderView* header) {
  const WindowLayout layout = ReadWindowLayout(own_program_folder_);
  if (const auto found = layout.widths.find(section); found != layout.widths.end()) {
    for (int k = 0; k < static_cast<int>(found->second.size()) && k < header->count(); ++k) {
      if (found->second[k] >= 0) header->resizeSection(k, found->second[k]);
    }
  }
  kept_lists_.emplace_back(section, header);
}

void MainWindow::SaveLayout() {
  // Read again: other windows keep their own keys in the file meanwhile.
  WindowLayout layout = ReadWindowLayout(own_program_folder_);
  // All stored widths are rebuilt from the registered headers, so sections no longer kept drop out
  // of the file.
  layout.widths.clear();
  for (const auto& [section, header] : kept_lists_) {
    // A header destroyed since registration is skipped instead of being read.
    if (header.isNull()) continue;
    std::vector<int>& widths = layout.widths[section];
    for (int k = 0; k < header->count(); ++k) widths.push_back(header->sectionSize(k));
  }
  const std::string drive = IniFile(context_.sessions_path()).ReadString("General", "BackupDrive", "");
  // Only the drive letter is kept: a BackupDrive value such as "E:\" is stored as "E".
  if (!drive.empty()) layout.backup_drive = drive.substr(0, 1);
  WriteWindowLayout(own_program_folder_, layout);
}

// Matches menu and entry texts exactly, ampersands included, and yields nullptr when either is
// absent; callers test for that.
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
  // The session list is read again each time the backup child is shown.
  backup_->RefreshSessionList();
  area_->setActiveSubWindow(backup_window_);
}

void MainWindow::ShowSchedule() {
  schedule_window_->showNormal();
  schedule_->Refresh();
  area_->setActiveSubWindow(schedule_window_);
}

void MainWindow::OpenWizard(int section) {
  // A fresh wizard is built on the stack for each call, so no wizard state carries over between
  // runs.
  TaskWizard wizard(context_, prompts_, backup_, schedule_, static_cast<TaskWizard::Section>(section), this,
                    restore_);
  // The prepared restore list is handed on once, only to a restore wizard, and the flag is cleared
  // so a later wizard starts empty.
  if (restore_list_prepared_ && section == static_cast<int>(TaskWizard::Section::kRestore)) {
    restore_list_prepared_ = false;
    wizard.RestoreListPrepared();
  }
  run_wizard(&wizard);
  // The wizard may add or change sessions, so the backup and schedule children are read again
  // after it closes.
  backup_->RefreshSessionList();
  schedule_->ReloadSessions();
  schedule_->Refresh();
}

void MainWindow::TileVertically() {
  // Side by side, each as high as the area.
  QList<QMdiSubWindow*> shown;
  for (QMdiSubWindow* w : area_->subWindowList()) {
    if (w->isVisible() && !w->isMinimized()) shown << w;
  }
  if (shown.isEmpty()) return;
  // Integer division gives equal widths and may leave a few pixels unused: a 1000-pixel viewport
  // with three shown children gives 333 each, at x = 0, 333 and 666.
  const int width = area_->viewport()->width() / static_cast<int>(shown.size());
  int x = 0;
  for (QMdiSubWindow* w : shown) {
    w->showNormal();
    w->setGeometry(x, 0, width, area_->viewport()->height());
    x += width;
  }
}

std::string MainWindow::AboutText() const {
  const char letter = ConfiguredBackupDrive(context_.sessions_folder);
  const DriveFullness fullness = BackupDriveFullness(context_.sessions_folder);
  // VEK_CONFIG_VERSION is a string literal joined to the text at compile time.
  std::string text = "VEK Config\nVersion " VEK_CONFIG_VERSION "\n\nBackup drive " + std::string(1, letter) + ":";
  // An unreadable drive gives only the drive line, ending in " not found".
  if (!fullness.readable) return text + " not found";
  char figures[160];
  // Sizes arrive in KB and are divided by 1024 twice: total_kb 2097152 prints as 2.00 GB.
  std::snprintf(figures, sizeof figures, "\nCapacity: %.2f GB\nUsed: %.2f GB (%.2f %%)",
                static_cast<double>(fullness.total_kb) / (1024.0 * 1024.0),
                static_cast<double>(fullness.total_kb - fullness.free_kb) / (1024.0 * 1024.0), fullness.used_percent);
  return text + figures;
}

void MainWindow::ShowAbout() { QMessageBox::about(this, "VEK - Vektorium", Q(AboutText())); }

std::string MainWindow::HelpDocument() const {
  // The help of the program folder, else the README installed beside the
  // programs.
  for (const char* name : {"\\help\\index.htm", "\\README.md"}) {
    const std::string path = own_program_folder_ + name;
    if (platform::FileExists(path)) return path;
  }
  // An empty path means neither document exists; OpenHelp then says the help is not installed.
  return {};
}

void MainWindow::OpenHelp() {
  const std::string document = HelpDocument();
  if (!document.empty()) {
    if (const Result<std::string> host = platform::ToHostPath(document); host.ok()) {
      OpenForUser(this, prompts_, *host);
    }
    return;
  }
  prompts_.tell(this, "The help of VEK Config is not installed.", MessageKind::kInformation);
}

// Returns false when no offer is due, true once the question was asked; the menu is registered
// only after a Yes, and any answer to remember is stored.
bool MainWindow::OfferShellMenu() {
  if (!ShouldOfferShellMenu(ReadShellMenuFacts(true, own_program_folder_))) return false;
  const bool yes =
      prompts_.ask(this, Q(kShellMenuQuestion), QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  const ShellMenuOutcome outcome =
      ShellMenuAnswered(yes, yes ? RegisterShellMenuForUser(own_program_folder_) : Status::Ok());
  if (!outcome.keep.empty()) KeepShellMenuAnswer(outcome.keep);
  if (!outcome.told.empty()) {
    prompts_.tell(this, Q(outcome.told), outcome.error ? MessageKind::kError : MessageKind::kInformation);
  }
  return true;
}

void MainWindow::ShowLogs() {
  // The list is not filled here; ChildActivated fills it when the logs window comes to the front.
  logs_window_->showNormal();
  area_->setActiveSubWindow(logs_window_);
}

void MainWindow::ShowRestore() {
  // Unlike the Restore Wizard entry, this refusal is shown as an error with kMsgNoStore.
  if (!restore_->Refresh()) {
    prompts_.tell(this, Q(kMsgNoStore), MessageKind::kError);
    return;
  }
  restore_window_->showNormal();
  area_->setActiveSubWindow(restore_window_);
}

void MainWindow::ShowOptions() {
  // The options are read again before showing, so the page shows what is stored.
  options_->Reload();
  options_window_->showNormal();
  area_->setActiveSubWindow(options_window_);
}

void MainWindow::ChildActivated(QMdiSubWindow* window) {
  // A null window arrives when no child is active, and it leaves active_ as it was.
  if (!window) return;
  // Leaving the options asks to save what was changed there.
  if (active_ == options_window_ && window != options_window_) options_->Leave();
  active_ = window;
  // The REMOTE marker tells the user that the children now work on another installation.
  setWindowTitle((CurrentInstallation().remote() ? "VEK Config - REMOTE - " : "VEK Config - ") +
                 window->windowTitle());
  for (const char* text : {"Backup Now", "Session Options"}) {
    if (QAction* entry = menu_action("&Actions", text)) entry->setEnabled(window == backup_window_);
  }
  for (const char* text : {"Save Options", "Cancel"}) {
    if (QAction* entry = menu_action("&Actions", text)) entry->setEnabled(window == options_window_);
  }
  if (QAction* print = menu_action("&Actions", "&Print Log")) print->setEnabled(window == logs_window_);
  // The logs list is read again each time its window comes to the front.
  if (window == logs_window_) {
    logs_->Fill();
    setWindowTitle("VEK Config - Logs");
  }
  if (QAction* entry = menu_action("&Actions", "Restore Now")) entry->setEnabled(window == restore_window_);
}

void MainWindow::StartService(bool start) {
  if (!start && prompts_.ask(this, "Do you really want to stop VEK Monitor Service?",
                             QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
    return;
  }
  // The two entries are swapped before the outcome is known, so after a failed start only Stop
  // stays enabled.
  start_service_->setEnabled(!start);
  stop_service_->setEnabled(start);
  // The sessions folder as the registry names it now.
  const std::string sessions =
      SessionsFolder(platform::Registry::Default(), own_program_folder_, start ? WriteBack::kYes : WriteBack::kNo);
  const MonitorRoute route = FindMonitorRoute();
  const bool done = start ? StartMonitor(route, sessions, own_program_folder_) : StopMonitor(route, sessions);
  if (done) {
    prompts_.tell(this, start ? "VEK Monitor Service started!" : "VEK Monitor Service stopped!",
                  MessageKind::kInformation);
  } else {
    // A failure is said, never left for the user to guess from silence.
    prompts_.tell(this,
                  start ? "VEK Monitor Service could not be started." : "VEK Monitor Service could not be stopped.",
                  MessageKind::kError);
  }
}

void MainWindow::SwitchInstallation(Installation installation) {
  // home_ is set only on the first switch, so it keeps the local installation across any number of
  // switches.
  if (!home_) home_ = CurrentInstallation();
  SetCurrentInstallation(std::move(installation));
  context_.program_folder = CurrentInstallation().program_folder;
  context_.sessions_folder = CurrentInstallation().sessions_folder;
  // Only the backup and schedule children receive the new context.
  backup_->SetContext(context_);
  schedule_->SetContext(context_);
  // A new session drops whatever the backup child was editing for the previous installation.
  backup_->NewSession();
  backup_->RefreshSessionList();
  schedule_->ReloadSessions();
  schedule_->Refresh();
  // Run again so the title and menu entries reflect the new installation.
  ChildActivated(area_->activeSubWindow());
}

// Returns false only when the user picked a new drive letter after a drive error; the program must
// then close. Every other outcome goes on, even with no drive ready.
bool MainWindow::CheckBackupDrive() {
  const Installation& installation = CurrentInstallation();
  // A remote installation is judged only by whether its store folder exists; a local one is
  // checked against the drive table, with an empty table when listing fails.
  DriveState state = StoreFolderPresent(StoreRoot(installation)) ? DriveState::kReady : DriveState::kMissing;
  if (!installation.remote()) {
    const Result<std::vector<platform::DriveEntry>> drives = platform::ListDrives();
    state = CheckBackupDriveState(context_.sessions_folder, installation.backup_drive, StoreRoot(installation),
                                  drives.ok() ? *drives : std::vector<platform::DriveEntry>{});
  }
  if (state == DriveState::kReady) return true;
  if (state == DriveState::kNotChosen) {
    // The first start: the drive is chosen now and its store made, and the
    // program goes on with it.
    const std::optional<std::pair<char, bool>> chosen = select_drive();
    // Cancelling the first choice still lets the program start, without a drive.
    if (!chosen) return true;
    ChooseBackupDrive(context_.sessions_folder, own_program_folder_, chosen->first, chosen->second);
    Installation updated = installation;
    updated.backup_drive = chosen->first;
    // The store's "current" folder is made at once on the chosen drive.
    platform::CreateFolders(StoreRoot(updated) + "current\\");
    SetCurrentInstallation(std::move(updated));
    restore_->Refresh();
    return true;
  }
  const auto choice = static_cast<DriveErrorDialog::Choice>(ask_drive_error(installation.backup_drive));
  // kNone lets the program continue. kLetterChanged offers a new drive; any other choice, or a
  // cancelled selection, records that the missing drive is to be ignored.
  if (choice == DriveErrorDialog::Choice::kNone) return true;
  std::optional<std::pair<char, bool>> chosen;
  if (choice == DriveErrorDialog::Choice::kLetterChanged) chosen = select_drive();
  if (!chosen) {
    IgnoreMissingDrive(context_.sessions_folder);
    return true;
  }
  ChooseBackupDrive(context_.sessions_folder, own_program_folder_, chosen->first, chosen->second);
  prompts_.tell(this, Q(kMsgMustClose), MessageKind::kInformation);
  return false;
}

// Returns false for an empty file list, kNone, or any file without a copy in the store's current
// folder, and main then ends the program. Restore paths are collected first; new and add requests
// go to the backup child.
bool MainWindow::ServeShellRequest(ShellKind kind, const std::vector<std::string>& files) {
  if (files.empty() || kind == ShellKind::kNone) return false;
  if (kind == ShellKind::kRestore) {
    std::string computer = platform::ComputerName();
    // A machine with no computer name is looked up under the local drives label.
    if (computer.empty()) computer = engine::kLocalDrivesLabel;
    const std::string current = StoreRoot(CurrentInstallation()) + "current\\";
    shell_restore_paths_.clear();
    for (const std::string& file : files) {
      const std::optional<std::string> copy = StoreCopyOf(current, computer, file);
      if (!copy) return false;
      shell_restore_paths_.push_back(*copy);
    }
    PrepareShellRestore();
    return true;
  }
  RunShellWizard(kind, ShellNewItems(files));
  return true;
}

// Needs at least one path in shell_restore_paths_, each beginning with the browser's current root.
void MainWindow::PrepareShellRestore() {
  // The browser opened on the first file's folder with the listed files of
  // that folder selected; several files go to the restore list at once.
  restore_->Refresh();
  const std::string current = restore_->browser().current_root();
  const std::string& first = shell_restore_paths_.front();
  // The part of the first file's folder below the current root: with root "S\current\" and first
  // file "S\current\pc\docs\a.txt", relative is "pc\docs\".
  const std::string relative = first.substr(current.size(), first.rfind('\\') + 1 - current.size());
  restore_->ShowFolder(relative);
  std::vector<std::string> names;
  for (const std::string& path : shell_restore_paths_) {
    // Only files of that same folder, compared without regard to case, are selected in the
    // browser.
    if (EqualsIgnoreCase(std::string_view(path).substr(0, path.rfind('\\') + 1), current + relative)) {
      names.push_back(path.substr(path.rfind('\\') + 1));
    }
  }
  restore_->SelectStoreNames(names);
  // With more than one file all paths go to the restore list, and OpenWizard tells the restore
  // wizard that its list is ready.
  restore_list_prepared_ = shell_restore_paths_.size() > 1;
  if (restore_list_prepared_) restore_->AddStorePaths(shell_restore_paths_);
}

void MainWindow::RunShellWizard(ShellKind kind, const std::vector<SessionItem>& items) {
  schedule_window_->hide();
  ShowBackup();
  // kNew starts a new session filled with the items; kAdd keeps them for the next session the
  // backup child loads.
  if (kind == ShellKind::kNew) {
    backup_->NewSession();
    backup_->AddItems(items);
  } else if (kind == ShellKind::kAdd) {
    backup_->AddOnNextLoad(items);
  }
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The layout is saved first, even when the close is refused below.
  SaveLayout();
  // Unsaved options belong to the installation they were read from.
  options_->Leave();
  // Back to this computer before the questions about unsaved work.
  if (home_ && CurrentInstallation().remote()) SwitchInstallation(*home_);
  // The backup child may refuse, for example over unsaved work, and the window then stays open.
  if (!backup_->MayClose()) {
    event->ignore();
    return;
  }
  // Sessions reach other machines through the default account.
  if (ListAccounts(context_.sessions_folder + "security.vek").default_name.empty()) {
    const QMessageBox::StandardButton answer =
        prompts_.ask(this, Q(kMsgNoDefaultAccount), QMessageBox::Ok | QMessageBox::Cancel);
    // The accounts page is opened whatever the answer, so after Ok it flashes up only while the
    // window closes.
    ShowOptions();
    options_->ShowPage("Login Accounts");
    if (answer != QMessageBox::Ok) {
      event->ignore();
      return;
    }
  }
  event->accept();
}

}  // namespace vek::config::gui
