// An exclude or force list with "&Add", "&Edit" and "&Del" under it, as the
// session options and the default exclude/force dialogs show it.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

#include "config/gui/app_context.h"

class QListWidget;

namespace vek::config::gui {

// The texts of a list's rows, and a list filled with texts.
std::vector<std::string> ListEntries(const QListWidget* list);
void FillList(QListWidget* list, const std::vector<std::string>& entries);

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
  QListWidget* list() const { return list_; }

 Q_SIGNALS:
  // Any change of the rows.
  void Changed();

 private:
  Prompts prompts_;
  QListWidget* list_;
};

}  // namespace vek::config::gui
