// The "Backup" child of vekconfig (TBackupChild): the session list, the
// session editor's item list and a folder browser to add items from. It
// shows the session model and forwards the user's commands to it.
#pragma once

#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "config/gui/app_context.h"
#include "config/session_model.h"

class QAction;
class QLabel;
class QTreeWidget;

namespace vek::config::gui {

class BackupChild : public QWidget {
  Q_OBJECT
 public:
  BackupChild(AppContext context, Prompts prompts, QWidget* parent = nullptr);

  // Reads the session list again from sessions.vek.
  void RefreshSessionList();
  // Loads the named session into the editor, first asking about unsaved
  // changes; false when the user kept the old one.
  bool LoadSession(const std::string& name);
  // "&New session": the template in the editor, named "-=New=-".
  void NewSession();
  // "Save" / "Save as...": true when written.
  bool Save();
  bool SaveAs();
  // Saves the editor's session as a new session under a typed name: the
  // naming rules of "Save as..." without asking for the name.
  bool SaveNamed(std::string name);
  void DeleteSelectedSession();
  // Run Now: writes activity.vek "FlagService" and starts the engine.
  void RunNow(bool with_session_account);
  void ViewLastLog();
  // "Session options...": the options dialog on the current session.
  void OpenSessionOptions();
  // The same for the task wizard, which also opens it on a new session not
  // saved yet (captioned with the wizard's working name).
  void OpenSessionOptionsFor(const std::string& caption);
  // Opens the options dialog; the tests replace it to work the dialog.
  std::function<void(class SessionOptionsDialog*)> run_options_dialog;
  void CreateDesktopShortcut();
  // Whether closing may go on (asks about unsaved changes).
  bool MayClose();

  // Item list commands.
  void NewEntry();
  void EditEntry();
  // "FTP": the FTP store editor for a new session, or for the named one.
  void StartFtpEditor(const std::string& session = {});
  void DeleteEntries();
  void TogglePauseEntries();
  void CopyLine();
  void PasteLine();
  void MoveEntry(int delta);
  void AddSelectedSessionsToItems();
  // Adds a folder (as folder\*.*, asking for a mask when listed already) or
  // a file; in remote mode a path with a drive letter is taken on the
  // managed computer.
  void AddFolderOrFile(const std::string& windows_path, bool is_folder);
  // Files and folders dropped from the file manager (Windows-form paths;
  // "session: <name>" adds that session as a row).
  void DropPaths(const std::vector<std::string>& windows_paths);
  // Rows added as they are (those listed already are skipped).
  void AddItems(const std::vector<SessionItem>& items);
  // Rows added to the session the user loads next.
  void AddOnNextLoad(std::vector<SessionItem> items) { pending_items_ = std::move(items); }

  const Session& session() const { return session_; }
  const std::string& current_name() const { return current_name_; }
  bool modified() const { return modified_; }
  QTreeWidget* session_list() const { return sessions_; }
  QTreeWidget* item_list() const { return items_; }
  QAction* action(const QString& text) const;
  // The folders of another installation (remote mode and back).
  void SetContext(AppContext context) { context_ = std::move(context); }
  // The browser above the item list and its "Add to list" of the folder
  // tree and of the file list.
  class ShellBrowser* browser() const { return browser_; }
  void AddTreeFolder();
  void AddSelectedFiles();
  // "FTP" under the tree: starts the FTP store editor through this hook
  // when it is set ([General] "ftp" of position.vek 0 first refreshes the
  // session list).
  std::function<void()> start_ftp_editor;
  void FtpPressed();
  // Opens the item dialog; the tests replace it to fill the controls.
  std::function<std::optional<SessionItem>(const SessionItem&)> edit_item;

 Q_SIGNALS:
  // "Schedule this session...".
  void ScheduleRequested(const QString& session);
  void SessionsChanged();

 private:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void ShowItems();
  void MarkModified();
  bool SaveUnder(std::string name, SaveKind kind);
  std::optional<std::string> AskName();
  QStringList Accounts() const;
  QStringList MaskTypes() const;
  std::string selected_session() const;

  AppContext context_;
  Prompts prompts_;
  Session session_;
  std::string current_name_;
  bool modified_ = false;
  std::optional<SessionItem> clipboard_;
  std::vector<SessionItem> pending_items_;
  QLabel* title_;
  QTreeWidget* sessions_;
  QTreeWidget* items_;
  class ShellBrowser* browser_;
};

}  // namespace vek::config::gui
