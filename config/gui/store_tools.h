// The store-wide dialogs of the "&Tools" menu: "Rebuilding Database"
// (TfrmRDB), "Statistics" and "Disk Alive Status", over the models of
// store_rebuild.h and store_statistics.h.
#pragma once

#include <QDialog>

#include "config/gui/app_context.h"
#include "config/store_rebuild.h"
#include "config/store_statistics.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTreeWidget;

namespace vek::config::gui {

// The store of the backup drive named in sessions.vek ([General]
// "BackupDrive", "e" when missing).
engine::StoreLayout StoreOf(const AppContext& context);

class RebuildDialog : public QDialog {
  Q_OBJECT
 public:
  RebuildDialog(AppContext context, Prompts prompts, QWidget* parent = nullptr);

  // "&Rebuild": the two questions, then ghost recovery and the rebuild,
  // with the counter and the status line kept up to date. The store lock is
  // taken first; a store in use by a run is refused with a message.
  void Rebuild();
  // "&Cancel" of the status page while work runs: the walk stops at the next
  // entry; what is rebuilt stays.
  void CancelWork() { cancel_requested_ = true; }

  QLineEdit* folder_field() const { return folder_; }
  QStackedWidget* pages() const { return pages_; }
  QLabel* status_line() const { return status_; }
  QLabel* counter() const { return counter_; }
  QPushButton* ok_button() const { return ok_; }
  QPushButton* cancel_work_button() const { return cancel_work_; }
  bool working() const { return working_; }
  // Called with the progress of every report (tests cancel from here).
  std::function<void(const RebuildProgress&)> on_progress;

 protected:
  void reject() override;

 private:
  void ShowStatusPage(std::string_view status);
  bool Progress(const RebuildProgress& progress, bool with_created);
  void Finish(std::string_view status);

  AppContext context_;
  Prompts prompts_;
  QStackedWidget* pages_;
  QLineEdit* folder_;
  QLabel* counter_;
  QLabel* status_;
  QLabel* folder_line_;
  QPushButton* ok_;
  QPushButton* cancel_work_;
  bool working_ = false;
  bool cancel_requested_ = false;
  qint64 last_paint_ms_ = 0;
};

class StatisticsDialog : public QDialog {
  Q_OBJECT
 public:
  StatisticsDialog(AppContext context, Prompts prompts, QWidget* parent = nullptr);

  // "&Backup info": counts the Current tree and keeps the figures.
  void CountBackup();
  // "&DBase info": measures the Database tree.
  void MeasureDatabaseTree();
  // "D&rive info".
  void ReadDrive();
  // "&Save" to a file (Windows path); false when it cannot be written.
  bool SaveTo(const std::string& windows_path);

  const StoreStatistics& statistics() const { return stats_; }
  // The value shown in a row ("Objects count", "Using", ...).
  QString value(const QString& label) const;

 private:
  void Show();

  AppContext context_;
  Prompts prompts_;
  engine::StoreLayout layout_;
  StoreStatistics stats_;
  std::vector<std::pair<QLabel*, QLabel*>> rows_;
};

class DiskAliveDialog : public QDialog {
  Q_OBJECT
 public:
  explicit DiskAliveDialog(const AppContext& context, QWidget* parent = nullptr);
  QTreeWidget* drives() const { return drives_; }
  QLabel* last_time() const { return time_; }

 private:
  QTreeWidget* drives_;
  QLabel* time_;
};

}  // namespace vek::config::gui
