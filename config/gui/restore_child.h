// The "Restore" child of vekconfig (TRestoreChild): the backup store's tree,
// the file list of the selected folder, the version list of the selected
// entry and the restore list, with "Restore Now!". It shows the store
// browser model and forwards the user's commands to it.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/gui/app_context.h"
#include "config/restore_model.h"
#include "config/restore_options.h"

class QLabel;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace vek::config::gui {

class RestoreOptionsDialog;
class RollBackDialog;

class RestoreChild : public QWidget {
  Q_OBJECT
 public:
  RestoreChild(AppContext context, Prompts prompts, QWidget* parent = nullptr);

  // Reads the store again from its root (AppContext::store_root); false
  // when the store's Current tree is missing.
  bool Refresh();
  bool available() const { return browser_.Available(); }
  const StoreBrowser& browser() const { return browser_; }

  // Shows a store folder ("PC1\C\Data\"), opening the tree down to it.
  bool ShowFolder(const std::string& relative);
  // Selects the entries of the file list with these display names.
  void SelectEntries(const QStringList& names);
  // The folder shown in the file list ("" for none).
  const std::string& folder() const { return folder_; }
  const std::vector<StoreEntry>& entries() const { return entries_; }
  const std::vector<VersionRow>& versions() const { return versions_; }
  const RestoreList& restore_list() const { return list_; }
  // The entries of the file list's selected rows.
  std::vector<StoreEntry> selected_entries() const;
  // The store folder of a tree node ("PC1\C\Data\"; "" for the top).
  std::string relative_of(const QTreeWidgetItem* node) const;

  // The pop-up commands.
  void AddTreeFolderToList();
  void AddSelectedEntriesToList();
  void AddSelectedVersionsToList();
  void RemoveSelectedRows();
  void ClearList();
  void RollBackSelected();
  void OpenSelected(bool from_versions);
  // "Restore Now!": checks, the options dialog, the request, the engine.
  void RestoreNow();

  // The browser inside the task wizard's "Items to Restore": the captions
  // of the dialog shown, the restore list and "Restore Now!" hidden (the
  // wizard keeps the list and starts the restore).
  void SetWizardMode(bool on);
  // OK of "Items to Restore": the selected versions, else the selected
  // entries of the file list, else the selected tree folder, added to the
  // restore list. Another version of an item already listed is put to
  // `replace` first (Yes replaces it, No adds beside it, Cancel stops).
  struct SelectionAdded {
    int chosen = 0;  // items the selection named
    int added = 0;
    bool cancelled = false;
  };
  SelectionAdded AddSelectionToList(
      const std::function<QMessageBox::StandardButton(const std::string& listed)>& replace);
  // Adds full store paths to the restore list as they are (a folder gets
  // its trailing "\"); the number added.
  int AddStorePaths(const std::vector<std::string>& paths);
  // Selects the file list's entries with these store names (letter case
  // ignored).
  void SelectStoreNames(const std::vector<std::string>& store_names);

  QTreeWidget* tree() const { return tree_; }
  QTreeWidget* file_list() const { return files_; }
  QTreeWidget* version_list() const { return versions_view_; }
  QTreeWidget* restore_view() const { return restore_; }
  QPushButton* restore_button() const { return restore_button_; }
  // The pop-up menus of the tree and of the file list; store maintenance
  // adds its entries to them.
  QMenu* tree_menu() const { return tree_menu_; }
  QMenu* file_menu() const { return file_menu_; }
  // An entry of one of the pop-up menus by its caption.
  QAction* action(const QString& text) const;

  // "Arrange Icons": the order of the file list, kept in position.vek.
  void Arrange(EntryOrder order);

  // The dialogs; the tests replace these to work them.
  std::function<bool(RestoreOptionsDialog&)> run_options_dialog;
  std::function<bool(RollBackDialog&)> run_rollback_dialog;
  // The clock of roll-backs ("now").
  std::function<std::int64_t()> now_ns;

 Q_SIGNALS:
  // The folder shown in the file list changed.
  void FolderShown(const QString& relative);

 protected:
  // Drops of file-list or version-list rows onto the restore list.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildTreeMenu();
  void BuildFileMenu();
  void BuildVersionMenu();
  void BuildRestoreMenu();
  void FillChildren(QTreeWidgetItem* node);
  void TreeSelectionChanged();
  void FileSelectionChanged();
  void FileActivated(QTreeWidgetItem* item);
  void ShowList();
  void ShowRestoreList();
  void Tell(ListAddResult result);
  std::vector<std::size_t> SelectedEntries() const;
  QTreeWidgetItem* NodeFor(const std::string& relative);

  AppContext context_;
  Prompts prompts_;
  StoreBrowser browser_;
  std::string folder_;
  EntryOrder order_ = EntryOrder::kName;
  std::vector<StoreEntry> entries_;
  std::vector<VersionRow> versions_;
  RestoreList list_;
  QTreeWidget* tree_;
  QTreeWidget* files_;
  QTreeWidget* versions_view_;
  QTreeWidget* restore_;
  QPushButton* restore_button_;
  QWidget* wizard_heading_;
  QWidget* versions_caption_;
  QWidget* restore_panel_;
  QMenu* tree_menu_ = nullptr;
  QMenu* file_menu_ = nullptr;
  QMenu* version_menu_ = nullptr;
  QMenu* restore_menu_ = nullptr;
};

}  // namespace vek::config::gui
