// The two small dialogs of the task wizard: "Add items to backup"
// (TfrmBackupWiz), a browser of the computer's folders and files, and
// "Documents Filter" (TfrmMaskWiz), which picks or makes a mask type.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "config/gui/app_context.h"
#include "config/session_model.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace vek::config::gui {

class BackupItemsDialog : public QDialog {
  Q_OBJECT
 public:
  // `existing`: the session's items; their paths are not added again.
  BackupItemsDialog(std::vector<SessionItem> existing, QWidget* parent = nullptr);

  // Opens a folder (Windows form) in both panes.
  void OpenFolder(const QString& windows_folder);
  // "OK": the selected list entries, or the tree's folder.
  std::vector<SessionItem> Chosen() const;
  // "Add to list" of the tree: the tree's folder, added at once.
  std::vector<SessionItem> added() const { return added_; }
  QTreeWidget* tree() const;
  QTreeWidget* files() const;

 private:
  std::vector<SessionItem> WithoutListed(std::vector<SessionItem> items) const;
  std::vector<SessionItem> existing_, added_;
  class ShellBrowser* browser_;
};

class DocumentsFilterDialog : public QDialog {
  Q_OBJECT
 public:
  // `filter_name`: the wizard's current filter ("" for all files).
  DocumentsFilterDialog(std::string program_folder, std::string filter_name, Prompts prompts,
                        QWidget* parent = nullptr);

  // The filter chosen by OK ("" for "No filters").
  const std::string& filter_name() const { return filter_name_; }
  void SetNoFilters(bool none);
  void ChooseType(const QString& type);
  void AddPattern(const QString& pattern);
  void RemoveSelectedPattern();
  void LoadDefaults();
  void accept() override;

  QComboBox* types() const { return types_; }
  QListWidget* patterns() const { return patterns_; }
  QLineEdit* new_pattern() const { return new_pattern_; }

 private:
  std::vector<std::string> Patterns() const;
  std::string program_folder_;
  std::string filter_name_;
  Prompts prompts_;
  bool changed_ = false;
  QRadioButton* none_;
  QRadioButton* use_;
  QComboBox* types_;
  QListWidget* patterns_;
  QLineEdit* new_pattern_;
  QPushButton* plus_;
  QPushButton* minus_;
  QPushButton* defaults_;
};

}  // namespace vek::config::gui
