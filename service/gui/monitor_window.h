// The monitor window "VEK - Monitor", its tray icon, menus, about box and
// the unfinished-runs dialog: widgets that show the Qt-free models of the
// service (service/monitor_display.h) and call its commands.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "platform/process.h"
#include "service/monitor_display.h"
#include "service/monitor_service.h"
#include "service/program.h"

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QSystemTrayIcon;
class QTimer;
class QTreeWidget;

namespace vek::service::gui {

class DiskAliveWindow;

// A picture of the window program by its resource name ("BIRD",
// "MONITORPLAY", "RED", ...).
QPixmap Picture(const QString& name);

// The dialog "VEK: Unfinished sessions found": every run checked; "&Run"
// starts the checked ones through the service.
class UnfinishedDialog : public QDialog {
  Q_OBJECT
 public:
  UnfinishedDialog(MonitorControl* service, const std::vector<UnfinishedRun>& runs, QWidget* parent = nullptr);
  QTreeWidget* list() const { return list_; }
  QPushButton* run_button() const { return run_; }
  QPushButton* cancel_button() const { return cancel_; }

 private:
  void RunChecked();

  MonitorControl* service_;
  std::vector<UnfinishedRun> runs_;
  QTreeWidget* list_;
  QLabel* text_;
  QPushButton* run_;
  QPushButton* cancel_;
};

class MonitorWindow : public QWidget, public MonitorObserver {
  Q_OBJECT
 public:
  // Questions and messages go through these (replaced by tests): confirm
  // returns true on OK.
  using Confirm = std::function<bool(const QString& text)>;
  using Inform = std::function<void(const QString& text, const QString& caption)>;
  // Starts a command line (the log viewer); replaced by tests.
  using Open = std::function<Status(const std::string& host_path)>;
  // Stops the systemd unit and waits; replaced by tests.
  using StopUnit = std::function<Result<platform::StartedProcess>()>;

  MonitorWindow();
  ~MonitorWindow() override;

  // The service the window shows, once it exists, and the loop it runs on
  // (none for the system service of another process).
  void Attach(MonitorControl* service, platform::EventLoop* loop);

  // The drive check window the "&Utilities" commands show, stop and start.
  void SetDiskAlive(DiskAliveWindow* disk_alive);

  // Observer of the service.
  bool ShowMessage(std::string_view text, std::string_view caption) override;
  bool OfferUnfinished(const std::vector<UnfinishedRun>& runs) override;
  bool UnfinishedDialogOpen() const override;
  void RowsChanged() override;
  void PausedChanged(bool paused) override;
  void ShowRequested() override;
  void MinuteArmed() override;

  // Commands of the buttons and menus.
  void StopRun();
  void OpenLastSession();
  void PauseService();
  void ResumeService();
  void StopService();
  void ShowAbout();
  void RestoreWindow();
  void NextRow();
  void PreviousRow();
  // A new screen size: the window moves to the lower right corner, 30
  // pixels above the bottom (where a task bar usually is).
  void ScreenResized(const QSize& screen);

  // Shows the models again.
  void Refresh();
  void RefreshNextSession();

  void set_confirm(Confirm c) { confirm_ = std::move(c); }
  void set_inform(Inform i) { inform_ = std::move(i); }
  void set_open(Open o) { open_ = std::move(o); }
  void set_stop_unit(StopUnit s) { stop_unit_ = std::move(s); }

  // For tests and screenshots.
  const MonitorView& view() const { return view_; }
  QMenu* tray_menu() const { return tray_menu_; }
  QMenu* utilities_menu() const { return utilities_menu_; }
  QSystemTrayIcon* tray() const { return tray_; }
  UnfinishedDialog* unfinished_dialog() const { return unfinished_.get(); }
  QPushButton* stop_button() const { return stop_; }
  QPushButton* last_button() const { return last_; }
  QPushButton* next_button() const { return next_; }
  QPushButton* previous_button() const { return previous_; }
  QAction* action(const QString& menu_text) const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildWidgets();
  void BuildMenus();
  void UpdateCommands();
  void SavePosition() const;
  void RestorePosition();
  QString ServiceOrProgram() const;
  void ShowClock();

  MonitorControl* service_ = nullptr;
  platform::EventLoop* loop_ = nullptr;
  DiskAliveWindow* disk_alive_ = nullptr;
  MonitorView view_;
  LastSessionView last_view_;
  Confirm confirm_;
  Inform inform_;
  Open open_;
  StopUnit stop_unit_;
  std::unique_ptr<UnfinishedDialog> unfinished_;

  QLabel* status_ = nullptr;
  QLabel* clock_ = nullptr;
  QLabel* picture_ = nullptr;
  QWidget* next_panel_ = nullptr;
  QLabel* next_time_ = nullptr;
  QLabel* next_name_ = nullptr;
  QWidget* backup_panel_ = nullptr;
  QLabel* session_ = nullptr;
  QLabel* checked_ = nullptr;
  QLabel* updated_ = nullptr;
  QLabel* added_ = nullptr;
  QLabel* deleted_ = nullptr;
  QLabel* errors_ = nullptr;
  QLabel* size_ = nullptr;
  QLabel* rate_ = nullptr;
  QWidget* restore_panel_ = nullptr;
  QLabel* restored_files_ = nullptr;
  QLabel* restored_size_ = nullptr;
  QWidget* path_panel_ = nullptr;
  QLabel* folder_ = nullptr;
  QPushButton* previous_ = nullptr;
  QPushButton* next_ = nullptr;
  QLabel* row_ = nullptr;
  QPushButton* stop_ = nullptr;
  QPushButton* last_ = nullptr;
  QPushButton* utilities_ = nullptr;
  QMenu* utilities_menu_ = nullptr;
  QMenu* tray_menu_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  QTimer* clock_timer_ = nullptr;
};

// Application mode: the windows over the service loop, which runs inside
// Qt's event loop.
class QtWindowLayer : public WindowLayer {
 public:
  QtWindowLayer();
  ~QtWindowLayer() override;
  MonitorObserver* observer() override;
  int Run(MonitorService& service, platform::EventLoop& loop) override;
  int RunViewer() override;
  MonitorWindow* window() const { return window_.get(); }

 private:
  std::unique_ptr<MonitorWindow> window_;
  std::unique_ptr<DiskAliveWindow> disk_alive_;
};

}  // namespace vek::service::gui
