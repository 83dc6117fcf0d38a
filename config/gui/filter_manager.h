// "Filter Manager": the mask types of masks.vek (a type list with
// descriptions and the filters of the selected type).
#pragma once

#include <QDialog>

#include "config/gui/app_context.h"

class QListWidget;
class QTreeWidget;

namespace vek::config::gui {

class FilterManager : public QDialog {
  Q_OBJECT
 public:
  FilterManager(AppContext context, Prompts prompts, QWidget* parent = nullptr);

  void Refresh();
  void AddType();
  void DuplicateType();
  void AddFilter();
  // Deletes the selected filters, or the selected type when no filter is
  // selected, after the question.
  void DeleteSelected();

  QTreeWidget* types() const { return types_; }
  QListWidget* filters() const { return filters_; }

 private:
  void ShowFilters();
  void SelectType(const QString& name);
  QString SelectedType() const;

  AppContext context_;
  Prompts prompts_;
  QTreeWidget* types_;
  QListWidget* filters_;
};

}  // namespace vek::config::gui
