// The FTP store editor's window ("VEK - FTP Session") and its item dialog
// ("FTP Backup Items"), over the rules of ftpedit/ftp_editor_model.h. The
// FTP commands run on a thread of their own; while one runs, a busy bar
// names it and the controls that would start another wait.
#pragma once

#include <QDialog>
#include <QThread>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/gui/app_context.h"
#include "ftpedit/ftp_connection.h"
#include "ftpedit/ftp_editor_model.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace vek::ftpedit::gui {

struct EditorFolders {
  std::string program_folder;   // Windows form, no trailing "\"
  std::string sessions_folder;  // Windows form, trailing "\"
  std::string sessions_path() const { return sessions_folder + "sessions.vek"; }
  std::string position_path() const { return sessions_folder + "position.vek"; }
  std::string restore_path() const { return sessions_folder + "restore.vek"; }
};

// "FTP Backup Items" (TfrmBackupEditFTP): the options of the chosen rows.
class ItemDialog : public QDialog {
  Q_OBJECT
 public:
  ItemDialog(const std::vector<std::string>& mask_types, QWidget* parent = nullptr);
  void Show(const std::string& path, const ItemOptions& options);
  std::string path() const;
  ItemOptions options() const;

  QLineEdit* path_edit() const { return path_; }
  QCheckBox* subfolders_box() const { return subfolders_; }
  QCheckBox* not_update_box() const { return not_update_; }
  QCheckBox* not_backup_box() const { return not_backup_; }
  QRadioButton* auto_button() const { return auto_; }
  QRadioButton* binary_button() const { return binary_; }
  QRadioButton* ascii_button() const { return ascii_; }
  QComboBox* mask_combo() const { return mask_; }

 private:
  QLineEdit* path_;
  QCheckBox* subfolders_;
  QCheckBox* not_update_;
  QCheckBox* not_backup_;
  QRadioButton* auto_;
  QRadioButton* binary_;
  QRadioButton* ascii_;
  QComboBox* mask_;
};

class FtpWindow : public QWidget {
  Q_OBJECT
 public:
  FtpWindow(EditorFolders folders, config::gui::Prompts prompts, QWidget* parent = nullptr);
  ~FtpWindow() override;

  // The window's controls, for the tests.
  QComboBox* session_combo() const { return session_; }
  QLineEdit* host_edit() const { return host_; }
  QLineEdit* port_edit() const { return port_; }
  QComboBox* user_combo() const { return user_; }
  QLineEdit* password_edit() const { return password_; }
  QPushButton* connect_button() const { return connect_; }
  QPushButton* disconnect_button() const { return disconnect_; }
  QCheckBox* add_log_box() const { return add_log_; }
  QPlainTextEdit* log_view() const { return log_view_; }
  QTreeWidget* remote_list() const { return remote_; }
  QTreeWidget* selected_list() const { return selected_; }
  QLabel* current_directory() const { return current_; }
  QPushButton* add_button() const { return add_; }
  QPushButton* delete_button() const { return delete_; }
  QPushButton* save_button() const { return save_; }
  QPushButton* save_as_button() const { return save_as_; }
  QPushButton* cancel_button() const { return cancel_; }
  QProgressBar* busy_bar() const { return busy_; }
  ItemDialog* item_dialog() const { return item_dialog_; }
  EditorMode mode() const { return task_.mode; }
  bool busy() const { return busy_count_ > 0; }
  bool connected() const { return connected_; }
  const std::vector<SelectedItem>& items() const { return items_; }

  // The user name drop-down: "anonymous" and the accounts of the credential
  // store; choosing one puts that account's password into the field.
  void ChooseUser(const QString& name);
  void Connect();
  void Disconnect();
  void AddChosen();
  void DeleteChosen();
  // The item dialog for the chosen rows; "&Apply" stores its options.
  void EditChosen();
  void Save();
  void SaveAs();
  void OpenRemoteRow(QTreeWidgetItem* row);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void LoadSession(const QString& name);
  void FillUsers();
  void AddLog(const std::string& line);
  // Runs `request` on the FTP thread, then `done` with its outcome here.
  void Run(const QString& what, std::function<FtpOutcome(FtpEditorConnection&)> request,
           std::function<void(const FtpOutcome&)> done);
  void Shown(const FtpOutcome& outcome);
  void FillRemote();
  void FillSelected();
  void SetLoginEnabled(bool enabled);
  void UpdateButtons();
  void WriteAndClose(const std::string& name);
  void ApplyPick();
  void ApplyItemDialog();
  std::string HostText() const;  // host, and ":port" unless 21

  EditorFolders folders_;
  config::gui::Prompts prompts_;
  EditorTask task_;
  FtpLog log_;
  std::vector<engine::FtpListingEntry> entries_;
  std::vector<RemoteRow> rows_;
  RemoteColumn sort_column_ = RemoteColumn::kName;
  bool sort_ascending_ = true;
  std::string folder_;
  std::string dir_info_;
  std::vector<SelectedItem> items_;
  std::vector<int> edit_rows_;  // rows (from 0) the item dialog edits
  bool connected_ = false;
  int busy_count_ = 0;
  bool closed_ = false;

  QThread thread_;
  QObject* worker_ = nullptr;  // lives on thread_
  std::unique_ptr<FtpEditorConnection> connection_;  // used on thread_ only

  QComboBox* session_;
  QLineEdit* host_;
  QLineEdit* port_;
  QComboBox* user_;
  QLineEdit* password_;
  QPushButton* connect_;
  QPushButton* disconnect_;
  QCheckBox* add_log_;
  QPlainTextEdit* log_view_;
  QLabel* current_;
  QPushButton* dir_info_button_;
  QTreeWidget* remote_;
  QProgressBar* busy_;
  QLabel* busy_text_;
  QPushButton* add_;
  QPushButton* delete_;
  QTreeWidget* selected_;
  QPushButton* save_;
  QPushButton* save_as_;
  QPushButton* cancel_;
  ItemDialog* item_dialog_;
};

}  // namespace vek::ftpedit::gui
