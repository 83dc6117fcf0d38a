// The store maintenance entries of the restore browser's pop-up menus:
// "View DirSize ", "Hide DirSize", "Find...", "Rename" on the tree and
// "Delete Item", "Delete History" on the file list, over the model of
// store_maintenance.h. Each change takes the store lock for its length and
// is refused while a backup run holds it.
#pragma once

#include <QDialog>
#include <QObject>
#include <functional>

#include "config/gui/app_context.h"
#include "config/store_maintenance.h"

class QLineEdit;
class QListWidget;
class QTreeWidgetItem;

namespace vek::config::gui {

class RestoreChild;

class StoreMaintenanceMenu : public QObject {
  Q_OBJECT
 public:
  // Adds the entries to the child's menus.
  StoreMaintenanceMenu(RestoreChild* child, AppContext context, Prompts prompts);

  // "View DirSize ": every node of the tree shows " [current] {history}"
  // before its name (also nodes opened later); the state 5 is kept in
  // position.vek. "Hide DirSize" takes the sizes away (state 0).
  void ViewDirSize();
  void HideDirSize();
  bool sizes_shown() const { return sizes_shown_; }
  // "Rename" of the selected folder node.
  void RenameSelected();
  // "Delete Item" of the selected file-list rows.
  void DeleteSelectedItems();
  // "Delete History": the history runs of the selected row's versions.
  void DeleteSelectedHistory();
  // "Find...": the "Find Files" dialog (shown by `run_find_dialog`).
  void Find();

  // After a rename the application is closed; the tests replace this.
  std::function<void()> terminate;
  // Shows the find dialog modally; the tests replace this to work it.
  std::function<void(QDialog&)> run_find_dialog;

 private:
  void Annotate(QTreeWidgetItem* node, const MaintenanceLock& lock);
  void AnnotateBelow(QTreeWidgetItem* node, const MaintenanceLock& lock);
  bool TakeLock(MaintenanceLock& lock);
  void KeepViewMode(int mode);

  RestoreChild* child_;
  AppContext context_;
  Prompts prompts_;
  engine::StoreLayout layout_;
  bool sizes_shown_ = false;
};

// "Find Files": a name with wildcards, searched below the selected folder
// or the whole store; the folders holding matches are listed.
class FindFilesDialog : public QDialog {
  Q_OBJECT
 public:
  FindFilesDialog(RestoreChild* child, const engine::StoreLayout& layout, Prompts prompts, QWidget* parent = nullptr);
  // "Find from currnet location" (from_root false) and "Find from root
  // location".
  void Search(bool from_root);
  QLineEdit* name_field() const { return name_; }
  QListWidget* results() const { return results_; }
  // A double click on a result: its folder is shown and the dialog closes.
  void OpenResult(int row);

 private:
  std::vector<std::string> Walk(const std::string& start);

  RestoreChild* child_;
  const engine::StoreLayout& layout_;
  Prompts prompts_;
  QLineEdit* name_;
  QListWidget* results_;
};

}  // namespace vek::config::gui
