/*
 * Shows the schedule editor and, below it, the list of every job in the schedule file. Controls()
 * turns the widgets into a JobControls value and SetControls() writes one back. The model calls
 * (AddJob, LoadJob, DeleteJobs, TogglePause, ListJobs) do all file work on
 * context_.schedule_path(). While editing_ holds a job number, the Add button reads "Update" and
 * AddJob receives that number; LeaveEditMode() clears it. Once the window is shown, Refresh()
 * rebuilds the list every five seconds and keeps the selection, the current row and the scroll
 * position. last_session_ keeps the last non-empty session choice across reloads of the combo.
 */
#include "config/gui/schedule_child.h"

#include <QAction>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "config/gui/time_field.h"
#include "config/session_model.h"
#include "platform/clock.h"
#include "platform/regional.h"

namespace vek::config::gui {

namespace {

// Ctrl+left click inverts every box of a day list.
class DayList : public QListWidget {
 public:
  // invertible_ is how many leading rows the Ctrl+click inverts. The week list passes 7, so its
  // "All" row at index 7 is left as it is. The month list passes 31, which covers every day row.
  explicit DayList(int invertible) : invertible_(invertible) { setToolTip("CTRL+ LBUTTON invert selection"); }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier)) {
      for (int i = 0; i < invertible_; ++i) {
        QListWidgetItem* box = item(i);
        // Each box is flipped on its own, so two checked days out of seven become the other five.
        box->setCheckState(box->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
      }
      // Returning without calling the base handler means the Ctrl+click does not also change the
      // selection or the current row.
      return;
    }
    QListWidget::mousePressEvent(event);
  }

 private:
  int invertible_;
};

}  // namespace

ScheduleChild::ScheduleChild(AppContext context, Prompts prompts, QWidget* parent)
    : QWidget(parent), context_(std::move(context)), prompts_(std::move(prompts)) {
  setObjectName("TScheduleChild");
  setWindowTitle("Schedule");
  auto* layout = new QVBoxLayout(this);
  auto* editor = new QHBoxLayout;
  layout->addLayout(editor);

  auto* left = new QGridLayout;
  editor->addLayout(left);
  session_label_ = new QLabel("Select &session:");
  session_ = new QComboBox;
  session_->setMinimumWidth(180);
  session_label_->setBuddy(session_);
  left->addWidget(session_label_, 0, 0, 1, 3);
  left->addWidget(session_, 1, 0, 1, 3);
  auto* type_box = new QGroupBox("Schedule Type:");
  auto* type_layout = new QVBoxLayout(type_box);
  once_ = new QRadioButton("&Once");
  once_->setToolTip("Backup once");
  once_per_day_ = new QRadioButton("O&nce per day");
  once_per_day_->setToolTip("Backup during the preset period with Idle priority");
  every_ = new QRadioButton("&Every");
  every_->setToolTip("Backup according to schedule rules");
  type_layout->addWidget(once_);
  type_layout->addWidget(once_per_day_);
  type_layout->addWidget(every_);
  left->addWidget(type_box, 2, 0, 1, 3);
  // Builds one caption, hour and minute row of the left grid. The label's buddy is the hour field,
  // so the caption's mnemonic puts focus on the hours.
  auto time_row = [&](const QString& caption, int row, QSpinBox** hours, QSpinBox** minutes, int h, int m) {
    auto* label = new QLabel(caption);
    *hours = new TimeField(23, h);
    *minutes = new TimeField(59, m);
    label->setBuddy(*hours);
    left->addWidget(label, row, 0);
    left->addWidget(*hours, row, 1);
    left->addWidget(*minutes, row, 2);
  };
  // ResetControls() further down overwrites these starting values. The values set here only hold
  // until that call.
  time_row("Start T&ime:", 3, &start_h_, &start_m_, 8, 0);
  time_row("St&op Time:", 4, &stop_h_, &stop_m_, 17, 0);
  time_row("&Run Every:", 5, &every_h_, &every_m_, 1, 0);

  week_ = new DayList(7);
  // Eight rows: indexes 0 to 6 are the days and index 7 is "All". Controls() and SetControls()
  // rely on that order when they read c.week and c.week_all.
  for (const char* day : {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "All"}) {
    auto* box = new QListWidgetItem(day, week_);
    box->setCheckState(Qt::Unchecked);
  }
  week_->setFixedWidth(80);
  editor->addWidget(week_);
  month_ = new DayList(31);
  for (int d = 1; d <= 31; ++d) {
    // arg(d, 2) pads to two characters, so " 1" lines up with "31".
    auto* box = new QListWidgetItem(QString("%1").arg(d, 2), month_);
    box->setCheckState(Qt::Unchecked);
  }
  month_->setFixedWidth(80);
  editor->addWidget(month_);
  auto* buttons = new QVBoxLayout;
  add_ = new QPushButton("A&dd");
  add_->setObjectName("add");
  auto* cancel = new QPushButton("Cancel");
  buttons->addWidget(add_);
  buttons->addWidget(cancel);
  buttons->addStretch();
  editor->addLayout(buttons);
  editor->addStretch();

  jobs_ = new QTreeWidget;
  jobs_->setObjectName("LstJobs");
  jobs_->setHeaderLabels({"Job#", "Session", "Time", "When", "Next run"});
  jobs_->setRootIsDecorated(false);
  jobs_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  jobs_->setSortingEnabled(true);
  jobs_->sortByColumn(0, Qt::AscendingOrder);
  // The minimum must drop to 0 first, or the header would clamp the next resize. Column 0 then has
  // zero width but still carries the job number that sorting and the commands read.
  jobs_->header()->setMinimumSectionSize(0);
  jobs_->header()->resizeSection(0, 0);
  jobs_->header()->resizeSection(1, 130);
  jobs_->header()->resizeSection(2, 220);
  jobs_->header()->resizeSection(3, 130);
  // With ActionsContextMenu, the actions added to jobs_ below form its right-click menu. action()
  // finds them by their exact text, including any '&'.
  jobs_->setContextMenuPolicy(Qt::ActionsContextMenu);
  layout->addWidget(jobs_, 1);

  QAction* del = AddAction(jobs_, "&Delete Job", Qt::Key_Delete);
  QAction* edit = AddAction(jobs_, "Edit Job", Qt::Key_Return);
  QAction* add_job = AddAction(jobs_, "Add a Job");
  QAction* all = AddAction(jobs_, "Se&lect All", QKeySequence("Ctrl+A"));
  QAction* pause = AddAction(jobs_, "Pause");
  connect(del, &QAction::triggered, this, &ScheduleChild::DeleteSelectedJobs);
  connect(edit, &QAction::triggered, this, &ScheduleChild::EditSelectedJob);
  // "Add a Job" leaves edit mode, so the editor goes back to adding a new job.
  connect(add_job, &QAction::triggered, this, &ScheduleChild::CancelPressed);
  connect(all, &QAction::triggered, jobs_, &QTreeWidget::selectAll);
  connect(pause, &QAction::triggered, this, &ScheduleChild::PauseSelectedJob);
  // Delete, Edit and Pause show only while at least one row is selected. They start hidden because
  // nothing is selected yet.
  connect(jobs_, &QTreeWidget::itemSelectionChanged, this, [this, del, edit, pause] {
    const bool any = !jobs_->selectedItems().isEmpty();
    del->setVisible(any);
    edit->setVisible(any);
    pause->setVisible(any);
  });
  del->setVisible(false);
  edit->setVisible(false);
  pause->setVisible(false);
  // A double-click selects its row first, so ChosenRow() returns that row.
  connect(jobs_, &QTreeWidget::itemDoubleClicked, this, &ScheduleChild::EditSelectedJob);

  connect(add_, &QPushButton::clicked, this, &ScheduleChild::AddPressed);
  connect(cancel, &QPushButton::clicked, this, &ScheduleChild::CancelPressed);
  connect(once_, &QRadioButton::clicked, this, [this] { TypeChosen(ScheduleType::kOnce); });
  connect(once_per_day_, &QRadioButton::clicked, this, [this] { TypeChosen(ScheduleType::kOncePerDay); });
  connect(every_, &QRadioButton::clicked, this, [this] { TypeChosen(ScheduleType::kEvery); });
  connect(session_, &QComboBox::currentTextChanged, this, [this](const QString& s) {
    // clear() in ReloadSessions emits an empty text, which this skips, so the remembered session
    // survives a reload with no sessions.
    if (!s.isEmpty()) last_session_ = s;
  });

  // The timer is started only in showEvent, so no periodic reload happens before the window first
  // appears.
  timer_ = new QTimer(this);
  timer_->setInterval(5000);
  connect(timer_, &QTimer::timeout, this, &ScheduleChild::Refresh);
  // The sessions must be loaded before SetControls runs, because SetControls only selects a
  // session that findText can find in the combo.
  ReloadSessions();
  SetControls(ResetControls(S(last_session_)));
  Refresh();
}

// Returns the first action whose text matches, or nullptr when none does.
QAction* ScheduleChild::action(const QString& text) const {
  for (QAction* a : jobs_->actions()) {
    if (a->text() == text) return a;
  }
  return nullptr;
}

void ScheduleChild::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  Refresh();
  timer_->start();
}

void ScheduleChild::ReloadSessions(const QString& select) {
  // An empty select falls back to the remembered session.
  const QString keep = select.isEmpty() ? last_session_ : select;
  // Signals are blocked so the clear and the adds do not fire currentTextChanged with the texts
  // passed through on the way.
  session_->blockSignals(true);
  session_->clear();
  for (const std::string& name : SchedulableSessions(context_.sessions_path())) session_->addItem(Q(name));
  const int index = session_->findText(keep);
  // If the wanted name is gone, the first entry is chosen, or -1 when the list is empty. For
  // example, if "Mail" was selected but is no longer schedulable, the combo moves to entry 0.
  session_->setCurrentIndex(index >= 0 ? index : (session_->count() > 0 ? 0 : -1));
  session_->blockSignals(false);
  // last_session_ is set by hand because the signal was blocked. It becomes empty when there are
  // no sessions.
  last_session_ = session_->currentText();
}

void ScheduleChild::TypeChosen(ScheduleType type) {
  // ChooseType adjusts the current values for the new type. SetControls then writes them back,
  // which also enables or disables the stop and interval fields.
  JobControls c = Controls();
  ChooseType(&c, type);
  SetControls(c);
}

JobControls ScheduleChild::Controls() const {
  JobControls c;
  c.session = S(session_->currentText());
  // When no button is checked, the type falls through to kEvery.
  c.type = once_->isChecked() ? ScheduleType::kOnce
                              : once_per_day_->isChecked() ? ScheduleType::kOncePerDay : ScheduleType::kEvery;
  c.start_hour = start_h_->value();
  c.start_minute = start_m_->value();
  c.stop_hour = stop_h_->value();
  c.stop_minute = stop_m_->value();
  c.every_hour = every_h_->value();
  c.every_minute = every_m_->value();
  for (int d = 0; d < 7; ++d) c.week[d] = week_->item(d)->checkState() == Qt::Checked;
  c.week_all = week_->item(7)->checkState() == Qt::Checked;
  for (int d = 0; d < 31; ++d) c.month[d] = month_->item(d)->checkState() == Qt::Checked;
  return c;
}

void ScheduleChild::SetControls(const JobControls& c) {
  const int index = session_->findText(Q(c.session));
  // A session missing from the combo leaves the current choice as it is.
  if (index >= 0) session_->setCurrentIndex(index);
  once_->setChecked(c.type == ScheduleType::kOnce);
  once_per_day_->setChecked(c.type == ScheduleType::kOncePerDay);
  every_->setChecked(c.type == ScheduleType::kEvery);
  start_h_->setValue(c.start_hour);
  start_m_->setValue(c.start_minute);
  stop_h_->setValue(c.stop_hour);
  stop_m_->setValue(c.stop_minute);
  every_h_->setValue(c.every_hour);
  every_m_->setValue(c.every_minute);
  // Interval fields are enabled only for kEvery, and stop fields for every type except kOnce.
  const bool interval = c.type == ScheduleType::kEvery;
  every_h_->setEnabled(interval);
  every_m_->setEnabled(interval);
  stop_h_->setEnabled(c.type != ScheduleType::kOnce);
  stop_m_->setEnabled(c.type != ScheduleType::kOnce);
  for (int d = 0; d < 7; ++d) week_->item(d)->setCheckState(c.week[d] ? Qt::Checked : Qt::Unchecked);
  week_->item(7)->setCheckState(c.week_all ? Qt::Checked : Qt::Unchecked);
  for (int d = 0; d < 31; ++d) month_->item(d)->setCheckState(c.month[d] ? Qt::Checked : Qt::Unchecked);
}

void ScheduleChild::AddPressed() {
  // Passing editing_ lets AddJob update that job instead of adding a new one.
  const AddResult result = AddJob(context_.schedule_path(), Controls(), editing_);
  // A refused job keeps edit mode and the entered values. The list is still reloaded in case the
  // file changed underneath.
  if (result.outcome == AddOutcome::kRefused) {
    prompts_.tell(this, Q(result.message), MessageKind::kWarning);
    Refresh();
    return;
  }
  // kNothing leaves everything as it is, with no message.
  if (result.outcome == AddOutcome::kNothing) return;
  if (!result.message.empty()) prompts_.tell(this, Q(result.message), MessageKind::kWarning);
  LeaveEditMode();
  Refresh();
}

// Restores the add-mode texts and resets the controls to the defaults for the remembered session.
void ScheduleChild::LeaveEditMode() {
  editing_.reset();
  add_->setText("A&dd");
  session_label_->setText("Select &session:");
  ReloadSessions();
  SetControls(ResetControls(S(last_session_)));
}

void ScheduleChild::CancelPressed() { LeaveEditMode(); }

QTreeWidgetItem* ScheduleChild::ChosenRow() const {
  // The row under the user's last click when it is selected, else the first
  // selected row: never a row the user did not select.
  QTreeWidgetItem* current = jobs_->currentItem();
  if (current && current->isSelected()) return current;
  const QList<QTreeWidgetItem*> selected = jobs_->selectedItems();
  return selected.isEmpty() ? nullptr : selected.first();
}

void ScheduleChild::EditSelectedJob() {
  QTreeWidgetItem* row = ChosenRow();
  if (!row) return;
  // Column 0 holds the job number that LoadJob looks up.
  const std::string job = S(row->text(0));
  const std::optional<JobControls> controls = LoadJob(context_.schedule_path(), job);
  // If the job can no longer be loaded, for example because it was deleted since the last refresh,
  // edit mode is not entered.
  if (!controls) return;
  editing_ = job;
  add_->setText("&Update");
  session_label_->setText(Q("Select &session: <Editing JobID=#" + job + ">"));
  // The combo is reloaded with the job's session before SetControls, so findText can select it.
  ReloadSessions(Q(controls->session));
  SetControls(*controls);
}

void ScheduleChild::DeleteSelectedJobs() {
  std::vector<std::string> jobs;
  // Unlike Edit and Pause, delete acts on every selected row.
  for (QTreeWidgetItem* row : jobs_->selectedItems()) jobs.push_back(S(row->text(0)));
  if (jobs.empty()) return;
  DeleteJobs(context_.schedule_path(), jobs);
  Refresh();
}

void ScheduleChild::PauseSelectedJob() {
  if (QTreeWidgetItem* row = ChosenRow()) {
    TogglePause(context_.schedule_path(), S(row->text(0)));
    Refresh();
  }
}

// The list is refreshed first, then the combo is reloaded with the given session selected. The
// other controls stay as they were.
void ScheduleChild::ScheduleSession(const QString& session) {
  Refresh();
  ReloadSessions(session);
}

void ScheduleChild::Refresh() {
  QStringList selected;
  // Selection, current row and scroll are saved by job number before clear() drops the rows.
  for (QTreeWidgetItem* row : jobs_->selectedItems()) selected << row->text(0);
  const QString current = jobs_->currentItem() ? jobs_->currentItem()->text(0) : QString();
  const int scroll = jobs_->verticalScrollBar() ? jobs_->verticalScrollBar()->value() : 0;
  // Sorting is turned off while rows are added so each new row is not re-sorted into place during
  // the fill.
  jobs_->setSortingEnabled(false);
  jobs_->clear();
  for (const JobRow& job : ListJobs(context_.schedule_path(), platform::SystemClock().NowLocal(),
                                    platform::GetRegionalSettings())) {
    auto* row = new QTreeWidgetItem(jobs_, {Q(job.job), Q(job.session), Q(job.time), Q(job.when), Q(job.next_run)});
    // Sorted by number, not by text.
    row->setData(0, Qt::DisplayRole, QString::fromStdString(job.job).toLongLong());
    // A paused job is struck through and greyed in all five columns.
    if (job.paused) {
      QFont font = row->font(1);
      font.setStrikeOut(true);
      for (int c = 0; c < 5; ++c) {
        row->setFont(c, font);
        row->setForeground(c, Qt::gray);
      }
    }
    // Rows are reselected by job number, so a job that has disappeared simply drops out of the
    // selection.
    row->setSelected(selected.contains(Q(job.job)));
  }
  jobs_->setSortingEnabled(true);
  // The current row comes back with the selection: the commands read it.
  QTreeWidgetItem* again = nullptr;
  // Column 0's display text still matches the job number after setData, so findItems can locate
  // the earlier current row.
  if (!current.isEmpty()) again = jobs_->findItems(current, Qt::MatchExactly, 0).value(0);
  if (!again && !jobs_->selectedItems().isEmpty()) again = jobs_->selectedItems().first();
  if (again) {
    // NoUpdate moves the current row without changing the restored selection.
    jobs_->setCurrentItem(again, 0, QItemSelectionModel::NoUpdate);
  } else {
    // The current row is cleared when nothing matches, so ChosenRow() cannot fall back on a row
    // from before the reload.
    jobs_->setCurrentItem(nullptr, 0, QItemSelectionModel::NoUpdate);
  }
  // clear() resets the scroll bar, so the saved position is put back last.
  if (jobs_->verticalScrollBar()) jobs_->verticalScrollBar()->setValue(scroll);
}

}  // namespace vek::config::gui
