// "Session Options" (TfrmBackupOptions): logs and messages, the exclude and
// force lists, and the commands and account of one session.
#pragma once

#include <QDialog>
#include <functional>
#include <optional>
#include <string>

#include "config/gui/app_context.h"
#include "config/options_model.h"
#include "config/session_model.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QComboBox;
class QTabWidget;

namespace vek::config::gui {

class EntryList;

class SessionOptionsDialog : public QDialog {
  Q_OBJECT
 public:
  // general_excludes / general_forces: the lists of [GeneralExclude] ("&Reset").
  SessionOptionsDialog(const std::string& session_name, const Session& session, const QStringList& accounts,
                       std::vector<std::string> general_excludes, std::vector<std::string> general_forces,
                       Prompts prompts, QWidget* parent = nullptr);
  // The session with the dialog's options and lists; changed() tells whether
  // anything differs from what the dialog was opened with.
  Session Result() const;
  bool changed() const { return !(Result().options == opened_.options) || excludes_changed_ || forces_changed_; }
  // "&Apply": false (message shown) when a log folder is required but empty.
  bool Apply();

  QTabWidget* pages() const { return pages_; }
  QCheckBox* save_log_box() const { return save_log_; }
  QLineEdit* save_log_folder() const { return save_log_to_; }
  QLineEdit* run_before_edit() const { return run_before_; }
  QListWidget* exclude_list() const { return excludes_; }
  QListWidget* force_list() const { return forces_; }
  // "&Add" under a list, with the entry the add-file dialog would give.
  void AddEntry(QListWidget* list, const QString& entry);
  void DeleteSelected(QListWidget* list);
  void Reset();
  // "C&heck": the test report to the typed address (set by the window that
  // knows the installation's mail settings).
  std::function<TestMailOutcome(const std::string& to)> check_mail;
  // "A&dd..." under "Computer(s):": a computer name, or nothing on Cancel.
  std::function<std::optional<QString>()> choose_computer;

 private:
  Session opened_;
  Prompts prompts_;
  std::vector<std::string> general_excludes_, general_forces_;
  bool excludes_changed_ = false, forces_changed_ = false;
  QTabWidget* pages_;
  QCheckBox *save_log_, *save_log_error_, *print_log_, *print_log_error_, *send_email_, *send_email_error_;
  QCheckBox *beep_, *beep_error_, *dont_save_local_, *send_message_, *send_message_error_;
  QLineEdit *save_log_to_, *send_to_email_, *message_text_;
  QListWidget* computers_;
  EntryList* exclude_lines_;
  EntryList* force_lines_;
  QListWidget* excludes_;
  QListWidget* forces_;
  QLineEdit *run_before_, *run_after_;
  QCheckBox *run_on_error_, *multi_instance_, *disconnect_, *run_as_, *check_accessed_;
  QComboBox* account_;
};

}  // namespace vek::config::gui
