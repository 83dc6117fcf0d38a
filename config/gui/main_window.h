// The main window of vekconfig (TfrmMain): the menus, the tool bar and the
// multiple-document area with the "Backup" and "Schedule" children.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <functional>

#include "config/gui/app_context.h"
#include "config/installation.h"
#include "config/shell_request.h"

class QAction;
class QHeaderView;
class QMdiArea;
class QMdiSubWindow;

namespace vek::config::gui {

class BackupChild;
class LogsChild;
class RestoreChild;
class StoreMaintenanceMenu;
class OptionsChild;
class ScheduleChild;

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  MainWindow(AppContext context, Prompts prompts, QWidget* parent = nullptr);

  BackupChild* backup() const { return backup_; }
  ScheduleChild* schedule() const { return schedule_; }
  LogsChild* logs() const { return logs_; }
  RestoreChild* restore() const { return restore_; }
  StoreMaintenanceMenu* maintenance() const { return maintenance_; }
  OptionsChild* options() const { return options_; }
  QMdiArea* area() const { return area_; }
  // A menu entry by its caption ("&Backup", "Backup Now", ...).
  QAction* menu_action(const QString& menu, const QString& text) const;
  void ShowBackup();
  void ShowSchedule();
  // Keeps the column widths of a list in position.vek under `section` (one
  // of config::kLayoutLists): restored now, saved when the window closes.
  void KeepColumnWidths(const std::string& section, QHeaderView* header);
  // Writes the layout keys of position.vek (also done on close).
  void SaveLayout();
  // Serves a request of the file manager's menu with its file list (paths
  // in Windows form). False when there is nothing to serve and the program
  // is to end: an empty list, or for a restore a path the store holds no
  // copy of.
  bool ServeShellRequest(ShellKind kind, const std::vector<std::string>& files);
  // Works on another installation from now on (remote mode, or back to
  // this computer): the current installation, the children's folders, the
  // caption ("VEK Config - REMOTE - " in remote mode) and their lists.
  void SwitchInstallation(Installation installation);

  // The backup-drive check of the start. With no drive chosen yet the user
  // chooses one (its store is made and the program goes on); when the drive
  // is not a mapped, present drive holding the store, the user ignores it
  // (the drive counts as removable) or names the new letter. False when the
  // program must end (a new letter was written).
  bool CheckBackupDrive();
  // The two windows of the check; the tests replace them.
  std::function<int(char letter)> ask_drive_error;              // a DriveErrorDialog::Choice
  std::function<std::optional<std::pair<char, bool>>()> select_drive;  // letter, removable; nothing on Cancel

  // The store copies that "shell restore" found, for the restore section of
  // the task wizard.
  const std::vector<std::string>& shell_restore_paths() const { return shell_restore_paths_; }
  // Refused with a message when the store is not there.
  void ShowRestore();
  void ShowOptions();

  void ShowLogs();
  // "&About...": the version and the backup drive's capacity and use.
  std::string AboutText() const;
  void ShowAbout();
  // A user's first normal start: the offer of "VEK Backup" in the file
  // managers' menus (config/shell_menu_offer.h). False when it was not made.
  bool OfferShellMenu();
  // "&Content": the help document (empty when none is installed).
  std::string HelpDocument() const;
  void OpenHelp();
  // "&Window" "Tile Vertically": the shown children side by side.
  void TileVertically();
  // The task wizard, modal, at a section (TaskWizard::Section); the tests
  // replace how it is run.
  void OpenWizard(int section);
  std::function<void(class TaskWizard*)> run_wizard;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void ChildActivated(QMdiSubWindow* window);
  void StartService(bool start);
  // Prepares a shell request for the task wizard, which goes on from the
  // session editor: "new" starts a new session holding the files, "add"
  // adds them to the session chosen next.
  void RunShellWizard(ShellKind kind, const std::vector<SessionItem>& items);
  // "shell restore": the browser on the files found, for the wizard's
  // restore section.
  void PrepareShellRestore();

  AppContext context_;
  // This program's own folder: the layout and the local service stay with it,
  // whichever installation is managed.
  std::string own_program_folder_;
  Prompts prompts_;
  QMdiArea* area_;
  BackupChild* backup_;
  ScheduleChild* schedule_;
  LogsChild* logs_;
  OptionsChild* options_;
  QMdiSubWindow* backup_window_;
  QMdiSubWindow* schedule_window_;
  QMdiSubWindow* logs_window_;
  RestoreChild* restore_;
  StoreMaintenanceMenu* maintenance_;
  QMdiSubWindow* restore_window_;
  QMdiSubWindow* options_window_;
  QMdiSubWindow* active_ = nullptr;
  QAction* start_service_;
  QAction* stop_service_;
  std::vector<std::pair<std::string, QPointer<QHeaderView>>> kept_lists_;
  std::vector<std::string> shell_restore_paths_;
  bool restore_list_prepared_ = false;
  // This computer's installation, kept while another one is managed.
  std::optional<Installation> home_;
};

}  // namespace vek::config::gui
