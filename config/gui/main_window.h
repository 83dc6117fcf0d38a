// The main window of vekconfig (TfrmMain): the menus, the tool bar and the
// multiple-document area with the "Backup" and "Schedule" children.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <string>
#include <utility>
#include <vector>

#include "config/gui/app_context.h"

class QAction;
class QHeaderView;
class QMdiArea;
class QMdiSubWindow;

namespace vek::config::gui {

class BackupChild;
class ScheduleChild;

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  MainWindow(AppContext context, Prompts prompts, QWidget* parent = nullptr);

  BackupChild* backup() const { return backup_; }
  ScheduleChild* schedule() const { return schedule_; }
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

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void ChildActivated(QMdiSubWindow* window);
  void StartService(bool start);

  AppContext context_;
  Prompts prompts_;
  QMdiArea* area_;
  BackupChild* backup_;
  ScheduleChild* schedule_;
  QMdiSubWindow* backup_window_;
  QMdiSubWindow* schedule_window_;
  QAction* start_service_;
  QAction* stop_service_;
  std::vector<std::pair<std::string, QPointer<QHeaderView>>> kept_lists_;
};

}  // namespace vek::config::gui
