// The browser above the backup window's item list: the machine as the drive
// table names it (the drive letters and the network places) in a folder
// tree, the entries of the open folder in a file list, a path combo of the
// places and the folders opened, and an address edit. Every path it gives
// is in Windows form.
#pragma once

#include <QWidget>
#include <string>
#include <utility>
#include <vector>

class QComboBox;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace vek::config::gui {

class ShellBrowser : public QWidget {
  Q_OBJECT
 public:
  explicit ShellBrowser(QWidget* parent = nullptr);

  // The places read again from the drive and share tables.
  void Reload();
  // Shows a folder ("C:\data\" or "C:\data") in the file list and the tree;
  // false when it is not a folder.
  bool OpenFolder(const std::string& windows_folder);
  // The folder the file list shows ("" before any).
  const std::string& folder() const { return folder_; }
  // The file list's selected entries: path and whether it is a folder.
  std::vector<std::pair<std::string, bool>> SelectedEntries() const;
  // The folder of the tree's current node ("" for none).
  std::string TreeFolder() const;

  QTreeWidget* tree() const { return tree_; }
  QTreeWidget* files() const { return files_; }
  QComboBox* path_combo() const { return path_; }
  QLineEdit* address() const { return address_; }

 Q_SIGNALS:
  void FolderOpened(const QString& windows_folder);

 private:
  void FillChildren(QTreeWidgetItem* node);
  void ShowFiles();
  QTreeWidgetItem* NodeFor(const std::string& folder);

  std::string folder_;
  QTreeWidget* tree_;
  QTreeWidget* files_;
  QComboBox* path_;
  QLineEdit* address_;
};

}  // namespace vek::config::gui
