// The task wizard (TfrmWizard, "VEK - Vektorium"): guided pages over the
// session editor and the schedule editor. It keeps no settings of its own:
// each page copies its choices into those windows and runs their commands,
// so sessions.vek and schedule.vek get exactly what the editors write.
#pragma once

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "config/gui/app_context.h"
#include "config/wizard_model.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTimeEdit;
class QTimer;
class QTreeWidget;

namespace vek::config::gui {

class BackupChild;
class RestoreChild;
class ScheduleChild;

class TaskWizard : public QDialog {
  Q_OBJECT
 public:
  enum Page {
    kWelcome, kChoose, kBackupSession, kWhatToBackUp, kOverview, kBackupEnd,
    kScheduleJobs, kScheduleSession, kScheduleType, kScheduleTime, kFinish,
    kRestoreItems, kRestoreTo, kRestoreOptions, kPageCount
  };
  // kShellNew: the file manager's "new" request, its files already in the
  // editor's new session (starts at the overview). kShellAdd: its "add"
  // request, locked to choosing the session the files go to.
  enum class Section { kWelcome, kBackup, kSchedule, kShellNew, kShellAdd, kRestore };

  // `restore`: the restore browser, null when there is no store.
  TaskWizard(AppContext context, Prompts prompts, BackupChild* backup, ScheduleChild* schedule,
             Section section, QWidget* parent = nullptr, RestoreChild* restore = nullptr);

  // The buttons at the bottom.
  void Next();
  void Back();
  void Finish();
  Page page() const { return page_; }
  const std::string& working_session() const { return working_; }
  const std::string& filter_name() const { return filter_name_; }
  // A button, radio or check box of the current page by its caption.
  QAbstractButton* control(const QString& caption) const;
  QListWidget* session_list() const { return sessions_; }
  QTreeWidget* item_list() const { return items_; }
  QTreeWidget* job_list() const { return jobs_; }
  QListWidget* schedule_sessions() const { return schedule_sessions_; }
  QLineEdit* name_field() const { return name_; }
  QTimeEdit* start_time() const { return start_; }
  QTimeEdit* every_time() const { return every_; }
  QTimeEdit* stop_time() const { return stop_; }
  QListWidget* week_days() const { return week_; }
  QListWidget* month_days() const { return month_; }

  // The user's folders offered by "What to Backup" (the tests set them).
  UserFolders user_folders;
  // Dialogs; the tests replace them.
  std::function<std::vector<SessionItem>(const std::vector<SessionItem>& existing)> add_items;
  std::function<std::optional<std::string>(const std::string& filter_name)> choose_filter;

  // "Items to Restore": the restore browser in a dialog; the tests replace
  // how it is run.
  std::function<void(QDialog&)> run_restore_browser;
  QTreeWidget* restore_items() const { return restore_items_; }
  QComboBox* restore_location() const { return location_; }
  QLineEdit* restore_address() const { return address_; }

  // The restore list was filled before the wizard opened (the file
  // manager's "restore" of several files): the restore page shows it and
  // the browser does not open by itself.
  void RestoreListPrepared();

  // The pages' schedule choices as they are now.
  WizardSchedule Schedule() const;

 private:
  QWidget* MakePage(Page page, const QString& title, const QString& subtitle);
  void GoTo(Page page);
  void Enter(Page page);
  void ShowHeader();
  void RefreshSessions();
  void RefreshItems();
  void RefreshJobs();
  void ShowScheduleChoices(const WizardSchedule& schedule);
  void UpdateScheduleFields();
  std::string SelectedSession() const;
  void NewSession();
  void ModifySession();
  void SessionCommand(const QString& which);
  bool WhatToBackUpNext();
  bool NameSession();
  void SaveJob();
  void ItemCommand(const QString& text);
  void JobCommand(const QString& text);
  void ChooseNext();
  void OpenRestoreBrowser();
  void RefreshRestoreItems();
  bool RestoreItemsNext();
  void EnterRestoreTo();
  void RestoreNow();

  AppContext context_;
  Prompts prompts_;
  BackupChild* backup_;
  ScheduleChild* schedule_;
  Page page_ = kWelcome;
  std::vector<Page> trail_;
  std::string working_{kWizardUntitled};
  std::string filter_name_;
  bool select_items_at_once_ = false;
  Section section_;

  QStackedWidget* pages_;
  QLabel* title_;
  QLabel* subtitle_;
  QLabel* session_label_;
  QPushButton* back_;
  QPushButton* next_;
  QPushButton* finish_;
  QPushButton* cancel_;
  QCheckBox* always_show_;
  QRadioButton* choose_backup_;
  QRadioButton* choose_schedule_;
  QRadioButton* choose_restore_;
  QListWidget* sessions_;
  QRadioButton* select_myself_;
  QRadioButton* my_files_;
  QCheckBox* documents_;
  QCheckBox* desktop_;
  QCheckBox* favorites_;
  QLabel* filter_label_;
  QTreeWidget* items_;
  QLineEdit* name_;
  QTreeWidget* jobs_;
  QListWidget* schedule_sessions_;
  QRadioButton* once_;
  QRadioButton* once_a_day_;
  QRadioButton* interval_;
  QTimeEdit* start_;
  QTimeEdit* every_;
  QTimeEdit* stop_;
  QListWidget* week_;
  QListWidget* month_;
  QPlainTextEdit* summary_;
  QTimer* timer_;
  RestoreChild* restore_;
  bool restore_browser_shown_ = false;
  bool restore_list_prepared_ = false;
  QTreeWidget* restore_items_;
  QRadioButton* to_original_;
  QRadioButton* to_folder_;
  QRadioButton* to_email_;
  QComboBox* location_;
  QLineEdit* address_;
  QCheckBox* each_file_;
  QComboBox* account_;
  QCheckBox* create_dirs_;
  std::vector<QRadioButton*> existing_;  // Rename, Overwrite, Choose while copying
  std::vector<QString> titles_, subtitles_;
};

}  // namespace vek::config::gui
