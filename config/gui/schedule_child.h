// The "Schedule" child of vekconfig (TScheduleChild): the job editor and the
// job list of schedule.vek, over the schedule model.
#pragma once

#include <QWidget>
#include <optional>
#include <string>

#include "config/gui/app_context.h"
#include "config/schedule_model.h"

class QAction;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace vek::config::gui {

// Two-digit hour or minute field with wrap-around spin buttons.
class TimeField;

class ScheduleChild : public QWidget {
  Q_OBJECT
 public:
  ScheduleChild(AppContext context, Prompts prompts, QWidget* parent = nullptr);

  // The controls as the model sees them, and back.
  JobControls Controls() const;
  void SetControls(const JobControls& controls);
  // "Add" / "&Update".
  void AddPressed();
  void CancelPressed();
  void EditSelectedJob();
  void DeleteSelectedJobs();
  void PauseSelectedJob();
  // Reads the job list again (also every 5 seconds once shown), keeping the
  // selection.
  void Refresh();
  // The session combo reloaded; `select` chosen when listed.
  void ReloadSessions(const QString& select = {});
  // "Schedule this session..." of the session list.
  void ScheduleSession(const QString& session);

  QTreeWidget* job_list() const { return jobs_; }
  QPushButton* add_button() const { return add_; }
  QAction* action(const QString& text) const;
  // The folders of another installation (remote mode and back).
  void SetContext(AppContext context) { context_ = std::move(context); }
  const std::optional<std::string>& editing_job() const { return editing_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void LeaveEditMode();
  // The job row the single-job commands ("Edit Job", "Pause") act on.
  QTreeWidgetItem* ChosenRow() const;
  void TypeChosen(ScheduleType type);

  AppContext context_;
  Prompts prompts_;
  std::optional<std::string> editing_;
  QString last_session_;
  QLabel* session_label_;
  QComboBox* session_;
  QRadioButton* once_;
  QRadioButton* once_per_day_;
  QRadioButton* every_;
  QSpinBox* start_h_;
  QSpinBox* start_m_;
  QSpinBox* stop_h_;
  QSpinBox* stop_m_;
  QSpinBox* every_h_;
  QSpinBox* every_m_;
  QListWidget* week_;
  QListWidget* month_;
  QPushButton* add_;
  QTreeWidget* jobs_;
  QTimer* timer_;
};

}  // namespace vek::config::gui
