// An exclude or force list with "&Add", "&Edit" and "&Del" under it, as the
// session options and the default exclude/force dialogs show it.
#pragma once

#include <QDialog>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/gui/app_context.h"

class QCheckBox;
class QLineEdit;
class QListWidget;

namespace vek::config::gui {

// The texts of a list's rows, and a list filled with texts.
std::vector<std::string> ListEntries(const QListWidget* list);
void FillList(QListWidget* list, const std::vector<std::string>& entries);

// "Add / Edit File" (TfrmAddFile): one exclude or force entry, typed or
// picked, with "Any Path before" and "include sub folders" applied on OK.
class AddFileDialog : public QDialog {
  Q_OBJECT
 public:
  AddFileDialog(const QString& initial, QWidget* parent = nullptr);
  // The entry as OK gives it.
  QString entry() const;
  QLineEdit* item() const { return item_; }
  QCheckBox* any_path() const { return any_path_; }
  QCheckBox* sub_folders() const { return sub_folders_; }
  // "&Select File" and "&Select Folder"; the tests replace the pickers.
  std::function<std::optional<QString>(bool folder)> pick;

 private:
  QLineEdit* item_;
  QCheckBox* any_path_;
  QCheckBox* sub_folders_;
};

class EntryList : public QWidget {
  Q_OBJECT
 public:
  // caption: the label above the list, with its mnemonic ("&Exclude Files").
  EntryList(const QString& caption, const std::vector<std::string>& entries, Prompts prompts,
            QWidget* parent = nullptr);

  std::vector<std::string> entries() const { return ListEntries(list_); }
  // Replaces the rows (counts as a change).
  void SetEntries(const std::vector<std::string>& entries);
  // "&Add": a trimmed entry unless listed already (the message is shown).
  void AddEntry(const QString& entry);
  void DeleteSelected();
  // The pop-up commands: "New F&older" (the folder followed by "\*.*"; a
  // mask is asked when that is listed already) and "Edit Mask" (the last
  // part of the selected entry).
  void AddFolder(const QString& windows_folder);
  void EditMask();
  QListWidget* list() const { return list_; }
  // A pop-up entry by its caption.
  QAction* action(const QString& text) const;

  // "&Add" / "&Edit": the add-file dialog, run modally; the tests replace it.
  std::function<std::optional<QString>(const QString& initial)> edit_entry;
  // "New &File" / "New F&older": a file or folder in Windows form.
  std::function<std::optional<QString>(bool folder)> pick;

 Q_SIGNALS:
  // Any change of the rows.
  void Changed();

 private:
  Prompts prompts_;
  QListWidget* list_;
};

}  // namespace vek::config::gui
