// The drive check's window "VEK DiskAlive" and its exclusion dialog
// "Check Drive": settings, buttons and the list of the last pass, over the
// Qt-free DriveCheck (service/drive_check.h), whose passes its timer runs.
#pragma once

#include <QDialog>
#include <QWidget>
#include <memory>
#include <optional>

#include "service/drive_check.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTimer;
class QTreeWidget;

namespace vek::service::gui {

class CheckDriveDialog : public QDialog {
  Q_OBJECT
 public:
  CheckDriveDialog(bool excluded, QWidget* parent = nullptr);
  QCheckBox* dont_check() const { return dont_check_; }
  QPushButton* ok_button() const { return ok_; }

 private:
  QCheckBox* dont_check_;
  QPushButton* ok_;
};

class DiskAliveWindow : public QWidget {
  Q_OBJECT
 public:
  explicit DiskAliveWindow(DriveCheckSettings settings, QWidget* parent = nullptr);

  // The buttons' commands.
  void CheckNow();
  void StartChecking();
  void StopChecking();
  // The exclusion dialog for a row of the list; `answer` stands in for the
  // user in tests (nothing: the dialog is shown).
  void EditExclusion(int row, std::optional<bool> answer = std::nullopt);

  bool checking() const;
  DriveCheck& check() { return check_; }
  QTreeWidget* list() const { return list_; }
  QPushButton* start_button() const { return start_; }
  QPushButton* stop_button() const { return stop_; }
  QSpinBox* reads_box() const { return reads_; }
  QSpinBox* interval_box() const { return interval_; }
  QTimer* timer() const { return timer_; }

 Q_SIGNALS:
  void CheckingChanged(bool checking);

 private:
  void Pass(bool rearm);
  void ShowRows();

  DriveCheck check_;
  QSpinBox* reads_;
  QSpinBox* interval_;
  QPushButton* now_;
  QPushButton* start_;
  QPushButton* stop_;
  QLabel* last_time_;
  QTreeWidget* list_;
  QTimer* timer_;
};

}  // namespace vek::service::gui
